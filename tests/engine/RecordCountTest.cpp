// Counting a table's records without reading them (TableCursor::countToEnd: a dBase table's
// deletion flags, a Paradox table's block headers) against the walk that reads them: from any
// place of the walk the same number of records, or the same error, whatever the table holds —
// deleted records on both sides of the reading chunks' boundaries, blocks out of order, damaged
// files.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <functional>

#include "DBaseTestSupport.h"
#include "ParadoxTestSupport.h"
#include "common/Support.h"
#include "core/Error.h"
#include "engine/TableFile.h"

using testing_support::writeFile;

namespace {

// What the walk meets after `start` records: how many more next() gives, or its error.
QString walkFrom(const engine::TableFile& table, int start) {
    auto cursor = table.openCursor();
    try {
        for (int i = 0; i < start; ++i)
            if (!cursor->next()) return "ended early";
        qint64 n = 0;
        while (cursor->next()) ++n;
        return QString::number(n);
    } catch (const engine::Error& e) {
        return e.message();
    }
}

// The same by countToEnd, and that the cursor stands at the end afterwards.
QString countFrom(const engine::TableFile& table, int start) {
    auto cursor = table.openCursor();
    try {
        for (int i = 0; i < start; ++i)
            if (!cursor->next()) return "ended early";
        const qint64 n = cursor->countToEnd({});
        if (cursor->next()) return "records after the count";
        return QString::number(n);
    } catch (const engine::Error& e) {
        return e.message();
    }
}

void expectSameFromEveryStart(const QString& path, const QList<int>& starts) {
    std::unique_ptr<engine::TableFile> table;
    try {
        table = engine::openTableFile(path);
    } catch (const engine::Error& e) {
        FAIL() << "the table does not open: " << e.what();
    }
    for (int start : starts) {
        SCOPED_TRACE(start);
        EXPECT_EQ(countFrom(*table, start), walkFrom(*table, start));
    }
}

}  // namespace

TEST(RecordCount, DBaseDeletionFlagsCountedAsTheWalkSkipsThem) {
    // 251-byte records: a 256 KB reading chunk holds 1,044 of them.
    const QList<dbase_test::RawField> fields = {{"TEXT", 'C', 250}};
    constexpr int kRecords = 3000;
    QList<QByteArray> records;
    for (int i = 0; i < kRecords; ++i) records.append(QByteArray::number(i));
    struct Case {
        const char* what;
        std::function<bool(int)> deleted;
        int headerCount;  // what the header claims (kRecords: the truth)
    } cases[] = {
        {"none deleted", [](int) { return false; }, kRecords},
        {"every seventh", [](int i) { return i % 7 == 3; }, kRecords},
        {"first and last", [](int i) { return i == 0 || i == kRecords - 1; }, kRecords},
        {"around the chunks' ends",
         [](int i) { return (i >= 1042 && i <= 1046) || (i >= 2086 && i <= 2090); }, kRecords},
        {"all", [](int) { return true; }, kRecords},
        {"the file shorter than its header", [](int i) { return i % 5 == 0; }, kRecords + 700},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QList<bool> deleted;
        for (int i = 0; i < kRecords; ++i) deleted.append(c.deleted(i));
        QByteArray bytes = dbase_test::rawTable(0x03, 0x26, fields, records, deleted);
        const quint32 count = quint32(c.headerCount);
        bytes.replace(4, 4, dbase_test::le32(count));
        const QString path = dir.filePath("T.DBF");
        writeFile(path, bytes);
        expectSameFromEveryStart(path, {0, 1, 1043, 1044, 2500});
    }
}

TEST(RecordCount, ParadoxBlockHeadersCountedAsTheWalkReadsTheBlocks) {
    using paradox_test::le16;
    using paradox_test::le32;
    // 100-byte records in 1 KB blocks: 10 a block, 12 blocks for 115 records, the last partly
    // filled; placed in the file out of chain order.
    const QList<paradox_test::RawField> fields = {{0x01, 100, "TEXT"}};
    QList<QByteArray> records;
    for (int i = 0; i < 115; ++i) records.append(QByteArray::number(i).leftJustified(100, '\0'));
    const QList<int> order = {3, 0, 7, 1, 11, 2, 4, 10, 5, 9, 6, 8};
    const QByteArray table =
        paradox_test::buildTable(4, 1, 0x800, fields, records, 866, "cyrr", order);
    const auto blockAt = [](int position) { return 0x800 + position * 1024; };
    struct Case {
        const char* what;
        std::function<void(QByteArray&)> damage;
    } cases[] = {
        {"intact", [](QByteArray&) {}},
        {"a header counting more records than the blocks hold",
         [](QByteArray& t) { le32(t, 0x06, 130); }},
        {"a header counting fewer", [](QByteArray& t) { le32(t, 0x06, 90); }},
        {"a chain that loops", [&](QByteArray& t) { le16(t, blockAt(order[5]), order[2] + 1); }},
        {"a link out of the file", [&](QByteArray& t) { le16(t, blockAt(order[8]), 40); }},
        {"a block claiming more records than it holds",
         [&](QByteArray& t) { le16(t, blockAt(order[4]) + 4, 20 * 100); }},
        {"an empty block in the chain", [&](QByteArray& t) { le16(t, blockAt(order[6]) + 4, -1); }},
        {"the file cut within its last block",
         [&](QByteArray& t) { t.truncate(blockAt(11) + 300); }},
        {"the file cut within a block's header",
         [&](QByteArray& t) { t.truncate(blockAt(11) + 3); }},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray bytes = table;
        c.damage(bytes);
        const QString path = dir.filePath("T.DB");
        writeFile(path, bytes);
        expectSameFromEveryStart(path, {0, 1, 9, 10, 11, 57, 114});
    }
}

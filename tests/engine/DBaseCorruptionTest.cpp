// Good dBase tables damaged on purpose, one way per case: each must give engine::Error naming
// the damaged file (at open, or when the damaged value is read) — never a crash or a hang.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "DBaseTestSupport.h"
#include "common/Support.h"
#include "core/Error.h"
#include "engine/TableFile.h"

using namespace engine;
using testing_support::readFile;
using testing_support::sourcePath;
using testing_support::writeFile;

namespace {

using dbase_test::setLe16;

// Opens the table and reads every value; returns the first engine::Error's message, or empty.
QString firstError(const QString& path) {
    try {
        auto table = openDBaseTable(path);
        auto cursor = table->openCursor();
        while (cursor->next())
            for (int i = 0; i < table->fieldDefs().size(); ++i) (void)textForm(cursor->value(i));
    } catch (const Error& e) {
        return e.message();
    }
    return {};
}

struct Damage {
    const char* name;
    const char* table;   // fixture to start from
    const char* memo;    // its memo file ("" for none)
    const char* blamed;  // the file the message must name
    std::function<void(QByteArray& dbf, QByteArray& memo)> apply;
};

}  // namespace

TEST(DBaseCorruption, EachDamageGivesAnErrorNamingTheFile) {
    const QList<Damage> cases = {
        {"truncated header", "db3_cp1251.dbf", "", "damaged.dbf",
         [](QByteArray& d, QByteArray&) { d.truncate(20); }},
        {"truncated descriptors", "db3_cp1251.dbf", "", "damaged.dbf",
         [](QByteArray& d, QByteArray&) { d.truncate(100); }},
        {"wrong signature", "db3_cp1251.dbf", "", "damaged.dbf",
         [](QByteArray& d, QByteArray&) { d[0] = char(0x99); }},
        {"record size 0", "db3_cp1251.dbf", "", "damaged.dbf",
         [](QByteArray& d, QByteArray&) { setLe16(d, 10, 0); }},
        // The file's size no longer decides between the header and the descriptors.
        {"fields longer than the record, file cut", "db3_cp1251.dbf", "", "damaged.dbf",
         [](QByteArray& d, QByteArray&) {
             setLe16(d, 10, 40);
             d.chop(3);
         }},
        {"header length below one descriptor, file cut", "db3_cp1251.dbf", "", "damaged.dbf",
         [](QByteArray& d, QByteArray&) {
             setLe16(d, 8, 40);
             d.chop(3);
         }},
        {"field of length 0", "db3_cp1251.dbf", "", "damaged.dbf",
         [](QByteArray& d, QByteArray&) { d[32 + 16] = 0; }},
        {"no field at all", "db3_cp1251.dbf", "", "damaged.dbf",
         [](QByteArray& d, QByteArray&) { d[32] = 0x0D; }},
        {"date field of a length beyond the format", "db3_cp1251.dbf", "", "damaged.dbf",
         [](QByteArray& d, QByteArray&) { d[32 * 6 + 16] = 9; }},
        {"more fields than the format holds", "db3_cp1251.dbf", "", "damaged.dbf",
         [](QByteArray& d, QByteArray&) {
             // 300 one-byte fields in a header long enough for them
             QByteArray h(32 + 32 * 300 + 1, '\0');
             h.replace(0, 32, d.left(32));
             for (int i = 0; i < 300; ++i) {
                 h[32 + 32 * i] = 'A';
                 h[32 + 32 * i + 11] = 'C';
                 h[32 + 32 * i + 16] = 1;
             }
             h[h.size() - 1] = 0x0D;
             setLe16(h, 8, int(h.size()));
             setLe16(h, 10, 301);
             d = h + QByteArray(301, ' ');
         }},
        {"memo pointer past the memo file", "db3_cp866_memo.dbf", "DB3_CP866_MEMO.DBT",
         "DAMAGED.DBT",
         [](QByteArray& d, QByteArray&) {
             const int header = int(uchar(d[8]) | uchar(d[9]) << 8);
             d.replace(header + 1 + 44, 10, "    999999");
         }},
        {"memo pointer that is not a number", "db3_cp866_memo.dbf", "DB3_CP866_MEMO.DBT",
         "damaged.dbf",
         [](QByteArray& d, QByteArray&) {
             const int header = int(uchar(d[8]) | uchar(d[9]) << 8);
             d.replace(header + 1 + 44, 10, "   12x4  ");
         }},
        {"dBase IV memo length past the end", "db3_cp866_memo.dbf", "DB3_CP866_MEMO.DBT",
         "DAMAGED.DBT",
         [](QByteArray& d, QByteArray& m) {
             d[0] = char(0x8B);
             m.replace(512, 8, QByteArray("\xff\xff\x08\x00", 4) + dbase_test::le32(0x7FFFFFF0));
         }},
        {"FoxPro memo block size 0", "vfp_types.dbf", "vfp_types.fpt", "DAMAGED.FPT",
         [](QByteArray&, QByteArray& m) { m[6] = m[7] = 0; }},
        {"FoxPro memo value past the end", "vfp_types.dbf", "vfp_types.fpt", "DAMAGED.FPT",
         [](QByteArray&, QByteArray& m) {
             m.replace(512 + 4, 4, QByteArray("\x7f\xff\xff\xff", 4));
         }},
        {"FoxPro memo pointer into the header", "vfp_types.dbf", "vfp_types.fpt", "DAMAGED.FPT",
         [](QByteArray& d, QByteArray&) {
             const int header = int(uchar(d[8]) | uchar(d[9]) << 8);
             d.replace(header + 50, 4, dbase_test::le32(1));
         }},
        {"VFP datetime field of a wrong length", "vfp_types.dbf", "vfp_types.fpt", "damaged.dbf",
         [](QByteArray& d, QByteArray&) { d[32 * 4 + 16] = 3; }},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        QByteArray dbf = readFile(sourcePath(QStringLiteral("tests/fixtures/dbase/") + c.table));
        QByteArray memo;
        const bool hasMemo = *c.memo != 0;
        if (hasMemo) memo = readFile(sourcePath(QStringLiteral("tests/fixtures/dbase/") + c.memo));
        c.apply(dbf, memo);
        const QString path = dir.filePath("damaged.dbf");
        writeFile(path, dbf);
        if (hasMemo) {
            const QString ext = QString::fromLatin1(c.memo).right(4).toUpper();
            writeFile(dir.filePath("DAMAGED" + ext), memo);
        }
        const QString message = firstError(path);
        ASSERT_FALSE(message.isEmpty());
        EXPECT_TRUE(message.contains(QString::fromLatin1(c.blamed))) << message.toStdString();
    }
}

// A table whose header claims more records than the file holds gives the ones that are there,
// then fails naming the table; its record count stays the header's.
TEST(DBaseCorruption, RecordCountNeverExceedsTheFile) {
    QTemporaryDir dir;
    QByteArray dbf = readFile(sourcePath("tests/fixtures/dbase/db3_cp1251.dbf"));
    dbf[4] = char(0xFF);
    dbf[5] = char(0xFF);
    dbf[6] = char(0xFF);
    dbf[7] = char(0x7F);
    dbf.chop(1 + 88 / 2);  // the end marker and half of the last record
    const QString path = dir.filePath("short.dbf");
    writeFile(path, dbf);
    auto table = openDBaseTable(path);
    EXPECT_EQ(table->recordCount(), 0x7FFFFFFF);
    auto cursor = table->openCursor();
    ASSERT_TRUE(cursor->next());  // the second record is the deleted one
    try {
        (void)cursor->next();
        ADD_FAILURE() << "the missing records went unnoticed";
    } catch (const Error& e) {
        EXPECT_TRUE(e.message().contains("short.dbf") && e.message().contains("2147483647"))
            << e.message().toStdString();
    }
}

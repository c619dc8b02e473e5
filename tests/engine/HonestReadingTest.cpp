// Damaged tables that hold fewer records than their headers promise: the records that are there
// are read and then the read fails, naming the table and both counts, so that no export passes a
// part of a table for the whole. The header's count stays the table's record count. A table
// file or companion that is not a regular file is refused at once instead of hanging.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QTemporaryDir>
#include <functional>

#include "DBaseTestSupport.h"
#include "ParadoxTestSupport.h"
#include "common/Support.h"
#include "core/Error.h"
#include "engine/TableFile.h"

using namespace engine;
using testing_support::binaryPath;
using testing_support::readFile;
using testing_support::run;
using testing_support::writeFile;

namespace {

struct Outcome {
    qint64 headerCount = -1;
    int read = 0;
    QString error;
};

Outcome readThrough(const QString& path) {
    Outcome o;
    try {
        auto table = openTableFile(path);
        o.headerCount = table->recordCount();
        auto cursor = table->openCursor();
        while (cursor->next()) {
            ++o.read;
            for (int i = 0; i < table->fieldDefs().size(); ++i) (void)cursor->value(i);
        }
    } catch (const Error& e) {
        o.error = e.message();
    }
    return o;
}

using dbase_test::setLe16;
using dbase_test::setLe32;

struct Case {
    const char* name;
    std::function<void(QByteArray&)> damage;
    qint64 headerCount;
    int read;               // records given before the failure
    QStringList mentioned;  // besides the table's name
};

void check(const QString& path, const QByteArray& good, const Case& c) {
    SCOPED_TRACE(c.name);
    QByteArray bytes = good;
    c.damage(bytes);
    QFile::remove(path);
    writeFile(path, bytes);
    const Outcome o = readThrough(path);
    ASSERT_FALSE(o.error.isEmpty()) << "read " << o.read << " records without an error";
    EXPECT_TRUE(o.error.contains(QFileInfo(path).fileName())) << o.error.toStdString();
    for (const QString& m : c.mentioned)
        EXPECT_TRUE(o.error.contains(m)) << m.toStdString() << " in " << o.error.toStdString();
    if (c.headerCount >= 0) {
        EXPECT_EQ(o.headerCount, c.headerCount);
    }
    if (c.read >= 0) {
        EXPECT_EQ(o.read, c.read);
    }
}

QByteArray fiftyRecords() {
    QList<QByteArray> records;
    for (int i = 0; i < 50; ++i) records << QByteArray::number(i).rightJustified(4, ' ') + "name";
    return dbase_test::rawTable(0x03, 0xC9, {{"ID", 'N', 4}, {"NAME", 'C', 4}}, records);
}

}  // namespace

TEST(HonestReading, DBaseTableShorterThanItsHeaderFailsWithBothCounts) {
    QTemporaryDir dir;
    const QByteArray good = fiftyRecords();
    const int header = 32 + 2 * 32 + 1;
    const QList<Case> cases = {
        {"cut after 17 of 50 records",
         [&](QByteArray& b) { b.truncate(header + 17 * 9); },
         50,
         17,
         {"50", "17"}},
        {"cut inside the 18th record",
         [&](QByteArray& b) { b.truncate(header + 17 * 9 + 4); },
         50,
         17,
         {"50", "17"}},
        {"header count far beyond the file's size",
         [](QByteArray& b) { setLe32(b, 4, 2000000000); },
         2000000000,
         50,
         {"2000000000", "50"}},
        // Neither the header's record length nor the fields' fits the file: refused at open.
        {"record length the file cannot hold, file cut",
         [](QByteArray& b) {
             setLe16(b, 10, 60000);
             b.chop(5);
         },
         -1,
         0,
         {"60000", "9"}},
    };
    for (const Case& c : cases) check(dir.filePath("short.dbf"), good, c);
}

TEST(HonestReading, ParadoxTableWhoseBlocksYieldFewerRecordsFailsWithBothCounts) {
    QTemporaryDir dir;
    QString description = "ID:I:4\tNAME:A:20\n";
    for (int i = 0; i < 200; ++i)
        description += QString::number(i) + "\tname " + QString::number(i) + "\n";
    const QString made = paradox_test::makeWithPxlib(dir.path(), "made.db", 1251, description);
    const QByteArray good = readFile(made);
    const int headerSize = int(uchar(good[2]) | uchar(good[3]) << 8);
    const int blockSize = int(uchar(good[5])) * 1024;
    // The records of each block in the file, in chain order as pxlib lays them out.
    QList<int> perBlock;
    for (qint64 at = headerSize; at + blockSize <= good.size(); at += blockSize)
        perBlock << qint16(uchar(good[at + 4]) | uchar(good[at + 5]) << 8) / 24 + 1;
    ASSERT_GE(perBlock.size(), 3);
    const int first = perBlock[0], second = perBlock[1];
    auto n = [](int v) { return QString::number(v); };
    const QList<Case> cases = {
        {"first block 0", [](QByteArray& b) { setLe16(b, 0x0E, 0); }, 200, 0, {"200", "0"}},
        {"negative last-record offset in the second block",
         [&](QByteArray& b) { setLe16(b, headerSize + blockSize + 4, 0xFFFF); },
         200,
         200 - second,
         {"200", n(200 - second)}},
        {"chain ending after the first block",
         [&](QByteArray& b) { setLe16(b, headerSize, 0); },
         200,
         first,
         {"200", n(first)}},
        {"header size shifted by a block",
         [&](QByteArray& b) { setLe16(b, 2, headerSize + blockSize); },
         -1,
         -1,
         {}},
        {"header count beyond the file's size",
         [](QByteArray& b) { setLe32(b, 6, 100000); },
         100000,
         200,
         {"100000", "200"}},
    };
    for (const Case& c : cases) check(dir.filePath("short.db"), good, c);
}

// velloran-export fails such a table with exit status 1 and the message, and writes nothing.
TEST(HonestReading, ExportOfAShortTableFailsAndWritesNothing) {
    QTemporaryDir dir;
    const QString table = dir.filePath("short.dbf");
    writeFile(table, fiftyRecords().left(32 + 2 * 32 + 1 + 17 * 9));
    const QString out = dir.filePath("out.txt");
    const auto r = run(binaryPath("src/cli/velloran-export"), {"-t", out, table});
    EXPECT_EQ(r.exitCode, 1);
    const QString err = QString::fromUtf8(r.err);
    EXPECT_TRUE(err.contains("short.dbf") && err.contains("50") && err.contains("17"))
        << err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(out));
}

// Named pipes under a table's or a companion's name: refused at once, never waited on.
TEST(HonestReading, NamedPipesAreRefusedWithoutWaiting) {
    QTemporaryDir dir;
    auto fifo = [&](const QString& name) {
        const QString path = dir.filePath(name);
        EXPECT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        return path;
    };
    // A wait would be for ever (no writer ever comes): the test's own timeout catches it.
    for (const char* name : {"pipe.db", "pipe.dbf", "pipe.dat"}) {
        SCOPED_TRACE(name);
        const Outcome o = readThrough(fifo(name));
        EXPECT_TRUE(o.error.contains(name) && o.error.contains("не обычный файл"))
            << o.error.toStdString();
    }
    // A production index that is a pipe: the table is refused, naming the index.
    QByteArray dbf = fiftyRecords();
    dbf[28] = 1;
    writeFile(dir.filePath("indexed.dbf"), dbf);
    fifo("indexed.mdx");
    const Outcome o = readThrough(dir.filePath("indexed.dbf"));
    EXPECT_TRUE(o.error.contains("indexed.mdx")) << o.error.toStdString();
}

// Values a Paradox table holds that are no values of their type (a day count beyond Paradox's
// dates, a time past a day, a logical byte other than false and true, BCD digits above 9, a
// timestamp before day 0, a memo whose .MB is gone) and a block chain that holds more records
// than the header counts: every other value is read, the unreadable one is written empty, and
// each is reported once per field however the export walks the table. A strict export refuses
// such a table and writes nothing. The table is made by pxlib and damaged byte by byte.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <functional>

#include "common/DirectExport.h"
#include "common/Support.h"
#include "core/Error.h"
#include "export/Export.h"
#include "export/FieldEntries.h"

namespace {

using testing_support::binaryPath;
using testing_support::readFile;
using testing_support::run;
using testing_support::writeFile;

// ID S(2) at 0, DAY D at 2, CLOCK T at 6, OK L at 10, DEC #(17, 2) at 11, STAMP @ at 28,
// NOTE M(10) at 36: 56 bytes a record.
constexpr int kRecordSize = 56;
const QString kDescription = QStringLiteral(
    "ID:S:2\tDAY:D:4\tCLOCK:T:4\tOK:L:1\tDEC:#:17:2\tSTAMP:@:8\tNOTE:M:20\n"
    "1\t2024-01-31\t3723004\t1\t12.5\t2001-02-03:45296789\tкоротко\n"
    "2\t1999-12-31\t0\t0\t-3.25\t1970-01-01:0\tпримечание длиннее своего лидера\n"
    "3\t2000-02-29\t86399999\t1\t0.01\t2024-02-29:1000\t\\N\n");

const QStringList kIntact = {
    "1;31.01.2024;01:02:03.004;True;12,5;03.02.2001 12:34:56.789;коротко",
    "2;31.12.1999;00:00:00;False;-3,25;01.01.1970 00:00:00;примечание длиннее своего лидера",
    "3;29.02.2000;23:59:59.999;True;0,01;29.02.2024 00:00:01;",
};

struct Files {
    QByteArray db;
    QByteArray mb;  // null: no .MB beside the table
};

int headerSize(const QByteArray& db) {
    return int(uchar(db[2]) | uchar(db[3]) << 8);
}

// Field bytes of record `record` (from 0) at `offset` within it.
void put(QByteArray& db, int record, int offset, const QByteArray& bytes) {
    db.replace(headerSize(db) + 6 + record * kRecordSize + offset, int(bytes.size()), bytes);
}

struct Case {
    const char* name;
    std::function<void(Files&)> damage;
    QStringList lines;     // the text file
    QStringList warnings;  // the lines reported
};

QStringList replaced(int row, const QString& line) {
    QStringList lines = kIntact;
    lines[row] = line;
    return lines;
}

QString valueLine(const QString& field, const QString& record, const QString& what) {
    return "таблица «odd.db», поле «" + field + "»: значений 1 (запись " + record + "): " + what;
}

const QList<Case> kCases = {
    {"a day count past 31 December 9999",
     [](Files& f) { put(f.db, 1, 2, QByteArray::fromHex("803D0900")); },  // day 4,000,000
     replaced(1, "2;;00:00:00;False;-3,25;01.01.1970 00:00:00;примечание длиннее своего лидера"),
     {valueLine("DAY", "2", "не дата: экспортированы пустыми")}},
    {"a time of 25 hours",
     [](Files& f) { put(f.db, 0, 6, QByteArray::fromHex("855D4A80")); },  // 90,000,000 ms
     replaced(0, "1;31.01.2024;;True;12,5;03.02.2001 12:34:56.789;коротко"),
     {valueLine("CLOCK", "1",
                "не время суток (меньше нуля или больше суток): экспортированы пустыми")}},
    {"a logical byte that is neither false nor true",
     [](Files& f) { put(f.db, 2, 10, QByteArray::fromHex("85")); },
     replaced(2, "3;29.02.2000;23:59:59.999;;0,01;29.02.2024 00:00:01;"),
     {valueLine("OK", "3", "не логическое значение: экспортированы пустыми")}},
    {"a BCD digit above 9",
     [](Files& f) { put(f.db, 0, 11 + 3, QByteArray::fromHex("AB")); },
     replaced(0, "1;31.01.2024;01:02:03.004;True;;03.02.2001 12:34:56.789;коротко"),
     {valueLine("DEC", "1", "не число BCD (цифры больше 9): экспортированы пустыми")}},
    {"a timestamp before day 0",
     [](Files& f) { put(f.db, 1, 28, QByteArray::fromHex("3FEBFFFFFFFFFFFF")); },  // -5.0
     replaced(1, "2;31.12.1999;00:00:00;False;-3,25;;примечание длиннее своего лидера"),
     {valueLine("STAMP", "2", "не дата и время: экспортированы пустыми")}},
    {"the .MB file missing",
     [](Files& f) { f.mb = QByteArray(); },
     replaced(1, "2;31.12.1999;00:00:00;False;-3,25;01.01.1970 00:00:00;"),
     {valueLine("NOTE", "2", "нет файла BLOB-данных «odd.MB»: экспортированы пустыми")}},
    {"a header that counts fewer records than the chain holds",
     [](Files& f) { f.db[6] = 2; },
     kIntact,
     {"таблица «odd.db»: в заголовке 2 записей, в файле 3: прочитаны все 3"}},
};

Files madeByPxlib(const QString& dir) {
    const QString path = QDir(dir).filePath("made.db");
    const auto r =
        run(binaryPath("tests/px_helper"), {"create", path, "1251"}, kDescription.toUtf8());
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return {readFile(path), readFile(QDir(dir).filePath("made.MB"))};
}

struct Way {
    const char* name;
    QString sortEntry;
    bool ownStatement = false;
};

QStringList linesOf(const QString& path) {
    return QString::fromUtf8(readFile(path)).split("\r\n", Qt::SkipEmptyParts);
}

}  // namespace

TEST(ParadoxReadWarnings, EachUnreadableValueIsEmptyAndReportedOnceHoweverTheTableIsWalked) {
    QTemporaryDir dir;
    const Files made = madeByPxlib(dir.path());
    ASSERT_FALSE(made.db.isEmpty());
    ASSERT_FALSE(made.mb.isEmpty());
    const QList<Way> ways = {
        {"composed walk", {}},
        {"sorted walk", "1 - ID"},
        {"own statement in SQLite", {}, true},
    };
    const QStringList entries = {"1 - ID",  "2 - DAY",   "3 - CLOCK", "4 - OK",
                                 "5 - DEC", "6 - STAMP", "7 - NOTE"};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Files files = made;
        c.damage(files);
        const QString source = dir.filePath("odd.db");
        QFile::remove(source);
        QFile::remove(dir.filePath("odd.MB"));
        writeFile(source, files.db);
        if (!files.mb.isNull()) writeFile(dir.filePath("odd.MB"), files.mb);
        for (const Way& way : ways) {
            SCOPED_TRACE(way.name);
            const QString target = dir.filePath("out.txt");
            QFile::remove(target);
            exporting::ExportRequest r;
            r.sourcePath = source;
            r.fields = export_test::fieldsOf(entries);
            r.separator = exporting::SeparatorChoice::Semicolon;
            r.fileName = target;
            r.codePage = exporting::TextCodePage::Utf8;
            r.sortField = export_test::sortOf(way.sortEntry);
            if (way.ownStatement)
                r.statement = QStringList{
                    "SELECT ID, DAY, CLOCK, OK, DEC, STAMP, NOTE FROM \"odd.db\" ORDER BY ID"};
            const export_test::DirectExport result = export_test::exportDirectly(r);
            EXPECT_EQ(result.walkedTable, !way.ownStatement);
            EXPECT_EQ(linesOf(target).join('\n').toStdString(), c.lines.join('\n').toStdString());
            EXPECT_EQ(result.warnings.join('\n').toStdString(),
                      c.warnings.join('\n').toStdString());

            // Strict: the export fails naming the fault, and the old file stays.
            writeFile(target, "old");
            r.strict = true;
            try {
                export_test::exportDirectly(r);
                ADD_FAILURE() << "a strict export wrote a table with unreadable values";
            } catch (const engine::Error& e) {
                for (const QString& w : c.warnings)
                    EXPECT_TRUE(e.message().contains(w)) << e.message().toStdString();
            }
            EXPECT_EQ(readFile(target), "old");
        }
    }
}

// pxlib reads the intact table as we do: the oracle of the values the damaged cases keep.
TEST(ParadoxReadWarnings, TheIntactTableReadsAsPxlibReadsIt) {
    QTemporaryDir dir;
    const Files made = madeByPxlib(dir.path());
    writeFile(dir.filePath("odd.db"), made.db);
    writeFile(dir.filePath("odd.MB"), made.mb);
    const auto dump =
        run(binaryPath("tests/px_helper"), {"dump", dir.filePath("odd.db"), "1251"}, {});
    ASSERT_EQ(dump.exitCode, 0) << dump.err.toStdString();
    const QStringList theirs = QString::fromUtf8(dump.out).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(theirs.size(), 4);
    EXPECT_EQ(theirs[1], "1\t2024-01-31\t3723004\t1\t12.50\t2001-02-03:45296789\t<blob>");
    EXPECT_EQ(theirs[2], "2\t1999-12-31\t0\t0\t-3.25\t1970-01-01:0\t<blob>");
    EXPECT_EQ(theirs[3], "3\t2000-02-29\t86399999\t1\t0.01\t2024-02-29:1000\t<blob>");
}

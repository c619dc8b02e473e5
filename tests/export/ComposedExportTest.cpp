// The composed statement's export, which walks the table itself, against the same statement
// given as the user's own, which runs in SQLite: byte-identical text files in both code pages,
// new dBase and Paradox tables, and workbooks, on every fixture table, with and without
// ORDER BY.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>

#include "../engine/DBaseTestSupport.h"
#include "common/DirectExport.h"
#include "common/Support.h"
#include "core/Error.h"
#include "engine/Table.h"
#include "export/Export.h"
#include "export/FieldEntries.h"
#include "export/SqlText.h"
#include "query/Query.h"
#include "query/ScanFixtures.h"

using namespace testing_support;

namespace {

struct Destination {
    const char* name;
    exporting::DestinationKind kind;
    exporting::TextCodePage codePage;
    const char* file;
};

// Every file a destination folder holds, by name, with its bytes; a workbook .xlsx by its
// sheet (the package also carries the time it was made).
QMap<QString, QByteArray> contentsOf(const QString& folder) {
    QMap<QString, QByteArray> out;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        const QString path = folder + "/" + name;
        if (name.endsWith(".xlsx")) {
            const auto r = python(
                "import sys, zipfile\n"
                "sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read('xl/worksheets/"
                "sheet1.xml'))\n",
                {path});
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
            out[name] = r.out;
        } else {
            out[name] = readFile(path);
        }
    }
    return out;
}

// Runs the export into folder.
export_test::DirectExport exportTo(exporting::ExportRequest request, const QString& folder,
                                   const char* file) {
    request.fileName = folder + "/" + file;
    const export_test::DirectExport done = export_test::exportDirectly(request);
    EXPECT_TRUE(done.workbookServer);
    return done;
}

// The export of `entries` of the table at `path`, sorted by `sortEntry` (none when empty).
exporting::ExportRequest requestFor(const QString& path, const QStringList& entries,
                                    const QString& sortEntry, bool descending,
                                    exporting::DestinationKind destination,
                                    exporting::TextCodePage codePage) {
    exporting::ExportRequest request;
    request.sourcePath = path;
    request.fields = export_test::fieldsOf(entries);
    request.sortField = export_test::sortOf(sortEntry);
    request.descending = descending;
    request.destination = destination;
    request.codePage = codePage;
    return request;
}

// The request's export as composed, walking the table, into dir/walked, and as the user's own
// statement, run in SQLite, into dir/ran: what each folder then holds.
std::pair<QMap<QString, QByteArray>, QMap<QString, QByteArray>> bothWays(
    const exporting::ExportRequest& request, const QString& dir, const char* file) {
    exporting::ExportRequest edited = request;
    edited.statement = exporting::statementLines(request);
    const QString walked = dir + "/walked", ran = dir + "/ran";
    QDir(walked).removeRecursively();
    QDir(ran).removeRecursively();
    EXPECT_TRUE(QDir().mkpath(walked) && QDir().mkpath(ran));
    const export_test::DirectExport byWalk = exportTo(request, walked, file);
    const export_test::DirectExport bySqlite = exportTo(edited, ran, file);
    EXPECT_TRUE(byWalk.walkedTable);
    EXPECT_FALSE(bySqlite.walkedTable);
    // What was not read exactly, and the values that shift a text file's columns, alike too.
    EXPECT_EQ(byWalk.warnings, bySqlite.warnings);
    EXPECT_EQ(byWalk.valuesWithBreaks, bySqlite.valuesWithBreaks);
    return {contentsOf(walked), contentsOf(ran)};
}

// A number as a dBase 7 table holds it: big-endian, sign bit flipped (negatives inverted for
// doubles).
QByteArray sortableLong(qint32 v) {
    const quint32 u = quint32(v) ^ 0x80000000u;
    const char bytes[] = {char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
    return QByteArray(bytes, 4);
}

QByteArray sortableDouble(double v) {
    quint64 bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits = (bits & 0x8000000000000000ull) ? ~bits : bits | 0x8000000000000000ull;
    QByteArray out(8, '\0');
    for (int i = 0; i < 8; ++i) out[i] = char(bits >> (56 - 8 * i));
    return out;
}

}  // namespace

// The text forms the walk writes from the record's bytes against SQLite's, value by value, on
// tables laid out byte by byte with what a field may hold: numbers in every form a dBase field
// may write them (signs, commas, exponents, overflow marks, more than 15 digits, the ends of
// the fixed form), text with NULs, bytes each code page lacks, separators and line breaks,
// dates that are no dates, every logical letter, dBase 7's binary numbers; and a Paradox table
// by pxlib with times to the millisecond, BCD, the first and last days, and doubles that round.
// Each in Windows-1251, DOS, UTF-8 and CSV, from a CP866 and from a Windows-1251 table.
TEST(ComposedExport, TextFormsFromTheRecordBytesAreWhatSqliteWrites) {
    using dbase_test::rawTable;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString src = dir.path() + "/src";
    ASSERT_TRUE(QDir().mkpath(src));

    const QList<dbase_test::RawField> fields = {
        {"NAME", 'C', 12},     {"REAL", 'N', 20, 6}, {"WHOLE", 'N', 9},
        {"BIG", 'N', 18},      {"DAY", 'D', 8},      {"FLAG", 'L', 1},
        {"TINY", 'F', 12, 10}, {"LATER", 'D', 10},   {"WIDE", 'N', 50, 4}};
    const char* names[] = {
        "\x85\xAB\xAA\xA0 \xFC"
        "1",
        "  lead",
        "a\0b",
        "\0\0\0",
        "\xB0\xB1\xDB\xFF",
        "x;y\tz",
        "cr\r\nlf",
        "\x80\x8F\xA0\xEF\xF0\xF1\xFC",
        "",
        "\xC0\xFF"};
    const char* reals[] = {"1e5",
                           "+12.5",
                           "1,5",
                           "-0.000",
                           "*****",
                           "",
                           "123456789012345.678",
                           "0.000001",
                           "0.00001",
                           "999999999999999",
                           "9999999999999999",
                           "abc",
                           "1.2.3",
                           "-",
                           ".",
                           "inf",
                           "nan",
                           "-.5",
                           "0000012.3400",
                           "1.5E-7",
                           "-99999999999999.9",
                           "12345678901234.5",
                           "0.123456789012345",
                           "0.0000123456789012345",
                           "5.",
                           "00",
                           "+0",
                           "1200",
                           "-1200.00",
                           "0.0000012345678",
                           "123456789012345.6",
                           "+-5",
                           "1 2"};
    const char* wholes[] = {"-0",  "+7", "12.5", "1e3",   "  -123", "999999999",
                            "abc", "*",  "",     "-12.5", "0x10"};
    const char* bigs[] = {"123456789012345678", "-1", "100000000000000", "1000000000000000",
                          "999999999999999999", ""};
    const char* days[] = {"20240229", "20230229", "00000101", "00010101", "99991231",
                          "",         "2024 101", "20241301", "19000228"};
    const char* flags = "TtYyFfNn? X";
    // A date in a wider field: blanks or more after its eight digits (~ stands for NUL).
    const char* laters[] = {"20240229  ", "2024022912", "20240229~~", "",
                            "0000000000", "202402",     "19991231x "};
    // Wider than the forms made straight from the digits.
    const char* wides[] = {"1.5", "-12345678901234567890123456789012345678901.1234", "", "abc"};
    const char* tinies[] = {"0.0000000001", "0.1", "-1.25", "", "1"};
    QList<QByteArray> records;
    for (int i = 0; i < int(std::size(reals)); ++i) {
        const auto at = [i](const auto& list) {
            return QByteArray(list[size_t(i) % (sizeof list / sizeof list[0])]);
        };
        QByteArray name = at(names);
        if (i == 2) name = QByteArray("a\0b", 3);
        if (i == 3) name = QByteArray(3, '\0');
        records.append(name.leftJustified(12, ' ') + at(reals).rightJustified(20, ' ') +
                       at(wholes).rightJustified(9, ' ') + at(bigs).rightJustified(18, ' ') +
                       at(days).leftJustified(8, ' ') + QByteArray(1, flags[i % 12]) +
                       at(tinies).rightJustified(12, ' ') +
                       at(laters).replace('~', '\0').leftJustified(10, ' ') +
                       at(wides).rightJustified(50, ' '));
    }
    QList<QByteArray> v7Records;
    const qint32 longs[] = {0, -1, 1, 2147483647, -2147483647, 123456};
    const double doubles[] = {0.0, -0.0, 1e300, -2.5, 0.1 + 0.2, 1e15, NAN};
    for (int i = 0; i < 7; ++i)
        v7Records.append(sortableLong(longs[i % 6]) +
                         (i == 0 ? QByteArray(8, '\0') : sortableDouble(doubles[i])));
    const QList<dbase_test::RawField> v7Fields = {{"COUNT", 'I', 4}, {"AMOUNT", 'O', 8}};

    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(src + "/" + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return src + "/" + name;
    };
    QStringList tables;
    tables << write("CP866.DBF", rawTable(0x03, 0x26, fields, records))
           << write("CP1251.DBF", rawTable(0x03, 0xC9, fields, records))
           << write("LEVEL7.DBF", rawTable(0x04, 0x26, v7Fields, v7Records));
    table_fixture::makeParadox(
        src + "/Edge.db", 866,
        "Name:A:10\tSum:$:8\tNum:N:8\tDay:D:4\tAt:T:4\tOk:L:1\tCode:S:2\tQty:I:4\tExact:#:17:"
        "2\tWhen:@:8\n"
        "Ёж\t0.1\t1e20\t0001-01-01\t0\t1\t-32767\t-2147483647\t-12.34\t2024-02-10:37230000\n"
        "\\N\t-0.005\t1e-7\t9999-12-31\t86399999\t0\t0\t0\t0\t0001-01-01:1\n"
        "a;b\t1e15\t999999999999999.4\t1600-02-29\t1\t\\N\t\\N\t\\N\t\\N\t\\N\n"
        "Яя\t\\N\t123456789012345678\t\\N\t45296789\t1\t1\t2147483647\t99.9999\t9999-12-31:"
        "86399999\n"
        "\t-1e-300\t0.30000000000000004\t2024-02-29\t\\N\t0\t-1\t-1\t1\t\\N\n");
    tables << src + "/Edge.db";

    using exporting::DestinationKind;
    using exporting::TextCodePage;
    struct Target {
        const char* name;
        TextCodePage codePage;
        DestinationKind destination;
        const char* separator = nullptr;  // the tab when none
    } targets[] = {{"1251", TextCodePage::Windows, DestinationKind::TextFile},
                   {"866", TextCodePage::Dos, DestinationKind::TextFile},
                   {"UTF-8", TextCodePage::Utf8, DestinationKind::TextFile},
                   {"CSV", TextCodePage::Utf8, DestinationKind::CsvFile},
                   // Separators that the number forms and the text hold.
                   {"1251 comma", TextCodePage::Windows, DestinationKind::TextFile, ","},
                   {"866 digit", TextCodePage::Dos, DestinationKind::TextFile, "5"},
                   {"UTF-8 arrow", TextCodePage::Utf8, DestinationKind::TextFile, "→"}};
    for (const QString& path : tables) {
        SCOPED_TRACE(path.toStdString());
        const QStringList entries = scan_fixtures::exportableEntries(path);
        ASSERT_FALSE(entries.isEmpty());
        // In the table's order, and sorted by each field (the sorted walk keeps the fields as
        // the record holds them and writes them the same way), the last one also descending.
        std::vector<std::pair<QString, bool>> sorts = {{QString(), false}};
        for (const QString& e : entries) sorts.emplace_back(e, false);
        sorts.emplace_back(entries.last(), true);
        for (const auto& [sortEntry, desc] : sorts)
            for (const Target& t : targets) {
                SCOPED_TRACE(
                    (QString::fromLatin1(t.name) + u' ' + sortEntry + (desc ? " DESC" : ""))
                        .toStdString());
                exporting::ExportRequest request =
                    requestFor(path, entries, sortEntry, desc, t.destination, t.codePage);
                if (t.separator) {
                    request.separator = exporting::SeparatorChoice::Other;
                    request.otherSeparator = QString::fromUtf8(t.separator);
                }
                const auto [walked, ran] = bothWays(request, dir.path(), "out.txt");
                ASSERT_GT(ran.value("out.txt").count('\n'), 4);
                EXPECT_EQ(walked, ran);
            }
    }
}

TEST(ComposedExport, WalkingTheTableWritesWhatSqliteWrites) {
    using exporting::DestinationKind;
    using exporting::TextCodePage;
    const Destination destinations[] = {
        {"text 1251", DestinationKind::TextFile, TextCodePage::Windows, "out.txt"},
        {"text 866", DestinationKind::TextFile, TextCodePage::Dos, "out.txt"},
        {"dBase", DestinationKind::DBaseTable, TextCodePage::Windows, "OUT.DBF"},
        {"Paradox", DestinationKind::ParadoxTable, TextCodePage::Windows, "OUT.DB"},
        {".xlsx", DestinationKind::Workbook, TextCodePage::Windows, "out.xlsx"},
        {".xls", DestinationKind::Workbook, TextCodePage::Windows, "out.xls"},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir("src"));
    const QStringList tables = scan_fixtures::fixtureTables(dir.path() + "/src");
    int compared = 0;
    for (const QString& path : tables) {
        SCOPED_TRACE(path.toStdString());
        const QStringList entries = scan_fixtures::exportableEntries(path);
        if (entries.isEmpty()) continue;  // damaged or protected, or nothing to export
        // No ORDER BY, the first field ascending, the last descending.
        const std::pair<QString, bool> sorts[] = {
            {QString(), false}, {entries.first(), false}, {entries.last(), true}};
        for (const auto& [sortEntry, desc] : sorts)
            for (const Destination& d : destinations) {
                SCOPED_TRACE((d.name + QStringLiteral(" ") + sortEntry + (desc ? " DESC" : ""))
                                 .toStdString());
                const exporting::ExportRequest request =
                    requestFor(path, entries, sortEntry, desc, d.kind, d.codePage);
                const auto [walked, ran] = bothWays(request, dir.path(), d.file);
                ASSERT_FALSE(ran.isEmpty());
                EXPECT_EQ(walked, ran);
                ++compared;
            }
    }
    EXPECT_GE(compared, 150);
}

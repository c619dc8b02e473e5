// The composed statement's export, which walks the table itself, against the same statement
// given as the user's own, which runs in SQLite: byte-identical text files in both code pages,
// new dBase and Paradox tables, and workbooks, on every fixture table, with and without
// ORDER BY.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "../sql/ScanFixtures.h"
#include "common/DirectExport.h"
#include "common/Support.h"
#include "engine/BatchMove.h"
#include "engine/Error.h"
#include "engine/Query.h"
#include "engine/Table.h"
#include "excel/Variant.h"
#include "export/Export.h"
#include "export/FieldEntries.h"
#include "export/SqlText.h"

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

// Runs the export into folder; whether the query walked the table itself.
bool exportTo(exporting::ExportRequest request, const QString& folder, const char* file) {
    request.fileName = folder + "/" + file;
    const export_test::DirectExport done = export_test::exportDirectly(request);
    EXPECT_TRUE(done.workbookServer);
    return done.walkedTable;
}

}  // namespace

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
                exporting::ExportRequest request;
                request.sourcePath = path;
                request.entries = entries;
                request.sortEntry = sortEntry;
                request.descending = desc;
                request.destination = d.kind;
                request.codePage = d.codePage;
                exporting::ExportRequest edited = request;
                edited.statement = exporting::statementLines(request);

                const QString walked = dir.path() + "/walked", ran = dir.path() + "/ran";
                QDir(walked).removeRecursively();
                QDir(ran).removeRecursively();
                ASSERT_TRUE(QDir().mkpath(walked) && QDir().mkpath(ran));
                EXPECT_TRUE(exportTo(request, walked, d.file));
                EXPECT_FALSE(exportTo(edited, ran, d.file));
                const auto expected = contentsOf(ran);
                ASSERT_FALSE(expected.isEmpty());
                EXPECT_EQ(contentsOf(walked), expected);
                ++compared;
            }
    }
    EXPECT_GE(compared, 150);
}

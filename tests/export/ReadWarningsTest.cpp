// Values a dBase table holds that are no values of their type: numbers read by their leading
// number as dBase reads them, dates and logicals that are none written empty, and each reported
// once per field (how many values, the first records) however the export walks the table: the
// composed walk, the sorted walk, a statement of the user's own in SQLite. A strict export
// refuses such a table and writes nothing.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "common/DirectExport.h"
#include "common/Support.h"
#include "core/Error.h"
#include "engine/DBaseTestSupport.h"
#include "export/Export.h"
#include "export/FieldEntries.h"

namespace {

using testing_support::readFile;
using testing_support::writeFile;

// ID, AMOUNT N(8,2), DAY D, OK L: the first and last records as dBase writes them, the others
// each with some bytes no reader of the type can take whole.
QByteArray oddValues() {
    const QList<QByteArray> records = {
        QByteArray("  1   12.5020240131T"),
        QByteArray("  20   .   20241331?"),
        QByteArray("  312x4    2024xx01X"),
        QByteArray("  40.00\x01   "
                   "         ",
                   20),
        QByteArray("  5********00000000F"),
        QByteArray("  6   -3.2519991231n"),
    };
    return dbase_test::rawTable(
        0x03, 0xC9, {{"ID", 'N', 3}, {"AMOUNT", 'N', 8, 2}, {"DAY", 'D', 8}, {"OK", 'L', 1}},
        records);
}

const QStringList kLines = {
    "1;12,5;31.01.2024;True", "2;0;;", "3;12;;", "4;0;;", "5;;;False", "6;-3,25;31.12.1999;False",
};

const QStringList kWarnings = {
    "таблица «odd.dbf», поле «AMOUNT»: значений 4 (записи 2, 3, 4, 5): не число целиком: взято "
    "начальное число, остальное отброшено (нет числа — пусто)",
    "таблица «odd.dbf», поле «DAY»: значений 2 (записи 2, 3): не дата: экспортированы пустыми",
    "таблица «odd.dbf», поле «OK»: значений 1 (запись 3): не логическое значение (T, F, Y, N, ?): "
    "экспортированы пустыми",
};

exporting::ExportRequest request(const QString& source, const QString& target) {
    exporting::ExportRequest r;
    r.sourcePath = source;
    r.fields = export_test::fieldsOf({"1 - ID", "2 - AMOUNT", "3 - DAY", "4 - OK"});
    r.separator = exporting::SeparatorChoice::Semicolon;
    r.fileName = target;
    return r;
}

QStringList linesOf(const QString& path) {
    QString text = QString::fromLatin1(readFile(path));
    QStringList lines = text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    return lines;
}

struct Way {
    const char* name;
    QString sortEntry;
    bool ownStatement = false;
    bool walksTable = true;
};

}  // namespace

TEST(ReadWarnings, ValuesThatDoNotParseAreReadAsDBaseReadsThemAndReportedOnce) {
    QTemporaryDir dir;
    const QString source = dir.filePath("odd.dbf");
    writeFile(source, oddValues());
    const QList<Way> ways = {
        {"composed walk", {}, false, true},
        {"sorted walk", "2 - AMOUNT", false, true},
        {"own statement in SQLite", {}, true, false},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        const QString target = dir.filePath("out.txt");
        QFile::remove(target);
        exporting::ExportRequest r = request(source, target);
        r.sortField = export_test::sortOf(way.sortEntry);
        if (way.ownStatement)
            r.statement = QStringList{"SELECT ID, AMOUNT, DAY, OK FROM \"odd.dbf\" ORDER BY ID"};
        const export_test::DirectExport result = export_test::exportDirectly(r);
        EXPECT_EQ(result.walkedTable, way.walksTable);
        QStringList lines = linesOf(target);
        if (!way.sortEntry.isEmpty()) {
            // NULL first, then by amount, equal amounts in table order.
            EXPECT_EQ(lines.first(), "5;;;False");
            EXPECT_EQ(lines.last(), "1;12,5;31.01.2024;True");
            lines.sort();
        }
        EXPECT_EQ(lines, kLines);
        EXPECT_EQ(result.warnings, kWarnings);
    }
}

TEST(ReadWarnings, StrictExportOfSuchATableFailsAndLeavesTheOldFile) {
    QTemporaryDir dir;
    const QString source = dir.filePath("odd.dbf");
    writeFile(source, oddValues());
    for (const bool own : {false, true}) {
        SCOPED_TRACE(own ? "own statement" : "composed walk");
        const QString target = dir.filePath("out.txt");
        writeFile(target, "old");
        exporting::ExportRequest r = request(source, target);
        if (own) r.statement = QStringList{"SELECT * FROM \"odd.dbf\""};
        r.strict = true;
        try {
            export_test::exportDirectly(r);
            ADD_FAILURE() << "a strict export wrote a table with unreadable values";
        } catch (const engine::Error& e) {
            for (const QString& w : kWarnings)
                EXPECT_TRUE(e.message().contains(w)) << e.message().toStdString();
        }
        EXPECT_EQ(readFile(target), "old");
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);  // no temporary file
    }
    // A table whose every value reads as written exports under --strict too.
    const QString good = dir.filePath("good.dbf");
    writeFile(good, dbase_test::rawTable(0x03, 0xC9, {{"ID", 'N', 3}}, {"  1", "  2"}));
    exporting::ExportRequest r = request(good, dir.filePath("good.txt"));
    r.fields = export_test::fieldsOf({"1 - ID"});
    r.strict = true;
    export_test::exportDirectly(r);
    EXPECT_EQ(linesOf(dir.filePath("good.txt")), (QStringList{"1", "2"}));
}

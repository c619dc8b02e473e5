// The read-back check of a written .xlsx package, and the failures of libxlsxwriter's own
// temporary files that only it can catch.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "common/FileSizeLimit.h"
#include "common/Support.h"
#include "core/Error.h"
#include "excel/WorkbookFile.h"
#include "excel/xlsx/ZipCheck.h"

namespace {

// Writes a zip with Python's zipfile: name=text pairs, deflated or stored.
void makeZip(const QString& path, const QStringList& parts, bool deflated) {
    const auto r = testing_support::python(
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED if sys.argv[2] == '1' else "
        "zipfile.ZIP_STORED)\n"
        "for p in sys.argv[3:]:\n"
        "    name, text = p.split('=', 1)\n"
        "    z.writestr(name, text)\n"
        "z.close()\n",
        QStringList{path, deflated ? "1" : "0"} + parts);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
}

std::unique_ptr<excel::WorkbookFile> bookOfRows(const QString& fileName, int rows) {
    auto book = std::make_unique<excel::WorkbookFile>(fileName);
    for (int r = 1; r <= rows; ++r)
        book->sheet().put(r, 1, QStringLiteral("Строка %1 с неповторимым текстом").arg(r));
    return book;
}

}  // namespace

TEST(ExcelXlsxPackage, CompleteAndShortPackages) {
    QTemporaryDir dir;
    const QString sheet = "xl/worksheets/sheet1.xml=<?xml?><worksheet><sheetData/></worksheet>";
    const QString types = "[Content_Types].xml=<Types></Types>";
    struct Case {
        const char* what;
        QStringList parts;
        const char* problem;  // "" when complete
    };
    const Case cases[] = {
        {"complete", {types, sheet}, ""},
        {"sheet cut short",
         {types, "xl/worksheets/sheet1.xml=<worksheet><sheetData><row r=\"1\">"},
         "xl/worksheets/sheet1.xml записана не полностью"},
        {"part cut at a tag",
         {"[Content_Types].xml=<Types><Default", sheet},
         "[Content_Types].xml записана не полностью"},
        {"relations cut short", {types, sheet, "_rels/.rels=<Relationships><Rel"}, "_rels/.rels"},
    };
    for (bool deflated : {true, false})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (deflated ? ", deflated" : ", stored"));
            const QString file = dir.filePath("p.xlsx");
            makeZip(file, c.parts, deflated);
            const QString problem = excel::checkXlsxPackage(file);
            EXPECT_TRUE(QString::fromUtf8(c.problem).isEmpty()
                            ? problem.isEmpty()
                            : problem.contains(QString::fromUtf8(c.problem)))
                << problem.toStdString();
        }

    // A package whose tail is lost, or whose bytes are damaged.
    const QString file = dir.filePath("p.xlsx");
    makeZip(file, {types, sheet + QString(5000, u'x')}, true);
    const QByteArray whole = testing_support::readFile(file);
    testing_support::writeFile(file, whole.left(whole.size() - 30));
    EXPECT_FALSE(excel::checkXlsxPackage(file).isEmpty());
    QByteArray damaged = whole;
    for (int i = 200; i < 260; ++i) damaged[i] = char(damaged[i] ^ 0x5A);
    testing_support::writeFile(file, damaged);
    EXPECT_FALSE(excel::checkXlsxPackage(file).isEmpty());
    testing_support::writeFile(file, QByteArray());
    EXPECT_FALSE(excel::checkXlsxPackage(file).isEmpty());
}

TEST(ExcelXlsxPackage, ShortAssembledSheetIsCaughtOnReadBack) {
    // Room for the rows file but not for the assembled sheet, a few hundred bytes longer:
    // libxlsxwriter cuts the sheet short and reports success; the read-back must not.
    QTemporaryDir dir;
    const QString full = dir.filePath("full.xlsx");
    bookOfRows(full, 20000)->save();
    EXPECT_TRUE(excel::checkXlsxPackage(full).isEmpty());
    const auto size = testing_support::python(
        "import sys, zipfile\n"
        "print(zipfile.ZipFile(sys.argv[1]).getinfo('xl/worksheets/sheet1.xml').file_size)\n",
        {full});
    ASSERT_EQ(size.exitCode, 0) << size.err.toStdString();
    const long sheetBytes = size.out.trimmed().toLong();

    const QString file = dir.filePath("short.xlsx");
    testing_support::writeFile(file, "the old workbook");
    // The rows are in the rows file before the limit; the assembled sheet is not.
    const auto book = bookOfRows(file, 20000);
    QString description;
    try {
        const testing_support::FileSizeLimit limit(rlim_t(sheetBytes - 40));
        book->save();
    } catch (const engine::Error& e) {
        description = e.message();
    }

    EXPECT_TRUE(description.contains("sheet1.xml записана не полностью"))
        << description.toStdString();
    EXPECT_EQ(testing_support::readFile(file), "the old workbook");
}

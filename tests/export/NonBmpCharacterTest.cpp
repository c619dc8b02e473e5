// A character outside the Basic Multilingual Plane (an emoji in a UTF-8 table) that the
// destination's code page lacks is written as one "?", as any other such character is: in the
// text file in either code page. A new dBase table keeps the source's UTF-8 and the character
// whole (read back by dbfread).
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "common/DirectExport.h"
#include "common/Support.h"
#include "engine/DBaseTestSupport.h"
#include "export/Export.h"

using testing_support::python;
using testing_support::readFile;
using testing_support::writeFile;

TEST(NonBmpCharacter, BecomesOneQuestionMark) {
    QTemporaryDir dir;
    const QString source = dir.filePath("emoji.dbf");
    // "a😀b Я": the emoji is four bytes of UTF-8, one character, two UTF-16 units.
    writeFile(source, dbase_test::rawTable(0x03, 0x00, {{"NAME", 'C', 12}},
                                           {QByteArray("a\xF0\x9F\x98\x80"
                                                       "b \xD0\xAF")}));
    writeFile(dir.filePath("emoji.cpg"), "UTF-8");
    exporting::ExportRequest r;
    r.sourcePath = source;
    r.fields = export_test::fieldsOf({"1 - NAME"});
    for (const auto page : {exporting::TextCodePage::Windows, exporting::TextCodePage::Dos}) {
        const bool dos = page == exporting::TextCodePage::Dos;
        SCOPED_TRACE(dos ? "DOS" : "Windows");
        r.destination = exporting::DestinationKind::TextFile;
        r.codePage = page;
        r.fileName = dir.filePath("out.txt");
        export_test::exportDirectly(r);
        EXPECT_EQ(readFile(r.fileName),
                  dos ? QByteArray("a?b \x9F\r\n") : QByteArray("a?b \xDF\r\n"));
    }
    r.destination = exporting::DestinationKind::DBaseTable;
    r.fileName = dir.filePath("OUT.DBF");
    export_test::exportDirectly(r);
    const auto read = testing_support::dbfread(r.fileName, "for rec in t: print(rec['NAME'])\n",
                                               "encoding='utf-8'");
    ASSERT_EQ(read.exitCode, 0) << read.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(read.out).trimmed(), "a\U0001F600b Я");
}

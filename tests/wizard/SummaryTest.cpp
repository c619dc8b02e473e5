// The summary lines against the worked example and the edge cases of page 6.
#include <gtest/gtest.h>

#include "wizard/Summary.h"

namespace {

using exporting::DestinationKind;
using exporting::SeparatorChoice;
using exporting::SummaryInput;

// Checks the summary lines without a form: a SummaryInput goes to summaryLines together with a
// caption string that the call may rewrite, and the returned list is compared. The tests start
// from this one input, and the table-driven ones alter a copy per case, so a changed value here
// moves expectations in several places. They also address lines by index, which ties them to the
// order source, fields, result.
SummaryInput workedExample() {
    SummaryInput in;
    in.sourcePath = "D:\\Data\\Sales.db";
    in.fieldNames = {"Client", "Amount"};
    in.sortIndex = 1;
    in.descending = false;
    in.destination = DestinationKind::TextFile;
    in.fileFormatText = "DOS (ASCII)";
    in.textFileName = "D:\\Out\\sales.txt";
    in.separator = SeparatorChoice::Semicolon;
    // Filled although the destination is a text file: the expected lines carry no trace of it.
    in.tableFormatText = "DBase (DBF)";
    return in;
}

TEST(SummaryTest, WorkedExample) {
    QString caption = "Точка с запятой";
    const QStringList expected = {
        "",
        "Таблица Базы Данных",
        "\tD:\\Data\\Sales.db",
        "",
        "Поля таблицы",
        "\tClient",
        "\tAmount - сортировка по возрастанию",
        "",
        "Файл результата",
        "\tФормат: Текстовый файл DOS (ASCII)",
        "\tИмя: D:\\Out\\sales.txt",
        "\tСимвол-разделитель: Точка с запятой",
    };
    const QStringList lines = exporting::summaryLines(workedExample(), caption);
    EXPECT_EQ(lines, expected);
    // The text ends with a newline after the last line too, not just between lines.
    EXPECT_EQ(exporting::summaryText(lines), expected.join('\n') + '\n');
}

TEST(SummaryTest, SortMarkStandsOnlyOnTheSortFieldsLine) {
    struct Case {
        int sortIndex;
        bool descending;
        QStringList fieldLines;
    };
    // The index counts from zero and -1 means no sort, in which case the descending flag leaves no
    // mark.
    const Case cases[] = {
        {-1, true, {"\tC", "\tA", "\tB"}},
        {0, true, {"\tC - сортировка по убыванию", "\tA", "\tB"}},
        {2, false, {"\tC", "\tA", "\tB - сортировка по возрастанию"}},
    };
    for (const Case& c : cases) {
        SummaryInput in = workedExample();
        in.fieldNames = {"C", "A", "B"};
        in.sortIndex = c.sortIndex;
        in.descending = c.descending;
        QString caption;
        // Five lines come before the fields (blank, heading, path, blank, heading), so the three
        // names stand at 5 to 7.
        EXPECT_EQ(exporting::summaryLines(in, caption).mid(5, 3), c.fieldLines) << c.sortIndex;
    }
}

TEST(SummaryTest, DestinationGroups) {
    struct Case {
        const char* name;
        DestinationKind destination;
        SeparatorChoice separator;
        QStringList tail;
        QString captionAfter;
    };
    // Only the text file with the Other separator changes the caption, to the symbol. Table and
    // workbook also have Other and "|" set, yet must leave the caption alone and show no separator
    // line.
    const Case cases[] = {
        {"other separator",
         DestinationKind::TextFile,
         SeparatorChoice::Other,
         {"\tФормат: Текстовый файл DOS (ASCII)", "\tИмя: \"D:\\My Out\\a.txt\"",
          "\tСимвол-разделитель: |"},
         "|"},
        {"tab",
         DestinationKind::TextFile,
         SeparatorChoice::Tab,
         {"\tФормат: Текстовый файл DOS (ASCII)", "\tИмя: \"D:\\My Out\\a.txt\"",
          "\tСимвол-разделитель: Символ табуляции"},
         "Символ табуляции"},
        {"table",
         DestinationKind::ParadoxTable,
         SeparatorChoice::Other,
         {"\tФормат: Таблица Paradox (DB)", "\tИмя: D:\\t.db"},
         "Символ табуляции"},
        {"workbook",
         DestinationKind::Workbook,
         SeparatorChoice::Other,
         {"\tФормат: Файл Microsoft Excel", "\tИмя: \"C:\\a b.xls\""},
         "Символ табуляции"},
    };
    for (const Case& c : cases) {
        SummaryInput in = workedExample();
        in.sourcePath = "D:\\My Data\\Sales.db";
        in.destination = c.destination;
        in.separator = c.separator;
        in.symbolText = "|";
        // The quotes are part of the input and come out unchanged, while the source path, which
        // also has a space, goes in bare and stays bare.
        in.textFileName = "\"D:\\My Out\\a.txt\"";
        in.tableFormatText = "Paradox (DB)";
        in.tableFileName = "D:\\t.db";
        in.excelFileName = "\"C:\\a b.xls\"";
        QString caption = "Символ табуляции";
        const QStringList lines = exporting::summaryLines(in, caption);
        EXPECT_EQ(lines[2], "\tD:\\My Data\\Sales.db") << c.name;
        EXPECT_EQ(lines.mid(9), c.tail) << c.name;
        EXPECT_EQ(lines[8], "Файл результата") << c.name;
        EXPECT_EQ(caption, c.captionAfter) << c.name;
    }
}

}  // namespace

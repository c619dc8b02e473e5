/*
 * Pins down the text of the SELECT statement made from a table's path, a list of numbered field
 * entries and a sort choice, together with the helpers for paths and trimming. In the expected
 * lines the file name goes into FROM, and its first character becomes the correlation name put
 * before the fields and the sort field. The tests compare strings and touch no file or database,
 * so they share no state and run in any order.
 */
#include <gtest/gtest.h>

#include "export/SqlText.h"

namespace {

// An entry is a number, " - " and the field's name. Just the name reaches the statement, so "5 -
// TOTAL" before "2 - NAME" keeps the list's order, not that of the numbers. The sort takes the
// same form, and desc has no effect while sort is empty.
struct StatementCase {
    const char* what;
    const char* path;
    QStringList entries;
    const char* sort;  // "" for none
    bool desc;
    QStringList lines;
};

TEST(SqlTextStatement, ComposesTheLines) {
    // The number ends at the first " - ": "02 - A - B" must give the field A - B, not B.
    const StatementCase cases[] = {
        {"worked example",
         "D:\\Data\\Sales.db",
         {"1 - Client", "2 - Amount"},
         "2 - Amount",
         true,
         {"SELECT", "     S.\"Client\",", "     S.\"Amount\"", "FROM \"Sales.db\" S",
          "ORDER BY S.\"Amount\" DESC"}},
        {"one field, no sort",
         "/data/sales.db",
         {"3 - NAME"},
         "",
         false,
         {"SELECT", "     s.\"NAME\"", "FROM \"sales.db\" s"}},
        {"one field, no sort even when descending",
         "/data/sales.db",
         {"3 - NAME"},
         "",
         true,
         {"SELECT", "     s.\"NAME\"", "FROM \"sales.db\" s"}},
        {"three fields in list order, ascending sort",
         "/data/7zones.db",
         {"5 - TOTAL", "2 - NAME", "4 - ID"},
         "2 - NAME",
         false,
         {"SELECT", "     \"7\".\"TOTAL\",", "     \"7\".\"NAME\",", "     \"7\".\"ID\"",
          "FROM \"7zones.db\" \"7\"", "ORDER BY \"7\".\"NAME\""}},
        {"names go in as they are",
         "C:Root.DB",
         {"01 - Имя поля", "02 - A - B"},
         "02 - A - B",
         true,
         {"SELECT", "     R.\"Имя поля\",", "     R.\"A - B\"", "FROM \"Root.DB\" R",
          "ORDER BY R.\"A - B\" DESC"}},
        {"a first character outside the BMP stays whole",
         "/data/\xF0\x9D\x90\x80x.db",
         {"1 - N"},
         "",
         false,
         {"SELECT", "     \xF0\x9D\x90\x80.\"N\"",
          "FROM \"\xF0\x9D\x90\x80x.db\" \xF0\x9D\x90\x80"}},
        {"a double quote inside a name is doubled",
         "/data/we\"ird.dbf",
         {"1 - A\"B", "2 - C"},
         "1 - A\"B",
         false,
         {"SELECT", "     w.\"A\"\"B\",", "     w.\"C\"", "FROM \"we\"\"ird.dbf\" w",
          "ORDER BY w.\"A\"\"B\""}},
    };
    for (const StatementCase& c : cases)
        EXPECT_EQ(
            BuildSQLLines(QString::fromUtf8(c.path), c.entries, QString::fromUtf8(c.sort), c.desc),
            c.lines)
            << c.what;
}

TEST(SqlTextStatement, CorrelationNameQuotedUnlessALetter) {
    const struct {
        const char* file;
        const char* name;
    } cases[] = {
        {"Sales.db", "S"},   {"sales.db", "s"},         {"Продажи.dbf", "П"},
        {"ёлки.dbf", "ё"},   {"3dpoints.dbf", "\"3\""}, {"2019_sales.dbf", "\"2\""},
        {"$x.dbf", "\"$\""}, {"(x).dbf", "\"(\""},      {" x.dbf", "\" \""},
        {"_x.dbf", "\"_\""}, {"\"q.dbf", "\"\"\"\""},   {"", ""},
    };
    // Latin and Cyrillic letters stand bare, while a digit, sign, blank or underscore is quoted. A
    // quote as the first character is doubled within its quotes, which makes four in a row.
    for (const auto& c : cases)
        EXPECT_EQ(correlationName(QString::fromUtf8(c.file)), QString::fromUtf8(c.name)) << c.file;
    // The quoted form must be the same in the field list, FROM and ORDER BY, or the statement
    // would use a name it does not declare.
    EXPECT_EQ(BuildSQLLines("/data/3dpoints.dbf", {"1 - Z"}, "1 - Z", false),
              QStringList({"SELECT", "     \"3\".\"Z\"", "FROM \"3dpoints.dbf\" \"3\"",
                           "ORDER BY \"3\".\"Z\""}));
}

TEST(SqlTextPath, DirectoryUpToTheLastSeparator) {
    const struct {
        const char* path;
        const char* dir;
        const char* file;
    } cases[] = {
        {"D:\\Data\\Sales.db", "D:\\Data\\", "Sales.db"},
        {"C:\\Sales.db", "C:\\", "Sales.db"},
        {"C:Sales.db", "C:", "Sales.db"},
        {"/srv/data/CUSTOMER.DB", "/srv/data/", "CUSTOMER.DB"},
        {"/srv/data//CUSTOMER.DB", "/srv/data//", "CUSTOMER.DB"},
        {"Sales.db", "", "Sales.db"},
        {"/dir with blank/a b.db", "/dir with blank/", "a b.db"},
    };
    for (const auto& c : cases) {
        // The directory keeps its last separator, so both parts joined give the path back. A
        // drive's colon counts as one: "C:Sales.db" splits into "C:" and "Sales.db".
        EXPECT_EQ(DirectoryOf(QString::fromUtf8(c.path)), QString::fromUtf8(c.dir)) << c.path;
        EXPECT_EQ(FileNameOf(QString::fromUtf8(c.path)), QString::fromUtf8(c.file)) << c.path;
    }
}

TEST(SqlTextTrim, BlanksAndControlCharacters) {
    EXPECT_EQ(TrimBlanks(""), "");
    EXPECT_EQ(TrimBlanks("   "), "");
    // Cut at the ends only: the blank between x and y stays.
    EXPECT_EQ(TrimBlanks("\t\r\n x y \x01"), "x y");
    EXPECT_EQ(TrimBlanks("abc"), "abc");
}

}  // namespace

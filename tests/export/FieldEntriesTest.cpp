/*
 * Checks the entries that show a field as its number, " - " and its name, such as "01 - CODE".
 * Entries are built from a number, the last number and a name, then taken apart again, and both
 * parts must come back unchanged. Whole lists are built from field definitions, with numbers
 * counted from 1. A separate check goes through the field types to find those that are refused.
 */
#include <gtest/gtest.h>

#include "export/FieldEntries.h"

namespace {

// Zero and negative counts both give an empty string, so a caller need not clamp a computed width.
TEST(FieldEntriesRepeatChar, CountsCopies) {
    EXPECT_EQ(RepeatChar('0', 0), "");
    EXPECT_EQ(RepeatChar('0', -2), "");
    EXPECT_EQ(RepeatChar('0', 3), "000");
    EXPECT_EQ(RepeatChar(QChar(0x44F), 2), QString::fromUtf8("яя"));
}

struct EntryCase {
    int number;
    int last;
    const char* name;
    const char* entry;
};

// The width is that of the last number: 1 of 9 stays "1", 1 of 10 becomes "01" and 1 of 100 "001".
// Reading the number back drops the zeros.
TEST(FieldEntriesEntry, PadsToTheDigitsOfTheLastNumber) {
    const EntryCase cases[] = {
        {1, 9, "CODE", "1 - CODE"},      {9, 9, "TOTAL", "9 - TOTAL"}, {1, 10, "CODE", "01 - CODE"},
        {10, 10, "TOTAL", "10 - TOTAL"}, {7, 12, "X", "07 - X"},       {1, 100, "A", "001 - A"},
        {42, 999, "B", "042 - B"},       {100, 100, "C", "100 - C"},   {3, 5, "A - B", "3 - A - B"},
        {2, 5, "Имя", "2 - Имя"},
    };
    for (const EntryCase& c : cases) {
        const QString entry = FieldEntry(c.number, c.last, QString::fromUtf8(c.name));
        EXPECT_EQ(entry, QString::fromUtf8(c.entry)) << c.entry;
        EXPECT_EQ(FieldNoOf(entry), c.number) << c.entry;
        EXPECT_EQ(FieldNameOf(entry), QString::fromUtf8(c.name)) << c.entry;
    }
}

// Everything after the first " - " is the name, so a second space there belongs to it. Without a
// separator the number is 0 and the name empty; with a prefix that is no number, only the number
// falls to 0.
TEST(FieldEntriesSplit, AtTheFirstSeparator) {
    const struct {
        const char* entry;
        int number;
        const char* name;
    } cases[] = {
        {"007 - CODE", 7, "CODE"}, {"3 - A - B", 3, "A - B"},  // a name holding " - " stays whole
        {"12 - ", 12, ""},         {"5 -  lead", 5, " lead"},
        {"no separator", 0, ""},   {"x - NAME", 0, "NAME"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FieldNoOf(QString::fromUtf8(c.entry)), c.number) << c.entry;
        EXPECT_EQ(FieldNameOf(QString::fromUtf8(c.entry)), QString::fromUtf8(c.name)) << c.entry;
    }
}

// Ten definitions make the last number 10, so the first nine get one leading zero. No definitions
// give an empty list.
TEST(FieldEntriesList, OneEntryPerDefinitionWidthFromTheLast) {
    engine::FieldDefList defs;
    for (int i = 1; i <= 10; ++i)
        defs.Add(QStringLiteral("F%1").arg(i), engine::ftString, 10, false);
    const QStringList entries = FieldEntries(defs);
    ASSERT_EQ(entries.size(), 10);
    EXPECT_EQ(entries.first(), "01 - F1");
    EXPECT_EQ(entries[8], "09 - F9");
    EXPECT_EQ(entries.last(), "10 - F10");
    EXPECT_TRUE(FieldEntries(engine::FieldDefList()).isEmpty());
}

TEST(FieldEntriesTypes, FiveTypesAreRefused) {
    using namespace engine;
    // Walks the enumeration by value with both ends included, so a type added between them is
    // expected to be accepted unless it is listed here.
    for (int t = ftUnknown; t <= ftCursor; ++t) {
        const auto type = TFieldType(t);
        const bool refused = type == ftUnknown || type == ftBlob || type == ftMemo ||
                             type == ftGraphic || type == ftCursor;
        EXPECT_EQ(IsRefusedType(type), refused) << fieldTypeName(type).toStdString();
    }
}

}  // namespace

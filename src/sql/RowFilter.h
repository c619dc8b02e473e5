// Tests of a row's fields that the table module makes before it gives the row to SQLite, for
// the constraints xBestIndex is given on a column against a constant: IS NULL, IS NOT NULL, =,
// <, <=, >, >= (BETWEEN comes as its two bounds) and LIKE. SQLite checks every constraint again
// on the rows it is given, so a test only has to pass over no row SQLite would keep; where it
// cannot tell it keeps the row. It passes a row over only where SQLite's own rules answer
// false:
//   - a null (and a NaN, which SQLite holds as a null) fails every comparison and LIKE;
//   - numbers, in a column of INTEGER or REAL affinity against an integer or real constant,
//     compare by value, integers against reals exactly (a text in such a column, the digits of
//     a number wider than a double, is kept: SQLite would make a number of it first);
//   - text, in a column of TEXT affinity against a text constant: = by its UTF-8 bytes under
//     BINARY, RU and UNICODE (which hold texts equal only when their bytes are); <, <=, >, >=
//     by its UTF-8 bytes under BINARY, and under RU and UNICODE by the very comparison the
//     collation gives SQLite (TextOrder);
//   - LIKE (our own, Like.h: case folded for every alphabet) by the pattern's constant prefix,
//     its characters before the first % or _, against the text's first characters case folded:
//     ASCII, Latin-1 but ß, Cyrillic and the symbols of U+2000 to U+2BFF (№) fold one to one,
//     and at any other character the row is kept.
// Any other pairing of column, constant and collation is not tested here.
#pragma once

#include <QByteArray>
#include <string>
#include <vector>

#include "sql/RowPrefetch.h"

struct sqlite3_value;

namespace engine::sql {

class TextOrder;

class RowFilter {
public:
    enum class Op : char {
        IsNull = 'N',
        NotNull = 'n',
        Equal = '=',
        Less = '<',
        LessEqual = '{',
        Greater = '>',
        GreaterEqual = '}',
        Like = '~'
    };
    // How the operand is compared: as a number, as text by its bytes, or as text by a collation.
    enum class Kind : char { Any = 'a', Number = 'd', Text = 't', Ru = 'r', Unicode = 'u' };

    // Adds the test `op` of column `column` against `operand` (none for IS NULL, IS NOT NULL),
    // compared as `kind` says, by `order` for Ru and Unicode; a test whose operand is not of
    // that kind, or of a collation without its order, is not added.
    void add(int column, Op op, Kind kind, sqlite3_value* operand,
             const TextOrder* order = nullptr);
    bool empty() const { return m_tests.empty(); }
    void clear() { m_tests.clear(); }

    // Whether a row may satisfy every test: false only where SQLite would find a constraint
    // false. `value(column, &data, &size)` gives a field as RowPrefetch::value does.
    template <typename Values>
    bool admits(Values&& value) const {
        for (const Test& t : m_tests) {
            const char* data = nullptr;
            int size = 0;
            const RowPrefetch::Tag tag = value(t.column, &data, &size);
            if (!passes(t, tag, data, size)) return false;
        }
        return true;
    }

private:
    struct Test {
        int column = 0;
        Op op = Op::IsNull;
        Kind kind = Kind::Any;
        bool integer = false;  // a number operand: an integer, else a real
        qint64 i = 0;
        double d = 0;
        QByteArray text;                   // a text operand's UTF-8 bytes
        const TextOrder* order = nullptr;  // the collation's, else by bytes
        std::u16string prefix;             // LIKE: the pattern's constant prefix, case folded
    };
    static bool passes(const Test& t, RowPrefetch::Tag tag, const char* data, int size);
    std::vector<Test> m_tests;
};

// The order of an integer and a real as SQLite compares them: negative, 0 or positive.
int compareIntegerReal(qint64 i, double r);

// Whether a text (UTF-8) may match a LIKE pattern that begins with `prefix` (case folded):
// false only when one of its first characters, case folded, differs from the prefix's, or it
// ends before the prefix does.
bool mayStartWithFolded(const char* text, int size, const std::u16string& prefix);

}  // namespace engine::sql

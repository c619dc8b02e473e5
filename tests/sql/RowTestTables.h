// What the tests of the table modules' row tests share: a scoped change of one of the modules'
// test settings, and two tables of every field kind of both formats, made by python3-dbf and
// pxlib, with nulls and blanks, Cyrillic text in both cases with е and ё, LIKE's own characters
// in a value, and numbers at the corners of SQLite's comparison of integers with reals.
#pragma once

#include <QString>

#include "engine/TableFixture.h"

namespace row_test_tables {

// Sets one of the module's test settings for a scope.
template <typename T>
class Setting {
public:
    Setting(T (*set)(T), T value) : m_set(set), m_before(set(value)) {}
    ~Setting() { m_set(m_before); }
    Setting(const Setting&) = delete;
    Setting& operator=(const Setting&) = delete;

private:
    T (*m_set)(T);
    T m_before;
};

// Kinds.dbf (cp866) and Kinds.db (1251) in dir.
inline void makeKindTables(const QString& dir) {
    table_fixture::makeDBase(
        dir + "/Kinds.dbf",
        "NAME C(12); QTY N(6,0); SUM N(10,2); RATE F(12,3); DAY D; OK L; NOTE M",
        "('Иванов', 3, 1.5, 0.125, datetime.date(2024,2,10), True, 'память'),"
        "('иванов', -7, -1.5, -0.5, datetime.date(1899,12,31), False, 'Память'),"
        "('ИВАНОВА', 0, 0, 0, None, None, None),"
        "('', None, None, None, datetime.date(2024,2,10), True, ''),"
        "('Ёлкин', 10, 2, 1e6, datetime.date(1,1,1), False, 'ёлка'),"
        "('елкин', 2, 1000000, 2.5, datetime.date(9999,12,31), True, 'Ёлка'),"
        "('Abc', 3, 3, 3, datetime.date(2000,1,1), None, 'abc'),"
        "('aBC d', 5, 0.01, 0.001, datetime.date(2000,1,2), True, 'ABC'),"
        "('a%b_c', 5, 0.01, 0.001, datetime.date(2000,1,2), True, 'a!b'),"
        "('№5', 6, 5, 5, datetime.date(2000,1,3), False, '№'),"
        "('10', 10, 10, 10, datetime.date(2000,1,4), True, '10')",
        "cp866");
    table_fixture::makeParadox(
        dir + "/Kinds.db", 1251,
        "Name:A:12\tShort:S:2\tLong:I:4\tMoney:$:8\tNum:N:8\tOk:L:1\tDay:D:4\t"
        "At:T:4\tWhen:@:8\tAuto:+:4\tExact:#:17:2\tNote:M:10\n"
        "Иванов\t3\t3\t1.5\t0.1\t1\t2024-02-10\t1000\t2024-02-10:5000\t1\t1.25\tпамять\n"
        "иванов\t-7\t-7\t-1.5\t-0\t0\t1899-12-31\t0\t1899-12-31:0\t2\t-1.25\tПамять\n"
        "\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t3\t\\N\t\\N\n"
        "Ўсе\t0\t0\t0\t1e300\t1\t0100-01-01\t86399999\t0100-01-01:1\t4\t0\tўсё\n"
        "ўсе\t2\t2147483647\t2\t0.30000000000000004\t0\t2000-01-01\t1\t2000-01-01:2\t5\t"
        "99999999999999.99\tЎСЁ\n"
        "Ёжик\t5\t-2147483647\t1000000\t3\t1\t2000-01-02\t2\t2000-01-02:3\t6\t3\tёж\n"
        "ежик\t6\t10\t0.01\t0.3\t0\t2000-01-03\t3\t2000-01-03:4\t7\t0.3\tеж\n"
        "Abc\t7\t7\t7\t7\t1\t2000-01-04\t4\t2000-01-04:5\t8\t7\tabc\n"
        "№5\t8\t8\t8\t8\t0\t2000-01-05\t5\t2000-01-05:6\t9\t8\t№\n");
}

// Texts for the ranges under the collations, Order.dbf (cp866, RU), Order.db (1251, RU) and
// Latin.dbf (1252, UNICODE) in dir: one word in every case, е beside ё, ties the collator leaves
// to the bytes (a soft hyphen, which it ignores), blanks and nulls, leading blanks, and
// characters the collations' tables lack (box drawing, ∙, the soft hyphen, DEL), which go to
// ICU.
inline void makeOrderTables(const QString& dir) {
    table_fixture::makeDBase(
        dir + "/Order.dbf", "NAME C(14); N N(3,0)",
        "('Иванов', 1), ('иванов', 2), ('ИВАНОВ', 3), ('Иванова', 4), ('иванов ', 5),"
        "('', 6), (' Иванов', 7), ('Ёлкин', 8), ('Елкин', 9), ('елкин', 10), ('ёлкин', 11),"
        "('═Иванов', 12), ('Иванов═', 13), ('√2', 14), ('■', 15), ('а', 16), ('Я', 17),"
        "('я', 18), ('ё', 19), ('Abc', 20), ('abc', 21), ('ABC', 22), ('№5', 23), ('10', 24),"
        "('Иван-Петр', 25), ('Иван Петр', 26), ('ИванПетр', 27), ('Ўсе', 28), ('Їжак', 29),"
        "('а∙б', 30), ('', None), ('   ', 32)",
        "cp866");
    table_fixture::makeParadox(dir + "/Order.db", 1251,
                               "Name:A:14\tN:S:2\n"
                               "Иванов\t1\n"
                               "Ива\u00adнов\t2\n"
                               "иванов\t3\n"
                               "Иванов\u00ad\t4\n"
                               "\\N\t5\n"
                               "«Иванов»\t6\n"
                               "Ёжик\t7\n"
                               "ежик\t8\n"
                               "Ђак\t9\n"
                               "Ґанок\t10\n"
                               "€5\t11\n"
                               "—\t12\n"
                               "Abc\t13\n");
    table_fixture::makeDBase(
        dir + "/Latin.dbf", "NAME C(12); N N(3,0)",
        "('Abc', 1), ('abc', 2), ('ABC', 3), ('Äbc', 4), ('äbc', 5), ('Ábc', 6), ('abç', 7),"
        "('Straße', 8), ('strasse', 9), ('STRASSE', 10), ('Œuvre', 11), ('oeuvre', 12),"
        "('Ÿ', 13), ('€5', 14), ('x\\xadx', 15), ('xx', 16), ('Zebra', 17), ('zèbre', 18),"
        "('', 19), ('', None), (' a', 21), ('x\\x7fx', 22)",
        "cp1252");
}

}  // namespace row_test_tables

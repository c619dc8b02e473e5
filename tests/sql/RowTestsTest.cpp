// The table modules test a row's fields against the constraints on its columns before SQLite is
// given it (RowFilter.h). SQLite checks them again, so a test can only lose rows: every statement
// is run with the tests, with the tests and every lookup answered by an index, and without the
// tests, and must give the same rows each way; the statements whose constraints the tests decide
// must also have passed rows over. The fixtures hold every field type of both formats, nulls and
// blanks, Cyrillic text in both cases with е and ё, and numbers at the corners of SQLite's
// comparison of integers with reals.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstring>
#include <limits>

#include "common/Support.h"
#include "engine/Collation.h"
#include "query/QueryFixture.h"
#include "sql/Like.h"
#include "sql/RowFilter.h"
#include "sql/RowTestTables.h"
#include "sql/TableModule.h"

using namespace query_fixture;
using row_test_tables::Setting;

namespace {

class RowTests : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = new QTemporaryDir;
        ASSERT_TRUE(root->isValid());
        dir = root->path();
        row_test_tables::makeKindTables(dir);
        row_test_tables::makeOrderTables(dir);
        // Numbers python3-dbf cannot write exactly, written byte by byte: integers beyond a
        // double's 53 bits, and a fraction of more digits than a double keeps.
        const auto r = testing_support::python(
            "import struct, sys\n"
            "fields = [(b'K', 4, 0), (b'BIG', 19, 0), (b'WIDE', 19, 4)]\n"
            "rows = [('a', '9007199254740993', '1.0000'),\n"
            "        ('b', '9007199254740992', '12345678901234.6789'),\n"
            "        ('c', '', ''), ('d', '-1', '-5.5000'),\n"
            "        ('e', '9223372036854775807', '0.0000')]\n"
            "head = bytearray(32 + 32 * len(fields) + 1)\n"
            "head[0] = 3\n"
            "struct.pack_into('<IHH', head, 4, len(rows), len(head), 1 + 42)\n"
            "for i, (name, size, dec) in enumerate(fields):\n"
            "    d = 32 + 32 * i\n"
            "    head[d:d + len(name)] = name\n"
            "    head[d + 11] = ord('C' if i == 0 else 'N')\n"
            "    head[d + 16] = size\n"
            "    head[d + 17] = dec\n"
            "head[-1] = 13\n"
            "with open(sys.argv[1], 'wb') as out:\n"
            "    out.write(head)\n"
            "    for k, big, wide in rows:\n"
            "        out.write(b' ' + k.encode().ljust(4) + big.encode().rjust(19) +\n"
            "                  wide.encode().rjust(19))\n"
            "    out.write(b'\\x1a')\n",
            {dir + "/Wide.dbf"});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    static void TearDownTestSuite() {
        delete root;
        root = nullptr;
    }

    static QTemporaryDir* root;
    static QString dir;
};

QTemporaryDir* RowTests::root = nullptr;
QString RowTests::dir;

struct Case {
    const char* table;
    const char* where;
    bool passesOver;  // the tests decide the constraint: some rows are passed over
};

// Each comparison rule the tests rely on has a row here; those where SQLite's rules make the
// tests keep every row are here too, so that they stay so.
const Case cases[] = {
    // Nulls: IS NULL / IS NOT NULL on every kind of field, a null failing every comparison.
    {"Kinds.dbf", "QTY IS NULL", true},
    {"Kinds.dbf", "QTY IS NOT NULL", true},
    {"Kinds.dbf", "NAME IS NULL", true},  // a blank C field is null
    {"Kinds.dbf", "DAY IS NULL", true},
    {"Kinds.dbf", "OK IS NULL", true},
    {"Kinds.dbf", "NOTE IS NOT NULL", true},
    {"Wide.dbf", "WIDE IS NULL", true},
    {"Kinds.db", "Name IS NULL", true},
    {"Kinds.db", "Exact IS NOT NULL", true},
    {"Kinds.db", "Note IS NULL", true},
    {"Kinds.db", "\"When\" IS NULL", true},
    {"Kinds.db", "Num < 1 OR Num IS NULL", false},  // an OR is no constraint
    // Numbers against integer and real constants, integers against reals exactly.
    {"Kinds.dbf", "QTY = 3", true},
    {"Kinds.dbf", "QTY = 3.0", true},
    {"Kinds.dbf", "QTY < 2.5", true},
    {"Kinds.dbf", "QTY >= -7", true},
    {"Kinds.dbf", "QTY > 9223372036854775807", true},
    {"Kinds.dbf", "QTY < 1e300", true},
    {"Kinds.dbf", "QTY IN (3, -7)", false},
    {"Kinds.dbf", "SUM BETWEEN -1.5 AND 2", true},
    {"Kinds.dbf", "SUM = 1.5", true},
    {"Kinds.dbf", "SUM >= 0 AND SUM <= -0.0", true},
    {"Kinds.dbf", "RATE > 0.1", true},
    {"Kinds.dbf", "RATE <= 0.125", true},
    {"Wide.dbf", "BIG = 9007199254740992.0", true},
    {"Wide.dbf", "BIG > 9007199254740992.0", true},
    {"Wide.dbf", "BIG = 9007199254740993", true},
    {"Wide.dbf", "BIG >= 9223372036854775807", true},
    {"Wide.dbf", "BIG < 9223372036854775807.0", true},
    // An integer no double keeps, in a list SQLite makes a table of: compared whole, as = does.
    {"Wide.dbf", "BIG IN (9007199254740993, 6, 7)", false},
    {"Wide.dbf", "BIG IN (SELECT 9007199254740992.0)", false},
    // A number wider than a double is text in its numeric column: SQLite makes a number of it.
    {"Wide.dbf", "WIDE > 1000", true},
    {"Wide.dbf", "WIDE = 12345678901234.6789", true},
    // Text constants against numbers, numbers against text: SQLite's affinity decides.
    {"Kinds.dbf", "QTY = '3'", false},
    {"Kinds.dbf", "QTY < '10'", false},
    {"Kinds.dbf", "NAME = 10", false},
    {"Kinds.dbf", "NAME > 5", false},
    {"Kinds.db", "Short = 2", true},
    {"Kinds.db", "Long > 2147483646.5", true},
    {"Kinds.db", "Long < -2147483646", true},
    {"Kinds.db", "Money BETWEEN 0 AND 2", true},
    {"Kinds.db", "Num = 0", true},  // -0 equals 0
    {"Kinds.db", "Num = 0.30000000000000004", true},
    {"Kinds.db", "Num > 1e299", true},
    {"Kinds.db", "Exact > 100", true},
    {"Kinds.db", "Exact = 0.3", true},
    {"Kinds.db", "Auto >= 5", true},
    {"Kinds.db", "Ok = 1", true},
    {"Kinds.dbf", "OK = 0", true},
    {"Kinds.dbf", "OK = 'T'", false},
    // Text: = by the bytes under the tables' collations, ranges by the bytes under BINARY and
    // by the collation's own order under RU and UNICODE.
    {"Kinds.dbf", "NAME = 'Иванов'", true},
    {"Kinds.dbf", "NAME = 'иванов'", true},
    {"Kinds.dbf", "NAME = 'Иванов '", true},
    {"Kinds.dbf", "NAME > 'И'", true},
    {"Kinds.dbf", "NAME COLLATE BINARY < 'И'", true},
    {"Kinds.dbf", "NAME COLLATE BINARY >= 'a'", true},
    {"Kinds.dbf", "NAME COLLATE NOCASE = 'abc'", false},
    {"Kinds.dbf", "NAME COLLATE RTRIM = 'Abc  '", false},
    {"Kinds.dbf", "DAY = '2024-02-10'", true},
    {"Kinds.dbf", "DAY < '2000-01-01'", true},
    {"Kinds.dbf", "DAY BETWEEN '2000-01-01' AND '2000-01-03'", true},
    {"Kinds.db", "Name = 'ўсе'", true},
    {"Kinds.db", "Day >= '2000-01-02'", true},
    {"Kinds.db", "At > '00:00:00.002'", true},
    {"Kinds.db", "\"When\" < '2000-01-01'", true},
    // Ranges under RU (the tables' own collation, or named) and UNICODE: case, е and ё, ties
    // the collator leaves to the bytes, blanks, nulls, texts only ICU orders, bounds on either
    // side; NOCASE and RTRIM are not tested.
    {"Order.dbf", "NAME < 'Иванов'", true},
    {"Order.dbf", "NAME <= 'иванов'", true},
    {"Order.dbf", "NAME > 'ИВАНОВ'", true},
    {"Order.dbf", "NAME >= 'Иванов'", true},
    {"Order.dbf", "NAME BETWEEN 'Иванов' AND 'Иванов'", true},
    {"Order.dbf", "NAME BETWEEN 'е' AND 'ё'", true},
    {"Order.dbf", "NAME BETWEEN 'ёлкин' AND 'Елкин'", true},
    {"Order.dbf", "NAME > 'Ё' AND NAME < 'Ж'", true},
    {"Order.dbf", "NAME > ''", true},
    {"Order.dbf", "NAME < ' '", true},
    {"Order.dbf", "NAME >= ' Иванов'", true},
    {"Order.dbf", "NAME < '═'", true},
    {"Order.dbf", "NAME >= 'Иванов═'", true},
    {"Order.dbf", "NAME BETWEEN '√' AND '■'", true},
    {"Order.dbf", "NAME > 'а∙'", true},
    {"Order.dbf", "NAME <= 'Иван-Петр'", true},
    {"Order.dbf", "NAME > 'Иван Петр'", true},
    {"Order.dbf", "NAME < 'Abc'", true},
    {"Order.dbf", "NAME >= '10'", true},
    {"Order.dbf", "NAME < '№'", true},
    {"Order.dbf", "'Иванов' < NAME", true},
    {"Order.dbf", "'ё' >= NAME", true},
    {"Order.dbf", "NAME COLLATE UNICODE > 'Ўсе'", true},
    // A constant with a collation of its own is no value SQLite gives the module.
    {"Order.dbf", "NAME < 'Їжак' COLLATE UNICODE", false},
    {"Order.dbf", "NAME COLLATE NOCASE < 'Иванов'", false},
    {"Order.dbf", "NAME COLLATE RTRIM >= 'иванов'", false},
    {"Order.dbf", "NAME NOT BETWEEN 'а' AND 'я'", false},  // no constraint
    {"Order.dbf", "N > 3 AND NAME <= 'Ёлкин'", true},
    {"Order.db", "Name <= 'Иванов'", true},
    {"Order.db", "Name > 'Ива\u00adнов'", true},
    {"Order.db", "Name >= 'Иванов\u00ad'", true},
    {"Order.db", "Name BETWEEN 'иванов' AND 'Иванов'", true},
    {"Order.db", "Name < '«'", true},
    {"Order.db", "Name > 'Ђ'", true},
    {"Order.db", "Name >= '€'", true},
    {"Order.db", "Name COLLATE UNICODE BETWEEN 'Ґ' AND 'Ж'", true},
    {"Latin.dbf", "NAME < 'abc'", true},
    {"Latin.dbf", "NAME >= 'Abc'", true},
    {"Latin.dbf", "NAME BETWEEN 'a' AND 'b'", true},
    {"Latin.dbf", "NAME BETWEEN 'abc' AND 'ABC'", true},
    {"Latin.dbf", "NAME > 'strasse'", true},
    {"Latin.dbf", "NAME <= 'Straße'", true},
    {"Latin.dbf", "NAME < 'x\u00adx'", true},
    {"Latin.dbf", "NAME >= 'xx'", true},
    {"Latin.dbf", "NAME BETWEEN 'x' AND 'x\x7fx'", true},
    {"Latin.dbf", "NAME > 'oeuvre'", true},
    {"Latin.dbf", "NAME < ' b'", true},
    {"Latin.dbf", "NAME COLLATE RU > 'Äbc'", true},
    {"Latin.dbf", "NAME COLLATE BINARY > 'Äbc'", true},
    {"Latin.dbf", "NAME COLLATE NOCASE > 'Äbc'", false},
    // LIKE by its constant prefix, case folded in every alphabet as our LIKE folds.
    {"Kinds.dbf", "NAME LIKE 'ив%'", true},
    {"Kinds.dbf", "NAME LIKE 'ИВАН_В'", true},
    {"Kinds.dbf", "NAME LIKE 'Иванов'", true},
    {"Kinds.dbf", "NAME LIKE 'ё%'", true},
    {"Kinds.dbf", "NAME LIKE 'Е%'", true},
    {"Kinds.dbf", "NAME LIKE 'ab%'", true},
    {"Kinds.dbf", "NAME LIKE 'ABC D'", true},
    {"Kinds.dbf", "NAME LIKE '№%'", true},
    {"Kinds.dbf", "NAME LIKE '%ов'", false},
    {"Kinds.dbf", "NAME LIKE '_в%'", false},
    {"Kinds.dbf", "NAME LIKE 'иванова%'", true},
    {"Kinds.dbf", "NAME LIKE 'Ив%' ESCAPE '!'", false},
    {"Kinds.dbf", "NOTE LIKE 'пам%'", true},
    {"Kinds.dbf", "NOTE LIKE 'ЁЛ%'", true},
    {"Kinds.dbf", "QTY LIKE '1%'", false},
    {"Kinds.dbf", "DAY LIKE '2000%'", true},
    {"Kinds.db", "Name LIKE 'ЎС%'", true},
    {"Kinds.db", "Name LIKE 'ё%'", true},
    {"Kinds.db", "Note LIKE 'ўсё'", true},
    // Several constraints at once, and beside the lookups of an index.
    {"Kinds.dbf", "QTY > 0 AND NAME LIKE 'и%' AND OK IS NOT NULL", true},
    {"Kinds.dbf", "NAME = 'Abc' AND QTY = 3", true},
    {"Kinds.db", "Short >= 2 AND Short <= 6 AND Name LIKE 'е%'", true},
};

enum class Lookups { AsTheyCome, IndexAtOnce, None };

QStringList rowsWith(const QString& dir, const QString& sql, bool tests, Lookups lookups) {
    Setting<bool> rowTests(engine::sql::setRowTests, tests);
    Setting<bool> firstUse(engine::sql::setIndexOnFirstUse, lookups == Lookups::IndexAtOnce);
    Setting<bool> looked(engine::sql::setIndexLookups, lookups != Lookups::None);
    QStringList rows = run(dir, sql);
    rows.sort();
    return rows;
}

}  // namespace

TEST_F(RowTests, GiveTheRowsSqliteGivesWithoutThem) {
    for (const Case& c : cases) {
        const QString sql =
            QString("SELECT * FROM \"%1\" WHERE %2").arg(c.table, QString::fromUtf8(c.where));
        SCOPED_TRACE(sql.toStdString());
        const QStringList expected = rowsWith(dir, sql, false, Lookups::None);
        EXPECT_EQ(rowsWith(dir, sql, true, Lookups::AsTheyCome), expected);
        EXPECT_EQ(rowsWith(dir, sql, true, Lookups::IndexAtOnce), expected);
        // Without lookups the tests alone pass rows over.
        const qint64 before = engine::sql::rowsPassedOver();
        EXPECT_EQ(rowsWith(dir, sql, true, Lookups::None), expected);
        const qint64 passed = engine::sql::rowsPassedOver() - before;
        if (c.passesOver)
            EXPECT_GT(passed, 0);
        else
            EXPECT_EQ(passed, 0);
    }
}

// The tables of the ranges under the collations hold texts that only ICU orders, beside texts
// the collations' tables order, so that both ways of the comparison are tested.
TEST_F(RowTests, TheOrderTablesHoldTextsOfBothWaysOfComparing) {
    for (const auto& [table, collation] :
         {std::pair{"Order.dbf", "RU"}, {"Order.db", "RU"}, {"Latin.dbf", "UNICODE"}}) {
        int covered = 0, icuOnly = 0;
        for (const QString& row : run(dir, QString("SELECT * FROM \"%1\"").arg(table))) {
            const QByteArray name = row.section(u'|', 0, 0).toUtf8();
            (engine::sql::fastPathCovers(collation, name.toStdString()) ? covered : icuOnly)++;
        }
        EXPECT_GE(covered, 5) << table;
        EXPECT_GE(icuOnly, 2) << table;
    }
}

// A join's constraints between the tables are no constants: only the constant ones are tested.
TEST_F(RowTests, AJoinTestsItsConstantsOnly) {
    const QString sql =
        "SELECT a.NAME, b.Name FROM \"Kinds.dbf\" a JOIN \"Kinds.db\" b ON a.QTY = b.Short "
        "WHERE b.Name LIKE 'и%' AND a.SUM > -2";
    const QStringList expected = rowsWith(dir, sql, false, Lookups::None);
    EXPECT_EQ(rowsWith(dir, sql, true, Lookups::AsTheyCome), expected);
    EXPECT_EQ(rowsWith(dir, sql, true, Lookups::IndexAtOnce), expected);
    EXPECT_EQ(rowsWith(dir, sql, true, Lookups::None), expected);
    EXPECT_EQ(expected.size(), 3);
}

TEST(RowFilter, ComparesIntegersWithRealsAsSqliteDoes) {
    using engine::sql::compareIntegerReal;
    struct {
        qint64 i;
        double r;
        int order;
    } const rows[] = {
        {3, 3.0, 0},
        {3, 2.5, 1},
        {-7, -6.5, -1},
        {0, -0.0, 0},
        {9007199254740993, 9007199254740992.0, 1},
        {9007199254740992, 9007199254740992.0, 0},
        {std::numeric_limits<qint64>::max(), 9223372036854775807.0, -1},  // the real is 2^63
        {std::numeric_limits<qint64>::min(), -9223372036854775808.0, 0},
        {std::numeric_limits<qint64>::min(), -1e300, 1},
        {0, 1e300, -1},
    };
    for (const auto& row : rows) {
        const int order = compareIntegerReal(row.i, row.r);
        EXPECT_EQ((order > 0) - (order < 0), row.order) << row.i << " " << row.r;
    }
}

TEST(RowFilter, LikePrefixFoldsCyrillicLatinAndSymbolsAndKeepsOtherLetters) {
    struct {
        const char* text;
        const char16_t* prefix;  // case folded
        bool may;
    } const rows[] = {
        {"Иванов", u"ив", true},    {"ИВАНОВ", u"иванов", true},
        {"Иван", u"иванов", false}, {"Ёлка", u"ё", true},
        {"Елка", u"ё", false},      {"Abc", u"ab", true},
        {"xbc", u"ab", false},      {"Ўсе", u"ў", true},
        {"№5", u"x", false},        {"Straße", u"strass", true},  // ß folds to two letters: kept
        {"", u"a", false},          {"№5", u"№5", true},
        {"«Да»", u"«да", true},     {"Éclair", u"é", true},
        {"Éclair", u"e", false},    {"ßa", u"ss", true},  // folds to two letters: kept
        {"İx", u"y", true},                               // folds to two characters: kept
        {"ΣΑ", u"x", true},                               // Greek is not read here: kept
    };
    for (const auto& row : rows)
        EXPECT_EQ(engine::sql::mayStartWithFolded(row.text, int(std::strlen(row.text)),
                                                  std::u16string(row.prefix)),
                  row.may)
            << row.text;
}

// Every character foldedUnit folds by itself folds so in a whole string too.
TEST(RowFilter, FoldedUnitFoldsAsAStringFolds) {
    int folded = 0;
    for (char32_t c = 1; c < 0x10000; ++c) {
        if (c >= 0xD800 && c < 0xE000) continue;
        const QByteArray utf8 = QString(QChar(char16_t(c))).toUtf8();
        const auto* p = reinterpret_cast<const unsigned char*>(utf8.constData());
        const int unit = engine::sql::foldedUnit(p, p + utf8.size());
        if (unit < 0) continue;
        ++folded;
        const QString whole = QString(QChar(char16_t(c))).toCaseFolded();
        ASSERT_EQ(whole.size(), 1) << int(c);
        ASSERT_EQ(int(whole[0].unicode()), unit) << int(c);
        ASSERT_EQ(reinterpret_cast<const char*>(p), utf8.constData() + utf8.size());
    }
    EXPECT_GT(folded, 128 + 95 + 300 + 3000);
}

// A dBase table exported to a new dBase table keeps the width and decimals of its number fields,
// and every number is written as dBase writes it: right-aligned in the declared width, with the
// declared decimals. dbfread reads the new table's descriptors and raw field bytes.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "../engine/DBaseTestSupport.h"
#include "common/Support.h"

using namespace testing_support;

TEST(DBaseNumberSizes, NumberFieldsKeepTheirWidthAndDecimals) {
    QTemporaryDir dir;
    const QString source = dir.filePath("numbers.dbf");
    // A value per field as dBase itself writes it, then values that are not: a number shorter
    // than its decimals ("12.5" in N(5,2)) and one whose whole part leaves no room for them.
    writeFile(source, dbase_test::rawTable(0x03, 0xC9,
                                           {{"ID", 'N', 11, 0},
                                            {"SUM", 'N', 12, 2},
                                            {"QTY", 'N', 6, 0},
                                            {"RATE", 'F', 10, 3},
                                            {"PART", 'N', 5, 2}},
                                           {"12345678901     1234.50     7    -3.142 12.5",
                                            "         -1       -0.01-99999     1.000 9999"}));
    const QString target = dir.filePath("copy.dbf");
    const auto r = run(binaryPath("src/cli/velloran-export"), {"--dbase", target, source});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    const auto oracle = testing_support::dbfread(target, QStringLiteral(R"(
print(' '.join('%s:%d:%d' % (f.name, f.length, f.decimal_count) for f in t.fields))
for rec in t:
    print('|'.join(v.decode('ascii') for v in rec.values()))
)"),
                                                 "raw=True");
    ASSERT_EQ(oracle.exitCode, 0) << oracle.err.toStdString();
    const QStringList lines = QString::fromUtf8(oracle.out).split(u'\n', Qt::SkipEmptyParts);
    const QStringList expected = {
        "ID:11:0 SUM:12:2 QTY:6:0 RATE:10:3 PART:5:2",
        "12345678901|     1234.50|     7|    -3.142|12.50",
        "         -1|       -0.01|-99999|     1.000| 9999",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(QFileInfo(target).size(), QFileInfo(source).size());
}

// An F field keeps every digit of its values: where the declared decimals do not hold them the
// source has them in exponent form, and so has the new table. dbfread reads the same numbers
// from both tables.
TEST(DBaseNumberSizes, FloatFieldsKeepEveryDigit) {
    QTemporaryDir dir;
    const QString source = dir.filePath("lines.dbf");
    writeFile(source, dbase_test::rawTable(0x03, 0x57, {{"LENGTH", 'F', 13, 3}, {"ID", 'N', 4, 0}},
                                           {"1.3945052E+02   1", "      158.033   2",
                                            "  -2.50000011   3", "-2.500001E-07   4"}));
    const QString target = dir.filePath("copy.dbf");
    const auto r = run(binaryPath("src/cli/velloran-export"), {"--dbase", target, source});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    const char* script = R"(
print(' '.join('%s:%s:%d:%d' % (f.name, f.type, f.length, f.decimal_count) for f in t.fields))
for rec in t:
    print(repr(rec['LENGTH']))
)";
    const auto theirs = testing_support::dbfread(source, script);
    const auto ours = testing_support::dbfread(target, script);
    ASSERT_EQ(theirs.exitCode, 0) << theirs.err.toStdString();
    ASSERT_EQ(ours.exitCode, 0) << ours.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(ours.out), QString::fromUtf8(theirs.out));
    EXPECT_TRUE(QString::fromUtf8(ours.out).startsWith("LENGTH:F:13:3 ID:N:4:0"))
        << ours.out.toStdString();
}

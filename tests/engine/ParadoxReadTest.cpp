// Reading Paradox tables made by pxlib and tables laid out by hand from the format description.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "ParadoxTestSupport.h"
#include "common/Support.h"
#include "core/Error.h"
#include "engine/ReadWarnings.h"
#include "engine/TableFile.h"

using namespace engine;
using namespace paradox_test;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

// One line of tab-separated fields as name, type and size, with the scale as a fourth part for
// DEC. The size of a memo or blob includes 10 bytes beyond its leader, so NOTE keeps 5 bytes in
// the record and DATA none.
const QString allTypesFields = QStringLiteral(
    "NAME:A:20\tNUM:S:2\tLNG:I:4\tDAY:D:4\tMONEY:$:8\tREAL:N:8\tFLAG:L:1\tCLOCK:T:4\tSTAMP:@:8\t"
    "AUTO:+:4\tDEC:#:17:2\tRAW:Y:4\tNOTE:M:15\tDATA:B:10\n");

// Three records: ordinary values, nulls throughout, and values at or near the limits. Times are
// milliseconds since midnight: 3723004 is 01:02:03.004, and 45296789 is 12:34:56.789. Any change
// here needs the same change in the expected rows below.
QString allTypesDescription() {
    const QString big = QString(QStringLiteral("AB")).repeated(1500);  // 3000 bytes: its own block
    return allTypesFields +
           QStringLiteral(
               "Привет\t-5\t123456\t2024-02-29\t12.5\t-0.25\t1\t3723004\t2001-02-03:45296789\t1\t-"
               "123.45\t0A0B0C0D\tкороткий\t00FF\n") +
           QStringLiteral(
               "\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\n") +
           QStringLiteral(
               "Ёжик в "
               "тумане\t32767\t-2147483647\t0001-01-01\t1e300\t0\t0\t0\t1970-01-01:0\t3\t99."
               "99\tFF\t"
               "длинный текст примечания, который в лидер не влезет\t") +
           big + u'\n';
}

QDateTime utc(int y, int m, int d, int h, int mi, int s, int ms) {
    return QDateTime(QDate(y, m, d), QTime(h, mi, s, ms), Qt::UTC);
}

// The rows stand in the order of the description. RAW is a field of 4 bytes, so the single byte FF
// given for the third record comes back filled up with zeros as FF000000.
QList<Row> allTypesExpected() {
    // The same hex digits as in the description, decoded, so each pair "AB" is one byte of the
    // expected blob.
    const QByteArray big = QByteArray::fromHex(QByteArray("AB").repeated(1500));
    return {
        {Value::text(QStringLiteral("Привет")), Value::integer(-5), Value::integer(123456),
         Value::date(QDate(2024, 2, 29)), Value::real(12.5), Value::real(-0.25),
         Value::boolean(true), Value::time(QTime(1, 2, 3, 4)),
         Value::dateTime(utc(2001, 2, 3, 12, 34, 56, 789)), Value::integer(1), Value::real(-123.45),
         Value::bytes(QByteArray::fromHex("0A0B0C0D")), Value::text(QStringLiteral("короткий")),
         Value::bytes(QByteArray::fromHex("00FF"))},
        Row(14),
        {Value::text(QStringLiteral("Ёжик в тумане")), Value::integer(32767),
         Value::integer(-2147483647), Value::date(QDate(1, 1, 1)), Value::real(1e300),
         Value::real(0), Value::boolean(false), Value::time(QTime(0, 0)),
         Value::dateTime(utc(1970, 1, 1, 0, 0, 0, 0)), Value::integer(3), Value::real(99.99),
         Value::bytes(QByteArray::fromHex("FF000000")),
         Value::text(QStringLiteral("длинный текст примечания, который в лидер не влезет")),
         Value::bytes(big)},
    };
}

class ParadoxReadCodePage : public ::testing::TestWithParam<int> {};

// The parameter is the code page the table is written in. The expected rows are the same for each,
// so the Cyrillic text must decode alike from either.
TEST_P(ParadoxReadCodePage, EveryTypePxlibWritesReadsExactly) {
    QTemporaryDir dir;
    const int cp = GetParam();
    const QString path =
        makeWithPxlib(dir.path(), QStringLiteral("ALLTYPES.DB"), cp, allTypesDescription());
    auto table = openParadoxTable(path);
    const FieldDefs& defs = table->fieldDefs();
    const QList<std::pair<QString, TFieldType>> expectedDefs = {
        {"NAME", ftString},    {"NUM", ftSmallint}, {"LNG", ftInteger},  {"DAY", ftDate},
        {"MONEY", ftCurrency}, {"REAL", ftFloat},   {"FLAG", ftBoolean}, {"CLOCK", ftTime},
        {"STAMP", ftDateTime}, {"AUTO", ftAutoInc}, {"DEC", ftBCD},      {"RAW", ftBytes},
        {"NOTE", ftMemo},      {"DATA", ftBlob}};
    // Stops before the loop and the checks after it index into the definitions.
    ASSERT_EQ(defs.size(), expectedDefs.size());
    for (int i = 0; i < defs.size(); ++i) {
        // Field numbers start at one, while the list's index starts at zero.
        EXPECT_EQ(defs[i].number, i + 1);
        EXPECT_EQ(defs[i].name, expectedDefs[i].first);
        EXPECT_EQ(defs[i].type, expectedDefs[i].second) << i;
    }
    EXPECT_EQ(defs[0].size, 20);
    EXPECT_EQ(defs[10].size, 2);  // BCD: its scale
    EXPECT_EQ(defs[11].size, 4);
    EXPECT_EQ(defs[12].size, 5);  // memo: the leader
    // The record of nulls counts like the others.
    EXPECT_EQ(table->recordCount(), 3);
    EXPECT_EQ(table->textCodePage(), cp);
    const TableProperties p = table->properties();
    EXPECT_EQ(p.fields, 14);
    // The sum of the sizes in the file, 109 bytes. DEC takes 17 of them and NOTE 15, though their
    // definitions report 2 and 5.
    EXPECT_EQ(p.recordSize, 20 + 2 + 4 + 4 + 8 + 8 + 1 + 4 + 8 + 4 + 17 + 4 + 15 + 10);
    EXPECT_EQ(p.codePage, cp);
    EXPECT_EQ(p.tableLevel, 7);  // pxlib writes version 7 files
    // The table was made without a key, and no companion files for indexes or checks stand beside
    // it.
    EXPECT_EQ(p.indexes, 0);
    EXPECT_EQ(p.validityChecks, 0);
    EXPECT_EQ(p.references, 0);
    EXPECT_EQ(readAll(*table), allTypesExpected());
}

INSTANTIATE_TEST_SUITE_P(ParadoxCp, ParadoxReadCodePage, ::testing::Values(866, 1251));

TEST(ParadoxRead, KeyedTableCountsItsPrimaryIndexAndSecondaryPairs) {
    QTemporaryDir dir;
    QString description = QStringLiteral("ID:I:4\tNAME:A:10\n");
    for (int i = 1; i <= 300; ++i) description += QStringLiteral("%1\tзапись %1\n").arg(i);
    const QString path = makeWithPxlib(dir.path(), QStringLiteral("KEYED.DB"), 1251, description,
                                       {QStringLiteral("keys"), QStringLiteral("1")});
    // Without this file the count of one below could not be the primary index.
    ASSERT_TRUE(QFile::exists(dir.filePath(QStringLiteral("KEYED.PX"))));
    EXPECT_EQ(openParadoxTable(path)->properties().indexes, 1);
    // Secondary indexes count in pairs; a lone half does not.
    for (const char* name : {"KEYED.X02", "keyed.y02", "KEYED.XG0", "KEYED.YG0", "KEYED.X03"})
        writeFile(dir.filePath(QString::fromLatin1(name)), "x");
    auto table = openParadoxTable(path);
    // The primary index, the pair X02 and Y02, and the pair XG0 and YG0 make three, and X03 adds
    // nothing without its Y03. One byte in each file is enough for this count, and the names may
    // differ in case within a pair.
    EXPECT_EQ(table->properties().indexes, 3);
    const QList<Row> rows = readAll(*table);
    ASSERT_EQ(rows.size(), 300);
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(rows[i][0], Value::integer(i + 1));
        EXPECT_EQ(rows[i][1], Value::text(QStringLiteral("запись %1").arg(i + 1)));
    }
}

// The numbers to delete count from zero among the records still there: "delete 1" removes the
// value 2 and leaves 1, 3, 4, and then "delete 2" removes the 4.
TEST(ParadoxRead, DeletedRecordsAreSkippedAndEmptyTablesHaveNone) {
    QTemporaryDir dir;
    const QString path = makeWithPxlib(dir.path(), QStringLiteral("DEL.DB"), 866,
                                       QStringLiteral("N:S:2\n1\n2\n3\n4\ndelete 1\ndelete 2\n"));
    auto table = openParadoxTable(path);
    EXPECT_EQ(table->recordCount(), 2);
    EXPECT_EQ(readAll(*table), (QList<Row>{{Value::integer(1)}, {Value::integer(3)}}));

    // A description with no rows under its field line; the fields must still be known although
    // there is nothing to read.
    const QString empty = makeWithPxlib(dir.path(), QStringLiteral("EMPTY.DB"), 866,
                                        QStringLiteral("N:S:2\tS:A:5\n"));
    auto none = openParadoxTable(empty);
    EXPECT_EQ(none->recordCount(), 0);
    EXPECT_EQ(none->fieldDefs().size(), 2);
    EXPECT_TRUE(readAll(*none).isEmpty());
}

// A cursor starts before the first record, so 500 steps bring the first one to the value 499 and a
// single step brings the second to 0. Were the position shared, the second would go on from where
// the first stopped.
TEST(ParadoxRead, SeveralCursorsWalkOneTableIndependently) {
    QTemporaryDir dir;
    QString description = QStringLiteral("N:I:4\n");
    for (int i = 0; i < 1000; ++i) description += QString::number(i) + u'\n';
    auto table =
        openParadoxTable(makeWithPxlib(dir.path(), QStringLiteral("MANY.DB"), 1251, description));
    auto a = table->openCursor();
    auto b = table->openCursor();
    for (int i = 0; i < 500; ++i) ASSERT_TRUE(a->next());
    ASSERT_TRUE(b->next());
    EXPECT_EQ(a->value(0), Value::integer(499));
    EXPECT_EQ(b->value(0), Value::integer(0));
    // Rewinding also leads to before the first record, so a step is needed before a value can be
    // read.
    a->rewind();
    ASSERT_TRUE(a->next());
    EXPECT_EQ(a->value(0), Value::integer(0));
}

TEST(ParadoxRead, PasswordProtectedTableIsRefused) {
    QTemporaryDir dir;
    const QString path = makeWithPxlib(dir.path(), QStringLiteral("SECRET.DB"), 1251,
                                       QStringLiteral("N:A:10\nтайна\n"),
                                       {QStringLiteral("password"), QStringLiteral("swordfish")});
    // The Error is caught by hand because its text matters too: it must speak of the password and
    // name the file. Without an Error the FAIL line ends the test.
    try {
        openParadoxTable(path);
        FAIL() << "an encrypted table was opened";
    } catch (const Error& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("паролем"))) << e.what();
        EXPECT_TRUE(e.message().contains(path));
    }
}

// NOTE has a leader of 10 bytes. The first text has 7 letters, one byte each in this code page,
// and lies wholly in the record; the second is longer and needs the .MB, so only record 2 loses
// its value.
TEST(ParadoxRead, MissingBlobFileEmptiesOnlyTheValuesThatLiveThereWithAWord) {
    QTemporaryDir dir;
    const QString path = makeWithPxlib(
        dir.path(), QStringLiteral("MEMO.DB"), 1251,
        QStringLiteral("ID:S:2\tNOTE:M:20\n1\tкоротко\n2\tэтот текст длиннее десяти байт\n"));
    const QString mb = dir.filePath(QStringLiteral("MEMO.MB"));
    // Also proves that a blob file had been made, without which the test would show nothing.
    ASSERT_TRUE(QFile::remove(mb));
    auto table = openParadoxTable(path);
    auto warnings = std::make_shared<engine::ReadWarnings>();
    // The warnings must be attached before the reading that fills them.
    table->reportTo(warnings, path);
    EXPECT_EQ(readAll(*table),
              (QList<Row>{{Value::integer(1), Value::text(QStringLiteral("коротко"))},
                          {Value::integer(2), Value()}}));
    EXPECT_EQ(warnings->lines(),
              QStringList{"таблица «MEMO.DB», поле «NOTE»: значений 1 (запись 2): нет файла "
                          "BLOB-данных «MEMO.MB»: экспортированы пустыми"});
}

// With one byte of leader the note cannot be read without its blob file, so getting the text back
// proves that the file was found. The renaming leaves the two names differing in the case of their
// first letter and extension.
TEST(ParadoxRead, CompanionFilesAreFoundWithoutRegardToCase) {
    QTemporaryDir dir;
    makeWithPxlib(dir.path(), QStringLiteral("CUSTOMER.DB"), 866,
                  QStringLiteral("NOTE:M:11\nпримечание подлиннее одного байта\n"));
    ASSERT_TRUE(QFile::rename(dir.filePath(QStringLiteral("CUSTOMER.MB")),
                              dir.filePath(QStringLiteral("customer.mb"))));
    ASSERT_TRUE(QFile::rename(dir.filePath(QStringLiteral("CUSTOMER.DB")),
                              dir.filePath(QStringLiteral("Customer.db"))));
    auto table = openParadoxTable(dir.filePath(QStringLiteral("Customer.db")));
    EXPECT_EQ(readAll(*table),
              (QList<Row>{{Value::text(QStringLiteral("примечание подлиннее одного байта"))}}));
}

// The numbers in the file are little-endian and small enough for their low byte alone, and the
// zero fill supplies the rest. The constraint count of 2 therefore sits at offset 0x80, where the
// byte at 0x0D points.
TEST(ParadoxRead, ValidityChecksAndReferencesComeFromTheValFile) {
    QTemporaryDir dir;
    const QString path =
        makeWithPxlib(dir.path(), QStringLiteral("CHECKED.DB"), 1251, QStringLiteral("N:S:2\n1\n"));
    // Header: check count at 2, footer offset at 9, referential-integrity offset at 0x0D, where
    // the number of constraints is the first word.
    QByteArray val(0x100, 0);
    val[1] = 0x0C;
    val[2] = 3;
    val[0x09] = char(0xF0);
    val[0x0D] = char(0x80);
    val[0x80] = 2;
    // Written in lower case beside CHECKED.DB, so this file too must be found whatever its case.
    writeFile(dir.filePath(QStringLiteral("checked.val")), val);
    const TableProperties p = openParadoxTable(path)->properties();
    EXPECT_EQ(p.validityChecks, 3);
    EXPECT_EQ(p.references, 2);
}

// Versions, header sizes and block sizes pxlib does not write, from hand-laid bytes.
struct LayoutCase {
    int version;
    int blockKb;
    int headerSize;
    // The table level the properties must report for the version: 3 for versions 3 and 4, 4 for 9,
    // 5 for 11 and 7 for 12.
    int level;
};

class ParadoxReadLayout : public ::testing::TestWithParam<LayoutCase> {};

// Each record carries its own number, so the rows show the order in which the blocks were read.
TEST_P(ParadoxReadLayout, BlockChainIsFollowedFromTheFirstBlock) {
    const LayoutCase c = GetParam();
    const QList<RawField> fields = {{0x01, 12, "NAME"}, {0x03, 2, "NUM"}};
    QList<QByteArray> records;
    const QByteArray cyrillic866 = QByteArray::fromHex("92A5E1E2");  // "Тест" in CP866
    // Three blocks' worth of 14-byte records and 5 more. For 1 KB that is 73 * 3 + 5 = 224, while
    // a block has room for 72 after its 6-byte header, so a fourth block is needed. The chain
    // below lists four positions and depends on this.
    const int count = c.blockKb * 1024 / 14 * 3 + 5;                 // four blocks
    for (int i = 0; i < count; ++i) {
        QByteArray r(14, 0);
        r.replace(0, 4, cyrillic866);
        // Numbers are stored with the high byte first and the sign bit flipped: 300 becomes 81 2C.
        // Zero becomes 80 00, which keeps it apart from the all-zero bytes of an empty value.
        r[12] = char(0x80 | ((i >> 8) & 0x7F));
        r[13] = char(i & 0xFF);
        records.append(r);
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("LAYOUT.DB"));
    // Chain order 1 → 3 → 4 → 2 physically: positions 0, 2, 3, 1.
    writeFile(path, buildTable(c.version, c.blockKb, c.headerSize, fields, records,
                               c.version >= 5 ? 866 : 0, "cyrr", {0, 2, 3, 1}));
    // Tables below version 5 were built with code page 0, so for them the name of the sort order
    // has to give the 866 checked below.
    auto table = openParadoxTable(path);
    EXPECT_EQ(table->properties().tableLevel, c.level);
    EXPECT_EQ(table->properties().codePage, 866);  // from the header, or the sort order's name
    const QList<Row> rows = readAll(*table);
    ASSERT_EQ(rows.size(), count);
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(rows[i][0], Value::text(QStringLiteral("Тест")));
        // Blocks read in file order would fail here: the last block of the chain lies second in
        // the file, so its records would follow those of the first.
        ASSERT_EQ(rows[i][1], Value::integer(i)) << i;
    }
}

// Blocks from 1 to 32 KB and headers both smaller and larger than one block, so the header's size
// cannot be taken from the block's.
INSTANTIATE_TEST_SUITE_P(ParadoxVersions, ParadoxReadLayout,
                         ::testing::Values(LayoutCase{3, 1, 0x800, 3}, LayoutCase{4, 2, 0x400, 3},
                                           LayoutCase{9, 4, 0x800, 4},
                                           LayoutCase{11, 32, 0x1000, 5},
                                           LayoutCase{12, 3, 0x800, 7},
                                           LayoutCase{12, 1, 0x3000, 7}),
                         [](const ::testing::TestParamInfo<LayoutCase>& i) {
                             // Gives names such as v3_1kb_h2048, with the header size in decimal.
                             // Two cases with the same three numbers would clash.
                             return QStringLiteral("v%1_%2kb_h%3")
                                 .arg(i.param.version)
                                 .arg(i.param.blockKb)
                                 .arg(i.param.headerSize)
                                 .toStdString();
                         });

// Neither the code page of 0 nor the name of the sort order says anything here. The properties go
// on reporting 0 for unknown, while the text is decoded as Windows-1251.
TEST(ParadoxRead, CodePageDefaultsToWindows1251WhenNothingIsKnown) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("OLD.DB"));
    QByteArray r(6, 0);
    r.replace(0, 4, QByteArray::fromHex("D2E5F1F2"));  // "Тест" in Windows-1251
    writeFile(path, buildTable(3, 1, 0x800, {{0x01, 6, "S"}}, {r}, 0, "mystery"));
    auto table = openParadoxTable(path);
    EXPECT_EQ(table->properties().codePage, 0);
    EXPECT_EQ(table->textCodePage(), 1251);
    EXPECT_EQ(readAll(*table), (QList<Row>{{Value::text(QStringLiteral("Тест"))}}));
}

}  // namespace

namespace {

// Reads the sample tables from the source tree, so new samples must keep these code pages, counts
// and first texts, or this test must change with them.
TEST(ParadoxSamples, BundledTablesOpenWithTheirCodePagesIndexesAndBlobs) {
    using testing_support::sourcePath;
    auto clients = openParadoxTable(sourcePath(QStringLiteral("samples/CLIENTS.DB")));
    EXPECT_EQ(clients->properties().codePage, 866);
    EXPECT_EQ(clients->recordCount(), 60);
    auto sales = openParadoxTable(sourcePath(QStringLiteral("samples/SALES.DB")));
    EXPECT_EQ(sales->properties().codePage, 1251);
    EXPECT_EQ(sales->properties().indexes, 1);
    // A lower bound only, so this sample may grow, while the counts of the other two tables are
    // exact.
    EXPECT_GE(sales->recordCount(), 300);
    auto goods = openParadoxTable(sourcePath(QStringLiteral("samples/GOODS.DB")));
    const QList<Row> rows = readAll(*goods);
    // Stops before the first row is indexed below.
    ASSERT_EQ(rows.size(), 8);
    EXPECT_TRUE(rows[0][3].asText().startsWith(QStringLiteral("Чайник электрический: гарантия")));
    // "BM" opens a Windows bitmap, so the picture must begin with its own data and not with the 8
    // bytes stored before it.
    EXPECT_TRUE(rows[0][4].asBytes().startsWith("BM"));
}

}  // namespace

// Tables written by our Paradox writer, read back by pxlib (non-blob values) and by our reader.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "ParadoxTestSupport.h"
#include "common/Support.h"
#include "core/Error.h"
#include "engine/TableFile.h"

using namespace engine;
using namespace paradox_test;

namespace {

// Fields are numbered from 1 in list order, because the size is read before the new definition is
// appended.
FieldDefs defsOf(const QList<std::tuple<QString, TFieldType, int>>& list) {
    FieldDefs defs;
    for (const auto& [name, type, size] : list)
        defs.append(FieldDef{int(defs.size()) + 1, name, type, size, false});
    return defs;
}

// Fixing the zone to UTC keeps the expected milliseconds independent of the time zone of the
// machine running the test.
QDateTime utc(int y, int m, int d, int h, int mi, int s, int ms) {
    return QDateTime(QDate(y, m, d), QTime(h, mi, s, ms), Qt::UTC);
}

// Column positions matter here: the rows, the list of types read back and the patched expectations
// all address fields by index, so a field inserted in the middle shifts every one of them.
const FieldDefs everyType = defsOf({
    {"S", ftString, 5},       {"SI", ftSmallint, 0}, {"I", ftInteger, 0},
    {"W", ftWord, 0},         {"B", ftBoolean, 0},   {"F", ftFloat, 0},
    {"C", ftCurrency, 0},     {"BCD", ftBCD, 2},     {"D", ftDate, 0},
    {"T", ftTime, 0},         {"DT", ftDateTime, 0}, {"BY", ftBytes, 3},
    {"VB", ftVarBytes, 4},    {"AI", ftAutoInc, 0},  {"BL", ftBlob, 0},
    {"M", ftMemo, 5},         {"G", ftGraphic, 0},   {"FM", ftFmtMemo, 0},
    {"OLE", ftParadoxOle, 0}, {"DO", ftDBaseOle, 0}, {"TB", ftTypedBinary, 0},
});

// One row of large or unusual values, one entirely null and one of small or boundary values with
// some nulls. The row of nulls is sized by hand and must match the number of fields in everyType.
// Blob values range from a single zero byte to a text of 10,000 characters, so both short and long
// contents are covered.
QList<Row> everyTypeRows() {
    const QByteArray big(3000, 'x');
    return {
        {Value::text(QStringLiteral("Привет, мир")),
         Value::integer(-32767),
         Value::integer(2147483647),
         Value::integer(65535),
         Value::boolean(true),
         Value::real(-1234.5678),
         Value::real(0.01),
         Value::real(-12.34),
         Value::date(QDate(1999, 12, 31)),
         Value::time(QTime(23, 59, 59, 999)),
         Value::dateTime(utc(2024, 2, 29, 8, 30, 0, 5)),
         Value::bytes("\x01\x02\x03"),
         Value::bytes("\x0A\x0B"),
         Value::integer(777),
         Value::bytes(big),
         Value::text(QStringLiteral("мемо")),
         Value::bytes("\x89PNG\r\n"),
         Value::text(QString(QStringLiteral("длинный форматированный текст ")).repeated(200)),
         Value::bytes(QByteArray(100, '\x07')),
         Value::bytes("dbase-ole"),
         Value::bytes("typed")},
        Row(21),
        {Value::text(QStringLiteral("中 ok")),
         Value::integer(0),
         Value::integer(-1),
         Value::integer(0),
         Value::boolean(false),
         Value::real(1e-300),
         Value::real(0),
         Value::real(5),
         Value::date(QDate(1, 1, 1)),
         Value::time(QTime(0, 0)),
         Value::dateTime(utc(1900, 1, 1, 0, 0, 0, 0)),
         Value::bytes("\xFF"),
         Value::bytes("\x01\x02\x03\x04"),
         Value(),
         Value::bytes(QByteArray(1, '\0')),
         Value::text(QString(QStringLiteral("текст в отдельном блоке; ")).repeated(400)),
         Value(),
         Value(),
         Value(),
         Value(),
         Value()},
    };
}

// Writes the rows once, then checks the file twice: our reader must return every column, and pxlib
// must agree on the non-blob ones. A mistake shared by our writer and reader would still show up
// in the second check.
TEST(ParadoxWrite, EveryTypeMappingRoundTripsAndPxlibAgrees) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("OUT.DB"));
    auto sink = createParadoxTable(path, everyType, 1251);
    for (const Row& row : everyTypeRows()) sink->append(row);
    // The sink has to be finished before the file is opened for reading; the checks below rely on
    // a complete table.
    sink->finish();
    // The blob fields need a companion .MB file, listed after the table itself.
    EXPECT_EQ(sink->files(), (QStringList{path, dir.filePath(QStringLiteral("OUT.MB"))}));

    auto table = openParadoxTable(path);
    // Some types come back as a broader one: ftWord as ftInteger, ftVarBytes as ftBytes, and both
    // ftDBaseOle and ftTypedBinary as ftBlob. The other columns keep their type.
    const QList<TFieldType> readTypes = {
        ftString, ftSmallint, ftInteger, ftInteger,  ftBoolean,    ftFloat, ftCurrency,
        ftBCD,    ftDate,     ftTime,    ftDateTime, ftBytes,      ftBytes, ftAutoInc,
        ftBlob,   ftMemo,     ftGraphic, ftFmtMemo,  ftParadoxOle, ftBlob,  ftBlob};
    // Asserted rather than expected, because the loop below indexes both lists.
    ASSERT_EQ(table->fieldDefs().size(), readTypes.size());
    for (int i = 0; i < readTypes.size(); ++i) {
        EXPECT_EQ(table->fieldDefs()[i].type, readTypes[i]) << i;
        EXPECT_EQ(table->fieldDefs()[i].name, everyType[i].name);
    }
    EXPECT_EQ(table->fieldDefs()[0].size, 5);
    EXPECT_EQ(table->fieldDefs()[15].size, 5);
    EXPECT_EQ(table->properties().tableLevel, 5);
    EXPECT_EQ(table->properties().codePage, 1251);

    // Starts from the rows as written and patches only the cells that the format changes, so each
    // assignment below records one known loss or conversion.
    QList<Row> expected = everyTypeRows();
    expected[0][0] = Value::text(QStringLiteral("Приве"));  // cut to five characters
    expected[1][0] = Value();
    expected[2][0] = Value::text(QStringLiteral("? ok"));  // no such character in Windows-1251
    // The explicit length is needed because a plain literal would stop at the first zero byte. The
    // two-byte value fills its four-byte field with zeros.
    expected[0][12] = Value::bytes(QByteArray("\x0A\x0B\x00\x00", 4));
    // Auto-increment values are kept; records without one are numbered on from the highest.
    expected[0][13] = Value::integer(777);
    // Row order decides these: 777 is the highest value so far when the second record arrives, so
    // it gets 778 and the third gets 779.
    expected[1][13] = Value::integer(778);
    expected[2][13] = Value::integer(779);
    expected[2][11] = Value::bytes(QByteArray("\xFF\x00\x00", 3));  // Bytes are fixed-size
    EXPECT_EQ(readAll(*table), expected);

    const QStringList dump = dumpWithPxlib(path, 1251);
    ASSERT_EQ(dump.size(), 4);
    EXPECT_EQ(dump[0], QStringLiteral("fields=21 records=3 recsize=%1 codepage=1251")
                           .arg(table->properties().recordSize));
    // Only the first 14 columns are compared, up to the auto-increment field; the blob columns
    // after it are left to our reader.
    auto columns = [&](int line) { return dump[line].split(u'\t').mid(0, 14); };
    // Times are milliseconds since midnight: 23:59:59.999 is 86,400,000 - 1, and 08:30:00.005 is
    // 28,800,000 + 1,800,000 + 5 = 30600005.
    EXPECT_EQ(columns(1), QString("Приве|-32767|2147483647|65535|1|-1234.5678|0.01|-12.34|1999-12-"
                                  "31|86399999|2024-02-29:30600005|010203|0A0B0000|777")
                              .split(u'|'));
    // The dump writes \N for a null, so thirteen nulls are followed by the assigned auto-increment
    // number.
    EXPECT_EQ(columns(2),
              QString("\\N|\\N|\\N|\\N|\\N|\\N|\\N|\\N|\\N|\\N|\\N|\\N|\\N|778").split(u'|'));
    EXPECT_EQ(columns(3),
              QString("? ok|0|-1|0|0|1e-300|0|5.00|0001-01-01|0|1900-01-01:0|FF0000|01020304|779")
                  .split(u'|'));
}

// With only text, float and date fields the table stays at level 4, against 5 for the table with
// every type, and no blob file is listed. The Cyrillic name also checks that code page 866 is both
// declared and used for encoding.
TEST(ParadoxWrite, BasicTypesMakeALevelFourTableAndDosTextIsDeclared) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("basic.db"));
    auto sink = createParadoxTable(
        path, defsOf({{"NAME", ftString, 20}, {"SUM", ftFloat, 0}, {"DAY", ftDate, 0}}), 866);
    sink->append({Value::text(QStringLiteral("Иванов")), Value::real(10.5),
                  Value::date(QDate(2020, 5, 17))});
    sink->finish();
    EXPECT_EQ(sink->files(), QStringList{path});
    auto table = openParadoxTable(path);
    EXPECT_EQ(table->properties().tableLevel, 4);
    EXPECT_EQ(table->properties().codePage, 866);
    const QStringList dump = dumpWithPxlib(path, 866);
    ASSERT_EQ(dump.size(), 2);
    EXPECT_TRUE(dump[0].endsWith(QStringLiteral("codepage=866")));
    EXPECT_EQ(dump[1], QStringLiteral("Иванов\t10.5\t2020-05-17"));
}

TEST(ParadoxWrite, ManyRecordsFillAChainOfBlocks) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("MANY.DB"));
    auto sink = createParadoxTable(path, defsOf({{"N", ftInteger, 0}, {"S", ftString, 30}}), 1251);
    // Far more records than one block can hold, so both readers have to follow the links between
    // blocks.
    const int count = 20000;
    for (int i = 0; i < count; ++i)
        sink->append({Value::integer(i), Value::text(QStringLiteral("строка %1").arg(i))});
    sink->finish();
    const QStringList dump = dumpWithPxlib(path, 1251);
    ASSERT_EQ(dump.size(), count + 1);
    EXPECT_EQ(dump[1], QStringLiteral("0\tстрока 0"));
    EXPECT_EQ(dump[count], QStringLiteral("%1\tстрока %1").arg(count - 1));
    auto table = openParadoxTable(path);
    EXPECT_EQ(table->recordCount(), count);
    auto cursor = table->openCursor();
    // The counter is also the next expected key, so a lost, repeated or misplaced record fails at
    // once. ASSERT stops at the first mismatch instead of reporting thousands.
    int n = 0;
    while (cursor->next()) ASSERT_EQ(cursor->value(0), Value::integer(n++));
    EXPECT_EQ(n, count);
}

TEST(ParadoxWrite, EmptyTableIsValid) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("EMPTY.DB"));
    auto sink = createParadoxTable(path, defsOf({{"N", ftInteger, 0}}), 1251);
    // Finishing without a single append must still leave a complete header, with the record size
    // of 4 taken from the one integer field.
    sink->finish();
    EXPECT_EQ(dumpWithPxlib(path, 1251),
              QStringList{QStringLiteral("fields=1 records=0 recsize=4 codepage=1251")});
    EXPECT_TRUE(readAll(*openParadoxTable(path)).isEmpty());
}

TEST(ParadoxWrite, ValuesThatCannotBeKeptBecomeNull) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("NULLS.DB"));
    auto sink = createParadoxTable(
        path,
        defsOf({{"S", ftSmallint, 0}, {"BCD", ftBCD, 2}, {"D", ftDate, 0}, {"N", ftFloat, 0}}),
        1251);
    // Three cells fail to fit: 40000 exceeds the smallint maximum of 32767, 1e40 has too many
    // whole digits for the BCD field, and the text is not a date. The fourth is accepted, as a
    // comma works as the decimal separator.
    sink->append({Value::integer(40000), Value::real(1e40), Value::text(QStringLiteral("не дата")),
                  Value::text(QStringLiteral("2,5"))});
    // These convert instead: numeric text to an integer, an integer to BCD, a day-first date to 1
    // February 2003, and true to 1.
    sink->append({Value::text(QStringLiteral("12")), Value::integer(-7),
                  Value::text(QStringLiteral("01.02.2003")), Value::boolean(true)});
    sink->finish();
    EXPECT_EQ(readAll(*openParadoxTable(path)),
              (QList<Row>{{Value(), Value(), Value(), Value::real(2.5)},
                          {Value::integer(12), Value::real(-7), Value::date(QDate(2003, 2, 1)),
                           Value::real(1)}}));
}

// A BCD field whose digits are all decimals (32) holds the numbers below 1; pxlib reads back
// what was written.
TEST(ParadoxWrite, BcdOfOnlyDecimalsHoldsNumbersBelowOne) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("FRAC.DB"));
    // Of the 32 digits, the first field keeps none for the whole part and the second keeps two, so
    // 12.5 fits there and 123.25 does not.
    auto sink = createParadoxTable(path, defsOf({{"C", ftBCD, 32}, {"D", ftBCD, 30}}), 1251);
    sink->append({Value::real(0.123), Value::real(12.5)});
    sink->append({Value::real(-0.9999), Value::real(-0.5)});
    sink->append({Value::real(0), Value::real(123.25)});
    sink->finish();
    const QStringList dump = dumpWithPxlib(path, 1251);
    ASSERT_EQ(dump.size(), 4);
    QStringList theirs;  // pxlib's values as numbers, \\N for a null (123.25 needs 3 whole digits)
    for (const QString& line : dump.mid(1))
        for (const QString& v : line.split(u'\t'))
            theirs << (v == QLatin1String("\\N") ? v : QString::number(v.toDouble()));
    EXPECT_EQ(theirs, (QStringList{"0.123", "12.5", "-0.9999", "-0.5", "0", "\\N"}));
    EXPECT_EQ(readAll(*openParadoxTable(path)),
              (QList<Row>{{Value::real(0.123), Value::real(12.5)},
                          {Value::real(-0.9999), Value::real(-0.5)},
                          {Value::real(0), Value()}}));
}

// The unsupported field comes second, after a valid one, so the whole list has to be checked
// before the file is created. An empty field list is refused too.
TEST(ParadoxWrite, TypesWithoutAParadoxFieldAreRefusedBeforeAnyFileIsWritten) {
    QTemporaryDir dir;
    for (TFieldType type : {ftUnknown, ftCursor}) {
        const QString path = dir.filePath(QStringLiteral("BAD.DB"));
        EXPECT_THROW(
            createParadoxTable(path, defsOf({{"OK", ftInteger, 0}, {"BAD", type, 0}}), 1251),
            Error);
        EXPECT_FALSE(QFile::exists(path));
    }
    EXPECT_THROW(createParadoxTable(dir.filePath(QStringLiteral("NONE.DB")), {}, 1251), Error);
}

TEST(ParadoxWrite, UnwritablePathGivesAnErrorNamingIt) {
    const QString path = QStringLiteral("/nonexistent-dir/X.DB");
    try {
        createParadoxTable(path, defsOf({{"N", ftInteger, 0}}), 1251);
        // Reached only if creation succeeds, so the error has to come from createParadoxTable
        // itself and not from a later append or finish.
        FAIL();
    } catch (const Error& e) {
        EXPECT_TRUE(e.message().contains(path));
    }
}

}  // namespace

// The block size follows the records the table is to hold: 4 KB while 65,535 blocks are enough,
// then 8, 16 or 32 KB (a Paradox 7 table); past what 32 KB blocks hold the table is refused
// before anything is written.
TEST(ParadoxWrite, BlockSizeChosenForTheExpectedRecords) {
    const FieldDefs defs = defsOf({{"NAME", ftString, 50},
                                   {"N", ftInteger, 0},
                                   {"S", ftSmallint, 0},
                                   {"W", ftSmallint, 0},
                                   {"X", ftSmallint, 0}});  // 61-byte records
    // Each step follows from 65,535 blocks. 4,390,000 records need 67 per block, which 4 KB still
    // holds; 5,000,000 need 77, which takes 8 KB. In the same way 10,000,000 need 153 and
    // 20,000,000 need 306, while 40,000,000 need 611, more than 32 KB can hold.
    const struct {
        qint64 expected;
        int kb;       // 0: refused
        int version;  // the header's file version
    } cases[] = {
        {0, 4, 0x0B},           {4'390'000, 4, 0x0B},   {5'000'000, 8, 0x0C},
        {10'000'000, 16, 0x0C}, {20'000'000, 32, 0x0C}, {40'000'000, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("BIG.DB"));
        if (c.kb == 0) {
            try {
                createParadoxTable(path, defs, 1251, c.expected);
                ADD_FAILURE() << "a table no block size holds was created";
            } catch (const Error& e) {
                EXPECT_TRUE(e.message().contains(path)) << e.message().toStdString();
                // The message must state the block size limit as well as the path.
                EXPECT_TRUE(e.message().contains(QStringLiteral("32 Кбайт")))
                    << e.message().toStdString();
            }
            EXPECT_FALSE(QFile::exists(path));
            continue;
        }
        auto sink = createParadoxTable(path, defs, 1251, c.expected);
        // Only 300 records are appended whatever was announced, so the block size must come from
        // the expected count and not from what arrives. It also keeps the large cases quick.
        for (int i = 0; i < 300; ++i)
            sink->append({Value::text(QStringLiteral("Запись %1").arg(i)), Value::integer(i),
                          Value::integer(1), Value::integer(2), Value::integer(3)});
        sink->finish();
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray header = f.read(0x80);
        EXPECT_EQ(int(quint8(header[0x05])), c.kb);
        EXPECT_EQ(int(quint8(header[0x39])), c.version);
        // The shift binds tighter than the OR, so this reads a little-endian 16-bit value: bytes
        // 00 08 give 2048.
        const int headerSize = quint8(header[2]) | quint8(header[3]) << 8;
        // After the header the file must be a whole number of blocks, which ties the size byte in
        // the header to the real layout.
        EXPECT_EQ((f.size() - headerSize) % (c.kb * 1024), 0) << "blocks of the chosen size";

        auto table = openParadoxTable(path);
        EXPECT_EQ(table->recordCount(), 300);
        const QStringList dump = dumpWithPxlib(path, 1251);
        // One header line plus 300 records. A failed assertion here ends the whole test, so the
        // remaining cases do not run.
        ASSERT_EQ(dump.size(), 301) << "pxlib reads every record";
        EXPECT_TRUE(dump.last().contains(QStringLiteral("Запись 299")))
            << dump.last().toStdString();
    }
}

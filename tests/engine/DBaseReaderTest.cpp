// The dBase reader against tables made by python3-dbf (tests/fixtures/dbase, maker script
// alongside) and, for dBase IV memo files, dBase 7 binary types and index files, tables laid
// out byte by byte from the format descriptions.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>

#include "DBaseTestSupport.h"
#include "common/Support.h"
#include "core/Error.h"
#include "engine/TableFile.h"

using namespace engine;
using dbase_test::RawField;
using testing_support::sourcePath;
using testing_support::writeFile;

namespace {

QString fixture(const QString& name) {
    return sourcePath("tests/fixtures/dbase/" + name);
}

// A field as the reader should present it. In the expectations below `size` is nonzero only for
// text and varying bytes; the other types give 0 whatever their width in the file.
struct Shape {
    const char* name;
    TFieldType type;
    int size;
};

// Checks the definitions in file order, numbered from 1 and none of them required. The size check
// comes first and is fatal, since the loop indexes both lists; it leaves only this helper, and the
// calling test goes on. Types are compared by name so that a failure is readable.
void expectFields(const TableFile& table, const QList<Shape>& shapes) {
    const FieldDefs& defs = table.fieldDefs();
    ASSERT_EQ(defs.size(), shapes.size());
    for (int i = 0; i < defs.size(); ++i) {
        EXPECT_EQ(defs[i].number, i + 1);
        EXPECT_EQ(defs[i].name, QString::fromLatin1(shapes[i].name));
        EXPECT_EQ(fieldTypeName(defs[i].type), fieldTypeName(shapes[i].type)) << shapes[i].name;
        EXPECT_EQ(defs[i].size, shapes[i].size) << shapes[i].name;
        EXPECT_FALSE(defs[i].required);
    }
}

// dBase 7 stores integers so that comparing their bytes orders them by value: sign bit flipped,
// high byte first. So -5 becomes 7F FF FF FB and 1 becomes 80 00 00 01, which sorts after it.
QByteArray sortableLong(qint32 v) {
    const quint32 u = quint32(v) ^ 0x80000000u;
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = char(u >> (24 - 8 * i));
    return out;
}

// The same ordering for doubles. A positive value gets its sign bit set: 2.5, 4004 and zeros in
// hex, becomes C004 and zeros. A negative one has all its bits inverted, because a larger
// magnitude must sort lower: -2.5 becomes 3FFB followed by F digits.
QByteArray sortableDouble(double v) {
    quint64 bits;
    // Copies the bits as they are; a cast would convert the number, and reading it through another
    // pointer type is undefined.
    std::memcpy(&bits, &v, 8);
    bits = (bits & 0x8000000000000000ull) ? ~bits : (bits | 0x8000000000000000ull);
    QByteArray out(8, '\0');
    for (int i = 0; i < 8; ++i) out[i] = char(bits >> (56 - 8 * i));
    return out;
}

}  // namespace

TEST(DBaseReaderFixtures, DBase3WithMemoInCp866) {
    auto table = openDBaseTable(fixture("db3_cp866_memo.dbf"));
    expectFields(*table, {{"NAME", ftString, 20},
                          {"QTY", ftInteger, 0},
                          {"PRICE", ftFloat, 0},
                          {"BORN", ftDate, 0},
                          {"OK", ftBoolean, 0},
                          {"NOTE", ftMemo, 0}});
    const TableProperties p = table->properties();
    EXPECT_EQ(p.fields, 6);
    EXPECT_EQ(p.recordSize, 55);
    EXPECT_EQ(p.indexes, 0);
    EXPECT_EQ(p.validityChecks, 0);
    EXPECT_EQ(p.references, 0);
    EXPECT_EQ(p.codePage, 866);
    EXPECT_EQ(p.tableLevel, 3);
    EXPECT_EQ(table->recordCount(), 5);  // the header's count, the deleted record included
    EXPECT_EQ(table->textCodePage(), 866);
    // Four rows against a count of five: the cursor passes over the deleted record. The third
    // record is blank in all six fields and must still be a row. The last memo takes 706 bytes in
    // CP866, more than one 512-byte block, so it has to be read on past the block's end.
    const QStringList expected = {
        QStringLiteral("Иванов Пётр|5|12,5|03.02.2001|True|Примечание: ёж\r\nвторая строка"),
        QStringLiteral("Щука|-42|-0,25||False|"),
        QStringLiteral("|||||"),
        QStringLiteral("Длинная|7|7|01.01.1900|True|") + QString(700, QChar(0x0416)) +
            QStringLiteral(" конец"),
    };
    EXPECT_EQ(dbase_test::textRows(*table), expected);
}

TEST(DBaseReaderFixtures, DBase3InCp1251WithNumberWidths) {
    auto table = openDBaseTable(fixture("db3_cp1251.dbf"));
    // SMALL and WIDE both hold whole numbers, but 123456789012 is beyond a 32-bit integer, so the
    // wider field is expected as a float.
    expectFields(*table, {{"NAME", ftString, 30},
                          {"SMALL", ftInteger, 0},
                          {"WIDE", ftFloat, 0},
                          {"AMOUNT", ftFloat, 0},
                          {"RATIO", ftFloat, 0},
                          {"DAY", ftDate, 0},
                          {"FLAG", ftBoolean, 0}});
    const TableProperties p = table->properties();
    EXPECT_EQ(p.recordSize, 88);
    EXPECT_EQ(p.codePage, 1251);
    EXPECT_EQ(p.tableLevel, 4);
    const QStringList expected = {
        QStringLiteral("Ёлкин «Ёж» №5|999999999|123456789012|1234,5678|0,33333|31.12.1999|True"),
        QStringLiteral("Zed|-99999999|-12|-0,0001|-1,5|29.02.2024|False"),
    };
    EXPECT_EQ(dbase_test::textRows(*table), expected);
    // Value kinds follow the field types.
    auto cursor = table->openCursor();
    // A new cursor stands before the first record, so next() has to come before any value(). The
    // columns count from 0, unlike the field numbers.
    ASSERT_TRUE(cursor->next());
    EXPECT_EQ(cursor->value(1), Value::integer(999999999));
    EXPECT_EQ(cursor->value(2), Value::real(123456789012.0));
    EXPECT_EQ(cursor->value(5), Value::date(QDate(1999, 12, 31)));
}

TEST(DBaseReaderFixtures, VisualFoxProTypesWithFptMemo) {
    auto table = openDBaseTable(fixture("vfp_types.dbf"));
    expectFields(*table, {{"NAME", ftString, 20},
                          {"CUR", ftCurrency, 0},
                          {"DBL", ftFloat, 0},
                          {"STAMP", ftDateTime, 0},
                          {"LONG", ftInteger, 0},
                          {"FLAG", ftBoolean, 0},
                          {"NOTE", ftMemo, 0},
                          {"OLE", ftDBaseOle, 0},
                          {"PIC", ftGraphic, 0},
                          {"NUM", ftFloat, 0},
                          {"FLT", ftFloat, 0},
                          {"DAY", ftDate, 0}});
    const TableProperties p = table->properties();
    EXPECT_EQ(p.fields, 12);  // _NullFlags is not shown
    EXPECT_EQ(p.recordSize, 90);
    EXPECT_EQ(p.codePage, 1251);
    EXPECT_EQ(p.tableLevel, 30);
    // Binary fields take part as hex digits, so OLE and PIC can be compared as text. The second
    // record tries a negative currency with all four decimals, a double in exponent form and an
    // integer just under the 32-bit limit.
    const QStringList expected = {
        QStringLiteral("Петров|12,25|1,5|02.01.2020 03:04:05|-7|False|мемо Фокса|0102FF|89504E47|"
                       "1,25|2,5|31.12.1999"),
        QStringLiteral("|-123456789,1234|-2,5E-10||2147483646|True||||||"),
    };
    EXPECT_EQ(dbase_test::textRows(*table), expected);
    // A null and an empty string look alike in textRows, so the second record's name is read again
    // as a value. Two calls of next() lead to it.
    auto cursor = table->openCursor();
    ASSERT_TRUE(cursor->next());
    ASSERT_TRUE(cursor->next());
    EXPECT_TRUE(cursor->value(0).isNull());  // null by _NullFlags
}

TEST(DBaseReaderFixtures, FoxPro2WithTextBlockNumbersIntoFpt) {
    auto table = openDBaseTable(fixture("fp2_memo.dbf"));
    expectFields(*table, {{"NAME", ftString, 12},
                          {"NOTE", ftMemo, 0},
                          {"QTY", ftFloat, 0},
                          {"OLE", ftDBaseOle, 0},
                          {"DAY", ftDate, 0},
                          {"OK", ftBoolean, 0}});
    // The level tells FoxPro 2 tables (25) from Visual FoxPro ones (30).
    EXPECT_EQ(table->properties().tableLevel, 25);
    EXPECT_EQ(table->properties().codePage, 866);
    EXPECT_EQ(table->properties().recordSize, 49);
    EXPECT_EQ(dbase_test::textRows(*table),
              (QStringList{QStringLiteral("Фокс|заметка\r\nвторая|1,5|0102|17.05.1995|True"),
                           QStringLiteral("Пусто|||||")}));
}

TEST(DBaseReaderFixtures, EmptyTableAndTableWithoutLanguageDriver) {
    auto empty = openDBaseTable(fixture("db3_empty.dbf"));
    EXPECT_EQ(empty->recordCount(), 0);
    EXPECT_EQ(empty->properties().fields, 2);
    EXPECT_EQ(empty->properties().codePage, 866);
    // The table has fields but no records, so the very first next() must say there is nothing.
    EXPECT_FALSE(empty->openCursor()->next());

    auto plain = openDBaseTable(fixture("db3_no_ldid.dbf"));
    // The two code pages differ on purpose: the properties show what the header declares, 0 for
    // none, while textCodePage() gives the one text is decoded with, here 1251 as the fallback.
    EXPECT_EQ(plain->properties().codePage, 0);
    EXPECT_EQ(plain->properties().tableLevel, 3);
    EXPECT_EQ(plain->textCodePage(), 1251);
    EXPECT_EQ(dbase_test::textRows(*plain), QStringList{"plain"});
}

TEST(DBaseReaderFixtures, MissingMemoFileFailsOnlyTheMemoValues) {
    QTemporaryDir dir;
    const QString path = dir.filePath("db3_cp866_memo.dbf");
    // Only the .dbf is copied, so its memo file is missing from the new directory. Opening must
    // still succeed, as the failure belongs to the memo values.
    ASSERT_TRUE(QFile::copy(fixture("db3_cp866_memo.dbf"), path));
    auto table = openDBaseTable(path);
    auto cursor = table->openCursor();
    int failures = 0;
    QStringList names;
    while (cursor->next()) {
        names << textForm(cursor->value(0));
        // Outside the try on purpose: if one of the ordinary fields threw because of the memo
        // file, the exception would end the test as failed.
        for (int i = 1; i < 5; ++i) cursor->value(i);
        try {
            cursor->value(5);
        } catch (const Error& e) {
            ++failures;
            // The message must name the missing file; the case of its extension is left open.
            EXPECT_TRUE(e.message().contains("db3_cp866_memo.dbt", Qt::CaseInsensitive))
                << e.message().toStdString();
        }
    }
    EXPECT_EQ(names, (QStringList{QStringLiteral("Иванов Пётр"), QStringLiteral("Щука"), "",
                                  QStringLiteral("Длинная")}));
    // At least the two records whose memo holds text, the first and the last live one, must fail.
    // What a record without a memo does is not fixed here.
    EXPECT_GE(failures, 2);
}

// The table has two records. `a` goes to the second while `b` stays on the first, so a position
// shared through the table would show. After the end, rewind() puts `a` before the first record
// again, and next() is needed to reach it.
TEST(DBaseReaderCursor, CursorsAreIndependentAndRewind) {
    auto table = openDBaseTable(fixture("db3_cp1251.dbf"));
    auto a = table->openCursor();
    auto b = table->openCursor();
    ASSERT_TRUE(a->next());
    ASSERT_TRUE(a->next());
    ASSERT_TRUE(b->next());
    EXPECT_EQ(a->value(0).asText(), "Zed");
    EXPECT_EQ(b->value(0).asText(), QStringLiteral("Ёлкин «Ёж» №5"));
    EXPECT_FALSE(a->next());
    a->rewind();
    ASSERT_TRUE(a->next());
    EXPECT_EQ(a->value(0).asText(), QStringLiteral("Ёлкин «Ёж» №5"));
}

TEST(DBaseReaderHandLaid, DBase7BinaryTypes) {
    QTemporaryDir dir;
    const QString path = dir.filePath("D7.DBF");
    // The timestamp's bytes are those of a table saved by dBase itself for 16.08.2000 17:21:41
    // (a big-endian double of milliseconds, days counted from 1 January 1 as day 1).
    const QByteArray stamp = QByteArray::fromHex("42ccb20e0340df00");
    QList<QByteArray> records;
    records << sortableLong(1) + sortableLong(-5) + sortableDouble(2.5) + stamp +
                   QByteArray("\x8f\xe0\xa8\xa2\xa5\xe2", 6);  // "Привет" in CP866
    // Eight zero bytes stand for a timestamp not given and must come out empty. The name is
    // shorter than its field; rawTable fills the rest with blanks.
    records << sortableLong(2) + sortableLong(2000000000) + sortableDouble(-1234.125) +
                   QByteArray(8, '\0') + QByteArray("abc");
    writeFile(
        path,
        dbase_test::rawTable(
            0x04, 0x26,
            {{"ID", '+', 4}, {"QTY", 'I', 4}, {"VAL", 'O', 8}, {"TS", '@', 8}, {"NAME", 'C', 10}},
            records));
    auto table = openDBaseTable(path);
    expectFields(*table, {{"ID", ftAutoInc, 0},
                          {"QTY", ftInteger, 0},
                          {"VAL", ftFloat, 0},
                          {"TS", ftDateTime, 0},
                          {"NAME", ftString, 10}});
    EXPECT_EQ(table->properties().tableLevel, 7);
    // The fields take 4 + 4 + 8 + 8 + 10 = 34 bytes, and the deletion flag one more.
    EXPECT_EQ(table->properties().recordSize, 35);
    EXPECT_EQ(dbase_test::textRows(*table),
              (QStringList{QStringLiteral("1|-5|2,5|16.08.2000 17:21:41.310|Привет"),
                           QStringLiteral("2|2000000000|-1234,125||abc")}));
}

TEST(DBaseReaderHandLaid, DBase4MemoFileWithBlockHeads) {
    QTemporaryDir dir;
    const QString path = dir.filePath("notes.dbf");
    const QByteArray longText = QByteArray(600, '\xc6') + " end";  // "Ж" in Windows-1251
    // A memo field here holds its block number as ten characters of text, right-aligned. All
    // blanks mean no memo, so the third record must give an empty value.
    QList<QByteArray> records{QByteArray("one       ") + "         1",
                              QByteArray("two       ") + "         2",
                              QByteArray("three     ") + "          "};
    writeFile(path,
              dbase_test::rawTable(0x8B, 0xC9, {{"NAME", 'C', 10}, {"NOTE", 'M', 10}}, records));
    // Block 0 is the memo file's own head. The first number is the next free block: the short text
    // fills block 1 and the long one blocks 2 and 3, which leaves 4.
    QByteArray dbt(512, '\0');
    dbt.replace(0, 4, dbase_test::le32(4));
    dbt[20] = 0x00;
    dbt[21] = 0x02;  // 512-byte blocks
    // Lays out one memo: a four-byte mark, the length, the text, then zeros up to a whole block.
    // The length counts the eight bytes of the head too, so "short" is written as 13.
    auto block = [](const QByteArray& data) {
        QByteArray b =
            QByteArray("\xff\xff\x08\x00", 4) + dbase_test::le32(quint32(data.size() + 8)) + data;
        // The long text makes 612 bytes and gets 412 zeros, two blocks in all. The outer remainder
        // keeps a memo that fills its blocks exactly from getting an empty one more.
        b.append(QByteArray((512 - b.size() % 512) % 512, '\0'));
        return b;
    };
    // The order matters: the records point at blocks 1 and 2, so this text must come straight
    // after the head.
    dbt += block("short");
    dbt += block(longText);
    // Upper case against the table's lower-case name: the memo file has to be found all the same
    // where the file system tells the two apart.
    writeFile(dir.filePath("NOTES.DBT"), dbt);
    auto table = openDBaseTable(path);
    EXPECT_EQ(table->properties().tableLevel, 4);
    EXPECT_EQ(dbase_test::textRows(*table),
              (QStringList{"one|short", "two|" + QString(600, QChar(0x0416)) + " end", "three|"}));
}

TEST(DBaseReaderHandLaid, ProductionIndexTagsAreCounted) {
    QTemporaryDir dir;
    const QString path = dir.filePath("idx.dbf");
    // The last argument sets the header's index flag. With the flag alone the count must be 0, not
    // an error.
    writeFile(path, dbase_test::rawTable(0x03, 0x26, {{"NAME", 'C', 4}}, {"abcd"}, {}, 0x01));
    auto without = openDBaseTable(path);
    EXPECT_EQ(without->properties().indexes, 0);  // flagged, but no .MDX
    QByteArray mdx(2048, '\0');
    mdx[0] = 0x02;
    mdx[25] = 0x30;
    mdx[26] = 0x20;
    // The number of tags, and so the 3 expected below.
    mdx[28] = 0x03;
    writeFile(dir.filePath("IDX.MDX"), mdx);
    // Opened anew, because `without` was opened before the index file existed.
    EXPECT_EQ(openDBaseTable(path)->properties().indexes, 3);
}

// The bundled sample: every record's text fields and memo as dbfread reads them.
TEST(DBaseReaderSamples, StockSampleAgreesWithDbfread) {
    const QString path = sourcePath("samples/STOCK.DBF");
    // Prints one line per record. Line breaks inside a memo are written as backslash escapes, or a
    // note of two lines would pass for two records when the output is split.
    const auto r = testing_support::dbfread(path, R"(
for rec in t:
    print('|'.join(str(rec[k]) for k in ('CODE', 'NAME', 'SUPPLIER', 'NOTE')).replace('\r', '\\r').replace('\n', '\\n'))
)");
    // Fatal, because without the script's output there is nothing to compare with.
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QStringList expected = QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
    auto table = openDBaseTable(path);
    EXPECT_EQ(table->properties().codePage, 866);
    EXPECT_EQ(table->recordCount(), 20);
    QStringList ours;
    auto cursor = table->openCursor();
    while (cursor->next()) {
        // Columns 0, 1, 7 and 8 are CODE, NAME, SUPPLIER and NOTE, in the order the script prints
        // them. The note gets the same escapes as there.
        QString note = textForm(cursor->value(8));
        note.replace("\r", "\\r").replace("\n", "\\n");
        ours << QStringList{textForm(cursor->value(0)), textForm(cursor->value(1)),
                            textForm(cursor->value(7)), note}
                    .join('|');
    }
    // Compared as one text, so that a mismatch shows the differing lines and a missing or extra
    // record fails too.
    EXPECT_EQ(ours.join('\n').toStdString(), expected.join('\n').toStdString());
}

// A FoxPro structural index: the tags are the keys of its tag directory's leaf.
TEST(DBaseReaderHandLaid, StructuralCompoundIndexTagsAreCounted) {
    QTemporaryDir dir;
    const QString path = dir.filePath("fox.dbf");
    writeFile(path, dbase_test::rawTable(0x30, 0xC9, {{"NAME", 'C', 4}}, {"abcd"}, {}, 0x01));
    // Room for a 1024-byte head and a single 512-byte node after it, which is both the root and
    // the only leaf.
    QByteArray cdx(1536, '\0');
    cdx.replace(0, 4, dbase_test::le32(1024));  // root node of the tag directory
    cdx[12] = 10;                               // key length
    cdx[1024] = 3;                              // root and leaf
    // The low byte of the node's key count. The keys themselves stay zero; the test lays out only
    // their number.
    cdx[1026] = 4;                              // four keys: four tags
    writeFile(dir.filePath("FOX.CDX"), cdx);
    EXPECT_EQ(openDBaseTable(path)->properties().indexes, 4);
}

// Visual FoxPro varying fields: a _NullFlags bit per V/Q field says its last byte holds the
// length; a further bit per nullable field marks null.
TEST(DBaseReaderHandLaid, VisualFoxProVaryingFieldsAndNullFlags) {
    QTemporaryDir dir;
    const QString path = dir.filePath("vary.dbf");
    // The flag bits go in field order: bit 0 for V1's length, bit 1 for Q1's, bit 2 for N1's null.
    // The first record has 3, so V1 ends with its length 3 and Q1 with 2, giving "abc" and 0102.
    // The second has 4: both fields are full and their last bytes are data, while N1 is null
    // although "zz" stands in its bytes.
    const QList<QByteArray> records = {
        QByteArray("abc\0\0\0\0\0\0\x03", 10) + QByteArray("\x01\x02\0\0\0\x02", 6) + "xy   " +
            "\x03",
        QByteArray("0123456789") + QByteArray::fromHex("aabbccddeeff") + "zz   " + "\x04",
    };
    writeFile(path, dbase_test::rawTable(0x32, 0xC9,
                                         {{"V1", 'V', 10},
                                          {"Q1", 'Q', 6},
                                          {"N1", 'C', 5, 0, 0x02},
                                          {"_NullFlags", '0', 1, 0, 0x05}},
                                         records));
    auto table = openDBaseTable(path);
    // _NullFlags must not appear among the fields. The sizes are the full widths, the byte that
    // may hold a length included.
    expectFields(*table, {{"V1", ftString, 10}, {"Q1", ftVarBytes, 6}, {"N1", ftString, 5}});
    EXPECT_EQ(dbase_test::textRows(*table),
              (QStringList{"abc|0102|xy", "0123456789|AABBCCDDEEFF|"}));
}

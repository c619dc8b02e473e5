// Tables other readers open although they bend the format: each is read the way those readers
// read it, and what is damaged fails alone, when it is read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QTemporaryDir>
#include <functional>

#include "DBaseTestSupport.h"
#include "ParadoxTestSupport.h"
#include "common/Support.h"
#include "core/Error.h"
#include "engine/TableFile.h"

using namespace engine;
using testing_support::readFile;
using testing_support::sourcePath;
using testing_support::writeFile;

namespace {

QStringList names(const TableFile& table) {
    QStringList out;
    for (const FieldDef& d : table.fieldDefs()) out << d.name;
    return out;
}

// The field names and records as GDAL reads them (ogr2ogr to CSV): names, then the values of
// each record, joined by '|'.
QStringList gdalRows(const QString& path) {
    const auto r = testing_support::run(
        QStringLiteral("ogr2ogr"), {"-f", "CSV", "/vsistdout/", path, "-oo", "ENCODING=CP1251"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    QStringList rows;
    for (QString line : QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        rows << line.remove(QLatin1Char('"')).remove(QLatin1Char('\r')).replace(u',', u'|');
    return rows;
}

}  // namespace

// Character fields whose decimals byte is not a FoxPro length byte, and fields of one name.
TEST(DBaseTolerant, FieldsAreReadAsOtherReadersReadThem) {
    struct Case {
        const char* name;
        QList<dbase_test::RawField> fields;
        QList<QByteArray> records;
        QStringList names;
        QStringList rows;
    };
    const QList<Case> cases = {
        {"decimals byte that would overrun the record",
         {{"CODE", 'C', 5, 3}, {"QTY", 'N', 3, 0}},
         {"abcde 12", "xy    7"},
         {"CODE", "QTY"},
         {"abcde|12", "xy|7"}},
        {"same name three times, also in another case",
         {{"A", 'C', 2}, {"A", 'C', 2}, {"a", 'C', 2}, {"A1", 'C', 2}},
         {"11223344", "55667788"},
         {"A", "A2", "a3", "A1"},
         {"11|22|33|44", "55|66|77|88"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("t.dbf");
        writeFile(path, dbase_test::rawTable(0x03, 0xC9, c.fields, c.records));
        auto table = openDBaseTable(path);
        EXPECT_EQ(names(*table), c.names);
        EXPECT_EQ(dbase_test::textRows(*table), c.rows);
        EXPECT_EQ(gdalRows(path), QStringList(c.names.join(u'|')) + c.rows);
    }
}

// Harbour's modification time field ('='): the timestamp of the '@' field, a day number and
// milliseconds, read as its date and time; Python's calendar gives them independently.
TEST(DBaseTolerant, HarbourModificationTimeIsATimestamp) {
    QTemporaryDir dir;
    const quint32 day = 2459533, ms = 68843170;
    const QString path = dir.filePath("h.dbf");
    writeFile(path, dbase_test::rawTable(
                        0x03, 0x65, {{"N", 'C', 3}, {"CHANGED", '=', 8}, {"ODD", '=', 4}},
                        {"abc" + dbase_test::le32(day) + dbase_test::le32(ms) + "WXYZ"}));
    const auto r = testing_support::python(
        "import sys, datetime\n"
        "t = datetime.datetime(1, 1, 1) + datetime.timedelta(days=int(sys.argv[1]) - 1721426,\n"
        "                                                    milliseconds=int(sys.argv[2]))\n"
        "print(t.strftime('%d.%m.%Y %H:%M:%S') + '.%03d' % (t.microsecond // 1000))\n",
        {QString::number(day), QString::number(ms)});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    auto table = openDBaseTable(path);
    EXPECT_EQ(table->fieldDefs()[1].type, ftDateTime);
    // A field of another length is no timestamp: its bytes are read as they are.
    EXPECT_EQ(table->fieldDefs()[2].type, ftBytes);
    EXPECT_EQ(dbase_test::textRows(*table),
              QStringList("abc|" + QString::fromUtf8(r.out).trimmed() + "|5758595A"));
}

// Visual FoxPro's blob (W), general (G), varbinary (Q) and varchar (V) fields.
TEST(DBaseTolerant, VisualFoxProBinaryAndVaryingFieldsHaveTheirTypesAndValues) {
    QTemporaryDir dir;
    // _NullFlags: bit 0 the V field's "shorter than the field" bit, bit 1 the Q field's.
    QList<dbase_test::RawField> fields = {{"BLOB", 'W', 4, 0, 0x04},
                                          {"OLE", 'G', 4},
                                          {"VB", 'Q', 6},
                                          {"VC", 'V', 6},
                                          {"_NullFlags", '0', 1, 0, 0x05}};
    std::swap(fields[2], fields[3]);  // V before Q, so that V takes bit 0
    QByteArray rec = dbase_test::le32(8) + dbase_test::le32(9) + QByteArray("abc\0\0\x03", 6) +
                     QByteArray("\x01\x02\0\0\0\x02", 6) + QByteArray("\x03", 1);
    QByteArray table = dbase_test::rawTable(0x30, 0x03, fields, {rec});
    table[28] = 0x02;  // has a memo file
    writeFile(dir.filePath("vfp.dbf"), table);
    // The memo file: 64-byte blocks, a binary value at block 8 and another at block 9.
    QByteArray fpt(512, '\0');
    fpt[3] = 10;
    fpt[7] = 64;
    auto value = [](int type, const QByteArray& data) {
        QByteArray b(8, '\0');
        b[3] = char(type);
        b[7] = char(data.size());
        return (b + data).leftJustified(64, '\0');
    };
    fpt += value(0, QByteArray("\xDE\xAD\xBE\xEF", 4)) + value(0, "OLE!");
    writeFile(dir.filePath("vfp.fpt"), fpt);

    auto t = openDBaseTable(dir.filePath("vfp.dbf"));
    ASSERT_EQ(t->fieldDefs().size(), 4);
    EXPECT_EQ(t->fieldDefs()[0].type, ftBlob);
    EXPECT_EQ(t->fieldDefs()[1].type, ftDBaseOle);
    EXPECT_EQ(t->fieldDefs()[2].type, ftString);
    EXPECT_EQ(t->fieldDefs()[3].type, ftVarBytes);
    auto cursor = t->openCursor();
    ASSERT_TRUE(cursor->next());
    EXPECT_EQ(cursor->value(0), Value::bytes(QByteArray("\xDE\xAD\xBE\xEF", 4)));
    EXPECT_EQ(cursor->value(1), Value::bytes("OLE!"));
    EXPECT_EQ(cursor->value(2), Value::text("abc"));
    EXPECT_EQ(cursor->value(3), Value::bytes(QByteArray("\x01\x02", 2)));
}

// A memo file that is missing, damaged or not a file, and a memo pointer into the memo file's
// header: the other fields read, and only the memo values fail, naming the memo file.
TEST(DBaseTolerant, BrokenMemoFileFailsOnlyTheMemoValues) {
    struct Case {
        const char* name;
        std::function<void(const QString& dbf, const QString& dbt)> damage;
    };
    const QList<Case> cases = {
        {"missing", [](const QString&, const QString& dbt) { QFile::remove(dbt); }},
        {"cut to half its header",
         [](const QString&, const QString& dbt) { writeFile(dbt, readFile(dbt).left(16)); }},
        {"a named pipe",
         [](const QString&, const QString& dbt) {
             QFile::remove(dbt);
             ASSERT_EQ(mkfifo(QFile::encodeName(dbt).constData(), 0600), 0);
         }},
        {"pointer past the end",
         [](const QString& dbf, const QString&) {
             QByteArray d = readFile(dbf);
             const int header = int(uchar(d[8]) | uchar(d[9]) << 8);
             d.replace(header + 1 + 44, 10, "    999999");
             writeFile(dbf, d);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString dbf = dir.filePath("memo.dbf"), dbt = dir.filePath("MEMO.DBT");
        QFile::copy(sourcePath("tests/fixtures/dbase/db3_cp866_memo.dbf"), dbf);
        QFile::copy(sourcePath("tests/fixtures/dbase/DB3_CP866_MEMO.DBT"), dbt);
        QFile::setPermissions(dbf, QFile::ReadOwner | QFile::WriteOwner);
        QFile::setPermissions(dbt, QFile::ReadOwner | QFile::WriteOwner);
        c.damage(dbf, dbt);
        auto table = openDBaseTable(dbf);
        auto cursor = table->openCursor();
        int records = 0, memoFailures = 0;
        while (cursor->next()) {
            ++records;
            for (int i = 0; i < 5; ++i) EXPECT_NO_THROW((void)cursor->value(i));
            try {
                (void)cursor->value(5);
            } catch (const Error& e) {
                ++memoFailures;
                EXPECT_TRUE(e.message().contains("MEMO.DBT", Qt::CaseInsensitive))
                    << e.message().toStdString();
            }
        }
        EXPECT_EQ(records, 4);
        EXPECT_GT(memoFailures, 0);
    }
}

// The last data block cut short after its last record, and BCD values as pxlib reads them: every
// digit of the 32 a BCD field holds.
TEST(ParadoxTolerant, ShortLastBlockAndUnusualBcdValuesRead) {
    QTemporaryDir dir;
    const QString path = paradox_test::makeWithPxlib(
        dir.path(), "n.db", 1251,
        "N:A:4\tB:#:32:32\nab\t0.12345678901234567890123456789012\ncd\t-0.5\nef\t\\N\n");
    QByteArray bytes = readFile(path);
    const int headerSize = int(uchar(bytes[2]) | uchar(bytes[3]) << 8);
    const int recordSize = int(uchar(bytes[0]) | uchar(bytes[1]) << 8);
    ASSERT_EQ(recordSize, 21);
    const QStringList expected = paradox_test::dumpWithPxlib(path, 1251).mid(1);
    ASSERT_EQ(expected.size(), 3);

    struct Case {
        const char* name;
        std::function<void(QByteArray&)> change;
        QStringList rows;  // N|B text forms
    };
    const int rec0 = headerSize + 6;
    const QList<Case> cases = {
        {"whole file",
         [](QByteArray&) {},
         {"ab|0,12345678901234567890123456789012", "cd|-0,5", "ef|"}},
        {"block cut after its last record",
         [&](QByteArray& b) { b.truncate(rec0 + 3 * recordSize); },
         {"ab|0,12345678901234567890123456789012", "cd|-0,5", "ef|"}},
        {"first byte 0 with digits after it is blank",
         [&](QByteArray& b) { b[rec0 + 4] = 0; },
         {"ab|", "cd|-0,5", "ef|"}},
        {"more decimals than digits reads every digit as the fraction",
         [&](QByteArray& b) { b[rec0 + 4] = char(0xC0 | 0x3F); },
         {"ab|0,12345678901234567890123456789012", "cd|-0,5", "ef|"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray changed = bytes;
        c.change(changed);
        const QString copy = dir.filePath("copy.db");
        QFile::remove(copy);
        writeFile(copy, changed);
        auto table = openParadoxTable(copy);
        QStringList rows;
        for (const auto& row : paradox_test::readAll(*table))
            rows << textForm(row[0]) + "|" + textForm(row[1]);
        EXPECT_EQ(rows, c.rows);
    }
    EXPECT_EQ(expected[0].section(QLatin1Char('\t'), 1), "0.12345678901234567890123456789012");

    // Stray nibbles in the fraction's tail, past 17 significant digits, end the digits: the
    // value is the number before them, as pxlib's digits give it, every one of them.
    struct Tail {
        const char* name;
        int byte;  // of the value, 2..16
        char value;
    };
    for (const Tail& t :
         {Tail{"last byte", 16, char(0xAB)}, Tail{"after 22 digits", 12, char(0xF3)},
          Tail{"after 18 digits", 10, char(0x9C)}}) {
        SCOPED_TRACE(t.name);
        QByteArray tail = bytes;
        tail[rec0 + 4 + t.byte] = t.value;
        const QString tailPath = dir.filePath("tail.db");
        QFile::remove(tailPath);
        writeFile(tailPath, tail);
        const QString theirs =
            paradox_test::dumpWithPxlib(tailPath, 1251).value(1).section(QLatin1Char('\t'), 1);
        qsizetype digits = 0;
        while (digits < theirs.size() && (theirs[digits].isDigit() || theirs[digits] == u'.'))
            ++digits;
        EXPECT_GE(digits, 19) << theirs.toStdString();
        auto table = openParadoxTable(tailPath);
        auto cursor = table->openCursor();
        ASSERT_TRUE(cursor->next());
        QByteArray before = theirs.left(digits).toLatin1();
        while (before.endsWith('0')) before.chop(1);
        EXPECT_EQ(cursor->value(1), Value::decimal(before));
    }

    // A digit nibble above 9 among the digits that make the value is undecodable: that value
    // is empty and reported, the others read.
    QByteArray bad = bytes;
    bad[rec0 + 4 + 3] = char(0xAB);
    const QString badPath = dir.filePath("bad.db");
    writeFile(badPath, bad);
    auto table = openParadoxTable(badPath);
    auto warnings = std::make_shared<engine::ReadWarnings>();
    table->reportTo(warnings, badPath);
    QStringList rows;
    for (const auto& row : paradox_test::readAll(*table))
        rows << textForm(row[0]) + "|" + textForm(row[1]);
    EXPECT_EQ(rows, (QStringList{"ab|", "cd|-0,5", "ef|"}));
    EXPECT_EQ(warnings->lines(),
              QStringList{"таблица «bad.db», поле «B»: значений 1 (запись 1): не число BCD "
                          "(цифры больше 9): экспортированы пустыми"});
}

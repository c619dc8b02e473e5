// Tables written by the dBase writer, read back by dbfread, python3-dbf and GDAL's ogrinfo
// (independent readers), and by our own reader.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "DBaseTestSupport.h"
#include "common/FileSizeLimit.h"
#include "common/Support.h"
#include "core/Error.h"
#include "engine/TableFile.h"

using namespace engine;
using testing_support::dbfread;
using testing_support::FileSizeLimit;
using testing_support::python;
using testing_support::readFile;
using testing_support::run;

namespace {

// Prints the table's field layout and then every record, one line each, fields joined by '|':
// None empty, bytes and the fields named in argv[2] as upper-case hexadecimal of their bytes,
// dates ISO, floats repr, line breaks escaped.
const char* kDbfreadDump = R"(
hexed = set(sys.argv[2].split(',')) if len(sys.argv) > 2 else set()
print(hex(t.header.dbversion), hex(t.header.language_driver), t.encoding, len(t))
print('|'.join('%s:%s:%d:%d' % (f.name, f.type, f.length, f.decimal_count) for f in t.fields))
for r in t:
    out = []
    for f in t.fields:
        v = r[f.name]
        if v is None: s = ''
        elif isinstance(v, bool): s = str(v)
        elif isinstance(v, bytes): s = v.hex().upper()
        elif isinstance(v, str) and f.name in hexed: s = v.encode(t.encoding).hex().upper()
        elif isinstance(v, float): s = repr(v)
        elif isinstance(v, datetime.date): s = v.isoformat()
        else: s = str(v)
        out.append(s.replace('\r', '\\r').replace('\n', '\\n'))
    print('|'.join(out))
)";

// Splits a script's output into lines. print() ends its last line with a newline, which leaves an
// empty string at the end of the split; the loop drops it. Empty lines further up stay, but a last
// record that printed as nothing at all would be dropped too, so the tests print separators.
QStringList lines(const QByteArray& out) {
    QStringList l = QString::fromUtf8(out).split(QLatin1Char('\n'));
    while (!l.isEmpty() && l.last().isEmpty()) l.removeLast();
    return l;
}

// Numbers the fields 1, 2, 3 and so on in list order. The leading 0 and the last member of the
// given definitions are ignored, so the tables below can be written as plain {0, name, type, size}
// rows.
FieldDefs defsOf(const QList<FieldDef>& list) {
    FieldDefs defs;
    for (const FieldDef& d : list)
        defs.append(FieldDef{int(defs.size()) + 1, d.name, d.type, d.size, false});
    return defs;
}

// Writes a whole table and closes it. finish() comes after the last record, and the sink is
// destroyed on return, so a reader that opens the path afterwards finds no writer at work on it.
// An Error from any step passes to the caller.
void writeTable(const QString& path, const FieldDefs& defs, int codePage,
                const QList<QList<Value>>& records) {
    auto sink = createDBaseTable(path, defs, codePage);
    for (const auto& r : records) sink->append(r);
    sink->finish();
}

// The size is passed because the data may hold zero bytes: "\x01\xab\x00\xff" read as a C string
// would end after two bytes instead of four.
Value bytes(const char* data, int size) {
    return Value::bytes(QByteArray(data, size));
}

}  // namespace

// One field of each TFieldType the writer maps, three records: values, nulls, values that do
// not fit (they become null) or need the exponent form.
TEST(DBaseWriterOracles, EveryTypeMappingReadBackByDbfreadAndOurReader) {
    // Declared first and so destroyed last: the table opened further down is closed before its
    // folder is removed.
    QTemporaryDir dir;
    const QString path = dir.filePath("every.dbf");
    // A size counts only where the type needs one. BY and VB are stored as hexadecimal text, two
    // characters a byte: 4 bytes give the C field of 8 expected below, while 150 bytes would need
    // 300 characters, too many for a C field, so VB becomes a memo.
    const FieldDefs defs =
        defsOf({{0, "S", ftString, 10},     {0, "SM", ftSmallint, 0}, {0, "I", ftInteger, 0},
                {0, "W", ftWord, 0},        {0, "B", ftBoolean, 0},   {0, "F", ftFloat, 0},
                {0, "C", ftCurrency, 0},    {0, "BCD", ftBCD, 2},     {0, "D", ftDate, 0},
                {0, "T", ftTime, 0},        {0, "DT", ftDateTime, 0}, {0, "BY", ftBytes, 4},
                {0, "VB", ftVarBytes, 150}, {0, "AI", ftAutoInc, 0},  {0, "BL", ftBlob, 0},
                {0, "M", ftMemo, 0},        {0, "G", ftGraphic, 0},   {0, "FM", ftFmtMemo, 0},
                {0, "PO", ftParadoxOle, 0}, {0, "DO", ftDBaseOle, 0}, {0, "TB", ftTypedBinary, 0}});
    // Printable bytes 0x20 to 0x79, starting again after 90, so that a piece lost or moved in the
    // 300 hexadecimal digits shows in the comparison.
    QByteArray long150;
    for (int i = 0; i < 150; ++i) long150.append(char(0x20 + i % 90));
    // One value per field, in the order of defs. The first has 11 characters for a field of 10, so
    // its "!" is expected to be gone. The integers are the lower limits of 16 and 32 signed bits
    // and the upper limit of 16 unsigned bits.
    const QList<Value> full = {Value::text(QStringLiteral("Привет мир!")),
                               Value::integer(-32768),
                               Value::integer(-2147483648LL),
                               Value::integer(65535),
                               Value::boolean(true),
                               Value::real(1234.5),
                               Value::real(12.3456),
                               Value::real(3.14),
                               Value::date(QDate(2024, 3, 5)),
                               Value::time(QTime(7, 8, 9, 50)),
                               Value::dateTime(QDateTime(QDate(1999, 12, 31), QTime(23, 59, 0))),
                               bytes("\x01\xab\x00\xff", 4),
                               Value::bytes(long150),
                               Value::integer(7),
                               bytes("\x00\x01\x02", 3),
                               Value::text(QStringLiteral("Текст\r\nмемо")),
                               bytes("\x89PNG", 4),
                               Value::text("fmt"),
                               bytes("\x10\x20", 2),
                               bytes("\x30", 1),
                               bytes("\x40", 1)};
    // Value() is null. The edge and digits records start as copies of this one, so whatever they
    // don't set must read back empty.
    QList<Value> nulls;
    for (int i = 0; i < defs.size(); ++i) nulls.append(Value());
    QList<Value> edge = nulls;
    edge[1] = Value::integer(1234567);        // too wide for N(6,0): null
    // Eleven digits fill the width exactly. The value is beyond 32 bits, so it also shows that the
    // field isn't narrowed to an int on the way.
    edge[2] = Value::integer(99999999999LL);  // fits N(11,0)
    edge[5] = Value::real(1.5e300);           // exponent form
    // Written out, this needs 21 digits, the point and four decimals: 26 characters for a field of
    // 20. Unlike F in the line above, C has no exponent form to fall back on and is expected
    // empty.
    edge[6] = Value::real(1e20);              // too wide for N(20,4): null
    edge[7] = Value::real(-0.005);            // rounded to the two decimals
    QList<Value> digits = nulls;
    // Sign, 15 digits, point and "E-7" make 1 + 15 + 1 + 3 = 20 characters, exactly the field's
    // width, so no digit may be lost.
    digits[5] = Value::real(-1.23456789012345e-7);  // 15 digits in 20 characters
    writeTable(path, defs, 1251, {full, nulls, edge, digits});

    const QString hex = long150.toHex().toUpper();
    const auto r = dbfread(path, kDbfreadDump);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList got = lines(r.out);
    // The version line, the field layout and four records. The check is fatal because the lines
    // below index into the list.
    ASSERT_EQ(got.size(), 6) << r.out.toStdString();
    // Strings are compared as std::string so that a failure prints readable text.
    EXPECT_EQ(got[0].toStdString(), QString("0x8b 0xc9 cp1251 4").toStdString());
    EXPECT_EQ(got[1].toStdString(),
              QString("S:C:10:0|SM:N:6:0|I:N:11:0|W:N:6:0|B:L:1:0|F:N:20:6|C:N:20:4|BCD:N:20:2|"
                      "D:D:8:0|T:C:12:0|DT:C:23:0|BY:C:8:0|VB:M:10:0|AI:N:11:0|BL:B:10:0|"
                      "M:M:10:0|G:B:10:0|FM:M:10:0|PO:G:10:0|DO:G:10:0|TB:B:10:0")
                  .toStdString());
    EXPECT_EQ(got[2].toStdString(),
              QString(QStringLiteral("Привет мир|-32768|-2147483648|65535|True|1234.5|12.3456|3.14|"
                                     "2024-03-05|07:08:09.050|31.12.1999 23:59:00|01AB00FF|") +
                      hex + QStringLiteral("|7|000102|Текст\\r\\nмемо|89504E47|fmt|1020|30|40"))
                  .toStdString());
    // Twenty separators stand between 21 fields, so every field of the null record is empty, the
    // Boolean and the date included.
    EXPECT_EQ(got[3].toStdString(), QString(QString(20, QLatin1Char('|'))).toStdString());
    EXPECT_EQ(got[4].toStdString(),
              QString("||99999999999|||1.5e+300||-0.01|||||||||||||").toStdString());
    EXPECT_EQ(got[5].toStdString(),
              QString("|||||-1.23456789012345e-07|||||||||||||||").toStdString());

    // The same four records through our reader. The text form differs from dbfread's: decimal
    // commas, dates as day.month.year, and real line breaks in the memo, which the Python dump
    // escapes.
    auto table = openDBaseTable(path);
    const QStringList ours = dbase_test::textRows(*table);
    ASSERT_EQ(ours.size(), 4);
    EXPECT_EQ(ours[0].toStdString(),
              QString(QStringLiteral("Привет мир|-32768|-2147483648|65535|True|1234,5|12,3456|3,14|"
                                     "05.03.2024|07:08:09.050|31.12.1999 23:59:00|01AB00FF|") +
                      hex + QStringLiteral("|7|000102|Текст\r\nмемо|89504E47|fmt|1020|30|40"))
                  .toStdString());
    EXPECT_EQ(ours[1].toStdString(), QString(QString(20, QLatin1Char('|'))).toStdString());
    EXPECT_EQ(ours[2].toStdString(),
              QString("||99999999999|||1,5E+300||-0,01|||||||||||||").toStdString());
    EXPECT_EQ(ours[3].toStdString(),
              QString("|||||-1,23456789012345E-7|||||||||||||||").toStdString());
    EXPECT_EQ(table->properties().codePage, 1251);
    EXPECT_EQ(table->properties().tableLevel, 4);
    QStringList types;
    for (const FieldDef& d : table->fieldDefs()) types << fieldTypeName(d.type);
    EXPECT_EQ(types.join(' '),
              "ftString ftInteger ftFloat ftInteger ftBoolean ftBCD ftBCD ftBCD ftDate "
              "ftString ftString ftString ftMemo ftFloat ftBlob ftMemo ftBlob ftMemo ftDBaseOle "
              "ftDBaseOle ftBlob");
}

// A table without memo fields is version 0x03, which python3-dbf and GDAL read too.
TEST(DBaseWriterOracles, Cp866TableReadByPythonDbfAndOgrinfo) {
    QTemporaryDir dir;
    const QString path = dir.filePath("plain.dbf");
    const FieldDefs defs = defsOf({{0, "NAME", ftString, 20},
                                   {0, "QTY", ftInteger, 0},
                                   {0, "PRICE", ftFloat, 0},
                                   {0, "DAY", ftDate, 0},
                                   {0, "OK", ftBoolean, 0},
                                   {0, "AT", ftTime, 0}});
    writeTable(
        path, defs, 866,
        {{Value::text(QStringLiteral("Ёжик в тумане")), Value::integer(42), Value::real(-7.25),
          Value::date(QDate(2023, 11, 30)), Value::boolean(false), Value::time(QTime(12, 0, 1))},
         {Value::text("B"), Value::integer(-1), Value::real(0.5), Value(), Value(), Value()}});
    // The first byte of the file is its version.
    EXPECT_EQ(testing_support::readFile(path).at(0), '\x03');

    // Output is set to UTF-8 so that the Cyrillic text doesn't depend on the machine's locale, as
    // lines() decodes UTF-8. rstrip() takes off the blanks that pad a C field to its width.
    const auto py = python(R"(
import sys, dbf
sys.stdout.reconfigure(encoding='utf-8')
t = dbf.Table(sys.argv[1]); t.open()
print(t.codepage.name)
for r in t:
    print('|'.join('' if v is None else str(v).rstrip() for v in r))
)",
                           {path});
    ASSERT_EQ(py.exitCode, 0) << py.err.toStdString();
    // The first line is the code page python3-dbf found from the header alone, since the script
    // names none. The second record ends in three empty fields: its date, Boolean and time were
    // null.
    EXPECT_EQ(
        lines(py.out),
        (QStringList{"cp866", QStringLiteral("Ёжик в тумане|42|-7.25|2023-11-30|False|12:00:01"),
                     "B|-1|0.5|||"}));

    const auto ogr = run("ogrinfo", {"-al", "-q", path});
    ASSERT_EQ(ogr.exitCode, 0) << ogr.err.toStdString();
    const QString text = QString::fromUtf8(ogr.out);
    EXPECT_TRUE(text.contains(QStringLiteral("NAME (String) = Ёжик в тумане")))
        << ogr.out.toStdString();
    // ftInteger is written eleven digits wide, more than 32 bits can hold, hence GDAL's Integer64.
    EXPECT_TRUE(text.contains("QTY (Integer64) = 42"));
    EXPECT_TRUE(text.contains("PRICE (Real) = -7.250000"));
    EXPECT_TRUE(text.contains("DAY (Date) = 2023/11/30"));
    EXPECT_TRUE(text.contains("AT (String) = 12:00:01"));
    EXPECT_TRUE(text.contains("QTY (Integer64) = -1"));
}

// Text read as UTF-8 is written as UTF-8: no language driver byte names it, so the byte is 0
// and a .CPG file says "UTF-8", as other programs write it. Greek, Tamil, Chinese and Russian
// letters all stay, in the field names, the values and the memos, as dbfread and ogrinfo (which
// reads the .CPG) read them; our reader finds UTF-8 again from the .CPG.
TEST(DBaseWriterOracles, Utf8TextStaysUtf8WithACpgFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("utf8.dbf");
    const QStringList names = {QStringLiteral("ηελλο ςορλδ"), QStringLiteral("கிரெனடா"),
                               QStringLiteral("北京市 中文"), QStringLiteral("Ёжик в тумане")};
    // In UTF-8 a letter takes two or three bytes here, but the names still fit the 40 of the
    // field: "Ёжик в тумане" has 13 characters and 24 bytes. One field name is Cyrillic too, as
    // names must follow the same encoding.
    const FieldDefs defs =
        defsOf({{0, QStringLiteral("ИМЯ"), ftString, 40}, {0, "NOTE", ftMemo, 0}});
    QList<QList<Value>> records;
    for (const QString& n : names) records.append({Value::text(n), Value::text(n + " memo")});
    writeTable(path, defs, 65001, records);
    EXPECT_EQ(readFile(dir.filePath("utf8.cpg")), "UTF-8");
    // Offset 29 of the header is the language driver byte.
    EXPECT_EQ(readFile(path).at(29), '\0');
    QStringList expected;
    for (const QString& n : names) expected << n + "|" + n + " memo";

    // The encoding is given by hand because the driver byte is 0 and names none. With strict
    // decoding a broken sequence fails the script instead of being replaced. The first field is
    // looked up through field_names, so its decoded name is tested as well.
    const auto py = dbfread(path, R"(
print('|'.join(t.field_names))
for r in t:
    print(r[t.field_names[0]] + '|' + r['NOTE'])
)",
                            "encoding='utf-8', char_decode_errors='strict'");
    ASSERT_EQ(py.exitCode, 0) << py.err.toStdString();
    EXPECT_EQ(lines(py.out), QStringList{QStringLiteral("ИМЯ|NOTE")} + expected);

    const auto ogr = run("ogrinfo", {"-al", "-q", path});
    ASSERT_EQ(ogr.exitCode, 0) << ogr.err.toStdString();
    for (const QString& n : names)
        EXPECT_TRUE(QString::fromUtf8(ogr.out).contains(QStringLiteral("ИМЯ (String) = ") + n))
            << ogr.out.toStdString();

    auto table = openDBaseTable(path);
    EXPECT_EQ(table->textCodePage(), 65001);
    // Cast to int so that a failure prints numbers. The page must come from the companion .cpg,
    // not from a guess at the text.
    EXPECT_EQ(int(table->textCodePageOrigin()), int(CodePageOrigin::Companion));
    EXPECT_EQ(table->properties().codePage, 0) << "the header itself names nothing";
    EXPECT_EQ(dbase_test::textRows(*table), expected);
}

// Text in a code page no language driver byte names is written in one that holds its letters,
// and dbfread reads it back in the code page the byte (or the .CPG file) names.
TEST(DBaseWriterOracles, CodePagesWithoutADriverByteKeepTheirLetters) {
    // Each row gives the page asked for, a text, the driver byte expected in the file and the
    // Python codec that must read the text back. Code page 858 ends up as 1252, which has both "ü"
    // and "€"; the Baltic pages 775 and 1257 end up as UTF-8 with driver byte 0.
    const struct {
        int codePage;
        const char* text;
        int driverByte;
        const char* python;
    } cases[] = {
        {858, "Müller 5 €", 0x03, "cp1252"},
        {862, "שלום", 0x7D, "cp1255"},
        {775, "Šiauliai, Klaipėda", 0x00, "utf-8"},
        {1257, "Rīga", 0x00, "utf-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codePage);
        QTemporaryDir dir;
        const QString path = dir.filePath("t.dbf");
        const QString text = QString::fromUtf8(c.text);
        writeTable(path, defsOf({{0, "NAME", ftString, 40}}), c.codePage, {{Value::text(text)}});
        EXPECT_EQ(uchar(readFile(path).at(29)), c.driverByte);
        // The codec is passed as an extra argument after the table's path, so the script finds it
        // in sys.argv[2].
        const auto py = dbfread(path, R"(
for r in t:
    print(r['NAME'])
)",
                                "encoding=sys.argv[2], char_decode_errors='strict'",
                                {QString::fromLatin1(c.python)});
        ASSERT_EQ(py.exitCode, 0) << py.err.toStdString();
        EXPECT_EQ(lines(py.out), QStringList{text});
    }
}

TEST(DBaseWriterRules, TypesThatCannotBeKeptAreRefusedBeforeAnyFileIsWritten) {
    // The bad field comes second, after one that could be written, so the check has to cover the
    // whole list before the first file is created.
    for (TFieldType type : {ftUnknown, ftCursor}) {
        QTemporaryDir dir;
        const QString path = dir.filePath("refused.dbf");
        try {
            createDBaseTable(path, defsOf({{0, "OK", ftString, 5}, {0, "BAD", type, 0}}), 1251);
            // Reached only if nothing was thrown. FAIL() returns from the test, so the types that
            // follow are not tried.
            FAIL() << fieldTypeName(type).toStdString();
        } catch (const Error& e) {
            EXPECT_TRUE(e.message().contains("refused.dbf")) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains("BAD"));
        }
        // Covers companions as well as the table: no file of any name may be left in the folder.
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    }
}

TEST(DBaseWriterRules, LongNamesAreCutAndKeptUnique) {
    QTemporaryDir dir;
    const QString path = dir.filePath("names.dbf");
    writeTable(path,
               defsOf({{0, "Customer Name", ftString, 5},
                       {0, "Customer Names", ftString, 5},
                       {0, QStringLiteral("Фамилия"), ftString, 5}}),
               1251, {{Value::text("a"), Value::text("b"), Value::text("c")}});
    auto table = openDBaseTable(path);
    QStringList names;
    for (const FieldDef& d : table->fieldDefs()) names << d.name;
    // Blanks become underscores and names are cut to ten characters. Both customer names then give
    // "Customer_N", so the second has its last character replaced by a number. "Фамилия" takes
    // seven bytes in 1251 and stays whole.
    EXPECT_EQ(names, (QStringList{"Customer_N", "Customer_1", QStringLiteral("Фамилия")}));
}

// Many records: several buffered reads, the header count, the end marker.
TEST(DBaseWriterRules, ManyRecordsRoundTripThroughBufferedReads) {
    QTemporaryDir dir;
    const QString path = dir.filePath("many.dbf");
    const FieldDefs defs =
        defsOf({{0, "N", ftInteger, 0}, {0, "S", ftString, 100}, {0, "M", ftMemo, 0}});
    auto sink = createDBaseTable(path, defs, 866);
    const int count = 7000;
    // Every thousandth record has a memo, each longer than the one before: 1 character for record
    // 0, 101 for record 1000, up to 601 for record 6000. The others are null, so a memo given to
    // the wrong record shows by its length.
    for (int i = 0; i < count; ++i)
        sink->append({Value::integer(i), Value::text(QStringLiteral("строка %1").arg(i)),
                      i % 1000 == 0 ? Value::text(QString(i / 10 + 1, QChar(0x0416))) : Value()});
    sink->finish();
    // The table comes first, then its memo file, both as absolute paths.
    EXPECT_EQ(sink->files(), (QStringList{QFileInfo(path).absoluteFilePath(),
                                          QFileInfo(dir.filePath("many.dbt")).absoluteFilePath()}));
    const QByteArray bytes = testing_support::readFile(path);
    EXPECT_EQ(bytes.back(), '\x1A');

    auto table = openDBaseTable(path);
    EXPECT_EQ(table->recordCount(), count);
    auto cursor = table->openCursor();
    int seen = 0;
    while (cursor->next()) {
        // Fatal checks, so that one shifted record stops the test instead of failing thousands of
        // times.
        ASSERT_EQ(cursor->value(0), Value::real(seen));  // N(11,0) reads back as ftFloat
        ASSERT_EQ(cursor->value(1).asText(), QStringLiteral("строка %1").arg(seen));
        if (seen % 1000 == 0)
            ASSERT_EQ(cursor->value(2).asText().size(), seen / 10 + 1);
        else
            ASSERT_TRUE(cursor->value(2).isNull());
        ++seen;
    }
    // The loop also ends quietly when the cursor stops early; only this count shows that all the
    // records were given.
    EXPECT_EQ(seen, count);
    const auto r = dbfread(path, "print(len(list(t)))");
    EXPECT_EQ(r.out.trimmed(), QByteArray::number(count)) << r.err.toStdString();
}

// A file system that refuses to grow the file past 64 KB (RLIMIT_FSIZE) and a folder that does
// not exist: engine::Error naming the file, at creation or when writing, never a silent success.
TEST(DBaseWriterRules, WriteFailuresAreErrorsNamingTheFile) {
    QTemporaryDir dir;
    const FieldDefs defs = defsOf({{0, "NAME", ftString, 200}});
    // The first path can be created but not filled, the second can't even be created.
    const QStringList paths = {dir.filePath("full.dbf"), dir.filePath("no-such-dir/x.dbf")};
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        // Declared outside the inner block and empty until an Error is caught, so a write that
        // seems to succeed fails the check at the end.
        QString message;
        {
            // Lives only for the inner block: the limit holds for the whole process and must be
            // gone before results are reported.
            FileSizeLimit limit(64 * 1024);
            try {
                auto sink = createDBaseTable(path, defs, 1251);
                // A record takes 201 bytes, the field and its deletion mark, so 5000 of them come
                // to about 1 MB. The limit of 65536 bytes is passed after some 325 records, and
                // the error may surface in append() or only in finish().
                for (int i = 0; i < 5000; ++i)
                    sink->append({Value::text(QString(150, QChar('x')))});
                sink->finish();
            } catch (const Error& e) {
                message = e.message();
            }
        }
        EXPECT_TRUE(message.contains(QDir::toNativeSeparators(path))) << message.toStdString();
    }
}

// A string field wider than a C field can be goes to the memo file whole; narrower ones are cut
// to their size.
TEST(DBaseWriterRules, StringsAreCutToTheirSizeOrKeptWholeInAMemo) {
    QTemporaryDir dir;
    const QString path = dir.filePath("wide.dbf");
    // 300 characters with a different one at the end, so the loss of even the last character
    // shows.
    const QString long300 = QString(299, QChar(0x0416)) + "!";
    writeTable(path, defsOf({{0, "SHORT", ftString, 3}, {0, "WIDE", ftString, 300}}), 1251,
               {{Value::text(QStringLiteral("абвгд")), Value::text(long300)}});
    auto table = openDBaseTable(path);
    EXPECT_EQ(fieldTypeName(table->fieldDefs()[1].type), "ftMemo");
    // SHORT keeps the first three of its five letters.
    EXPECT_EQ(dbase_test::textRows(*table), QStringList{QStringLiteral("абв|") + long300});
}

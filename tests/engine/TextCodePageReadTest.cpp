// The code page a table's text is read in, through the readers: Paradox tables made by pxlib
// and dBase tables laid byte by byte whose headers name a Western code page, nothing, or a
// multi-byte code page, with the text in the bytes Python's codecs give.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "DBaseTestSupport.h"
#include "ParadoxTestSupport.h"
#include "common/Support.h"
#include "core/Error.h"
#include "engine/TableFile.h"
#include "engine/dbase/DBaseFormat.h"

using namespace testing_support;
using engine::CodePageOrigin;

namespace {

// A dBase III table of character fields, each value's bytes in `codec`, padded with blanks.
QByteArray dbaseOf(unsigned char ldid, const QList<dbase_test::RawField>& fields,
                   const QList<QStringList>& rows, const char* codec) {
    QList<QByteArray> records;
    for (const QStringList& row : rows) {
        QByteArray rec;
        // Each row needs at least as many values as there are fields, since the values are taken
        // by the field's index.
        for (int i = 0; i < fields.size(); ++i) {
            // The cut is made in bytes after encoding, because dBase field widths are in bytes.
            // "Müller" takes 6 bytes in cp1252 and 7 in UTF-8, so a field of 20 gets 14 or 13
            // blanks. Every record thus has the same length, the sum of the field widths.
            QByteArray v = pythonEncode(row[i], codec).left(fields[i].length);
            rec += v + QByteArray(fields[i].length - v.size(), ' ');
        }
        records.append(rec);
    }
    return dbase_test::rawTable(0x03, ldid, fields, records);
}

// The text of the first field of every record.
QStringList firstFieldTexts(const engine::TableFile& t) {
    QStringList texts;
    // Each call opens its own cursor, so the walk starts at the first record whatever was read
    // from the table before.
    auto cursor = t.openCursor();
    while (cursor->next()) texts.append(cursor->value(0).asText());
    return texts;
}

// These are the names as the reader decoded them, so they show the text code page at work just as
// the values do.
QStringList namesOf(const engine::TableFile& t) {
    QStringList names;
    for (const auto& d : t.fieldDefs()) names << d.name;
    return names;
}

}  // namespace

// Three things are held apart for each table: the code page its header declares, the one its text
// is read in, and where the latter came from. A wrong or absent declaration must give way to the
// text, while a right one must stay and be reported as the header's.
TEST(TextCodePageRead, TablesWhoseHeaderLeavesTheCodePageOpen) {
    QTemporaryDir dir;
    const QList<QStringList> russian = {{QStringLiteral("Абрамов Л."), QStringLiteral("A-17")},
                                        {QStringLiteral("Ёлкина Е.В."), QStringLiteral("B-02")}};
    const QList<QStringList> western = {{QStringLiteral("Müller"), QStringLiteral("café")},
                                        {QStringLiteral("España"), QStringLiteral("Señor José")}};
    // The widths leave room for the UTF-8 rows. "Ёлкина Е.В." has eight Cyrillic letters at two
    // bytes each and three ASCII characters, 19 bytes of the 20, so nothing is cut.
    const QList<dbase_test::RawField> fields = {{"NAME", 'C', 20}, {"CODE", 'C', 12}};
    struct Case {
        const char* what;
        QString path;
        QList<QStringList> rows;
        // This is 0 where the driver byte is 0x00. It is expected unchanged even where the text is
        // read in another code page.
        int declared;
        int textCodePage;
        CodePageOrigin origin;
    };
    QList<Case> cases;
    // `header` is the code page written into the file's header and `text` the one its characters
    // are stored in. Giving different numbers makes a table whose header misnames its text. The
    // tabs and line ends must match the field line of the description.
    auto paradox = [&](const char* name, int header, int text, const QList<QStringList>& rows) {
        QString desc = QStringLiteral("NAME:A:20\tCODE:A:12\n");
        for (const QStringList& r : rows) desc += r.join(u'\t') + u'\n';
        return paradox_test::makeWithPxlib(dir.path(), QString::fromLatin1(name), header, desc,
                                           {QStringLiteral("text"), QString::number(text)});
    };
    // The driver byte and the codec are independent here, so the byte can contradict the text. All
    // files are made before the first is opened, and they share one directory, so each case needs
    // a file name of its own.
    auto dbase = [&](const char* name, unsigned char ldid, const char* codec,
                     const QList<QStringList>& rows) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        writeFile(path, dbaseOf(ldid, fields, rows, codec));
        return path;
    };
    // "Абрамов" is stored as C0 E1 F0 E0 EC EE E2, which code page 1252 would show as "Àáðàìîâ".
    // Those bytes are all valid in 1252, so decoding without errors cannot settle the question.
    cases.append({"Paradox 1252 header, Windows-1251 text",
                  paradox("RU1252.DB", 1252, 1251, russian), russian, 1252, 1251,
                  CodePageOrigin::Detected});
    cases.append({"Paradox 1252 header, CP866 text", paradox("DOS1252.DB", 1252, 866, russian),
                  russian, 1252, 866, CodePageOrigin::Detected});
    // This is the counterpart of the two cases before it: text that fits the declared 1252 leaves
    // the origin at Header. Without it, a reader that overruled each 1252 header would pass.
    cases.append({"Paradox 1252 header, Western text", paradox("WE1252.DB", 1252, 1252, western),
                  western, 1252, 1252, CodePageOrigin::Header});
    cases.append({"Paradox 437 header, CP866 text", paradox("RU437.DB", 437, 866, russian), russian,
                  437, 866, CodePageOrigin::Detected});
    cases.append({"Paradox 866 header is taken as it is", paradox("RU866.DB", 866, 866, russian),
                  russian, 866, 866, CodePageOrigin::Header});
    // A multi-byte page that the text agrees with is kept, and each character here takes two bytes
    // in the field.
    cases.append(
        {"Paradox 936 header, GBK text",
         paradox("CN936.DB", 936, 936, {{QStringLiteral("北京市"), QStringLiteral("中文")}}),
         {{QStringLiteral("北京市"), QStringLiteral("中文")}},
         936,
         936,
         CodePageOrigin::Header});
    cases.append({"dBase without language driver, CP866 text",
                  dbase("DOS0.DBF", 0x00, "cp866", russian), russian, 0, 866,
                  CodePageOrigin::Detected});
    cases.append({"dBase without language driver, Windows-1251 text",
                  dbase("WIN0.DBF", 0x00, "cp1251", russian), russian, 0, 1251,
                  CodePageOrigin::Detected});
    cases.append({"dBase without language driver, Western 1252 text",
                  dbase("WE0.DBF", 0x00, "cp1252", western), western, 0, 1252,
                  CodePageOrigin::Detected});
    // Here "ü" is stored as 0x81, in the 1252 case above as 0xFC. With no driver byte to help,
    // such bytes alone separate the DOS Western page from the Windows one.
    cases.append({"dBase without language driver, Western 850 text",
                  dbase("WE850.DBF", 0x00, "cp850", western), western, 0, 850,
                  CodePageOrigin::Detected});
    // The driver bytes 0x57 and 0x03 both declare 1252. This case overrules the one, the next
    // keeps the other, and it is the text that makes the difference.
    cases.append({"dBase 1252 driver (0x57), Windows-1251 text",
                  dbase("RU57.DBF", 0x57, "cp1251", russian), russian, 1252, 1251,
                  CodePageOrigin::Detected});
    cases.append({"dBase 1252 driver (0x03), Western text",
                  dbase("WE03.DBF", 0x03, "cp1252", western), western, 1252, 1252,
                  CodePageOrigin::Header});
    cases.append({"dBase 437 driver (0x01), CP866 text", dbase("RU01.DBF", 0x01, "cp866", russian),
                  russian, 437, 866, CodePageOrigin::Detected});
    cases.append(
        {"dBase 936 driver (0x4D), GBK text",
         dbase("CN4D.DBF", 0x4D, "gbk", {{QStringLiteral("北京市"), QStringLiteral("中文")}}),
         {{QStringLiteral("北京市"), QStringLiteral("中文")}},
         936,
         936,
         CodePageOrigin::Header});
    // 65001 is the Windows number for UTF-8. It is reported as detected, since no driver byte has
    // named it.
    cases.append({"dBase without language driver, UTF-8 text",
                  dbase("UTF0.DBF", 0x00, "utf-8", russian), russian, 0, 65001,
                  CodePageOrigin::Detected});
    // "é" is C3 A9 in UTF-8 and would read as "Ã©" in 1252, again without an error. The
    // well-formed byte sequences have to outweigh the header.
    cases.append({"dBase 1252 driver (0x03), UTF-8 Western text",
                  dbase("UTF03.DBF", 0x03, "utf-8", western), western, 1252, 65001,
                  CodePageOrigin::Detected});
    cases.append(
        {"dBase without language driver, UTF-8 Greek text",
         dbase("GREEK0.DBF", 0x00, "utf-8", {{QStringLiteral("ηελλο"), QStringLiteral("ςορλδ")}}),
         {{QStringLiteral("ηελλο"), QStringLiteral("ςορλδ")}},
         0,
         65001,
         CodePageOrigin::Detected});
    const QList<QStringList> greek = {{QStringLiteral("Αθήνα"), QStringLiteral("ΟΔΟΣ ΕΡΜΟΥ")},
                                      {QStringLiteral("Γεώργιος"), QStringLiteral("Πειραιάς")}};
    const QList<QStringList> hebrew = {{QStringLiteral("משה כהן"), QStringLiteral("תל אביב")},
                                       {QStringLiteral("שלום"), QStringLiteral("ירושלים")}};
    const QList<QStringList> german = {{QStringLiteral("Bäckerei Müller"), QStringLiteral("A-1")},
                                       {QStringLiteral("Düsseldorf"), QStringLiteral("Größe")}};
    const QList<QStringList> turkish = {{QStringLiteral("Şişli"), QStringLiteral("İstanbul")},
                                        {QStringLiteral("Öztürk"), QStringLiteral("Çağlayan")}};
    // The Greek, Hebrew and Turkish DOS pages put different letters on the same high bytes. With
    // the driver byte at zero, the right one has to be chosen from how the text reads, with no
    // hint at the language.
    cases.append({"dBase without language driver, Greek CP737 text",
                  dbase("EL0.DBF", 0x00, "cp737", greek), greek, 0, 737, CodePageOrigin::Detected});
    cases.append({"dBase without language driver, Hebrew CP862 text",
                  dbase("HE0.DBF", 0x00, "cp862", hebrew), hebrew, 0, 862,
                  CodePageOrigin::Detected});
    cases.append({"dBase without language driver, Turkish CP857 text",
                  dbase("TR0.DBF", 0x00, "cp857", turkish), turkish, 0, 857,
                  CodePageOrigin::Detected});
    // Under the declared 1252, the "ä" of "Bäckerei" (0x84) would show as a low quotation mark.
    // Both pages are Western, so the script alone does not tell them apart.
    cases.append({"dBase 1252 driver (0x03), German CP850 text",
                  dbase("DE03.DBF", 0x03, "cp850", german), german, 1252, 850,
                  CodePageOrigin::Detected});
    // The declared page is a DOS one this time, and the text is in a Windows page of another
    // script.
    cases.append({"dBase 850 driver (0x37), Greek Windows-1253 text",
                  dbase("EL37.DBF", 0x37, "cp1253", greek), greek, 850, 1253,
                  CodePageOrigin::Detected});
    cases.append({"Paradox 1252 header, Greek CP737 text", paradox("EL1252.DB", 1252, 737, greek),
                  greek, 1252, 737, CodePageOrigin::Detected});
    // ASCII bytes mean the same in the candidate pages, so the text gives no evidence. The reader
    // falls back to 1251 and says so with the origin Default, which keeps this apart from a page
    // that was detected.
    cases.append({"dBase without language driver, ASCII only",
                  dbase("ASCII0.DBF", 0x00, "ascii", {{"Smith", "X-1"}}),
                  {{"Smith", "X-1"}},
                  0,
                  1251,
                  CodePageOrigin::Default});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto table = engine::openTableFile(c.path);
        EXPECT_EQ(table->properties().codePage, c.declared)
            << "the panel shows what the header says";
        EXPECT_EQ(table->textCodePage(), c.textCodePage);
        // Compared as ints, the origins print as plain numbers when they differ.
        EXPECT_EQ(int(table->textCodePageOrigin()), int(c.origin));
        QList<QStringList> got;
        auto cursor = table->openCursor();
        while (cursor->next()) got.append({cursor->value(0).asText(), cursor->value(1).asText()});
        // The numbers above could be right while the decoding ignored them. Comparing both columns
        // of every record shows that the reported page is the one used.
        EXPECT_EQ(got, c.rows);
    }
}

// The first thousands of records hold ASCII only (codes, Latin names); the Russian text comes
// late, in a few records. It still decides the code page.
TEST(TextCodePageRead, TextThatComesOnlyAfterManyAsciiRecordsDecides) {
    QTemporaryDir dir;
    // At 12 bytes a record, the dBase table holds 180,000 bytes of ASCII before the first Russian
    // letter. A sample taken from the start alone would find no evidence.
    const int asciiRecords = 15000;
    const QStringList late = {QStringLiteral("Абрамов Л."), QStringLiteral("Ёлкина Е.В."),
                              QStringLiteral("Жуков")};
    struct Case {
        const char* what;
        QString path;
        int textCodePage;
    };
    QList<Case> cases;

    // The literal is exactly 12 bytes, nine characters and three blanks, the width of the field
    // declared below.
    QList<QByteArray> records(asciiRecords, QByteArray("Smith X-1   "));
    for (const QString& name : late) {
        const QByteArray bytes = pythonEncode(name, "cp866");
        // The names have to fit in 12 bytes for the padding to work. The longest, "Ёлкина Е.В.",
        // takes 11 in CP866 and gets one blank.
        records.append(bytes + QByteArray(12 - bytes.size(), ' '));
    }
    const QString dos = dir.filePath("LATE0.DBF");
    writeFile(dos, dbase_test::rawTable(0x03, 0x00, {{"NAME", 'C', 12}}, records));
    cases.append({"dBase without language driver, CP866 text after the ASCII", dos, 866});

    // The same arrangement in Paradox, but with a header that does name a page, 1252. Here the
    // late text must overrule a declaration and not just fill a gap.
    QString desc = QStringLiteral("NAME:A:20\n");
    for (int i = 0; i < asciiRecords; ++i) desc += QStringLiteral("Smith X-1\n");
    for (const QString& name : late) desc += name + u'\n';
    cases.append({"Paradox 1252 header, Windows-1251 text after the ASCII",
                  paradox_test::makeWithPxlib(dir.path(), "LATE.DB", 1252, desc,
                                              {QStringLiteral("text"), QStringLiteral("1251")}),
                  1251});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto table = engine::openTableFile(c.path);
        EXPECT_EQ(table->textCodePage(), c.textCodePage);
        EXPECT_EQ(int(table->textCodePageOrigin()), int(CodePageOrigin::Detected));
        const QStringList got = firstFieldTexts(*table);
        // The size is checked first, so that the tail compared next is known to start right after
        // the ASCII records.
        ASSERT_EQ(got.size(), asciiRecords + late.size());
        EXPECT_EQ(got.mid(asciiRecords), late);
    }
}

// What shapefile programs write into a .CPG file, and what it names.
TEST(TextCodePageRead, CpgTextNamesACodePage) {
    // Line ends, outer blanks and prefixes such as "ANSI" or "CP" do not count. ISO 8859 pages
    // come out under their Windows numbers, so "88595" and "ISO-8859-5" are both 28595. Zero means
    // that the text names no code page, which covers "99999" too, a number that belongs to none.
    const struct {
        const char* text;
        int codePage;
    } cases[] = {
        {"UTF-8", 65001},       {"utf8\r\n", 65001},
        {"1251", 1251},         {"ANSI 1251", 1251},
        {"CP866", 866},         {"OEM 866", 866},
        {"Windows-1251", 1251}, {"88595", 28595},
        {"ISO-8859-5", 28595},  {"8859_1", 28591},
        {" 1252 ", 1252},       {"nonsense", 0},
        {"99999", 0},           {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(engine::codePageOfCpgText(c.text), c.codePage) << c.text;
}

// A dBase header that names no code page leaves it to the .CPG file beside the table; a header
// that names one keeps it, and a Western code page there is checked against the text as a
// header's would be.
TEST(TextCodePageRead, CpgFileBesideATableWhoseHeaderNamesNone) {
    QTemporaryDir dir;
    const QList<dbase_test::RawField> fields = {{"NAME", 'C', 20}};
    const QList<QStringList> russian = {{QStringLiteral("Абрамов Л.")}, {QStringLiteral("Ёлкина")}};
    // The order of trust shows case by case. A driver byte comes first, then the .cpg file, then
    // the text. A .cpg saying 1252 over Russian text is overruled by the text, and "LATIN" names
    // no code page, so that table is treated as if it had no .cpg.
    const struct {
        const char* what;
        const char* file;
        unsigned char ldid;
        const char* codec;
        const char* cpg;
        int textCodePage;
        CodePageOrigin origin;
    } cases[] = {
        {"no driver byte, .cpg 866", "A.DBF", 0x00, "cp866", "866", 866, CodePageOrigin::Companion},
        {"no driver byte, .cpg UTF-8", "B.DBF", 0x00, "utf-8", "UTF-8", 65001,
         CodePageOrigin::Companion},
        {"no driver byte, .cpg 1252 over 1251 text", "C.DBF", 0x00, "cp1251", "1252", 1251,
         CodePageOrigin::Detected},
        {"no driver byte, .cpg naming nothing known", "D.DBF", 0x00, "cp866", "LATIN", 866,
         CodePageOrigin::Detected},
        {"a driver byte wins over the .cpg", "E.DBF", 0x26, "cp866", "1251", 866,
         CodePageOrigin::Header},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(QString::fromLatin1(c.file));
        writeFile(path, dbaseOf(c.ldid, fields, russian, c.codec));
        // The .cpg has to be in place before the table is opened, since the code page is asked for
        // right after. Its extension is lower case beside an upper-case .DBF. The copy of the path
        // is what gets changed, because replace() works in place.
        writeFile(QString(path).replace(".DBF", ".cpg"), c.cpg);
        const auto table = engine::openTableFile(path);
        EXPECT_EQ(table->textCodePage(), c.textCodePage);
        EXPECT_EQ(int(table->textCodePageOrigin()), int(c.origin));
        // The outer parentheses keep the preprocessor from splitting the macro's arguments at the
        // comma inside the braces.
        EXPECT_EQ(firstFieldTexts(*table), (QStringList{russian[0][0], russian[1][0]}));
    }
}

TEST(TextCodePageRead, CyrillicFieldNamesFollowTheTextAndASettingWinsOverTheHeader) {
    QTemporaryDir dir;
    const QString path =
        paradox_test::makeWithPxlib(dir.path(), QStringLiteral("NAMES.DB"), 1252,
                                    QStringLiteral("ФАМИЛИЯ:A:20\tКОД:A:5\nАбрамов Л.\tA1\n"),
                                    {QStringLiteral("text"), QStringLiteral("1251")});
    auto table = engine::openTableFile(path);
    // The names are stored in Windows-1251 like the record, so under the 1252 header they come out
    // right only if the detected page is applied to them as well.
    EXPECT_EQ(namesOf(*table), (QStringList{QStringLiteral("ФАМИЛИЯ"), QStringLiteral("КОД")}));

    // The alias or the command may say otherwise; the file is then read as they say.
    table = engine::openTableFile(path, {1252, CodePageOrigin::Alias});
    EXPECT_EQ(table->textCodePage(), 1252);
    EXPECT_EQ(int(table->textCodePageOrigin()), int(CodePageOrigin::Alias));
    // These are the Windows-1251 bytes of "ФАМИЛИЯ". Latin-1 and 1252 agree from 0xA0 up, so
    // fromLatin1 gives just what reading in 1252 must show, "ÔÀÌÈËÈß". The wrong-looking name
    // proves that the setting beat detection.
    EXPECT_EQ(namesOf(*table).first(), QString::fromLatin1("\xD4\xC0\xCC\xC8\xCB\xC8\xDF"));
    table = engine::openTableFile(path, {866, CodePageOrigin::Command});
    // The origin passed in is handed back, so a user can be told whether the alias or the command
    // chose the page.
    EXPECT_EQ(int(table->textCodePageOrigin()), int(CodePageOrigin::Command));
    // A number that belongs to no code page is refused when it comes from a setting too, with no
    // falling back to the header or the text.
    EXPECT_THROW(engine::openTableFile(path, {4242, CodePageOrigin::Command}), engine::Error);
}

// Field names keep every byte but the ASCII blanks around them: 0x85 and 0xA0 are letters in
// CP866 ("Е", "а") and parts of letters in UTF-8 ("Р" is D0 A0), whatever else they are in
// ISO 8859-1. The names are checked against dbfread's.
TEST(TextCodePageRead, FieldNamesKeepTheirLastLetter) {
    QTemporaryDir dir;
    struct Case {
        const char* what;
        unsigned char ldid;
        const char* codec;
        QStringList names;
        QString value;
    };
    // "ЗНАЧЕНИЕ" ends in 0x85 and "сумма" in 0xA0 in CP866, while "ШАР" ends in D0 A0 in UTF-8. At
    // two bytes a letter, "ПЛОЩА" fills the ten bytes a dBase field name can hold.
    const QList<Case> cases = {
        {"CP866 names ending in Е and а",
         0x26,
         "cp866",
         {QStringLiteral("ЗНАЧЕНИЕ"), QStringLiteral("сумма"), QStringLiteral("КОД")},
         QStringLiteral("Иванова")},
        {"UTF-8 names ending in Р",
         0x00,
         "utf-8",
         {QStringLiteral("ШАР"), QStringLiteral("ПЛОЩА"), QStringLiteral("КОД")},
         QStringLiteral("Номер")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QList<QByteArray> names;
        for (const QString& n : c.names) names.append(pythonEncode(n, c.codec));
        // Blanks around a name are dropped, as before.
        names[2] = " " + names[2] + " ";
        QList<dbase_test::RawField> fields;
        for (const QByteArray& n : names) fields.append({n.constData(), 'C', 14});
        const QList<QStringList> rows = {{c.value, QStringLiteral("x"), QStringLiteral("1")}};
        // The codec in the file name gives each case a file of its own.
        const QString path = dir.filePath(QString::fromLatin1(c.codec) + QStringLiteral(".dbf"));
        writeFile(path, dbaseOf(c.ldid, fields, rows, c.codec));
        const auto table = engine::openTableFile(path);
        EXPECT_EQ(namesOf(*table), c.names);
        // dbfread is told the encoding outright, because the header of the UTF-8 table names none.
        const auto r = testing_support::dbfread(
            path, "sys.stdout.buffer.write('|'.join(t.field_names).encode('utf-8'))\n",
            "encoding=sys.argv[2]", {QString::fromLatin1(c.codec)});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        QStringList theirs = QString::fromUtf8(r.out).split(u'|');
        // Trimming is harmless here because it works on decoded characters, where the last letters
        // are letters and no longer the bytes 0x85 or 0xA0.
        for (QString& n : theirs) n = n.trimmed();
        EXPECT_EQ(theirs, c.names);
        EXPECT_EQ(dbase_test::textRows(*table), QStringList{c.value + QStringLiteral("|x|1")});
    }
}

TEST(TextCodePageRead, MultiByteFieldCutAtItsWidthLeavesTheNextFieldWhole) {
    QTemporaryDir dir;
    // "中文字" is six GBK bytes; a writer that cut it at five left half a character behind.
    QByteArray rec = pythonEncode(QStringLiteral("中文字"), "gbk").left(5) + QByteArray("ABC  ");
    const QString path = dir.filePath(QStringLiteral("CUT.DBF"));
    // The fifth byte is the first half of "字". In GBK the "A" of "ABC" (0x41) can be a second
    // half, so a decoder that ran on across the field's end would swallow it. Each field has to be
    // decoded by itself.
    writeFile(path, dbase_test::rawTable(0x03, 0x4D, {{"A", 'C', 5}, {"B", 'C', 5}}, {rec}));
    const auto table = engine::openTableFile(path);
    // The half character is dropped, with no replacement mark in its place.
    EXPECT_EQ(dbase_test::textRows(*table), QStringList{QStringLiteral("中文|ABC")});
}

TEST(TextCodePageRead, UnknownCodePageInTheHeaderIsAnErrorNamingTableAndNumber) {
    QTemporaryDir dir;
    const QString path = paradox_test::makeWithPxlib(dir.path(), QStringLiteral("ODD.DB"), 1251,
                                                     QStringLiteral("A:A:5\nx\n"));
    QByteArray bytes = readFile(path);
    // Just these two bytes are changed in a table that pxlib made, so the code page is the one
    // reason left for refusing it.
    paradox_test::le16(bytes, 0x6A, 4242);  // the code page of a level 4 and later header
    writeFile(path, bytes);
    try {
        engine::openTableFile(path);
        // FAIL leaves the test at once, and the checks in the handler run only for an
        // engine::Error.
        FAIL() << "opened";
    } catch (const engine::Error& e) {
        EXPECT_TRUE(e.message().contains(path)) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("4242"))) << e.message().toStdString();
    }
}

// A language driver byte that names a Windows or DOS code page gives way to its sibling only
// on plenty of text that reads as the sibling; a little such text leaves the header's.
// A Paradox table whose header names 936 while its memos are Russian in Windows-1251 (as a
// table written by a program that took the code page from the wrong setting): read as GBK,
// the memos would come out as Chinese characters.
TEST(TextCodePageRead, MemosUnderAHeaderPageOfNoLanguageOfOurs) {
    QTemporaryDir dir;
    // Two Cyrillic bytes can make one valid GBK code, as "ра" does with F0 E0, which is how
    // Russian turns into Chinese characters instead of plain errors.
    const QList<QStringList> russian = {
        {QStringLiteral("1"), QStringLiteral("При разработке электронных сервисов необходимо "
                                             "придерживаться следующих спецификаций")},
        {QStringLiteral("2"), QStringLiteral("Удивительное устройство флешки")},
    };
    // Real Chinese under the same header is the control: the 936 has to survive, with Header as
    // its origin.
    const QList<QStringList> chinese = {
        {QStringLiteral("1"), QStringLiteral("北京市朝阳区建国路八十八号有限公司")},
        {QStringLiteral("2"), QStringLiteral("上海市浦东新区世纪大道一百号")},
    };
    const struct {
        const char* what;
        const char* file;
        int text;
        QList<QStringList> rows;
        int textCodePage;
        CodePageOrigin origin;
    } cases[] = {
        {"Windows-1251 memos", "NOTE936.DB", 1251, russian, 1251, CodePageOrigin::Detected},
        {"GBK memos", "CN936M.DB", 936, chinese, 936, CodePageOrigin::Header},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The ID column holds nothing but ASCII digits, so the evidence about the code page can
        // come from the memos alone.
        QString desc = QStringLiteral("ID:A:4\tNOTE:M:10\n");
        for (const QStringList& r : c.rows) desc += r.join(u'\t') + u'\n';
        const QString path =
            paradox_test::makeWithPxlib(dir.path(), QString::fromLatin1(c.file), 936, desc,
                                        {QStringLiteral("text"), QString::number(c.text)});
        const auto table = engine::openTableFile(path);
        EXPECT_EQ(table->properties().codePage, 936) << "the panel shows what the header says";
        // On a mismatch the table's own account of its choice is printed, which shows why the page
        // was taken.
        EXPECT_EQ(table->textCodePage(), c.textCodePage)
            << table->textCodePageReason().toStdString();
        EXPECT_EQ(int(table->textCodePageOrigin()), int(c.origin));
        QList<QStringList> got;
        auto cursor = table->openCursor();
        while (cursor->next()) got.append({cursor->value(0).asText(), cursor->value(1).asText()});
        EXPECT_EQ(got, c.rows);
    }
}

// The pairs tried are 852 with 1250 and 1251 with 866, a DOS and a Windows page for the same
// language. Five Polish or three Russian records are enough to overrule the header.
TEST(TextCodePageRead, ANamedCodePageGivesWayToItsSiblingOnPlentyOfText) {
    QTemporaryDir dir;
    const QList<dbase_test::RawField> fields = {{"NAME", 'C', 30}, {"CITY", 'C', 30}};
    const QList<QStringList> polish = {
        {QStringLiteral("Spółka Łódź"), QStringLiteral("Kraków")},
        {QStringLiteral("Józef Wałęsa"), QStringLiteral("Gdańsk")},
        {QStringLiteral("Świętokrzyska 5"), QStringLiteral("Wrocław")},
        {QStringLiteral("Zażółć gęślą jaźń"), QStringLiteral("Poznań")},
        {QStringLiteral("Łukasz Żółtowski"), QStringLiteral("Białystok")},
    };
    const QList<QStringList> russian = {
        {QStringLiteral("Абрамов Л."), QStringLiteral("Москва")},
        {QStringLiteral("Ёлкина Е.В."), QStringLiteral("Санкт-Петербург")},
        {QStringLiteral("Жуков Г.К."), QStringLiteral("Новосибирск")},
    };
    // The third case is Polish that agrees with its header and stays put. The last has a single
    // Russian record against an 866 header, too little to overrule it, so 866 is expected although
    // the bytes are Windows-1251.
    const struct {
        const char* what;
        const char* file;
        unsigned char ldid;
        const char* codec;
        QList<QStringList> rows;
        int textCodePage;
        CodePageOrigin origin;
    } cases[] = {
        {"852 driver over Windows-1250 Polish", "PL64.DBF", 0x64, "cp1250", polish, 1250,
         CodePageOrigin::Detected},
        {"1250 driver over CP852 Polish", "PLC8.DBF", 0xC8, "cp852", polish, 852,
         CodePageOrigin::Detected},
        {"1250 driver over Windows-1250 Polish", "PL.DBF", 0xC8, "cp1250", polish, 1250,
         CodePageOrigin::Header},
        {"1251 driver over CP866 Russian", "RUC9.DBF", 0xC9, "cp866", russian, 866,
         CodePageOrigin::Detected},
        {"866 driver over one Windows-1251 name", "RU26.DBF", 0x26, "cp1251", russian.mid(0, 1),
         866, CodePageOrigin::Header},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(QString::fromLatin1(c.file));
        writeFile(path, dbaseOf(c.ldid, fields, c.rows, c.codec));
        const auto table = engine::openTableFile(path);
        EXPECT_EQ(table->textCodePage(), c.textCodePage);
        EXPECT_EQ(int(table->textCodePageOrigin()), int(c.origin));
        // Read in the code page they were written in, the values come back as they were.
        if (QByteArray("cp") + QByteArray::number(c.textCodePage) != c.codec) continue;
        // The single-record case does not get here: its text was written in cp1251 but is read in
        // 866, so its values are not expected to match.
        QList<QStringList> got;
        auto cursor = table->openCursor();
        while (cursor->next()) got.append({cursor->value(0).asText(), cursor->value(1).asText()});
        EXPECT_EQ(got, c.rows);
    }
}

// Memos of hundreds of kilobytes (written by Python's dbf module) tell their code page by their
// first kilobytes, the sample cut between characters: Russian in CP866, Windows-1251 and UTF-8
// under a header that names none, and CP866 under a header naming Windows-1251. Read in the
// code page found, every memo comes back whole.
TEST(TextCodePageRead, LongMemosTellTheirCodePageByTheirStart) {
    QTemporaryDir dir;
    // The module encodes the memos in `codec`, and the script then overwrites byte 29 of the
    // finished file, the language driver, with the case's value. That is what allows a driver byte
    // which is absent or contradicts the text. Each memo starts with its record's number, so a
    // mix-up between memos would show.
    const char* const script = R"(
import dbf, sys
path, codec, ldid, line = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
t = dbf.Table(path, 'NAME C(10); NOTE M', dbf_type='db3', codepage=codec)
t.open(dbf.READ_WRITE)
for i in range(3):
    t.append(('n%d' % i, '%d ' % i + line * 4000))
t.close()
data = bytearray(open(path, 'rb').read())
data[29] = ldid
open(path, 'wb').write(bytes(data))
)";
    // The line has 66 characters, so 4,000 of them make 264,000 bytes in a single-byte page. In
    // UTF-8 it takes 118 bytes, or 472,000 for the memo.
    const QString line =
        QStringLiteral("Съешь же ещё этих мягких французских булок, да выпей чаю. Ёлка №5 ");
    const struct {
        const char* what;
        const char* codec;
        int ldid;
        int textCodePage;
    } cases[] = {
        {"CP866, no language driver", "cp866", 0x00, 866},
        {"Windows-1251, no language driver", "cp1251", 0x00, 1251},
        {"UTF-8, no language driver", "utf8", 0x00, 65001},
        {"CP866 under a Windows-1251 driver", "cp866", 0xC9, 866},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // CP866 occurs under two driver bytes and the zero byte under three codecs, so it takes
        // both to make the name unique. The memo file beside the table depends on that as well.
        const QString path =
            dir.filePath(QStringLiteral("M%1%2.DBF").arg(c.ldid).arg(QLatin1String(c.codec)));
        const auto made = python(script, {path, c.codec, QString::number(c.ldid), line});
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
        const auto table = engine::openTableFile(path);
        EXPECT_EQ(table->textCodePage(), c.textCodePage)
            << table->textCodePageReason().toStdString();
        // Detected is expected in the last case too, where the header names 1251 and the text
        // overrules it.
        EXPECT_EQ(int(table->textCodePageOrigin()), int(CodePageOrigin::Detected));
        auto cursor = table->openCursor();
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(cursor->next());
            // The start of a memo is enough to choose the page, but the value must be complete,
            // down to the blank that ends the last repeated line.
            EXPECT_EQ(cursor->value(1).asText(), QString::number(i) + u' ' + line.repeated(4000));
        }
        EXPECT_FALSE(cursor->next());
    }
}

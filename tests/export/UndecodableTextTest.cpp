// Text whose bytes are no characters of the table's code page (a byte a single-byte code page
// leaves undefined, a malformed sequence of a multi-byte one or of UTF-8): the value is kept,
// U+FFFD where each such byte was, and reported once per field however the export walks the
// table; a strict export refuses it. A code page that defines every byte never warns.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "common/DirectExport.h"
#include "common/Support.h"
#include "core/Error.h"
#include "engine/DBaseTestSupport.h"
#include "export/Export.h"
#include "export/FieldEntries.h"

namespace {

using testing_support::binaryPath;
using testing_support::readFile;
using testing_support::run;
using testing_support::writeFile;

// A dBase III table ID N(2), NAME C(12) (and with memos NOTE M(10) and its .DBT, one 512-byte
// block per memo), laid out byte by byte; `ldid` names the code page, or a .CPG with `cpg`.
struct DBaseFixture {
    unsigned char ldid = 0;
    QByteArray cpg;
    QList<QByteArray> names;
    QList<QByteArray> memos;  // empty: no memo field
};

void writeDBase(const QString& dir, const DBaseFixture& f) {
    QList<dbase_test::RawField> fields = {{"ID", 'N', 2}, {"NAME", 'C', 12}};
    const bool memo = !f.memos.isEmpty();
    if (memo) fields.append({"NOTE", 'M', 10});
    QList<QByteArray> records;
    QByteArray dbt(512, '\0');
    for (int i = 0; i < f.names.size(); ++i) {
        QByteArray r = QByteArray::number(i + 1).rightJustified(2, ' ') +
                       f.names[i].leftJustified(12, ' ', true);
        if (memo) {
            r += QByteArray::number(dbt.size() / 512).rightJustified(10, ' ');
            QByteArray block = f.memos[i] + "\x1A\x1A";
            dbt += block.leftJustified(512, '\0', true);
        }
        records.append(r);
    }
    const quint32 next = quint32(dbt.size() / 512);
    std::memcpy(dbt.data(), &next, 4);
    writeFile(QDir(dir).filePath("odd.dbf"),
              dbase_test::rawTable(memo ? 0x83 : 0x03, f.ldid, fields, records));
    if (memo) writeFile(QDir(dir).filePath("odd.dbt"), dbt);
    if (!f.cpg.isEmpty()) writeFile(QDir(dir).filePath("odd.cpg"), f.cpg);
}

QString line(const QString& field, const QString& records, int count, const QString& page,
             const QString& table = QStringLiteral("odd.dbf")) {
    return QStringLiteral(
               "таблица «%1», поле «%2»: значений %3 (%4): в тексте байты, которых нет "
               "в %5: текст экспортирован со знаком U+FFFD на их месте")
        .arg(table, field)
        .arg(count)
        .arg(records, page);
}

struct Case {
    const char* name;
    DBaseFixture table;
    QStringList lines;  // the text file, UTF-8
    QStringList warnings;
};

const QString k1253 = QStringLiteral("кодовой странице 1253");

const QList<Case> kCases = {
    {"1253: 0xD2 and 0xFF are no Greek letters",
     {0xCB, {}, {"\xC4\xC5\xC6", "\xC4\xD2\xC6", "\xFF\xC1"}, {}},
     {"1;ΔΕΖ", "2;Δ\uFFFDΖ", "3;\uFFFDΑ"},
     {line("NAME", "записи 2, 3", 2, k1253)}},
    {"857: 0xD5, 0xE7, 0xF2",
     {0x6B, {}, {"G\x81zel", "x\xD5y\xE7z\xF2", "\x80"}, {}},
     {"1;Güzel", "2;x\uFFFDy\uFFFDz\uFFFD", "3;Ç"},
     {line("NAME", "запись 2", 1, "кодовой странице 857")}},
    {"1255: 0xD9 past the Hebrew points",
     {0x7D, {}, {"\xF9\xEC\xE5\xED", "\xD9", "ok"}, {}},
     {"1;שלום", "2;\uFFFD", "3;ok"},
     {line("NAME", "запись 2", 1, "кодовой странице 1255")}},
    {"1257 named by the .CPG: 0xA1",
     {0, "1257", {"\xE0\xF0", "a\xA1", "b"}, {}},
     {"1;ąš", "2;a\uFFFD", "3;b"},
     {line("NAME", "запись 2", 1, "кодовой странице 1257")}},
    {"874: 0xDB to 0xDE",
     {0x7C, {}, {"\xA1\xA2\xA3", "\xA1\xDB\xDC", "x"}, {}},
     {"1;กขฃ", "2;ก\uFFFD\uFFFD", "3;x"},
     {line("NAME", "запись 2", 1, "кодовой странице 874")}},
    {"932: a lead byte without its trail byte in the middle",
     {0x7B, {}, {"\x82\xA0\x82\xA2", "\x82 x", "ok"}, {}},
     {"1;あい", "2;\uFFFD x", "3;ok"},
     {line("NAME", "запись 2", 1, "кодовой странице 932")}},
    {"UTF-8 by the .CPG: a stray continuation byte and a cut sequence inside",
     {0, "UTF-8", {"caf\xC3\xA9", "\x80x", "a\xC3(b"}, {}},
     {"1;café", "2;\uFFFDx", "3;a\uFFFD(b"},
     {line("NAME", "записи 2, 3", 2, "кодировке UTF-8")}},
    {"UTF-8: a character cut off at the field's end is dropped, as always, without a word",
     {0, "UTF-8", {"abcdefghijk\xC3"}, {}},
     {"1;abcdefghijk"},
     {}},
    {"1253 memos: the memo's own field",
     {0xCB, {}, {"a", "b", "c"}, {"\xCA\xE1\xEB\xE7", "\xCA\xAA", "ok"}},
     {"1;a;Καλη", "2;b;Κ\uFFFD", "3;c;ok"},
     {line("NOTE", "запись 2", 1, k1253)}},
    {"1253, every byte defined",
     {0xCB, {}, {"\xC1\xE2\xE3", "\xA2\xDC"}, {}},
     {"1;Αβγ", "2;Άά"},
     {}},
};

struct Way {
    const char* name;
    QString sortEntry;
    bool ownStatement = false;
};

const QList<Way> kWays = {
    {"composed walk", {}},
    {"sorted walk", "1 - ID"},
    {"own statement in SQLite", {}, true},
};

QStringList linesOf(const QString& path) {
    return QString::fromUtf8(readFile(path)).split("\r\n", Qt::SkipEmptyParts);
}

// Exports `source` in every way, checking the lines and the warnings, then strictly: refused
// with the warnings, the old file kept, when there are any.
void exportEveryWay(const QString& source, const QStringList& fields, const QStringList& lines,
                    const QStringList& warnings) {
    const QString table = QFileInfo(source).fileName();
    const QString target = QFileInfo(source).dir().filePath("out.txt");
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        QFile::remove(target);
        exporting::ExportRequest r;
        r.sourcePath = source;
        QStringList entries;
        for (int i = 0; i < fields.size(); ++i)
            entries.append(QString::number(i + 1) + " - " + fields[i]);
        r.fields = export_test::fieldsOf(entries);
        r.separator = exporting::SeparatorChoice::Semicolon;
        r.fileName = target;
        r.codePage = exporting::TextCodePage::Utf8;
        r.sortField = export_test::sortOf(way.sortEntry);
        if (way.ownStatement)
            r.statement =
                QStringList{"SELECT " + fields.join(", ") + " FROM \"" + table + "\" ORDER BY ID"};
        const export_test::DirectExport result = export_test::exportDirectly(r);
        EXPECT_EQ(result.walkedTable, !way.ownStatement);
        EXPECT_EQ(linesOf(target).join('\n').toStdString(), lines.join('\n').toStdString());
        EXPECT_EQ(result.warnings.join('\n').toStdString(), warnings.join('\n').toStdString());

        writeFile(target, "old");
        r.strict = true;
        try {
            export_test::exportDirectly(r);
            EXPECT_TRUE(warnings.isEmpty()) << "a strict export wrote undecodable text";
            EXPECT_EQ(linesOf(target), lines);
        } catch (const engine::Error& e) {
            EXPECT_FALSE(warnings.isEmpty()) << e.message().toStdString();
            for (const QString& w : warnings)
                EXPECT_TRUE(e.message().contains(w)) << e.message().toStdString();
            EXPECT_EQ(readFile(target), "old");
        }
    }
}

}  // namespace

TEST(UndecodableText, KeptWithReplacementAndReportedOnceInEveryWalk) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        writeDBase(dir.path(), c.table);
        QStringList fields = {"ID", "NAME"};
        if (!c.table.memos.isEmpty()) fields.append("NOTE");
        exportEveryWay(dir.filePath("odd.dbf"), fields, c.lines, c.warnings);
    }
}

// Windows-1251 and CP866 define every byte: a table holding each of 0x80 to 0xFF reads without
// a word, as its own code page has them.
TEST(UndecodableText, EveryHighByteOf1251And866ReadsWithoutAWarning) {
    QByteArray high;
    for (int b = 0x80; b <= 0xFF; ++b) high.append(char(b));
    for (const auto& [ldid, page] : {std::pair{0xC9, 1251}, std::pair{0x26, 866}}) {
        SCOPED_TRACE(page);
        QTemporaryDir dir;
        QList<QByteArray> names;
        for (int i = 0; i < high.size(); i += 12) names.append(high.mid(i, 12));
        writeDBase(dir.path(), {static_cast<unsigned char>(ldid), {}, names, {}});
        // Python's codecs, apart from ours; 0x98 is no character of 1251 for Python, while
        // Windows (and we) read it as the C1 control U+0098.
        const auto r = run("/usr/bin/python3",
                           {"-c",
                            "import sys\n"
                            "d = sys.stdin.buffer.read().decode('cp" +
                                QString::number(page) +
                                "', 'replace').replace('\\ufffd', '\\x98')\n"
                                "sys.stdout.buffer.write(d.encode('utf-8'))"},
                           high);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QString decoded = QString::fromUtf8(r.out);
        ASSERT_EQ(decoded.size(), 128);
        QStringList lines;
        for (int i = 0; i < names.size(); ++i)
            lines.append(QString::number(i + 1) + ";" + decoded.mid(i * 12, 12));
        exportEveryWay(dir.filePath("odd.dbf"), {"ID", "NAME"}, lines, {});
    }
}

// A Paradox table made by pxlib in 1253, an alpha value and a memo in the .MB each given a byte
// 1253 leaves undefined.
TEST(UndecodableText, ParadoxAlphaAndMemo) {
    QTemporaryDir dir;
    const QString made = dir.filePath("made.db");
    const QString memo = QStringLiteral("κείμενο μακρύτερο από τον οδηγό του");
    const QString upperMemo = QStringLiteral("ΚΕΙΜΕΝΟ ΜΑΚΡΥΤΕΡΟ ΑΠΟ ΤΟΝ ΟΔΗΓΟ ΤΟΥ");
    const QString description =
        "ID:S:2\tNAME:A:12\tNOTE:M:20\n1\tΑΒΓ\t" + memo + "\n2\tΔΕΖ\t" + upperMemo + "\n";
    const auto r =
        run(binaryPath("tests/px_helper"), {"create", made, "1253"}, description.toUtf8());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QByteArray db = readFile(made), mb = readFile(dir.filePath("made.MB"));
    // ΔΕΖ and the memo's first two capitals, in 1253, found once each.
    const QByteArray name("\xC4\xC5\xC6"), upper("\xCA\xC5\xC9");
    ASSERT_EQ(db.count(name), 1);
    ASSERT_EQ(mb.count(upper), 1);
    db[db.indexOf(name) + 1] = '\xD2';
    mb[mb.indexOf(upper) + 1] = '\xFF';
    writeFile(dir.filePath("odd.db"), db);
    writeFile(dir.filePath("odd.MB"), mb);
    QString damaged = upperMemo;
    damaged[1] = QChar(0xFFFD);
    exportEveryWay(dir.filePath("odd.db"), {"ID", "NAME", "NOTE"},
                   {"1;ΑΒΓ;" + memo, "2;Δ\uFFFDΖ;" + damaged},
                   {line("NAME", "запись 2", 1, k1253, "odd.db"),
                    line("NOTE", "запись 2", 1, k1253, "odd.db")});
}

// A field name with such a byte is a note of the table's header (shown by --info, reported
// with the export, refused by a strict one); a name 1251 reads whole is none.
TEST(UndecodableText, FieldNameWithSuchBytesIsAHeaderNote) {
    QTemporaryDir dir;
    const QString greek = dir.filePath("greek.dbf"), russian = dir.filePath("russian.dbf");
    writeFile(greek, dbase_test::rawTable(0x03, 0xCB, {{"ID", 'N', 2}, {"\xC1\xD2", 'C', 4}},
                                          {" 1\xC1\xC2"}));
    writeFile(russian, dbase_test::rawTable(0x03, 0xC9, {{"ID", 'N', 2}, {"\x98\xC8\xCC", 'C', 4}},
                                            {" 1\xC1\xC2"}));
    const QString note = QStringLiteral(
        "в имени поля «Α\uFFFD» байты, которых нет в кодовой "
        "странице 1253: на их месте знак U+FFFD");
    EXPECT_EQ(engine::openDBaseTable(greek)->notes(), QStringList{note});
    EXPECT_EQ(engine::openDBaseTable(russian)->notes(), QStringList{});

    const QString made = dir.filePath("made.db");
    const auto r = run(binaryPath("tests/px_helper"), {"create", made, "1253"},
                       QStringLiteral("ID:S:2\tΑΒ:A:4\n1\tΓ\n").toUtf8());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QByteArray db = readFile(made);
    ASSERT_EQ(db.count("\xC1\xC2"), 1);
    db[db.indexOf("\xC1\xC2") + 1] = '\xD2';
    writeFile(dir.filePath("odd.db"), db);
    EXPECT_EQ(engine::openParadoxTable(dir.filePath("odd.db"))->notes(), QStringList{note});

    exporting::ExportRequest request;
    request.sourcePath = greek;
    request.fields = export_test::fieldsOf({"1 - ID"});
    request.fileName = dir.filePath("out.txt");
    engine::Table t;
    engine::Query query;
    exporting::ExportTools tools{t, query};
    exporting::NullProgress progress;
    EXPECT_EQ(exporting::runExport(request, tools,
                                   [&](qint64) -> exporting::ProgressSink& { return progress; })
                  .warnings,
              QStringList{"таблица «greek.dbf»: " + note});
}

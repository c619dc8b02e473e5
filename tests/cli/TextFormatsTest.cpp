// velloran-export's text for other programs: RFC 4180 CSV and UTF-8 read back by Python's csv
// module and by csvkit, the warning for the wizard's unquoted text, and --json read by Python.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "cli/CliSupport.h"
#include "common/Support.h"

using namespace testing_support;
using cli_test::exporter;

namespace {

ProcessResult exportCmd(const QStringList& args) {
    return run(exporter(), args);
}

// Values that a reader of delimited text trips over: separators, quotes, every kind of line
// break, Cyrillic with Ё and №, runs of blanks, empty values.
const QList<QStringList> kRows = {
    {"Иванов; Пётр", "сказал \"да\"", "1"},
    {"строка\r\nвторая", "таб\tвнутри", "2"},
    {"только\nLF", "только\rCR", "3"},
    {"\"в кавычках\"", "", "4"},
    {"обычное", "a,b|c", "5"},
    {"Ёлка №5", "с  двумя  пробелами", "6"},
};
const QStringList kHeader = {"NAME", "NOTE", "QTY"};

QJsonArray asJson(const QList<QStringList>& rows) {
    QJsonArray a;
    for (const QStringList& r : rows) a.append(QJsonArray::fromStringList(r));
    return a;
}

// A dBase table of the rows, made by python3-dbf in the given code page.
void makeTable(const QString& path, const QString& codePage, const QList<QStringList>& rows) {
    const ProcessResult r = python(
        "import dbf, json, sys\n"
        "t = dbf.Table(sys.argv[1], 'NAME C(40); NOTE C(60); QTY N(6,0)', codepage=sys.argv[2])\n"
        "t.open(dbf.READ_WRITE)\n"
        "for name, note, qty in json.loads(sys.argv[3]):\n"
        "    t.append((name, note, int(qty)))\n"
        "t.close()\n",
        {path, codePage,
         QString::fromUtf8(QJsonDocument(asJson(rows)).toJson(QJsonDocument::Compact))});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
}

// The rows Python's csv module reads from the file, as JSON.
QJsonArray pythonCsv(const QString& file, const QString& encoding, const QString& delimiter) {
    const ProcessResult r = python(
        "import csv, json, sys\n"
        "with open(sys.argv[1], newline='', encoding=sys.argv[2]) as f:\n"
        "    rows = list(csv.reader(f, delimiter=sys.argv[3], strict=True))\n"
        "sys.stdout.write(json.dumps(rows))\n",
        {file, encoding, delimiter});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out).array();
}

class TextFormats : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        table = dir.filePath("TRICKY.DBF");
        makeTable(table, "cp1251", kRows);
    }
    QTemporaryDir dir;
    QString table;
};

TEST_F(TextFormats, CsvReadsBackEqualToTheSourceValuesInPythonAndCsvkit) {
    struct Case {
        const char* name;
        QStringList options;
        const char* encoding;  // Python's name
        const char* delimiter;
    } cases[] = {
        {"UTF-8, semicolon", {"--codepage", "utf-8", "--separator", "semicolon"}, "utf-8", ";"},
        {"UTF-8 with BOM, comma",
         {"--codepage", "utf-8", "--bom", "--separator", ","},
         "utf-8-sig",
         ","},
        {"defaults: UTF-8, comma", {}, "utf-8", ","},
        {"Windows-1251, tab", {"--codepage", "cp1251", "--separator", "tab"}, "cp1251", "\t"},
        {"DOS, bar", {"--codepage", "866", "--separator", "|"}, "cp866", "|"},
    };
    QList<QStringList> expected = {kHeader};
    expected += kRows;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.filePath("out.csv");
        const ProcessResult r =
            exportCmd(QStringList{"--csv", "-t", file} + c.options + QStringList{table});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();  // nothing to warn of in CSV
        const QByteArray bytes = readFile(file);
        EXPECT_EQ(bytes.startsWith("\xEF\xBB\xBF"), c.options.contains("--bom"));
        EXPECT_TRUE(bytes.endsWith("\r\n"));

        EXPECT_EQ(pythonCsv(file, c.encoding, c.delimiter), asJson(expected));

        // csvkit, with its type guessing off: in2csv writes the rows again as plain CSV.
        const QString csvkitEncoding =
            QString(c.encoding) == "utf-8-sig" ? "utf-8-sig" : c.encoding;
        const ProcessResult again =
            run("in2csv", {"-I", "-f", "csv", "-e", csvkitEncoding, "-d", c.delimiter, file});
        ASSERT_EQ(again.exitCode, 0) << again.err.toStdString();
        const QString normalized = dir.filePath("in2csv.csv");
        writeFile(normalized, again.out);
        // csvkit opens the file with universal newlines: a CR LF or a CR inside a value reaches
        // it as LF.
        QList<QStringList> lf = expected;
        for (QStringList& row : lf)
            for (QString& value : row) value.replace("\r\n", "\n").replace('\r', '\n');
        EXPECT_EQ(pythonCsv(normalized, "utf-8", ","), asJson(lf));

        const ProcessResult look =
            run("csvlook", {"-I", "-e", csvkitEncoding, "-d", c.delimiter, file});
        ASSERT_EQ(look.exitCode, 0) << look.err.toStdString();
        const QString shown = QString::fromUtf8(look.out);
        for (const char* value : {"| NAME", "Иванов; Пётр", "сказал \"да\"", "Ёлка №5", "a,b|c"})
            EXPECT_TRUE(shown.contains(QString::fromUtf8(value))) << value;
    }
}

// A CSV of one field: an empty value is written as "", not as a blank line that readers take
// for no record at all.
TEST_F(TextFormats, OneFieldCsvKeepsEmptyValuesAsRecords) {
    const QString file = dir.filePath("one.csv");
    const ProcessResult r =
        exportCmd({"--csv", "--codepage", "utf-8", "-f", "NOTE", "-t", file, table});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QList<QStringList> expected = {{"NOTE"}};
    for (const QStringList& row : kRows) expected.append({row[1]});
    EXPECT_EQ(pythonCsv(file, "utf-8", ","), asJson(expected));
    EXPECT_TRUE(readFile(file).contains("\r\n\"\"\r\n"));
}

// Without --csv the text is the wizard's, unquoted: values holding the separator or a line
// break are counted in one warning line, and the export still succeeds.
TEST_F(TextFormats, UnquotedTextWarnsOnceOfValuesThatShiftColumns) {
    struct Case {
        const char* separator;
        const char* written;
        int shifting;
    } cases[] = {
        {"tab", "\t", 4},       // two line breaks, a CR, a tab
        {"semicolon", ";", 4},  // "Иванов; Пётр", the three line breaks
        {"|", "|", 4},          // "a,b|c" and the line breaks
        {"#", "#", 3},          // the line breaks alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.separator);
        const QString file = dir.filePath("plain.txt");
        const ProcessResult r = exportCmd({"-t", file, "--separator", c.separator, table});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QStringList err = QString::fromUtf8(r.err).split(u'\n', Qt::SkipEmptyParts);
        ASSERT_EQ(err.size(), 1) << r.err.toStdString();
        EXPECT_TRUE(err[0].startsWith(
            QStringLiteral("Внимание: значений с разделителем или переводом строки: %1 ")
                .arg(c.shifting)))
            << err[0].toStdString();
        EXPECT_TRUE(err[0].contains(file));

        // The file is the wizard's text: no header, nothing quoted, Windows-1251.
        QStringList wanted;
        for (const QStringList& row : kRows) wanted.append(row.join(QString::fromUtf8(c.written)));
        const ProcessResult decoded = python(
            "import sys\nsys.stdout.buffer.write(open(sys.argv[1], "
            "'rb').read().decode('cp1251').encode('utf-8'))\n",
            {file});
        EXPECT_EQ(QString::fromUtf8(decoded.out), wanted.join("\r\n") + "\r\n");
    }
    // With --all, the warning follows the report, after the table's name.
    const ProcessResult all =
        exportCmd({"--all", dir.path(), "--to", dir.filePath("all"), "--text"});
    ASSERT_EQ(all.exitCode, 0) << all.err.toStdString();
    EXPECT_TRUE(all.out.startsWith("TRICKY.DBF\t6\t")) << all.out.toStdString();
    EXPECT_TRUE(QString::fromUtf8(all.err).startsWith(
        QStringLiteral("TRICKY.DBF: Внимание: значений с разделителем или переводом строки: 4 ")))
        << all.err.toStdString();
    // A table without such values: no warning.
    const ProcessResult r =
        exportCmd({"-t", dir.filePath("clients.txt"), sourcePath("samples/CLIENTS.DB")});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
}

// UTF-8 writes every character; Windows-1251 writes "?" for those it lacks.
TEST_F(TextFormats, Utf8KeepsCharactersWindows1251Lacks) {
    const QString dos = dir.filePath("BOX.DBF");
    makeTable(dos, "cp866", {{"╔═╗ угол", "ёЁ№", "7"}});
    const QString utf8 = dir.filePath("box-utf8.txt");
    const QString ansi = dir.filePath("box-1251.txt");
    ASSERT_EQ(exportCmd({"-t", utf8, "--codepage", "utf-8", dos}).exitCode, 0);
    ASSERT_EQ(exportCmd({"-t", ansi, dos}).exitCode, 0);
    EXPECT_EQ(readFile(utf8), QStringLiteral("╔═╗ угол\tёЁ№\t7\r\n").toUtf8());
    EXPECT_FALSE(readFile(utf8).startsWith("\xEF\xBB\xBF"));
    EXPECT_EQ(readFile(ansi), QByteArray("??? \xF3\xE3\xEE\xEB\t\xB8\xA8\xB9\t7\r\n"));
    // Any character may separate UTF-8 text; Windows-1251 refuses one it cannot hold.
    ASSERT_EQ(exportCmd({"-t", utf8, "--codepage", "utf-8", "--separator", "╬", dos}).exitCode, 0);
    EXPECT_EQ(readFile(utf8), QStringLiteral("╔═╗ угол╬ёЁ№╬7\r\n").toUtf8());
    EXPECT_EQ(exportCmd({"-t", ansi, "--separator", "╬", dos}).exitCode, 2);

    for (const QStringList& bad : {QStringList{"-t", utf8, "--bom", dos},
                                   QStringList{"-t", utf8, "--csv", "--separator", "\"", dos},
                                   QStringList{"--dbase", dir.filePath("x.dbf"), "--csv", dos},
                                   QStringList{"-t", utf8, "--codepage", "koi8-r", dos}}) {
        SCOPED_TRACE(bad.join(' ').toStdString());
        EXPECT_EQ(exportCmd(bad).exitCode, 2);
    }
}

TEST_F(TextFormats, JsonListingsParseInPythonAndMatchTheTextListings) {
    for (const QString& source :
         {sourcePath("samples/SALES.DB"), sourcePath("samples/GOODS.DB"), table}) {
        SCOPED_TRACE(source.toStdString());
        // --info: the eight properties, by key, equal to the lines of the plain listing.
        ProcessResult r = exportCmd({"--info", "--json", source});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        ProcessResult parsed = python(
            "import json, sys\n"
            "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
            "keys = ['fields', 'recordSize', 'records', 'indexes', 'validityChecks', "
            "'references',\n"
            "        'codePage', 'tableLevel']\n"
            "assert sorted(d) == sorted(keys + ['table', 'textCodePage', 'textCodePageOrigin', "
            "'textCodePageReason', 'headerNotes']), "
            "sorted(d)\n"
            "print(d['table'])\n"
            "for k in keys:\n"
            "    assert isinstance(d[k], int), k\n"
            "    print(d[k])\n",
            {[&] {
                const QString f = dir.filePath("info.json");
                writeFile(f, r.out);
                return f;
            }()});
        ASSERT_EQ(parsed.exitCode, 0) << parsed.err.toStdString();
        QStringList values = QString::fromUtf8(parsed.out).split(u'\n', Qt::SkipEmptyParts);
        ASSERT_EQ(values.size(), 9);
        EXPECT_EQ(values.takeFirst(), source);
        const QStringList plain =
            QString::fromUtf8(exportCmd({"--info", source}).out).split(u'\n', Qt::SkipEmptyParts);
        ASSERT_EQ(plain.size(), 9);  // the eight, then the code page the text is read in
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(plain[i].section(u' ', -1), values[i]) << plain[i].toStdString();

        // --list-fields: number, name, type, size, and whether the field can be exported.
        r = exportCmd({"--list-fields", "--json", source});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QString f = dir.filePath("fields.json");
        writeFile(f, r.out);
        parsed = python(
            "import json, sys\n"
            "for x in json.load(open(sys.argv[1], encoding='utf-8')):\n"
            "    assert isinstance(x['exportable'], bool)\n"
            "    print('%d - %s\\t%s\\t%d\\t%s' % (x['number'], x['name'], x['type'], x['size'],\n"
            "                               x['exportable']))\n",
            {f});
        ASSERT_EQ(parsed.exitCode, 0) << parsed.err.toStdString();
        const QStringList fromJson = QString::fromUtf8(parsed.out).split(u'\n', Qt::SkipEmptyParts);
        const QStringList listed = QString::fromUtf8(exportCmd({"--list-fields", source}).out)
                                       .split(u'\n', Qt::SkipEmptyParts);
        ASSERT_EQ(fromJson.size(), listed.size());
        // Exportable: what the composed statement of all fields takes.
        const QString sql = QString::fromUtf8(exportCmd({"--print-sql", source}).out);
        for (int i = 0; i < listed.size(); ++i) {
            const bool exportable =
                sql.contains('"' + listed[i].section(u'\t', 0, 0).section(" - ", 1) + '"');
            // The plain listing pads the number; JSON holds it as a number.
            QString plainLine = listed[i];
            plainLine.replace(QRegularExpression("^0+(?=\\d)"), QString());
            EXPECT_EQ(fromJson[i], plainLine + "\t" + (exportable ? "True" : "False"));
        }
    }
    EXPECT_EQ(exportCmd({"--json", "-t", dir.filePath("x.txt"), table}).exitCode, 2);
}

}  // namespace

// U+FEFF inside a value is a character of the value, also at its start, where UTF-8 decoders
// tend to take it for a byte order mark and drop it. Every way out of an edited statement
// keeps it: text, CSV and JSON lines (streamed, and stored as with --progress) and the
// workbooks, read back by Python; and LIKE sees it as SQLite's own LIKE does.
TEST_F(TextFormats, ZeroWidthNoBreakSpaceAtTheStartOfAValueIsKept) {
    const QString table = dir.filePath("BOX.DBF");
    makeTable(table, "cp866", {{"a", "b", "1"}});
    const QString statement = dir.filePath("bom.sql");
    writeFile(statement,
              "SELECT char(65279) || 'a' AS A, char(65279) || char(65279) || 'b' AS B, "
              "'c' || char(65279) AS C, char(65279) || 'x' LIKE 'x%' AS L FROM \"BOX.DBF\"");
    const QStringList expected = {QStringLiteral("\uFEFFa"), QStringLiteral("\uFEFF\uFEFFb"),
                                  QStringLiteral("c\uFEFF"), QStringLiteral("0")};
    struct Way {
        QStringList options;
        QString file;
        const char* reader;  // prints the first row's values, one a line, as JSON strings
    };
    const char* csvReader =
        "import csv, json, sys\n"
        "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
        "    rows = list(csv.reader(f))\n"
        "print(json.dumps(rows[1]))\n";
    const char* textReader =
        "import json, sys\n"
        "line = open(sys.argv[1], 'rb').read().decode('utf-8').split('\\r\\n')[0]\n"
        "print(json.dumps(line.split('\\t')))\n";
    const char* jsonReader =
        "import json, sys\n"
        "row = json.loads(open(sys.argv[1], encoding='utf-8').readline())\n"
        "print(json.dumps([str(row[k]) for k in ('A', 'B', 'C', 'L')]))\n";
    const char* xlsxReader =
        "import json, sys, openpyxl\n"
        "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
        "print(json.dumps([str(c.value) for c in next(ws.iter_rows(min_row=2, max_row=2))]))\n";
    const char* xlsReader =
        "import json, sys, xlrd\n"
        "ws = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)\n"
        "v = ws.row_values(1)\n"
        "print(json.dumps([str(x) if not isinstance(x, float) else str(int(x)) for x in v]))\n";
    const QList<Way> ways = {
        {{"-t", "", "--codepage", "utf-8"}, "out.txt", textReader},
        {{"-t", "", "--codepage", "utf-8", "--progress"}, "out-stored.txt", textReader},
        {{"--csv", ""}, "out.csv", csvReader},
        {{"--csv", "", "--progress"}, "out-stored.csv", csvReader},
        {{"--jsonl", ""}, "out.jsonl", jsonReader},
        {{"-x", ""}, "out.xlsx", xlsxReader},
        {{"-x", ""}, "out.xls", xlsReader},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.options.join(' ').toStdString() + " " + way.file.toStdString());
        QStringList args = way.options;
        args[1] = dir.filePath(way.file);
        args << "-q" << statement << table;
        const ProcessResult r = exportCmd(args);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const ProcessResult read = python(QString::fromUtf8(way.reader), {args[1]});
        ASSERT_EQ(read.exitCode, 0) << read.err.toStdString();
        const QJsonArray values = QJsonDocument::fromJson(read.out).array();
        QStringList got;
        for (const auto& v : values) got << v.toString();
        EXPECT_EQ(got, expected);
    }
    // In Windows-1251 the character is one the code page lacks: a "?", as any other.
    const QString ansi = dir.filePath("out-1251.txt");
    ASSERT_EQ(exportCmd({"-t", ansi, "-q", statement, table}).exitCode, 0);
    EXPECT_EQ(readFile(ansi), QByteArray("?a\t??b\tc?\t0\r\n"));
}

// velloran-export's files for other programs: CSV and JSON lines of the samples and of tables
// made by pxlib and python3-dbf, read back by Python's csv and json, csvkit with its type
// guessing, sqlite3's .import and LibreOffice, every value compared with what the independent
// reader (dbfread, pxlib) or the fixture's own input holds; standard output; the command
// line's habits.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "cli/CliSupport.h"
#include "common/Support.h"
#include "engine/TableFixture.h"

using namespace testing_support;
using cli_test::exporter;

namespace {

ProcessResult exportCmd(const QStringList& args) {
    return run(exporter(), args);
}

// What tests/cli/readback.py finds different between the file and the source table; empty
// when every value agrees.
QString readBack(const QString& mode, const QString& source, const QStringList& files) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VELLORAN_EXPORT", exporter());
    p.setProcessEnvironment(env);
    p.start("/usr/bin/python3", QStringList{sourcePath("tests/cli/readback.py"), mode, source,
                                            table_fixture::pxHelper()} +
                                    files);
    EXPECT_TRUE(p.waitForFinished(-1));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}
#define EXPECT_READS_BACK(...) EXPECT_EQ(readBack(__VA_ARGS__).toStdString(), std::string())

// Rows of a CSV file as Python's csv module reads them.
QJsonArray pythonRows(const QString& file) {
    const ProcessResult r = python(
        "import csv, json, sys\n"
        "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
        "    print(json.dumps(list(csv.reader(f))))\n",
        {file});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out).array();
}

// Objects of a JSON-lines file as Python's json module reads them, one per line.
QJsonArray pythonObjects(const QString& file) {
    const ProcessResult r = python(
        "import json, sys\n"
        "with open(sys.argv[1], encoding='utf-8') as f:\n"
        "    print(json.dumps([json.loads(line) for line in f]))\n",
        {file});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out).array();
}

// Runs a shell command line with bash; its exit status, standard output and error.
ProcessResult shell(const QString& command) {
    return run("/bin/bash", {"-c", command});
}

QString quoted(const QString& path) {
    return "'" + path + "'";
}

class ProgramFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkpath("src");
        for (const QString& name : QDir(sourcePath("samples")).entryList(QDir::Files))
            QFile::copy(sourcePath("samples/" + name), src(name));
    }
    QString src(const QString& name) const { return dir.filePath("src/" + name); }
    QString out(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
};

// The README's recipe over the samples: every table into UTF-8 CSV (and JSON lines), then every
// value read back by each program equal to the source's.
TEST_F(ProgramFiles, RecipeOverTheSamplesReadsBackEqualEverywhere) {
    ProcessResult r = exportCmd({"--all", dir.filePath("src"), "--to", out("csv"), "--text",
                                 "--csv", "--codepage", "utf-8", "-j", "4"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();
    r = exportCmd({"--all", dir.filePath("src"), "--to", out("jsonl"), "--jsonl"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    for (const char* table : {"CLIENTS.DB", "GOODS.DB", "SALES.DB", "STOCK.DBF"}) {
        SCOPED_TRACE(table);
        const QString base = QFileInfo(table).completeBaseName();
        const QString csv = out("csv/" + base + ".CSV");
        const QString source = src(table);
        EXPECT_READS_BACK("python", source, {csv, out("jsonl/" + base + ".JSONL")});
        EXPECT_READS_BACK("csvkit", source, {csv});
        EXPECT_READS_BACK("sqlite", source, {csv, dir.path()});
        EXPECT_READS_BACK("calc", source, {csv, dir.path()});
    }
    // The memos of GOODS (which pxlib's dump does not show) are those of a copy of the table
    // into dBase, read by dbfread.
    r = exportCmd({"--dbase", out("GOODS.DBF"), src("GOODS.DB")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(out("GOODS.DBT")));
    const ProcessResult memos = testing_support::dbfread(
        out("GOODS.DBF"), "import json\nprint(json.dumps([r['NOTE'] for r in t]))\n");
    ASSERT_EQ(memos.exitCode, 0) << memos.err.toStdString();
    const QJsonArray notes = QJsonDocument::fromJson(memos.out).array();
    const QJsonArray rows = pythonRows(out("csv/GOODS.CSV"));
    ASSERT_EQ(rows.size(), notes.size() + 1);
    ASSERT_EQ(rows[0].toArray()[3].toString(), "NOTE");
    qsizetype longest = 0;
    for (qsizetype i = 0; i < notes.size(); ++i) {
        longest = std::max(longest, notes[i].toString().size());
        EXPECT_EQ(rows[i + 1].toArray()[3].toString(), notes[i].toString());
    }
    EXPECT_GT(longest, 1000);
}

// Every kind of value, from tables made by independent tools: CSV and JSON lines read back
// equal to what the tools were given.
TEST_F(ProgramFiles, EveryKindOfValueFromIndependentTables) {
    // dBase by python3-dbf: money with cents, negatives, nulls, memos with line breaks, quotes
    // and separators. (No date before March 1900: a workbook's serial numbers count
    // 29 February 1900, which openpyxl reading LibreOffice's workbook does not.)
    const QString dbf = out("KINDS.DBF");
    table_fixture::makeDBase(dbf, "NAME C(20); MONEY N(12,2); QTY N(5,0); DAY D; OK L; NOTE M",
                             "('Иванов, Пётр', 146.17, 3, datetime.date(2024, 3, 1), True,"
                             " 'строка\\r\\nвторая \"в кавычках\"; и так'),"
                             "('Ёлка №5', -0.01, -12, datetime.date(1999, 12, 31), False, ''),"
                             "('', 1234567.89, 0, None, None, 'a,b'),"
                             "('x', 0.1, 99999, datetime.date(1901, 1, 1), True, None)");
    ASSERT_EQ(exportCmd({"--csv", out("k.csv"), dbf}).exitCode, 0);
    ASSERT_EQ(exportCmd({"--jsonl", out("k.jsonl"), dbf}).exitCode, 0);
    EXPECT_READS_BACK("python", dbf, {out("k.csv"), out("k.jsonl")});
    EXPECT_READS_BACK("csvkit", dbf, {out("k.csv")});
    EXPECT_READS_BACK("sqlite", dbf, {out("k.csv"), dir.path()});
    EXPECT_READS_BACK("calc", dbf, {out("k.csv"), dir.path()});

    // Paradox by pxlib: times, timestamps (with milliseconds), bytes, currency, logicals, memos
    // and nulls.
    const QString db = out("KINDS.DB");
    table_fixture::makeParadox(db, 1251,
                               "NAME:A:20\tT:T:4\tTS:@:8\tC:$:8\tL:L:1\tB:Y:4\tNOTE:M:10\n"
                               "Пётр\t47100000\t2024-03-01:47100000\t146.17\t1\t00FF10AB\t"
                               "первая строка памятки, длиннее десяти байтов\n"
                               "\\N\t47100250\t1999-12-31:86399999\t-0.5\t0\t\\N\t\\N\n");
    ASSERT_EQ(exportCmd({"--csv", out("p.csv"), db}).exitCode, 0);
    ASSERT_EQ(exportCmd({"--jsonl", out("p.jsonl"), db}).exitCode, 0);
    EXPECT_READS_BACK("python", db, {out("p.csv"), out("p.jsonl")});
    const QJsonArray expected = QJsonDocument::fromJson(
                                    "[[\"NAME\",\"T\",\"TS\",\"C\",\"L\",\"B\",\"NOTE\"],"
                                    "[\"Пётр\",\"13:05:00\",\"2024-03-01T13:05:00\",\"146.17\","
                                    "\"true\",\"00FF10AB\",\"первая строка памятки, длиннее "
                                    "десяти байтов\"],"
                                    "[\"\",\"13:05:00.250\",\"1999-12-31T23:59:59.999\",\"-0.5\","
                                    "\"false\",\"\",\"\"]]")
                                    .array();
    EXPECT_EQ(pythonRows(out("p.csv")), expected);
    const QJsonArray objects = pythonObjects(out("p.jsonl"));
    ASSERT_EQ(objects.size(), 2);
    const QJsonObject second = objects[1].toObject();
    EXPECT_TRUE(second["NAME"].isNull());
    EXPECT_EQ(second["C"].toDouble(), -0.5);
    EXPECT_EQ(second["L"].toBool(true), false);
    EXPECT_EQ(second["TS"].toString(), "1999-12-31T23:59:59.999");
    EXPECT_TRUE(second["B"].isNull());
    EXPECT_TRUE(second["NOTE"].isNull());
    EXPECT_EQ(objects[0].toObject()["B"].toString(), "00FF10AB");

    // The options: a semicolon, a decimal comma, LF, Windows-1251 — Python reads the same rows
    // with the comma in the numbers.
    ASSERT_EQ(exportCmd({"--csv", out("o.csv"), "--separator", "semicolon", "--decimal-comma",
                         "--eol", "lf", "--codepage", "windows-1251", dbf})
                  .exitCode,
              0);
    const QByteArray bytes = readFile(out("o.csv"));
    EXPECT_FALSE(bytes.contains("\r\nИ"));
    EXPECT_TRUE(bytes.startsWith("NAME;MONEY;QTY;DAY;OK;NOTE\n"));
    const ProcessResult r = python(
        "import csv, json, sys\n"
        "with open(sys.argv[1], newline='', encoding='cp1251') as f:\n"
        "    print(json.dumps([r[1] for r in csv.reader(f, delimiter=';')]))\n",
        {out("o.csv")});
    EXPECT_EQ(
        QJsonDocument::fromJson(r.out).array(),
        QJsonDocument::fromJson("[\"MONEY\",\"146,17\",\"-0,01\",\"1234567,89\",\"0,1\"]").array());
}

// Standard output: the same bytes as the file, as the records come; a reader that stops early
// ends the export quietly, as it ends other filters; /dev/stdout is written into.
TEST_F(ProgramFiles, StandardOutputGivesTheFilesBytesAndEndsQuietlyWhenItsReaderStops) {
    const QString sales = src("SALES.DB");
    for (const QString& option : QStringList{"-t", "--csv", "--jsonl"}) {
        SCOPED_TRACE(option.toStdString());
        ASSERT_EQ(exportCmd({option, out("file"), sales}).exitCode, 0);
        const ProcessResult piped = exportCmd({option, "-", sales});
        ASSERT_EQ(piped.exitCode, 0) << piped.err.toStdString();
        EXPECT_EQ(piped.out, readFile(out("file")));
        EXPECT_TRUE(piped.err.isEmpty()) << piped.err.toStdString();
        // /dev/stdout into a pipe, and into a file the shell has already written to.
        ProcessResult r = shell(QStringLiteral("%1 %2 /dev/stdout %3 | cat")
                                    .arg(quoted(exporter()), option, quoted(sales)));
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, readFile(out("file")));
        r = shell(QStringLiteral("{ echo first; %1 %2 /dev/stdout %3; } > %4")
                      .arg(quoted(exporter()), option, quoted(sales), quoted(out("appended"))));
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(readFile(out("appended")), "first\n" + readFile(out("file")));
        // A process substitution: /dev/fd/N, a pipe without a name.
        r = shell(QStringLiteral("%1 %2 >(cat > %3) %4; wait $!")
                      .arg(quoted(exporter()), option, quoted(out("substituted")), quoted(sales)));
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(readFile(out("substituted")), readFile(out("file")));
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Hidden | QDir::Files).filter(".velloran-"),
              QStringList());

    // A table far bigger than what a pipe holds, read by `head`.
    const QString big = out("BIG.DBF");
    ASSERT_EQ(
        run("/usr/bin/python3", {sourcePath("bench/scan_dbase_make.py"), big, "200000"}).exitCode,
        0);
    for (const QString& option : QStringList{"-t", "--csv", "--jsonl"}) {
        SCOPED_TRACE(option.toStdString());
        const ProcessResult r =
            shell(QStringLiteral("set -o pipefail; %1 %2 - %3 2>%4 | head -c 1000 >/dev/null")
                      .arg(quoted(exporter()), option, quoted(big), quoted(out("err"))));
        EXPECT_EQ(r.exitCode, 128 + SIGPIPE);
        EXPECT_EQ(readFile(out("err")), QByteArray());
    }
    // Standard output holds no table and no workbook.
    for (const QString& option : QStringList{"--dbase", "--paradox", "-x"})
        EXPECT_EQ(exportCmd({option, "-", sales}).exitCode, 2);
}

// The command line's habits: options with their values joined, one set of code-page
// spellings, --quiet, --json of the listings, every field by default, errors that say what
// failed and whose they are.
TEST_F(ProgramFiles, CommandLineHabits) {
    const QString sales = src("SALES.DB");
    ASSERT_EQ(exportCmd({"-t", out("a.txt"), sales}).exitCode, 0);
    for (const QStringList& args : QList<QStringList>{{"-t" + out("b.txt"), sales},
                                                      {"--text=" + out("b.txt"), sales},
                                                      {"-fNUM,NAME", "-t", out("b.txt"), sales}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        QFile::remove(out("b.txt"));
        const ProcessResult r = exportCmd(args);
        if (args[0].startsWith("-fNUM")) {
            // -fNUM,NAME: NAME is no field of SALES.
            EXPECT_EQ(r.exitCode, 2);
            EXPECT_TRUE(QString::fromUtf8(r.err).contains("'NAME'")) << r.err.toStdString();
            continue;
        }
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(readFile(out("b.txt")), readFile(out("a.txt")));
    }

    // One set of spellings for both code-page options.
    const struct {
        QStringList spellings;
    } pages[] = {{{"866", "cp866", "IBM866"}},
                 {{"1251", "cp1251", "windows-1251", "win1251"}},
                 {{"utf-8", "UTF8", "65001"}}};
    for (const auto& page : pages) {
        QByteArray first;
        for (const QString& spelling : page.spellings) {
            SCOPED_TRACE(spelling.toStdString());
            const ProcessResult r = exportCmd({"--csv", "-", "--codepage", spelling, sales});
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            if (first.isEmpty()) first = r.out;
            EXPECT_EQ(r.out, first);
            EXPECT_EQ(exportCmd({"--info", "--source-codepage", spelling, sales}).exitCode, 0);
        }
    }
    EXPECT_EQ(exportCmd({"--info", "--source-codepage", "koi8-r", sales}).exitCode, 0);
    EXPECT_EQ(exportCmd({"--info", "--source-codepage", "cp99999", sales}).exitCode, 2);

    // --json of the listings: the same names as the plain ones.
    for (const QStringList& args : QList<QStringList>{{"--aliases"}, {"--tables", "SAMPLES"}}) {
        const ProcessResult plain = exportCmd(args);
        const ProcessResult json = exportCmd(args + QStringList{"--json"});
        ASSERT_EQ(json.exitCode, 0) << json.err.toStdString();
        QJsonArray names;
        for (const QString& n : QString::fromUtf8(plain.out).split('\n', Qt::SkipEmptyParts))
            names.append(n);
        EXPECT_FALSE(names.isEmpty());
        EXPECT_EQ(QJsonDocument::fromJson(json.out).array(), names);
    }

    // --quiet: no word of what the wizard's text does with line breaks; the file is the same.
    ProcessResult r = exportCmd({"-t", out("s.txt"), src("STOCK.DBF")});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_TRUE(QString::fromUtf8(r.err).contains(QStringLiteral("Внимание")));
    r = exportCmd({"--quiet", "-t", out("q.txt"), src("STOCK.DBF")});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    EXPECT_EQ(readFile(out("q.txt")), readFile(out("s.txt")));
    EXPECT_EQ(exportCmd({"--quiet", "--progress", "-t", out("q.txt"), sales}).exitCode, 2);

    // Every field by default, the memo and the graphic too; in a new Paradox table the memo
    // keeps its .MB.
    r = exportCmd({"--paradox", out("NEWGOODS.DB"), src("GOODS.DB")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(out("NEWGOODS.MB")));
    ASSERT_EQ(exportCmd({"--csv", out("new.csv"), out("NEWGOODS.DB")}).exitCode, 0);
    ASSERT_EQ(exportCmd({"--csv", out("old.csv"), src("GOODS.DB")}).exitCode, 0);
    EXPECT_EQ(readFile(out("new.csv")), readFile(out("old.csv")));
    EXPECT_TRUE(readFile(out("old.csv")).startsWith("CODE,NAME,PRICE,NOTE,PHOTO\r\n"));
    EXPECT_EQ(exportCmd({"-f", "NOTE,PHOTO", "--csv", "-", src("GOODS.DB")}).exitCode, 0);

    // A table that cannot be read is reported as such, prefixed like every message.
    writeFile(src("BROKEN.DB"), QByteArray(3000, '\x7f'));
    r = exportCmd({"--csv", out("broken.csv"), src("BROKEN.DB")});
    EXPECT_EQ(r.exitCode, 1);
    const QString err = QString::fromUtf8(r.err);
    EXPECT_TRUE(err.startsWith("velloran-export: ")) << err.toStdString();
    EXPECT_TRUE(err.contains("BROKEN.DB")) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("SQL-оператора"))) << err.toStdString();
    EXPECT_FALSE(QFile::exists(out("broken.csv")));
}

}  // namespace

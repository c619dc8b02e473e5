// velloran-export --all as a process: every table of a folder or an alias into one folder, a
// damaged table reported without stopping the others, files byte for byte those of the
// single-table exports whatever the number of parallel exports, names, usage and progress.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include "cli/CliSupport.h"
#include "common/Support.h"

using namespace testing_support;
using cli_test::exporter;
using cli_test::filesUnder;
using cli_test::runIn;

namespace {

ProcessResult exportCmd(const QStringList& args) {
    return run(exporter(), args);
}

QStringList lines(const QByteArray& bytes) {
    return QString::fromUtf8(bytes).split(u'\n', Qt::SkipEmptyParts);
}

// The number of records --info reports for a table.
qint64 recordsOf(const QString& table) {
    for (const QString& line : lines(exportCmd({"--info", table}).out))
        if (line.startsWith(QStringLiteral("Всего записей: ")))
            return line.section(u' ', 2).toLongLong();
    return -1;
}

class BatchExport : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        src = tmp.filePath("old");
        QDir().mkpath(src);
        // Paradox tables in two code pages (one with memo and graphic fields), a dBase table
        // with its memo file.
        for (const QString& name : QDir(sourcePath("samples")).entryList(QDir::Files))
            QFile::copy(sourcePath("samples/" + name), QDir(src).filePath(name));
    }
    // A Paradox table cut short in its data blocks.
    void addDamagedTable() {
        QByteArray bytes = readFile(sourcePath("samples/SALES.DB"));
        bytes.truncate(5000);
        writeFile(QDir(src).filePath("BROKEN.DB"), bytes);
    }
    QString out(const QString& name) const { return tmp.filePath(name); }

    QTemporaryDir tmp;
    QString src;
};

TEST_F(BatchExport, DamagedTableIsReportedAndTheOthersAreExported) {
    addDamagedTable();
    // JSON lines: one line per record, whatever line breaks the memos hold.
    const ProcessResult r = exportCmd({"--all", src, "--to", out("jsonl"), "--jsonl"});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    const QStringList report = lines(r.out);
    ASSERT_EQ(report.size(), 5) << r.out.toStdString();
    const QStringList tables = {"BROKEN.DB", "CLIENTS.DB", "GOODS.DB", "SALES.DB", "STOCK.DBF"};
    for (int i = 0; i < tables.size(); ++i) {
        SCOPED_TRACE(report[i].toStdString());
        const QStringList cells = report[i].split(u'\t');
        ASSERT_EQ(cells.size(), 3);
        EXPECT_EQ(cells[0], tables[i]);
        if (tables[i] == "BROKEN.DB") {
            EXPECT_EQ(cells[1], "-");
            EXPECT_TRUE(cells[2].startsWith(QStringLiteral("ошибка: ")));
            EXPECT_TRUE(cells[2].contains(QDir(src).filePath("BROKEN.DB")));
            EXPECT_TRUE(cells[2].contains(QStringLiteral("повреждена")));
            continue;
        }
        const QString target =
            QDir(out("jsonl")).filePath(QFileInfo(tables[i]).completeBaseName() + ".JSONL");
        EXPECT_EQ(cells[1].toLongLong(), recordsOf(QDir(src).filePath(tables[i])));
        EXPECT_EQ(cells[2], QStringLiteral("экспортирована в ") + target);
        EXPECT_EQ(readFile(target).count("\n"), cells[1].toLongLong());
    }
    // Only the finished files: nothing of the failed table, no temporary file.
    EXPECT_EQ(filesUnder(out("jsonl")),
              QStringList({"CLIENTS.JSONL", "GOODS.JSONL", "SALES.JSONL", "STOCK.JSONL"}));
}

// Each table's file of --all, for every kind and with 1 or 4 exports at once, is the file the
// single-table export of that table makes with the same options.
TEST_F(BatchExport, FilesAreThoseOfSingleExportsWhateverTheParallelism) {
    struct Case {
        const char* name;
        QStringList kind;  // the destination option and the text options
        const char* extension;
    } cases[] = {
        {"text", {"--text"}, "TXT"},
        {"DOS text, semicolon", {"--text", "--codepage", "866", "--separator", "semicolon"}, "TXT"},
        {"UTF-8 CSV",
         {"--text", "--csv", "--codepage", "utf-8", "--bom", "--separator", ","},
         "CSV"},
        {"dBase", {"--dbase"}, "DBF"},
        {"Paradox", {"--paradox"}, "DB"},
    };
    const QStringList tables = {"CLIENTS.DB", "GOODS.DB", "SALES.DB", "STOCK.DBF"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList produced[2];
        int slot = 0;
        for (const char* jobs : {"1", "4"}) {
            const QString dir = out(QStringLiteral("%1-j%2").arg(c.extension, jobs));
            const ProcessResult r =
                exportCmd(QStringList{"--all", src, "--to", dir, "-j", jobs} + c.kind);
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();
            EXPECT_EQ(lines(r.out).size(), tables.size());
            produced[slot++] = filesUnder(dir);
            for (const QString& table : tables) {
                const QString base = QFileInfo(table).completeBaseName();
                const QString single = out(QStringLiteral("single-%1-%2").arg(c.extension, jobs));
                QDir().mkpath(single);
                QStringList args = c.kind;
                args.insert(1, QDir(single).filePath(base + "." + c.extension));
                args.append(QDir(src).filePath(table));
                const ProcessResult one = exportCmd(args);
                ASSERT_EQ(one.exitCode, 0) << one.err.toStdString();
                // The table's files (a new table's companions too) are equal byte for byte.
                const QStringList singles =
                    filesUnder(single).filter(QRegularExpression("^" + base + "\\."));
                ASSERT_FALSE(singles.isEmpty());
                for (const QString& f : singles) {
                    SCOPED_TRACE(f.toStdString());
                    EXPECT_EQ(readFile(QDir(dir).filePath(f)), readFile(QDir(single).filePath(f)));
                }
            }
        }
        EXPECT_EQ(produced[0], produced[1]);
    }
}

// A workbook holds its creation time; everything else in the package is the single export's.
TEST_F(BatchExport, WorkbooksMatchSingleExportsButForTheirCreationTime) {
    const ProcessResult r = exportCmd({"--all", src, "--to", out("xlsx"), "--excel", "-j", "3"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const ProcessResult one = exportCmd({"-x", out("SALES.xlsx"), QDir(src).filePath("SALES.DB")});
    ASSERT_EQ(one.exitCode, 0) << one.err.toStdString();
    EXPECT_EQ(
        workbookPackageDifference(QDir(out("xlsx")).filePath("SALES.XLSX"), out("SALES.xlsx")),
        QString());
}

TEST_F(BatchExport, NamesFollowTheTablesAndTablesOfOneNameKeepTheirExtension) {
    QFile::copy(sourcePath("samples/STOCK.DBF"), QDir(src).filePath("SALES.DBF"));
    QFile::copy(sourcePath("samples/STOCK.DBT"), QDir(src).filePath("SALES.DBT"));
    QFile::rename(QDir(src).filePath("CLIENTS.DB"), QDir(src).filePath("clients.db"));
    // An alias of the folder, named in another case.
    const QString ini = tmp.filePath("aliases.ini");
    writeFile(ini, QStringLiteral("[OLD]\nTYPE=STANDARD\nPATH=%1\n").arg(src).toUtf8());
    const ProcessResult r =
        runIn(exporter(), {"--all", "old", "--to", out("csv"), "--text", "--csv"}, tmp.path(),
              {{"VELLORAN_ALIASES", ini}});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(filesUnder(out("csv")), QStringList({"GOODS.CSV", "SALES_DB.CSV", "SALES_DBF.CSV",
                                                   "STOCK.CSV", "clients.csv"}));
    EXPECT_EQ(readFile(QDir(out("csv")).filePath("SALES_DBF.CSV")),
              readFile(QDir(out("csv")).filePath("STOCK.CSV")));
    const QStringList report = lines(r.out);
    ASSERT_EQ(report.size(), 5);
    EXPECT_TRUE(report[0].startsWith("clients.db\t60\t")) << report[0].toStdString();
    EXPECT_TRUE(report[3].endsWith("SALES_DBF.CSV")) << report[3].toStdString();
}

TEST_F(BatchExport, UsageErrorsAndMissingSources) {
    const QString to = out("to");
    struct Case {
        QStringList args;
        int exitCode;
        const char* message;
    } cases[] = {
        {{"--all", src, "--text"}, 2, "--to"},
        {{"--all", src, "--to", to},
         2,
         "--text, --csv, --jsonl, --dbase, --paradox, --excel, --sqlite или --postgres"},
        {{"--all", src, "--to", to, "--text", "-f", "NAME"}, 2, "--fields"},
        {{"--all", src, "--to", to, "--text", "-j", "0"}, 2, "от 1 до 1024"},
        {{"--all", src, "--to", to, "--text=a.txt"}, 2, "без имени файла"},
        {{"--all", src, "--to", to, "--dbase", "--csv"}, 2, "--csv"},
        {{"--to", to, "--text", "a.txt", src + "/SALES.DB"}, 2, "только к --all"},
        {{"--all", src, "--to", src, "--paradox"}, 2, "папка самих таблиц"},
        {{"--all", src + "/nothing", "--to", to, "--text"}, 1, "nothing"},
        {{"--all", src + "/SALES.DB", "--to", to, "--text"}, 1, "не папка"},
        {{"--all", tmp.filePath("empty"), "--to", to, "--text"}, 1, "нет таблиц"},
    };
    QDir().mkpath(tmp.filePath("empty"));
    const QStringList before = filesUnder(src);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ProcessResult r = exportCmd(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_TRUE(QString::fromUtf8(r.err).contains(QString::fromUtf8(c.message)))
            << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_TRUE(filesUnder(to).isEmpty());
    }
    EXPECT_EQ(filesUnder(src), before);
}

// The processes still running whose command line names `text`.
int processesNaming(const QString& text) {
    int n = 0;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        QFile cmdline("/proc/" + pid + "/cmdline");
        if (pid.toInt() > 0 && cmdline.open(QIODevice::ReadOnly) &&
            cmdline.readAll().contains(text.toUtf8()))
            ++n;
    }
    return n;
}

// A batch ended by SIGTERM ends its tables' exports too: none goes on alone, and each removes
// its temporary file, so the folder holds no partial file.
TEST_F(BatchExport, KilledBatchEndsItsExportsAndLeavesNoPartialFile) {
    const QString big = tmp.filePath("big");
    QDir().mkpath(big);
    // Tables big enough to be still being written when the batch is ended.
    const ProcessResult made = run(
        "/usr/bin/python3", {sourcePath("bench/scan_dbase_make.py"), big + "/BIG1.DBF", "400000"});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    for (int i = 2; i <= 4; ++i)
        ASSERT_TRUE(QFile::link(big + "/BIG1.DBF", QStringLiteral("%1/BIG%2.DBF").arg(big).arg(i)));
    const QString to = out("killed");
    QProcess batch;
    batch.start(exporter(), {"--all", big, "--to", to, "--text", "-j", "4"});
    ASSERT_TRUE(batch.waitForStarted());
    // Once the exports are writing (their temporary files are there), end the batch. Each wait
    // is on the exports' own progress, however slow the machine (no deadline but the test's).
    while (filesUnder(to).isEmpty() && !batch.waitForFinished(5)) {
    }
    ASSERT_FALSE(filesUnder(to).isEmpty());
    batch.terminate();
    ASSERT_TRUE(batch.waitForFinished(-1));
    EXPECT_NE(batch.exitStatus() == QProcess::NormalExit ? batch.exitCode() : -1, 0);
    // The exports end on their own after the batch: wait until they have, then look.
    while (processesNaming(to) > 0) QThread::msleep(20);
    EXPECT_EQ(processesNaming(to), 0);
    EXPECT_EQ(filesUnder(to), QStringList());
}

// Tables done of all and records per second on a terminal; nothing when standard error is a
// pipe or a file.
TEST_F(BatchExport, ProgressOnlyOnATerminal) {
    ProcessResult r = exportCmd({"--all", src, "--to", out("quiet"), "--csv"});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();

    // `script` gives the command a terminal; what it shows comes back on standard output.
    const QString command =
        QStringLiteral("'%1' --all '%2' --to '%3' --text -j 2").arg(exporter(), src, out("shown"));
    r = runIn("script", {"-qec", command, "/dev/null"}, tmp.path(), {{"LC_ALL", "C.UTF-8"}});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();
    const QString shown = QString::fromUtf8(r.out);
    EXPECT_TRUE(shown.contains(QStringLiteral("Таблиц: 4 из 4, записей: 438,")))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("записей/с"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("SALES.DB\t350\tэкспортирована в ")));
}

}  // namespace

// velloran-export run as a process: its options, its exit codes, and output files that match
// byte for byte what the wizard's own writers make of the same choices.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/Support.h"
#include "engine/BatchMove.h"
#include "engine/Query.h"
#include "engine/Table.h"
#include "excel/Variant.h"
#include "export/FieldEntries.h"
#include "export/SqlText.h"
#include "export/TableWriter.h"
#include "export/TextWriter.h"
#include "export/WorkbookWriter.h"

using namespace testing_support;

namespace {

QString exporter() { return binaryPath(QStringLiteral("src/cli/velloran-export")); }

ProcessResult exportCmd(const QStringList& args, const QByteArray& input = {}) {
    return run(exporter(), args, input);
}

class CliExport : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // A private copy of the samples, so that tests may write beside them.
        for (const QString& name : QDir(sourcePath("samples")).entryList(QDir::Files))
            QFile::copy(sourcePath("samples/" + name), dir.filePath(name));
        sales = dir.filePath("SALES.DB");
        clients = dir.filePath("CLIENTS.DB");
    }

    // The wizard's path through the same choices: the composed statement over the chosen
    // entries, opened as page 4 opens it.
    void openWizardQuery(engine::Query& query, engine::Table& table, const QString& source,
                         const QStringList& names, const QString& sortName, bool desc) {
        table.SetDatabaseName(DirectoryOf(source));
        table.SetTableName(FileNameOf(source));
        table.Open();
        const QStringList all = FieldEntries(table.FieldDefs());
        QStringList entries;
        QString sortEntry;
        for (const QString& n : names)
            for (const QString& e : all)
                if (FieldNameOf(e) == n) entries.append(e);
        for (const QString& e : entries)
            if (FieldNameOf(e) == sortName) sortEntry = e;
        query.SetDatabaseName(DirectoryOf(source));
        query.SetSQL(BuildSQLLines(source, entries, sortEntry, desc));
        query.Open();
    }

    QTemporaryDir dir;
    QString sales;
    QString clients;
};

TEST_F(CliExport, TextFilesMatchTheWizardWriterByteForByte) {
    struct Case {
        const char* separatorArg;
        const char* separator;
        const char* codePage;
        exporting::TextCodePage page;
    } cases[] = {
        {"tab", "\t", "1251", exporting::TextCodePage::Windows},
        {"semicolon", ";", "866", exporting::TextCodePage::Dos},
        {"|", "|", "1251", exporting::TextCodePage::Windows},
        {"№", "№", "866", exporting::TextCodePage::Dos},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.separatorArg);
        const QString cliFile = dir.filePath("cli.txt");
        const QString wizFile = dir.filePath("wizard.txt");
        const ProcessResult r =
            exportCmd({"-f", "ITEM,TOTAL,DAY,QTY", "-s", "TOTAL", "--desc", "-t", cliFile,
                       "--codepage", c.codePage, "--separator", QString::fromUtf8(c.separatorArg), sales});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

        engine::Table table;
        engine::Query query;
        openWizardQuery(query, table, sales, {"ITEM", "TOTAL", "DAY", "QTY"}, "TOTAL", true);
        exporting::TextExportOptions o;
        o.fieldNames = QStringList{"ITEM", "TOTAL", "DAY", "QTY"};
        o.separator = QString::fromUtf8(c.separator);
        o.codePage = c.page;
        o.fileName = wizFile;
        exporting::NullProgress progress;
        exporting::writeTextFile(query, o, progress);

        const QByteArray cliBytes = readFile(cliFile);
        EXPECT_EQ(cliBytes, readFile(wizFile));
        EXPECT_EQ(cliBytes.count("\r\n"), 350);
    }
}

TEST_F(CliExport, TablesAndXlsMatchTheWizardWritersByteForByte) {
    struct Case {
        const char* option;
        const char* name;
        int format;
    } cases[] = {{"--dbase", "OUT.DBF", 0}, {"--paradox", "OUT.DB", 1}, {"--excel", "OUT.XLS", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        QDir(dir.path()).mkpath("cli");
        QDir(dir.path()).mkpath("wiz");
        const QString cliFile = dir.filePath(QStringLiteral("cli/") + c.name);
        const QString wizFile = dir.filePath(QStringLiteral("wiz/") + c.name);
        const ProcessResult r = exportCmd({"-f", "NUM,ITEM,PRICE,DAY", "-s", "ITEM", c.option, cliFile, sales});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

        engine::Table table;
        engine::Query query;
        openWizardQuery(query, table, sales, {"NUM", "ITEM", "PRICE", "DAY"}, "ITEM", false);
        exporting::NullProgress progress;
        if (c.format >= 0) {
            exporting::TableExportOptions o;
            o.fileName = wizFile;
            o.tableFormat = c.format;
            for (const QString n : {"NUM", "ITEM", "PRICE", "DAY"})
                for (const engine::FieldDef& d : table.FieldDefs())
                    if (d.name == n) o.fields.append({n, d.number});
            engine::BatchMove move;
            auto written = exporting::writeTable(query, table, o, move, progress);
            written.reset();
        } else {
            excel::Variant app;
            ASSERT_TRUE(exporting::writeWorkbook(query, wizFile, app, progress));
        }
        const QByteArray cliBytes = readFile(cliFile);
        EXPECT_GT(cliBytes.size(), 1000);
        EXPECT_EQ(cliBytes, readFile(wizFile));
    }
}

TEST_F(CliExport, ListingsShowWhatTheWizardShows) {
    ProcessResult r = exportCmd({"--info", sales});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList info = QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(info.size(), 8);
    EXPECT_EQ(info[0], QStringLiteral("Всего полей: 7"));
    EXPECT_EQ(info[2], QStringLiteral("Всего записей: 350"));
    EXPECT_EQ(info[3], QStringLiteral("Всего индексов: 1"));
    EXPECT_TRUE(info[7].startsWith(QStringLiteral("Уровень таблицы: ")));

    r = exportCmd({"--list-fields", sales});
    ASSERT_EQ(r.exitCode, 0);
    const QStringList fields = QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(fields.size(), 7);
    EXPECT_EQ(fields[0], QStringLiteral("1 - NUM\tftInteger\t0"));
    EXPECT_EQ(fields[3], QStringLiteral("4 - ITEM\tftString\t40"));

    r = exportCmd({"--print-sql", "-f", "ITEM,TOTAL", "-s", "total", "-d", sales});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(QString::fromUtf8(r.out),
              QStringLiteral("SELECT\n     S.\"ITEM\",\n     S.\"TOTAL\"\nFROM \"SALES.DB\" S\n"
                             "ORDER BY S.\"TOTAL\" DESC\n"));

    // Without --fields: every field the wizard lets one choose, in table order (the memo
    // and graphic fields of GOODS are left out).
    r = exportCmd({"--print-sql", dir.filePath("GOODS.DB")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString sql = QString::fromUtf8(r.out);
    r = exportCmd({"--list-fields", dir.filePath("GOODS.DB")});
    for (const QString& line : QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts)) {
        const QStringList parts = line.split('\t');
        const bool refused = parts[1] == "ftMemo" || parts[1] == "ftGraphic" || parts[1] == "ftBlob";
        EXPECT_EQ(sql.contains('"' + FieldNameOf(parts[0]) + '"'), !refused) << line.toStdString();
    }
}

TEST_F(CliExport, AliasesAndAliasTableSources) {
    const QString ini = dir.filePath("aliases.ini");
    writeFile(ini, QStringLiteral("[ZETA]\nTYPE=STANDARD\nPATH=%1\n[alpha]\nTYPE=STANDARD\nPATH=%1\n"
                                  "[REMOTE]\nTYPE=INTRBASE\nSERVER NAME=db:/x.gdb\n")
                       .arg(dir.path())
                       .toUtf8());
    qputenv("VELLORAN_ALIASES", ini.toUtf8());
    ProcessResult r = exportCmd({"--aliases"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(QString::fromUtf8(r.out), QStringLiteral("alpha\nZETA\n"));

    r = exportCmd({"--tables", "ZETA"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(QString::fromUtf8(r.out), QStringLiteral("CLIENTS.DB\nGOODS.DB\nSALES.DB\n"));

    const QString out = dir.filePath("by-alias.txt");
    r = exportCmd({"-f", "ITEM", "-t", out, "zeta:sales.db"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString direct = dir.filePath("direct.txt");
    r = exportCmd({"-f", "ITEM", "-t", direct, sales});
    EXPECT_EQ(readFile(out), readFile(direct));

    r = exportCmd({"-f", "ITEM", "-t", out, "NOSUCH:SALES.DB"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(QString::fromUtf8(r.err).contains("NOSUCH"));
    qunsetenv("VELLORAN_ALIASES");
}

TEST_F(CliExport, OwnStatementFromStdinGivesItsColumnsInItsOrder) {
    const QString out = dir.filePath("own.txt");
    const QByteArray sql =
        "SELECT NUM * 2 AS D, ITEM FROM \"sales.db\"\nWHERE NUM <= 3\nORDER BY NUM DESC\n";
    const ProcessResult r = exportCmd({"-q", "-", "-t", out, "--separator", ";", sales}, sql);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QList<QByteArray> lines = readFile(out).split('\n');
    ASSERT_EQ(lines.size(), 4);  // three lines and the empty rest after the last CR LF
    EXPECT_TRUE(lines[0].startsWith("6;"));
    EXPECT_TRUE(lines[2].startsWith("2;"));
    EXPECT_TRUE(lines[0].endsWith('\r'));
}

// A separator Windows-1251 lacks is bad usage, said as the wizard says it; nothing is written.
TEST_F(CliExport, SeparatorOutsideWindows1251ExitsWithTwo) {
    const QString out = dir.filePath("sep.txt");
    for (const char* codePage : {"1251", "866"}) {
        SCOPED_TRACE(codePage);
        const ProcessResult r =
            exportCmd({"-t", out, "--codepage", codePage, "--separator", "ä", sales});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(QString::fromUtf8(r.err).contains(
            "Символ разделитель \"ä\" нельзя записать в кодовой странице Windows-1251. Укажите "
            "другой символ разделитель"))
            << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(out));
    }
    EXPECT_EQ(exportCmd({"-t", out, "--codepage", "866", "--separator", "№", sales}).exitCode, 0);
}

TEST_F(CliExport, UsageErrorsExitWithTwoAndAUsageLine) {
    const QString out = dir.filePath("u.txt");
    const QList<QStringList> cases = {
        {},
        {"-t", out},
        {sales},
        {"-t", out, "--dbase", dir.filePath("x.dbf"), sales},
        {"--bogus", sales},
        {"-t", out, "--codepage", "437", sales},
        {"-t", out, "--separator", "ab", sales},
        {"-f", "NOSUCH", "-t", out, sales},
        {"-f", "ITEM", "-s", "TOTAL", "-t", out, sales},
        {"-q", "-", "-s", "ITEM", "-t", out, sales},
        {"--info", "--list-fields", sales},
        {"-t"},
        {"-f", "NOTE", "-t", out, dir.filePath("GOODS.DB")},  // a memo field cannot be chosen
        {"--dbase", out, "--codepage", "866", sales},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const ProcessResult r = exportCmd(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(QString::fromUtf8(r.err).contains(QStringLiteral("Использование: velloran-export")));
        EXPECT_FALSE(QFile::exists(out));
    }
    EXPECT_EQ(exportCmd({"--help"}).exitCode, 0);
    EXPECT_TRUE(exportCmd({"--version"}).out.startsWith("velloran-export "));
}

TEST_F(CliExport, FailedExportExitsWithOneAndKeepsTheOldFile) {
    const QString out = dir.filePath("keep.txt");
    writeFile(out, "old content\r\n");
    struct Case {
        QStringList args;
        QByteArray input;
        const char* message;
    } cases[] = {
        // a hand-written statement that lacks a chosen field
        {{"-q", "-", "-f", "ITEM,TOTAL", "-t", out, sales}, "SELECT ITEM FROM \"SALES.DB\"", "TOTAL"},
        {{"-q", "-", "-t", out, sales}, "SELEKT 1", "Ошибка выполнения SQL-оператора!"},
        {{"-q", "-", "-t", out, sales}, "DELETE FROM \"SALES.DB\"", "Ошибка выполнения SQL-оператора!"},
        {{"-f", "ITEM", "-t", out, dir.filePath("MISSING.DB")}, {}, "MISSING.DB"},
        {{"-f", "ITEM", "-t", dir.filePath("no/such/dir/x.txt"), sales}, {}, "x.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const ProcessResult r = exportCmd(c.args, c.input);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(QString::fromUtf8(r.err).contains(QString::fromUtf8(c.message))) << r.err.toStdString();
        EXPECT_EQ(readFile(out), QByteArray("old content\r\n"));
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter("keep").size(), 1);
}

}  // namespace

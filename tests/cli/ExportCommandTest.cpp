// velloran-export run as a process: its options, its exit codes, and output files that match
// byte for byte what the wizard's own writers make of the same choices.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <vector>

#include "common/DirectExport.h"
#include "common/Support.h"
#include "engine/Table.h"
#include "export/Export.h"
#include "export/FieldEntries.h"
#include "export/SqlText.h"
#include "query/Query.h"

using namespace testing_support;

namespace {

// Kept apart from exportCmd because some tests need the path itself: to put it behind prlimit or
// setpriv, to start it with posix_spawn, or to hand it to ldd.
QString exporter() {
    return binaryPath(QStringLiteral("src/cli/velloran-export"));
}

// `input` is what the command finds on standard input; it matters for the cases that pass "-q -",
// where the statement is read from there.
ProcessResult exportCmd(const QStringList& args, const QByteArray& input = {}) {
    return run(exporter(), args, input);
}

// GoogleTest builds a new fixture for each test, so every test starts with its own folder of fresh
// samples. Tests that list the folder or compare its whole content rely on this.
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

    // The same choices through the export library, as the wizard's Finish runs them.
    void exportDirectly(const exporting::ExportRequest& request) {
        // ASSERT_TRUE needs a function that returns void, and its failure leaves this helper
        // alone: the calling test still goes on to its file comparison.
        ASSERT_TRUE(export_test::exportDirectly(request).workbookServer);
    }

    // The entries of the named fields of a table, in the order given.
    static QStringList entriesOf(const QString& source, const QStringList& names) {
        engine::Table table;
        table.SetDatabaseName(DirectoryOf(source));
        table.SetTableName(FileNameOf(source));
        table.Open();
        QStringList entries;
        // The outer loop runs over the names asked for, so the result has their order and not the
        // table's. The comparison is case-sensitive, and a name the table lacks adds nothing,
        // which leaves the result shorter than `names`.
        for (const QString& n : names)
            for (const QString& e : FieldEntries(table.FieldDefs()))
                if (FieldNameOf(e) == n) entries.append(e);
        return entries;
    }

    QTemporaryDir dir;
    QString sales;
    QString clients;
};

TEST_F(CliExport, OutputsMatchTheExportLibraryByteForByte) {
    using exporting::DestinationKind;
    using exporting::SeparatorChoice;
    using exporting::TextCodePage;
    // A case states one choice twice: `options` as the command line spells it, and `destination`,
    // `separator`, `other` and `page` as the library takes it. The two halves have to be changed
    // together, or the test compares different exports.
    struct Case {
        QStringList options;
        const char* name;
        DestinationKind destination;
        SeparatorChoice separator;
        const char* other;
        TextCodePage page;
        QStringList fields;
        // An empty string means no sorting: -s is then left out below, and no chosen field equals
        // "", so the request's sortField stays as it was made.
        const char* sort;
        bool desc;
    } cases[] = {
        {{"--separator", "tab"},
         "t.txt",
         DestinationKind::TextFile,
         SeparatorChoice::Tab,
         "",
         TextCodePage::Windows,
         {"ITEM", "TOTAL", "DAY", "QTY"},
         "TOTAL",
         true},
        {{"--separator", "semicolon", "--codepage", "866"},
         "t.txt",
         DestinationKind::TextFile,
         SeparatorChoice::Semicolon,
         "",
         TextCodePage::Dos,
         {"ITEM", "TOTAL", "DAY", "QTY"},
         "TOTAL",
         true},
        {{"--separator", "|"},
         "t.txt",
         DestinationKind::TextFile,
         SeparatorChoice::Other,
         "|",
         TextCodePage::Windows,
         {"ITEM", "TOTAL", "DAY", "QTY"},
         "TOTAL",
         true},
        {{"--separator", "№", "--codepage", "866"},
         "t.txt",
         DestinationKind::TextFile,
         SeparatorChoice::Other,
         "№",
         TextCodePage::Dos,
         {"ITEM", "TOTAL", "DAY", "QTY"},
         "TOTAL",
         true},
        {{"--dbase"},
         "OUT.DBF",
         DestinationKind::DBaseTable,
         SeparatorChoice::Tab,
         "",
         TextCodePage::Windows,
         {"NUM", "ITEM", "PRICE", "DAY"},
         "ITEM",
         false},
        {{"--paradox"},
         "OUT.DB",
         DestinationKind::ParadoxTable,
         SeparatorChoice::Tab,
         "",
         TextCodePage::Windows,
         {"NUM", "ITEM", "PRICE", "DAY"},
         "ITEM",
         false},
        {{"--excel"},
         "OUT.XLS",
         DestinationKind::Workbook,
         SeparatorChoice::Tab,
         "",
         TextCodePage::Windows,
         {"NUM", "ITEM", "PRICE", "DAY"},
         "ITEM",
         false},
        {{"--excel"},
         "OUT.xlsx",
         DestinationKind::Workbook,
         SeparatorChoice::Tab,
         "",
         TextCodePage::Windows,
         {"NUM", "ITEM", "PRICE", "DAY"},
         "",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.join(' ').toStdString() + " " + c.name);
        QDir(dir.path()).mkpath("cli");
        QDir(dir.path()).mkpath("lib");
        // The two outputs bear the same file name in different folders, so a name written into the
        // output cannot make them differ. The four text cases share t.txt and write over the file
        // of the case before.
        const QString cliFile = dir.filePath(QStringLiteral("cli/") + c.name);
        const QString libFile = dir.filePath(QStringLiteral("lib/") + c.name);
        QStringList args{"-f", c.fields.join(',')};
        if (*c.sort) args << "-s" << c.sort;
        if (c.desc) args << "--desc";
        QStringList options = c.options;
        // The file name has to follow its destination option directly. For text, -t is added here
        // and the case's options come after the name; for the others the destination option is
        // itself the last of `options`, as in "-f NUM,ITEM,PRICE,DAY -s ITEM --dbase cli/OUT.DBF
        // SALES.DB". A further option for such a case belongs before --dbase, --paradox or
        // --excel.
        if (c.destination == DestinationKind::TextFile)
            args << "-t" << cliFile << options;
        else
            args << options << cliFile;
        args << sales;
        const ProcessResult r = exportCmd(args);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

        exporting::ExportRequest request;
        request.sourcePath = sales;
        request.fields = export_test::fieldsOf(entriesOf(sales, c.fields));
        // The sort field is picked from the chosen fields, so a case's `sort` must also stand in
        // its `fields`. The command has the same rule: sorting by TOTAL with only ITEM chosen is a
        // usage error.
        for (const exporting::FieldChoice& f : request.fields)
            if (f.name == c.sort) request.sortField = f;
        request.descending = c.desc;
        request.destination = c.destination;
        request.separator = c.separator;
        // The case holds UTF-8 bytes: "№" is three of them but one character, and must reach the
        // request as one.
        request.otherSeparator = QString::fromUtf8(c.other);
        request.codePage = c.page;
        request.fileName = libFile;
        exportDirectly(request);

        const QByteArray cliBytes = readFile(cliFile);
        // Two empty or cut-off files would also be equal, so the size is checked before the
        // comparison.
        EXPECT_GT(cliBytes.size(), 1000);
        // A workbook records the time it was made; the two runs may fall in different seconds.
        if (QByteArray(c.name).endsWith(".xlsx"))
            EXPECT_EQ(workbookPackageDifference(cliFile, libFile), QString());
        else
            EXPECT_EQ(cliBytes, readFile(libFile));
        if (c.destination == DestinationKind::TextFile) {
            // One line end for each of the 350 records of SALES.DB, the last one included, and no
            // line of field names.
            EXPECT_EQ(cliBytes.count("\r\n"), 350);
        }
    }
}

TEST_F(CliExport, ListingsShowWhatTheWizardShows) {
    ProcessResult r = exportCmd({"--info", sales});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The output ends with a line end, which would give an empty last part; skipping empty parts
    // makes the size the number of lines. The size is asserted before any line is taken by index.
    const QStringList info = QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
    // The panel's eight, then the code page the text is read in.
    ASSERT_EQ(info.size(), 9);
    EXPECT_EQ(info[0], QStringLiteral("Всего полей: 7"));
    EXPECT_EQ(info[2], QStringLiteral("Всего записей: 350"));
    EXPECT_EQ(info[3], QStringLiteral("Всего индексов: 1"));
    EXPECT_TRUE(info[7].startsWith(QStringLiteral("Уровень таблицы: ")));
    EXPECT_TRUE(info[8].startsWith(QStringLiteral("Кодовая страница текста: ")))
        << info[8].toStdString();

    r = exportCmd({"--list-fields", sales});
    ASSERT_EQ(r.exitCode, 0);
    const QStringList fields = QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(fields.size(), 7);
    // A line is the field's entry, its type and its size, parted by tabs. An integer field shows
    // size 0, a string field its length, such as 40 for ITEM.
    EXPECT_EQ(fields[0], QStringLiteral("1 - NUM\tftInteger\t0"));
    EXPECT_EQ(fields[3], QStringLiteral("4 - ITEM\tftString\t40"));

    // The sort field is given as "total" and comes out as "TOTAL": names are matched without
    // regard to case, and the statement takes the table's spelling.
    r = exportCmd({"--print-sql", "-f", "ITEM,TOTAL", "-s", "total", "-d", sales});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(QString::fromUtf8(r.out),
              QStringLiteral("SELECT\n     S.\"ITEM\",\n     S.\"TOTAL\"\nFROM \"SALES.DB\" S\n"
                             "ORDER BY S.\"TOTAL\" DESC\n"));

    // Without --fields: every field, in table order, the memo and graphic fields of GOODS
    // too (which the wizard's lists show grey).
    r = exportCmd({"--print-sql", dir.filePath("GOODS.DB")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString sql = QString::fromUtf8(r.out);
    r = exportCmd({"--list-fields", dir.filePath("GOODS.DB")});
    const QStringList listed = QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(listed.size(), 5);
    // The part before the first tab is the entry, such as "4 - ITEM", and FieldNameOf takes the
    // name from it. The name is searched for with its quotes, so that a field whose name is part
    // of a longer one is not found by mistake.
    for (const QString& line : listed)
        EXPECT_TRUE(sql.contains('"' + FieldNameOf(line.split('\t')[0]) + '"'))
            << line.toStdString();
}

TEST_F(CliExport, AliasesAndAliasTableSources) {
    const QString ini = dir.filePath("aliases.ini");
    // Both %1 marks get the same folder, as arg() replaces every occurrence of a mark. The
    // sections are written with ZETA before alpha, and the list expected below is alpha, ZETA:
    // sorted without regard to case, since plain character order would put the capitals first.
    // REMOTE, of another type, is not listed.
    writeFile(ini,
              QStringLiteral("[ZETA]\nTYPE=STANDARD\nPATH=%1\n[alpha]\nTYPE=STANDARD\nPATH=%1\n"
                             "[REMOTE]\nTYPE=INTRBASE\nSERVER NAME=db:/x.gdb\n")
                  .arg(dir.path())
                  .toUtf8());
    // The variable is set in the test's own process and passed on to the commands it starts. It
    // has to be unset at the end, or later tests in this process would run with it; the checks in
    // between are EXPECT ones, so a failed check still reaches that line.
    qputenv("VELLORAN_ALIASES", ini.toUtf8());
    ProcessResult r = exportCmd({"--aliases"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(QString::fromUtf8(r.out), QStringLiteral("alpha\nZETA\n"));

    r = exportCmd({"--tables", "ZETA"});
    EXPECT_EQ(r.exitCode, 0);
    // The folder also holds files that are no Paradox tables, aliases.ini among them; the list has
    // the .DB files alone.
    EXPECT_EQ(QString::fromUtf8(r.out), QStringLiteral("CLIENTS.DB\nGOODS.DB\nSALES.DB\n"));

    const QString out = dir.filePath("by-alias.txt");
    // Neither part is spelled as it is stored: the alias is ZETA and the file SALES.DB. The output
    // must equal that of the export by path below.
    r = exportCmd({"-f", "ITEM", "-t", out, "zeta:sales.db"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString direct = dir.filePath("direct.txt");
    r = exportCmd({"-f", "ITEM", "-t", direct, sales});
    EXPECT_EQ(readFile(out), readFile(direct));

    // An alias that does not exist is a failed export with exit code 1, not a usage error with 2.
    r = exportCmd({"-f", "ITEM", "-t", out, "NOSUCH:SALES.DB"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(QString::fromUtf8(r.err).contains("NOSUCH"));
    qunsetenv("VELLORAN_ALIASES");
}

TEST_F(CliExport, OwnStatementFromStdinGivesItsColumnsInItsOrder) {
    const QString out = dir.filePath("own.txt");
    // No --fields is given, so the columns are the statement's own, the computed D included. NUM
    // <= 3 in descending order gives the records 3, 2, 1, so the lines begin with 6, 4 and 2.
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

// A statement file is read up to 1 MB: a longer one, standard input included, and a device
// that never ends fail the export saying so, without reading on.
TEST_F(CliExport, StatementFileIsReadUpToOneMegabyte) {
    const QString out = dir.filePath("limit.txt");
    writeFile(out, "old content\r\n");
    QByteArray statement = "SELECT ITEM FROM \"SALES.DB\" WHERE NUM = 1\n";
    // Blanks fill the statement up to exactly 1048576 bytes, the longest that is accepted; at the
    // end of the statement they do not change what it selects.
    statement += QByteArray(1024 * 1024 - statement.size(), ' ');
    const QString atLimit = dir.filePath("limit.sql");
    writeFile(atLimit, statement);
    ProcessResult r = exportCmd({"-q", atLimit, "-t", out, sales});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(readFile(out).count('\n'), 1);
    // The export above replaced the file, so the old content is written again for the failing
    // cases to leave alone.
    writeFile(out, "old content\r\n");
    const QString over = dir.filePath("over.sql");
    writeFile(over, statement + ' ');
    // The file is one byte over the limit and the standard input two. /dev/zero never ends and has
    // no size to ask for beforehand, so only a limit on the reading itself stops it. `named` is
    // how the message must call the place the statement came from.
    struct Case {
        QString file;
        QByteArray input;
        QString named;
    } cases[] = {
        {over, {}, "over.sql"},
        {"-", statement + "  ", "стандартный ввод"},
        {"/dev/zero", {}, "/dev/zero"},
    };
    for (const Case& c : cases) {
        r = exportCmd({"-q", c.file, "-t", out, sales}, c.input);
        EXPECT_EQ(r.exitCode, 1) << c.file.toStdString();
        const QString err = QString::fromUtf8(r.err);
        EXPECT_TRUE(err.contains("SQL-оператор длиннее 1 МБ (1048576 байт)")) << err.toStdString();
        EXPECT_TRUE(err.contains(c.named)) << err.toStdString();
        EXPECT_EQ(readFile(out), QByteArray("old content\r\n"));
    }
}

// A separator Windows-1251 lacks is bad usage, said as the wizard says it; nothing is written.
TEST_F(CliExport, SeparatorOutsideWindows1251ExitsWithTwo) {
    const QString out = dir.filePath("sep.txt");
    // Code page 866 is tried as well because the separator is checked against Windows-1251
    // whichever page the text is written in; the message is the same for both.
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
    // "№" is in both code pages and is accepted. This export creates the file, so it has to come
    // after the loop, which checks that the file does not exist.
    EXPECT_EQ(exportCmd({"-t", out, "--codepage", "866", "--separator", "№", sales}).exitCode, 0);
}

TEST_F(CliExport, UsageErrorsExitWithTwoAndAUsageLine) {
    const QString out = dir.filePath("u.txt");
    // A field the table lacks, and a sort field that is not among the chosen ones, count as usage
    // errors although the table has to be read to find the first. A missing table or an output
    // folder that does not exist is a failed export, with exit code 1.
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
        {"--dbase", out, "--codepage", "866", sales},
        {"--jsonl", out, "--codepage", "utf-8", sales},
        {"--jsonl", out, "--separator", "tab", sales},
        {"--csv", out, "--eol", "cr", sales},
        {"--csv", out, "--separator", "\"", sales},
        {"--csv", out, "--codepage", "koi8-r", sales},
        {"-t", out, "--decimal-comma", sales},
        {"-t", out, "--eol", "lf", sales},
        {"--dbase", "-", sales},
        {"-x", "-", sales},
        {"--text", out, "--csv", "--jsonl", out, sales},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const ProcessResult r = exportCmd(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(
            QString::fromUtf8(r.err).contains(QStringLiteral("Использование: velloran-export")));
        // The cases share one output name and nothing removes it in between, so a file made by one
        // case would fail this check in the following ones too.
        EXPECT_FALSE(QFile::exists(out));
    }
    EXPECT_EQ(exportCmd({"--help"}).exitCode, 0);
    EXPECT_TRUE(exportCmd({"--version"}).out.startsWith("velloran-export "));
}

TEST_F(CliExport, FailedExportExitsWithOneAndKeepsTheOldFile) {
    const QString out = dir.filePath("keep.txt");
    writeFile(out, "old content\r\n");
    // The DELETE is a well-formed statement but not a query, and gets the same message as the
    // misspelt SELECT. The last case writes elsewhere; its message has to name the file that could
    // not be made.
    struct Case {
        QStringList args;
        QByteArray input;
        const char* message;
    } cases[] = {
        // a hand-written statement that lacks a chosen field
        {{"-q", "-", "-f", "ITEM,TOTAL", "-t", out, sales},
         "SELECT ITEM FROM \"SALES.DB\"",
         "TOTAL"},
        {{"-q", "-", "-t", out, sales}, "SELEKT 1", "Ошибка выполнения SQL-оператора!"},
        {{"-q", "-", "-t", out, sales},
         "DELETE FROM \"SALES.DB\"",
         "Ошибка выполнения SQL-оператора!"},
        {{"-f", "ITEM", "-t", out, dir.filePath("MISSING.DB")}, {}, "MISSING.DB"},
        {{"-f", "ITEM", "-t", dir.filePath("no/such/dir/x.txt"), sales}, {}, "x.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const ProcessResult r = exportCmd(c.args, c.input);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(QString::fromUtf8(r.err).contains(QString::fromUtf8(c.message)))
            << r.err.toStdString();
        EXPECT_EQ(readFile(out), QByteArray("old content\r\n"));
    }
    // Hidden files are listed too, so a temporary file left behind with "keep" in its name would
    // make the count more than one.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter("keep").size(), 1);
}

// The names in a folder that start with the temporary prefix.
QStringList temporariesIn(const QString& folder) {
    // The temporary names begin with a dot, so without QDir::Hidden the list would stay empty:
    // checks for leftovers would pass whatever was there, and the signal test would never see the
    // export writing.
    return QDir(folder)
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
        .filter(QRegularExpression(QStringLiteral("^\\.velloran-")));
}

// The ending of `name` matters as well as the option: -x makes an .xls or an .xlsx by it.
struct Destination {
    const char* option;
    const char* name;
};
const Destination kDestinations[] = {
    {"-t", "keep.txt"}, {"--dbase", "keep.dbf"}, {"--paradox", "keep.db"},
    {"-x", "keep.xls"}, {"-x", "keep.xlsx"},
};

TEST_F(CliExport, SourceTableAndItsCompanionsAreRefusedWithExitOne) {
    // A link to the table's index, made before the files are recorded below. Writing through it
    // would destroy SALES.PX, so the refusal has to look at the file behind the name.
    QFile::link(dir.filePath("SALES.PX"), dir.filePath("link.px"));
    const struct {
        const char* option;
        const char* target;
        const char* source;
    } cases[] = {
        {"-t", "SALES.DB", "SALES.DB"},        {"--paradox", "SALES.DB", "SALES.DB"},
        {"-x", "SALES.PX", "SALES.DB"},        {"-t", "link.px", "SALES.DB"},
        {"-t", "GOODS.MB", "GOODS.DB"},        {"--dbase", "STOCK.DBF", "STOCK.DBF"},
        {"--dbase", "stock.dbf", "STOCK.DBF"},  // its .DBT would be the source's
        {"-x", "STOCK.DBT", "STOCK.DBF"},
    };
    // Every file's content by name. Comparing the whole maps finds a changed file and also one
    // that was added or removed. Hidden names are not in this list, which is why temporary files
    // are looked for separately.
    QMap<QString, QByteArray> before;
    for (const QString& n : QDir(dir.path()).entryList(QDir::Files))
        before[n] = readFile(dir.filePath(n));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.target);
        const ProcessResult r =
            exportCmd({c.option, dir.filePath(c.target), dir.filePath(c.source)});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(QString::fromUtf8(r.err).contains(
            QStringLiteral("Нельзя экспортировать таблицу в саму себя")))
            << r.err.toStdString();
        QMap<QString, QByteArray> after;
        for (const QString& n : QDir(dir.path()).entryList(QDir::Files))
            after[n] = readFile(dir.filePath(n));
        EXPECT_TRUE(after == before);
        EXPECT_EQ(temporariesIn(dir.path()), QStringList());
    }
}

// A full disk (a file-size limit) and a folder the user may not write into: exit 1, the old
// file as it was, a message naming the user's file with the system's reason.
TEST_F(CliExport, FullDiskAndUnwritableFolderKeepTheOldFile) {
    // 350 x 350 records would be 122500 rows; the limit of 60000 keeps them within the 65536 rows
    // of an .xls sheet, so that the export fails for the file size and not for the number of rows.
    // The file is written before the modes are set below, so that it becomes readable for everyone
    // as well.
    const QString sql = dir.filePath("many.sql");
    writeFile(sql,
              "SELECT a.NUM, a.ITEM, a.TOTAL FROM \"SALES.DB\" a, \"SALES.DB\" b LIMIT 60000\n");
    QDir(dir.path()).mkdir("locked");
    const QString locked = dir.filePath("locked");
    // Everyone may read the source; no one but its owner may write into `locked`, and root is
    // made an ordinary user for the export.
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    for (const QString& n : QDir(dir.path()).entryList(QDir::Files))
        ::chmod(QFile::encodeName(dir.filePath(n)).constData(), 0644);
    // Permission bits do not hold root back: as root, the export would write into `locked` in
    // spite of its mode.
    const bool root = ::geteuid() == 0;
    for (const Destination& d : kDestinations) {
        for (const bool full : {true, false}) {
            SCOPED_TRACE(std::string(d.name) + (full ? " full disk" : " unwritable folder"));
            const QString target = full ? dir.filePath(d.name) : locked + "/" + d.name;
            ::chmod(QFile::encodeName(locked).constData(), 0755);
            // The folder is opened for the moment of writing the old file and closed again with
            // mode 0555, which takes the right to write from the owner too.
            writeFile(target, "old content");
            ::chmod(QFile::encodeName(locked).constData(), 0555);
            QStringList args{"-q", sql, d.option, target, sales};
            QString program = exporter();
            if (full) {
                // prlimit sets the limit for the program it starts and not for the test, whose own
                // files stay unlimited. The program's path becomes an argument, in front of its
                // own options.
                args = QStringList{"--fsize=65536", program} + args;
                program = "prlimit";
            } else if (root) {
                // The supplementary groups are dropped too, so that none of root's groups gives
                // access. The export can then read the source only through the modes for everyone
                // set above.
                args =
                    QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", program} + args;
                program = "setpriv";
            }
            const ProcessResult r = run(program, args);
            const QString err = QString::fromUtf8(r.err);
            EXPECT_EQ(r.exitCode, 1) << err.toStdString();
            EXPECT_TRUE(err.contains(QString::fromLatin1(d.name))) << err.toStdString();
            // The system's reason comes in the language of the locale, so either language will do.
            // Each contains() picks the text for the current round, so a permission message does
            // not pass for a full disk.
            EXPECT_TRUE(err.contains(full ? QStringLiteral("File too large")
                                          : QStringLiteral("доступ запрещён")) ||
                        err.contains(full ? QStringLiteral("файл слишком велик")
                                          : QStringLiteral("Permission denied")))
                << err.toStdString();
            // The user knows the target's name and not the temporary file's, so the message must
            // not show the latter. "Unknown error" would mean that the system's reason was lost on
            // the way.
            EXPECT_FALSE(err.contains(QStringLiteral(".velloran-"))) << err.toStdString();
            EXPECT_FALSE(err.contains(QStringLiteral("Unknown error"))) << err.toStdString();
            EXPECT_EQ(readFile(target), QByteArray("old content"));
            EXPECT_EQ(temporariesIn(dir.path()), QStringList());
            EXPECT_EQ(temporariesIn(locked), QStringList());
        }
    }
    ::chmod(QFile::encodeName(locked).constData(), 0755);
}

// SIGTERM while the records are written: the temporary files go and the program ends by the
// signal; the old file stays.
TEST_F(CliExport, SignalDuringABigExportLeavesNoTemporaryFile) {
    const QString sql = dir.filePath("big.sql");
    // With eight clients of ID up to 8 this is 350 x 350 x 8 = 980000 rows: enough work to be
    // stopped in the middle, and still within the 1048576 rows of an .xlsx sheet.
    writeFile(sql,
              "SELECT a.NUM, a.ITEM, a.TOTAL, b.ITEM FROM \"SALES.DB\" a, \"SALES.DB\" b, "
              "\"CLIENTS.DB\" c WHERE c.ID <= 8\n");
    for (const Destination& d : kDestinations) {
        if (QByteArray(d.name).endsWith(".xls")) continue;  // more rows than an .xls holds
        SCOPED_TRACE(d.name);
        const QString target = dir.filePath(d.name);
        writeFile(target, "old content");
        const QByteArray program = QFile::encodeName(exporter());
        // argv below points into these byte arrays, so they must live, unchanged, until the
        // program is started. By convention the first argument is the program itself, and a null
        // pointer ends the list.
        QList<QByteArray> args{program,
                               "-q",
                               QFile::encodeName(sql),
                               d.option,
                               QFile::encodeName(target),
                               QFile::encodeName(sales)};
        std::vector<char*> argv;
        for (QByteArray& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        // The program is started directly because the test needs its process id while it runs, to
        // watch it and send it the signal.
        ASSERT_EQ(::posix_spawn(&pid, program.constData(), nullptr, nullptr, argv.data(), environ),
                  0);
        // The temporary file is the export's own sign that it writes; however slow the
        // machine, it comes or the export ends (no deadline but the test's own).
        bool seen = false;
        int status = 0;
        bool ended = false;
        while (!seen && !ended) {
            seen = !temporariesIn(dir.path()).isEmpty();
            // waitpid is asked only while no temporary file was seen. It collects a process that
            // has ended, after which the id may belong to another one; once `seen` is true the
            // process is uncollected and the id can still be signalled.
            ended = !seen && ::waitpid(pid, &status, WNOHANG) == pid;
            if (!seen && !ended) ::usleep(5000);
        }
        // Leaves the test here if the process was already collected, so that no signal goes to an
        // id that is no longer its own.
        ASSERT_FALSE(ended) << "the export ended before it could be stopped: " << status;
        EXPECT_TRUE(seen) << "no temporary file while the export ran";
        ::kill(pid, SIGTERM);
        // Waits for the process to be gone; the checks of the folder and of the old file need its
        // cleaning up to be over.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The text file and the workbook take the statement's rows as they come: the signal
        // stops the running statement and the command exits with its failure status. The new
        // tables have the whole result first (a Paradox table's block size follows the record
        // count; this dBase table has a number measured over the values first) and end by the
        // signal.
        if (QByteArray(d.option) == "-t" || QByteArray(d.option) == "-x")
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        else
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        EXPECT_EQ(temporariesIn(dir.path()), QStringList());
        EXPECT_EQ(readFile(target), QByteArray("old content"));
    }
}

// velloran-export goes on a server without a display: no Qt Gui, Qt Widgets, X11 or OpenGL.
TEST(CliLinks, NoGuiLibrary) {
    // ldd also lists what the libraries themselves need, so a GUI library drawn in by another one
    // is found too.
    const ProcessResult r = run("ldd", {exporter()});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString libraries = QString::fromUtf8(r.out);
    // Shows that the output really is a list of libraries; without it, the search below would also
    // pass on output that names none.
    EXPECT_TRUE(libraries.contains("libQt6Core")) << libraries.toStdString();
    // The rest of the name up to ".so" may be anything without a blank, so that
    // libwayland-client.so is caught as well as libX11.so.
    const QRegularExpression gui(QStringLiteral(
        "lib(Qt6Gui|Qt6Widgets|Qt6OpenGL|X11|xcb|EGL|GL|GLX|OpenGL|wayland)[^ ]*\\.so"));
    EXPECT_FALSE(gui.match(libraries).hasMatch()) << libraries.toStdString();
}

}  // namespace

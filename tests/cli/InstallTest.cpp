// The installed program: what `cmake --install` lays out (programs, desktop entry, icons, the
// Russian manual page, bash completion, the samples the built-in alias finds there), and the
// two Debian packages cpack makes of it.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "cli/CliSupport.h"
#include "common/Support.h"

using namespace testing_support;
using cli_test::filesUnder;
using cli_test::runIn;

namespace {

// One installation into a scratch prefix, shared by the tests of this file.
class Installed : public ::testing::Test {
protected:
    // GoogleTest runs this once before the first test of the class, so the installation is paid
    // for once and every test sees the same tree. A test that alters the tree has to put it back.
    // A failure is only recorded here; SetUp reports it.
    static void SetUpTestSuite() {
        prefixDir = new QTemporaryDir;
        const ProcessResult r = run(QStringLiteral("cmake"),
                                    {"--install", binaryPath("."), "--prefix", prefixDir->path()});
        // An empty installLog means success. A failing cmake that printed nothing would look the
        // same, so the next line gives that case a text of its own.
        installLog = r.exitCode == 0 ? QByteArray() : r.out + r.err;
        if (installLog.isEmpty() && r.exitCode != 0) installLog = "cmake --install did not run";
    }
    // Deleting the QTemporaryDir removes the scratch tree from the disk. The pointer is cleared so
    // that nothing can reach the deleted object before the next SetUpTestSuite, as under
    // --gtest_repeat.
    static void TearDownTestSuite() {
        delete prefixDir;
        prefixDir = nullptr;
    }
    // A fatal failure in SetUp makes GoogleTest skip the test body. After a failed installation
    // each test therefore shows the cmake output instead of a row of missing files.
    void SetUp() override { ASSERT_TRUE(installLog.isEmpty()) << installLog.toStdString(); }

    // A path inside the installation: prefix("bin/velloran") is that program under the scratch
    // directory, and prefix() is the root itself. Nothing checks that the path exists, since
    // absence is what some tests look for.
    static QString prefix(const QString& relative = {}) {
        return relative.isEmpty() ? prefixDir->path() : prefixDir->filePath(relative);
    }
    // The environment of a user without an alias configuration of their own.
    QList<std::pair<QString, QString>> userWithoutAliases() const {
        // XDG_CONFIG_HOME points at this test's own empty directory, so a configuration of the
        // person running the tests cannot add aliases to the expected lists.
        return {
            {"VELLORAN_ALIASES", {}}, {"VELLORAN_SAMPLES", {}}, {"XDG_CONFIG_HOME", home.path()}};
    }

    static QTemporaryDir* prefixDir;
    static QByteArray installLog;
    // Not static, unlike the prefix: GoogleTest builds a new fixture object for each test, so each
    // gets an empty home and cannot see what another test left in it.
    QTemporaryDir home;
};

QTemporaryDir* Installed::prefixDir = nullptr;
QByteArray Installed::installLog;

TEST_F(Installed, LaysOutProgramsEntryIconsManualCompletionAndSamples) {
    // The whole tree is compared as a list, so an installed file that is not named here fails the
    // test just as a missing one does.
    const QStringList files = filesUnder(prefix());
    QStringList expected = {"bin/velloran",
                            "bin/velloran-export",
                            "share/applications/velloran.desktop",
                            "share/bash-completion/completions/velloran-export",
                            "share/doc/velloran-export/changelog.gz",
                            "share/doc/velloran-export/copyright",
                            "share/doc/velloran/changelog.gz",
                            "share/doc/velloran/copyright",
                            "share/mime/packages/velloran.xml",
                            "share/man/man1/velloran-export.1.gz",
                            "share/man/man1/velloran.1.gz",
                            "share/man/ru/man1/velloran-export.1.gz",
                            "share/man/ru/man1/velloran.1.gz"};
    // One arg() fills both %1 places: "16" gives share/icons/hicolor/16x16/apps/velloran.png.
    for (const char* size : {"16", "22", "24", "32", "48", "64", "128", "256"})
        expected.append(QStringLiteral("share/icons/hicolor/%1x%1/apps/velloran.png").arg(size));
    // The sample names come from the source folder, so a new sample needs no edit here but must be
    // installed.
    for (const QString& name : QDir(sourcePath("samples")).entryList(QDir::Files))
        expected.append("share/velloran/samples/" + name);
    // List equality depends on order, and the names above are grouped by kind, so they are sorted
    // before the comparison.
    expected.sort();
    EXPECT_EQ(files, expected);

    EXPECT_TRUE(QFileInfo(prefix("bin/velloran-export")).isExecutable());
    for (const QString& name : QDir(sourcePath("samples")).entryList(QDir::Files))
        EXPECT_EQ(readFile(prefix("share/velloran/samples/" + name)),
                  readFile(sourcePath("samples/" + name)))
            << name.toStdString();

    // Each icon is a PNG of its folder's size.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        // The size comes from the image itself, not from the path, so an icon put into the wrong
        // size's folder is caught.
        QImageReader reader(
            prefix(QStringLiteral("share/icons/hicolor/%1x%1/apps/velloran.png").arg(size)));
        EXPECT_EQ(reader.format(), "png");
        EXPECT_EQ(reader.size(), QSize(size, size));
    }
}

TEST_F(Installed, DesktopEntryIsValidRussianAndAnOfficeDatabaseProgram) {
    const QString entry = prefix("share/applications/velloran.desktop");
    // The validator can end with 0 and still print warnings or hints, hence the separate check
    // that it printed nothing.
    const ProcessResult check = run(QStringLiteral("desktop-file-validate"), {entry});
    EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
    EXPECT_TRUE(check.out.isEmpty()) << check.out.toStdString();

    // Key=value lines (QSettings would take ';' for a comment and ',' for a list).
    QMap<QString, QString> keys;
    // Each line is cut at its first '=', so a value may hold more of them. Group headers and blank
    // lines have none and are skipped. Groups are not told apart: a key repeated in a later group
    // replaces the earlier value. A localized key such as Name[ru] stays a key of its own, so Name
    // below is the default name.
    for (const QString& line : QString::fromUtf8(readFile(entry)).split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0) keys.insert(line.left(eq), line.mid(eq + 1));
    }
    EXPECT_EQ(keys.value("Name"), QStringLiteral("Веллоран"));
    EXPECT_TRUE(
        keys.value("Comment").startsWith(QStringLiteral("Экспорт таблицы Paradox или dBase")));
    // "Open with" on a table: the file is handed over, and both kinds of table are named.
    EXPECT_EQ(keys.value("Exec"), QStringLiteral("velloran %f"));
    // Compared as one string, so the order of the types and the closing ';' count too.
    EXPECT_EQ(keys.value("MimeType"), QStringLiteral("application/x-paradox;application/x-dbf;"));
    EXPECT_EQ(keys.value("Icon"), QStringLiteral("velloran"));
    // Splitting first makes contains() match whole categories, not parts of longer names. The
    // empty piece after a closing ';' does no harm.
    const QStringList categories = keys.value("Categories").split(';');
    EXPECT_TRUE(categories.contains("Office"));
    EXPECT_TRUE(categories.contains("Database"));
}

// The English page is the default (man1), the Russian one beside it in ru/man1 (man-db renders
// a page in the C locale for its cache, which a Russian-only man1 page would leave without its
// letters). Each renders without warnings, has its language's sections and describes every
// option the program's help names.
TEST_F(Installed, ManualPagesInEnglishAndRussianRenderWithoutWarnings) {
    const ProcessResult help = run(binaryPath("src/cli/velloran-export"), {"--help"});
    // Long options only, with two or more characters after the dashes. The lookbehind refuses
    // dashes that follow a letter, digit or hyphen, so a match cannot start inside a longer word.
    // In "--text=FILE" the match is "--text".
    const QRegularExpression option(QStringLiteral("(?<![\\w-])--[a-z][a-z-]+"));
    struct Page {
        const char* installed;
        const char* source;
        QStringList headings;
    } pages[] = {
        {"share/man/man1/velloran-export.1.gz",
         "data/velloran-export.en.1",
         {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "EXAMPLES"}},
        {"share/man/ru/man1/velloran-export.1.gz",
         "data/velloran-export.1",
         {"ИМЯ", "СИНТАКСИС", "ОПИСАНИЕ", "ПАРАМЕТРЫ", "КОДЫ ЗАВЕРШЕНИЯ", "ПРИМЕРЫ"}},
    };
    for (const Page& p : pages) {
        SCOPED_TRACE(p.installed);
        // The path reaches the script as $0, so it needs no quoting inside the script text. The
        // exit status is that of groff, the last of the pipe; a complaint from gzip shows in the
        // error output, which must be empty. -ww turns on all of groff's warnings. -P -cbou passes
        // options to the terminal driver that switch off colour, bold and underline; otherwise
        // letters could be struck twice or wrapped in escapes and a heading would not be found as
        // plain text.
        const ProcessResult text = runIn(
            QStringLiteral("/bin/sh"),
            {"-c", "gzip -dc \"$0\" | groff -man -Tutf8 -ww -K utf8 -P -cbou", prefix(p.installed)},
            prefix(), {{"LC_ALL", "C.UTF-8"}});
        ASSERT_EQ(text.exitCode, 0) << text.err.toStdString();
        EXPECT_TRUE(text.err.isEmpty()) << text.err.toStdString();
        const QString shown = QString::fromUtf8(text.out);
        for (const QString& heading : p.headings)
            EXPECT_TRUE(shown.contains(heading)) << heading.toStdString();
        // Compared unpacked, because the compressed bytes depend on the compressor and its
        // settings and not only on the page.
        const ProcessResult unpacked =
            run(QStringLiteral("/bin/sh"), {"-c", "gzip -dc \"$0\"", prefix(p.installed)});
        EXPECT_EQ(unpacked.out, readFile(sourcePath(p.source)));

        // Options are looked up in the page's source, where a line broken by the rendering cannot
        // split a name.
        const QString page = QString::fromUtf8(readFile(sourcePath(p.source)));
        int seen = 0;
        for (const QRegularExpressionMatch& m : option.globalMatch(QString::fromUtf8(help.out))) {
            QString escaped = m.captured();
            // A manual page writes a literal minus as \-, so "--source-codepage" is sought as
            // "\-\-source\-codepage". An option typed with plain hyphens in the page counts as
            // missing.
            escaped.replace(QLatin1String("-"), QLatin1String("\\-"));
            EXPECT_TRUE(page.contains(escaped)) << m.captured().toStdString();
            ++seen;
        }
        // Guards the loop above: if the help were empty or the pattern matched nothing, no option
        // would be checked and the test would still pass. Repeated mentions count too.
        EXPECT_GT(seen, 10);
    }
    // The wizard's own short pages, beside them.
    for (const char* page : {"share/man/man1/velloran.1.gz", "share/man/ru/man1/velloran.1.gz"}) {
        SCOPED_TRACE(page);
        const ProcessResult text =
            runIn(QStringLiteral("/bin/sh"),
                  {"-c", "gzip -dc \"$0\" | groff -man -Tutf8 -ww -K utf8 -P -cbou", prefix(page)},
                  prefix(), {{"LC_ALL", "C.UTF-8"}});
        ASSERT_EQ(text.exitCode, 0) << text.err.toStdString();
        EXPECT_TRUE(text.err.isEmpty()) << text.err.toStdString();
        // The short page must refer the reader to the command's page. The plain search works
        // because the rendering carries no bold or underline marks.
        EXPECT_TRUE(text.out.contains("velloran-export(1)")) << text.out.toStdString();
    }
    // The English page has no Cyrillic outside the program's own messages it quotes.
    const QString english = QString::fromUtf8(readFile(sourcePath("data/velloran-export.en.1")));
    // Ё and ё lie outside the ranges А-Я and а-я in Unicode and are named separately.
    const QRegularExpression cyrillicWord(QStringLiteral("[А-Яа-яЁё]+"));
    QStringList words;
    for (const QRegularExpressionMatch& m : cyrillicWord.globalMatch(english))
        words << m.captured();
    // Each word once, in code-unit order, which puts capitals before small letters: "Внимание"
    // comes before "в". Quoting another Russian message in the English page means extending the
    // expected string.
    words.removeDuplicates();
    words.sort();
    EXPECT_EQ(words.join(' ').toStdString(), "Веллоран Внимание в ошибка экспортирована");
}

TEST_F(Installed, SamplesAliasFindsTheInstalledSamplesAndTheSourceTreeFromBuild) {
    // The installed copy, wherever the user stands: one sample removed from it shows that the
    // alias reads share/velloran/samples and not the source tree.
    ASSERT_TRUE(QFile::remove(prefix("share/velloran/samples/GOODS.DB")));
    // Started from "/", so no relative path can lead to the source tree by chance. STOCK.DBF is
    // among the samples too, but the expected listing does not name it.
    ProcessResult r =
        runIn(prefix("bin/velloran-export"), {"--tables", "SAMPLES"}, "/", userWithoutAliases());
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "CLIENTS.DB\nSALES.DB\n");
    // The second way to use the alias: before a colon it stands for the folder, and the table is
    // opened from there.
    r = runIn(prefix("bin/velloran-export"), {"--info", "SAMPLES:CLIENTS.DB"}, "/",
              userWithoutAliases());
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Всего записей: 60").toUtf8()))
        << r.out.toStdString();
    // Puts the sample back for the tests that run after this one; the layout test would otherwise
    // miss it.
    QFile::copy(sourcePath("samples/GOODS.DB"), prefix("share/velloran/samples/GOODS.DB"));

    // The program in the build tree reads the samples of the source tree.
    r = runIn(binaryPath("src/cli/velloran-export"), {"--tables", "SAMPLES"}, "/",
              userWithoutAliases());
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "CLIENTS.DB\nGOODS.DB\nSALES.DB\n");
}

// What bash offers after the line typed so far (the cursor at its end).
QStringList completions(const QString& completionFile, const QString& binDir,
                        const QString& workDir, const QString& line,
                        const QList<std::pair<QString, QString>>& env) {
    // Sets the variables bash gives a completion function, then calls the function directly. $1 is
    // the completion file and $2 the typed line. "velloran-export SAMPLES:CL" becomes the words
    // velloran-export, SAMPLES, ":" and CL, with COMP_CWORD 3. read drops a blank at the end, so
    // an empty word is added there: the cursor then stands on a new word and not on the last one
    // typed.
    const QString script = QStringLiteral(
        "source \"$1\"\n"
        "COMP_LINE=$2; COMP_POINT=${#COMP_LINE}\n"
        // Split as bash splits by default, at blanks and at ':'.
        "read -r -a COMP_WORDS <<< \"${COMP_LINE//:/ : }\"\n"
        "[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=('')\n"
        "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
        "_velloran_export velloran-export\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\"\n");
    QList<std::pair<QString, QString>> all = env;
    // The installation's bin comes first, so a bare velloran-export called by the completion is
    // the installed one, ahead of any on the system. The rest of PATH stays for the usual tools.
    all.append({"PATH", binDir + ":" + qEnvironmentVariable("PATH")});
    const ProcessResult r = runIn(QStringLiteral("/bin/bash"),
                                  {"-c", script, "bash", completionFile, line}, workDir, all);
    // With no offers printf still prints one empty line; skipping empty parts turns that into an
    // empty list.
    QStringList words = QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
    words.sort();
    return words;
}

TEST_F(Installed, BashCompletesOptionsValuesTablesAndFields) {
    QTemporaryDir work;
    // The copy is named in mixed case with a small extension, so the cases below also show that
    // such a table is recognised and its fields are read.
    writeFile(work.filePath("Sales.db"), readFile(sourcePath("samples/SALES.DB")));
    writeFile(work.filePath("notes.txt"), "x");
    QDir(work.path()).mkdir("sub");
    // An alias is offered bare where a folder is wanted (--all, --tables) and with a colon where a
    // source is, since a table name may follow it. A comma does not break words, so the offer for
    // "ITEM,T" must repeat the part already typed: "ITEM,TOTAL".
    struct Case {
        const char* line;
        QStringList expected;
    } cases[] = {
        {"velloran-export --codep", {"--codepage"}},
        {"velloran-export --codepage ", {"1251", "866", "cp866", "utf-8", "windows-1251"}},
        {"velloran-export --cs", {"--csv"}},
        {"velloran-export --all ", {"SAMPLES", "sub"}},
        {"velloran-export --all sub --to out --text ", {"SAMPLES", "sub"}},
        {"velloran-export --separator s", {"semicolon"}},
        {"velloran-export --tables ", {"SAMPLES"}},
        {"velloran-export SAM", {"SAMPLES:"}},
        // ':' breaks words in bash: only the part after the colon is offered.
        {"velloran-export SAMPLES:CL", {"CLIENTS.DB"}},
        // The source: tables, folders and aliases, not other files.
        {"velloran-export -t out.txt ", {"SAMPLES:", "Sales.db", "sub"}},
        {"velloran-export S", {"SAMPLES:", "Sales.db"}},
        {"velloran-export Sales.db -f IT", {"ITEM"}},
        {"velloran-export SAMPLES:SALES.DB -f ITEM,T", {"ITEM,TOTAL"}},
        {"velloran-export SAMPLES:SALES.DB --sort N", {"NUM"}},
    };
    const QString completion = prefix("share/bash-completion/completions/velloran-export");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A sorted copy, as completions() returns its words sorted; the table above may list them
        // in any order.
        QStringList expected = c.expected;
        expected.sort();
        EXPECT_EQ(completions(completion, prefix("bin"), work.path(), c.line, userWithoutAliases()),
                  expected);
    }
}

// The two packages: the command's without the GUI libraries, the wizard's depending on it.
TEST(Packages, CommandAndWizardPackagesWithTheirLibraryDependencies) {
    QTemporaryDir out;
    // Uses the build tree's configuration but writes into a scratch directory, so packages from an
    // earlier run cannot be counted.
    const ProcessResult made = run(
        QStringLiteral("cpack"),
        {"-G", "DEB", "--config", binaryPath("CPackConfig.cmake"), "-B", out.path()}, {}, 300000);
    ASSERT_EQ(made.exitCode, 0) << made.out.toStdString() << made.err.toStdString();
    // Only files directly in the directory are listed; working folders cpack makes below it are
    // not entered.
    const QStringList debs = QDir(out.path()).entryList({"*.deb"}, QDir::Files, QDir::Name);
    ASSERT_EQ(debs.size(), 2) << debs.join(' ').toStdString();
    // One control field of a package. A field that is absent comes back empty, which fails the
    // checks for a text but passes those for its absence.
    auto field = [&](const QString& deb, const QString& name) {
        return QString::fromUtf8(run("dpkg-deb", {"-f", out.filePath(deb), name}).out).trimmed();
    };
    // A listing in the style of tar, with the path at the end of each line. The "\n" in the checks
    // below pins that end: "./usr/bin/velloran\n" does not match the line of velloran-export.
    auto contents = [&](const QString& deb) {
        return QString::fromUtf8(run("dpkg-deb", {"-c", out.filePath(deb)}).out);
    };
    // A package file is named name_version_architecture. The underscore in the patterns keeps
    // "^velloran_" from matching the command's package. value(0) is empty when nothing matched,
    // which the two assertions catch.
    const QString command = debs.filter(QRegularExpression("^velloran-export_")).value(0);
    const QString wizard = debs.filter(QRegularExpression("^velloran_")).value(0);
    ASSERT_FALSE(command.isEmpty());
    ASSERT_FALSE(wizard.isEmpty());

    EXPECT_EQ(field(command, "Package"), "velloran-export");
    const QString commandDepends = field(command, "Depends");
    // Searched as parts of names, so a suffixed package such as libqt6core6t64 satisfies this, and
    // the same suffix on a GUI library is still refused below.
    EXPECT_TRUE(commandDepends.contains("libqt6core6")) << commandDepends.toStdString();
    EXPECT_TRUE(commandDepends.contains("libsqlite3-0")) << commandDepends.toStdString();
    EXPECT_FALSE(commandDepends.contains("libqt6gui6")) << commandDepends.toStdString();
    EXPECT_FALSE(commandDepends.contains("libqt6widgets6")) << commandDepends.toStdString();
    EXPECT_TRUE(contents(command).contains("./usr/bin/velloran-export\n"));
    EXPECT_TRUE(contents(command).contains("./usr/share/velloran/samples/SALES.DB\n"));
    for (const char* path : {"./usr/share/man/man1/velloran-export.1.gz\n",
                             "./usr/share/man/ru/man1/velloran-export.1.gz\n",
                             "./usr/share/doc/velloran-export/copyright\n",
                             "./usr/share/doc/velloran-export/changelog.gz\n"})
        EXPECT_TRUE(contents(command).contains(path)) << path;
    EXPECT_FALSE(contents(command).contains("./usr/bin/velloran\n"));

    EXPECT_EQ(field(wizard, "Package"), "velloran");
    const QString wizardDepends = field(wizard, "Depends");
    // The wizard must ask for exactly the version of the command built with it, so the two cannot
    // be installed in different versions. The number is read from the other package, and a new
    // release needs no edit here.
    EXPECT_TRUE(wizardDepends.contains("velloran-export (= " + field(command, "Version") + ")"))
        << wizardDepends.toStdString();
    for (const char* package : {"libqt6widgets6", "fonts-liberation2", "qt6-translations-l10n"})
        EXPECT_TRUE(wizardDepends.contains(package)) << wizardDepends.toStdString();
    EXPECT_TRUE(contents(wizard).contains("./usr/bin/velloran\n"));
    EXPECT_TRUE(contents(wizard).contains("./usr/share/applications/velloran.desktop\n"));
    EXPECT_TRUE(contents(wizard).contains("./usr/share/doc/velloran/copyright\n"));
    EXPECT_TRUE(contents(wizard).contains("./usr/share/man/man1/velloran.1.gz\n"));
    EXPECT_TRUE(contents(wizard).contains("./usr/share/man/ru/man1/velloran.1.gz\n"));
    EXPECT_TRUE(contents(wizard).contains("./usr/share/doc/velloran/changelog.gz\n"));

    // A maintainer of a name and an address that is not on this machine, the same in both.
    const QString maintainer = field(command, "Maintainer");
    // A name, a space and an address in angle brackets whose domain has a dot and ends in small
    // letters. A bare host name fails for want of the dot; the check for "localhost" also stops
    // longer names that contain it.
    EXPECT_TRUE(QRegularExpression("^[^<>@]+ <[^<>@\\s]+@[^<>@\\s]+\\.[a-z]+>$")
                    .match(maintainer)
                    .hasMatch())
        << maintainer.toStdString();
    EXPECT_FALSE(maintainer.contains("localhost")) << maintainer.toStdString();
    EXPECT_EQ(field(wizard, "Maintainer"), maintainer);

    // Debian's own check finds nothing to say of either package: no error, no warning.
    const ProcessResult lint =
        run(QStringLiteral("lintian"),
            {"--tag-display-limit", "0", out.filePath(command), out.filePath(wizard)}, {}, 600000);
    EXPECT_EQ(lint.exitCode, 0) << lint.out.toStdString() << lint.err.toStdString();
    EXPECT_TRUE(lint.out.trimmed().isEmpty()) << lint.out.toStdString();
    EXPECT_TRUE(contents(wizard).contains("./usr/share/mime/packages/velloran.xml\n"));
    // No line end here, on purpose: any path of the wizard's package with that name in it fails,
    // be it program, manual page, completion or documentation. dpkg refuses to install a file that
    // another package already owns.
    EXPECT_FALSE(contents(wizard).contains("velloran-export"));
}

}  // namespace

// Alias configuration and table listing of the engine session.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "common/Support.h"
#include "core/Error.h"
#include "engine/Table.h"
#include "query/Session.h"

using engine::Session;
using testing_support::writeFile;

namespace {

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
public:
    void set(const char* name, const QByteArray& value) {
        remember(name);
        qputenv(name, value);
    }
    void unset(const char* name) {
        remember(name);
        qunsetenv(name);
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : m_saved) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }

private:
    void remember(const char* name) {
        for (const auto& s : m_saved)
            if (qstrcmp(s.first, name) == 0) return;
        m_saved.append({name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray()});
    }
    QList<std::pair<const char*, QByteArray>> m_saved;
};

void makeParadox(const QString& path) {
    const auto r = testing_support::run(testing_support::binaryPath("tests/px_helper"),
                                        {"create", path, "1251"}, "Name:A:10\nАлиса\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
}

void makeDBase(const QString& path) {
    const auto r = testing_support::python(
        "import dbf, sys\nt = dbf.Table(sys.argv[1], 'NAME C(10)')\nt.open(dbf.READ_WRITE)\n"
        "t.append(('x',))\nt.close()\n",
        {path});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
}

TEST(SessionAliases, ReadInConfigurationOrderWithTheirDirectories) {
    QTemporaryDir tmp;
    const QString ini = tmp.filePath("aliases.ini");
    writeFile(ini,
              "; aliases of the test\n"
              "[ZETA]\nTYPE=STANDARD\nPATH=/srv/zeta\n\n"
              "[alpha]\r\ntype = standard\r\npath = /srv/Альфа данные\r\n"
              "# a server alias\n[REMOTE]\nTYPE=INTRBASE\nSERVER "
              "NAME=host:/db/remote.gdb\nPATH=/ignored\n");
    ScopedEnv env;
    env.set("VELLORAN_ALIASES", ini.toLocal8Bit());
    Session session;
    session.Open();
    ASSERT_TRUE(session.Active());
    const auto& aliases = session.Aliases();
    ASSERT_EQ(aliases.size(), 3);
    EXPECT_EQ(aliases[0].name, "ZETA");
    EXPECT_EQ(aliases[1].name, "alpha");
    EXPECT_EQ(aliases[1].driverType, "standard");
    EXPECT_EQ(aliases[2].name, "REMOTE");
    EXPECT_EQ(aliases[2].driverType, "INTRBASE");
    EXPECT_EQ(session.AliasDirectory("ZETA"), "/srv/zeta");
    EXPECT_EQ(session.AliasDirectory("alpha"), "/srv/Альфа данные");
    EXPECT_EQ(session.AliasDirectory("REMOTE"), "host:/db/remote.gdb");
    EXPECT_THROW(session.AliasDirectory("NOPE"), engine::Error);
}

TEST(SessionAliases, BuiltInSamplesAliasWhenNoFileExists) {
    QTemporaryDir tmp;
    QDir(tmp.path()).mkdir("samples");
    ScopedEnv env;
    env.unset("VELLORAN_ALIASES");
    env.set("XDG_CONFIG_HOME", tmp.filePath("config").toLocal8Bit());  // no velloran/aliases.ini
    env.set("VELLORAN_SAMPLES", tmp.filePath("samples").toLocal8Bit());
    Session session;
    session.Open();
    ASSERT_EQ(session.Aliases().size(), 1);
    EXPECT_EQ(session.Aliases()[0].name, "SAMPLES");
    EXPECT_EQ(session.Aliases()[0].driverType, "STANDARD");
    EXPECT_EQ(session.AliasDirectory("SAMPLES"), tmp.filePath("samples"));
}

TEST(SessionAliases, ConfigurationPathFollowsTheEnvironment) {
    ScopedEnv env;
    env.set("VELLORAN_ALIASES", "/etc/velloran/a.ini");
    EXPECT_EQ(Session::configurationPath(), "/etc/velloran/a.ini");
    env.unset("VELLORAN_ALIASES");
    env.set("XDG_CONFIG_HOME", "/home/u/cfg");
    EXPECT_EQ(Session::configurationPath(), "/home/u/cfg/velloran/aliases.ini");
    env.unset("XDG_CONFIG_HOME");
    EXPECT_EQ(Session::configurationPath(), QDir::homePath() + "/.config/velloran/aliases.ini");
}

TEST(SessionAliases, UnreadableConfigurationIsAnErrorNamingTheFile) {
    QTemporaryDir tmp;
    const QString broken = tmp.filePath("broken.ini");
    writeFile(broken, "[OK]\nTYPE=STANDARD\nthis line is not a setting\n");
    const QString beforeSection = tmp.filePath("nosection.ini");
    writeFile(beforeSection, "TYPE=STANDARD\n");
    const QString directory = tmp.filePath("dir.ini");
    QDir(tmp.path()).mkdir("dir.ini");
    const QString missing = tmp.filePath("missing.ini");  // named, so no built-in alias instead
    for (const QString& path : {broken, beforeSection, directory, missing}) {
        ScopedEnv env;
        env.set("VELLORAN_ALIASES", path.toLocal8Bit());
        Session session;
        try {
            session.Open();
            ADD_FAILURE() << "opened " << path.toStdString();
        } catch (const engine::Error& e) {
            EXPECT_TRUE(e.message().contains(path)) << e.message().toStdString();
        }
        EXPECT_FALSE(session.Active());
    }
}

TEST(SessionTableNames, TablesOnlySortedAndMatchedWithoutRegardToCase) {
    QTemporaryDir tmp;
    const QString data = tmp.filePath("data");
    QDir(tmp.path()).mkdir("data");
    makeParadox(data + "/b.DB");
    makeParadox(data + "/Zeta.db");
    makeParadox(data + "/a.db");
    makeDBase(data + "/c.dbf");
    writeFile(data + "/PDOXUSRS.NET", QByteArray(512, '\0'));
    writeFile(data + "/PARADOX.LCK", QByteArray(512, '\0'));
    writeFile(data + "/notes.db", "a text file, not a table\n");
    writeFile(data + "/empty.db", "");
    QDir(data).mkdir("folder.db");
    QFile::copy(data + "/a.db", data + "/a.px");  // not matched by the patterns below

    const QString ini = tmp.filePath("aliases.ini");
    writeFile(ini, ("[DATA]\nTYPE=STANDARD\nPATH=" + data +
                    "\n[GONE]\nTYPE=STANDARD\nPATH=" + tmp.filePath("gone") + "\n")
                       .toUtf8());
    ScopedEnv env;
    env.set("VELLORAN_ALIASES", ini.toLocal8Bit());
    Session session;
    session.Open();
    EXPECT_EQ(session.TableNames("DATA", "*.db"), QStringList({"a.db", "b.DB", "Zeta.db"}));
    EXPECT_EQ(session.TableNames("data", "*.DBF"), QStringList({"c.dbf"}));
    EXPECT_EQ(session.TableNames("DATA", "*.d*"),
              QStringList({"a.db", "b.DB", "c.dbf", "Zeta.db"}));
    EXPECT_THROW(session.TableNames("GONE", "*.db"), engine::Error);
}

}  // namespace

TEST(SessionAliases, CodePageOfAnAliasGoesToItsTablesAndQueries) {
    QTemporaryDir tmp;
    QDir(tmp.path()).mkdir("dos");
    QDir(tmp.path()).mkdir("other");
    // The header says 1252 and the text is plain ASCII, so only the alias can make it 866.
    const QString table = tmp.filePath("dos/T.DB");
    const auto r = testing_support::run(testing_support::binaryPath("tests/px_helper"),
                                        {"create", table, "1252"}, "NAME:A:10\nSmith\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QFile::copy(table, tmp.filePath("other/T.DB"));
    const QString ini = tmp.filePath("aliases.ini");
    writeFile(ini, ("[DOS]\nTYPE=STANDARD\nPATH=" + tmp.filePath("dos") + "\nCODEPAGE=866\n" +
                    "[PLAIN]\nTYPE=STANDARD\nPATH=" + tmp.filePath("other") + "\n")
                       .toUtf8());
    ScopedEnv env;
    env.set("VELLORAN_ALIASES", ini.toLocal8Bit());
    Session session;
    session.Open();
    EXPECT_EQ(session.Aliases()[0].codePage, 866);
    EXPECT_EQ(session.Aliases()[1].codePage, 0);

    const engine::CodePageSetting dos = session.CodePageFor(table);
    EXPECT_EQ(dos.codePage, 866);
    EXPECT_EQ(int(dos.origin), int(engine::CodePageOrigin::Alias));
    EXPECT_EQ(session.CodePageFor(tmp.filePath("other/T.DB")).codePage, 0);
    EXPECT_EQ(session.CodePageFor("/nowhere/T.DB").codePage, 0);

    engine::Table t;
    t.SetDatabaseName(tmp.filePath("dos") + '/');
    t.SetTableName("T.DB");
    t.SetSourceCodePage(dos);
    t.Open();
    EXPECT_EQ(t.TextCodePage(), 866);
    EXPECT_EQ(int(t.TextCodePageOrigin()), int(engine::CodePageOrigin::Alias));
    EXPECT_EQ(t.Properties().codePage, 1252) << "the panel keeps the header's value";
}

TEST(SessionAliases, CodePageThatIsNoKnownNumberIsAnErrorNamingTheFile) {
    QTemporaryDir tmp;
    for (const char* value : {"DOS", "4242", "-1"}) {
        SCOPED_TRACE(value);
        const QString ini = tmp.filePath("aliases.ini");
        writeFile(ini, QByteArray("[A]\nTYPE=STANDARD\nPATH=/x\nCODEPAGE=") + value + "\n");
        ScopedEnv env;
        env.set("VELLORAN_ALIASES", ini.toLocal8Bit());
        Session session;
        try {
            session.Open();
            FAIL() << "opened";
        } catch (const engine::Error& e) {
            EXPECT_TRUE(e.message().contains(ini)) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QString::fromLatin1(value)))
                << e.message().toStdString();
        }
    }
}

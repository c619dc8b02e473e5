// velloran-export --sqlite and --postgres as processes: the bundled samples and public Russian
// tables into a SQLite file and into a PostgreSQL server of the test's own, read back by
// dbfread, Python's sqlite3, psycopg2, psql and the sqlite3 program; a server that goes away in the
// middle of a load; a refused login; the options that do not go together.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "cli/CliSupport.h"
#include "common/PostgresServer.h"
#include "common/Support.h"

extern char** environ;

using namespace testing_support;
using cli_test::exporter;
using cli_test::runIn;

namespace {

// Every table of the samples as Python reads it back: {table: [[value forms...], ...]}, rows
// in the order of their first column. Numbers as floats, so that an exact decimal and the
// double it came from compare equal; dates and times as ISO text; blobs as hexadecimal.
const char* const kForms =
    "import decimal, datetime, json, sys\n"
    "def form(v):\n"
    "    if v is None: return None\n"
    "    if isinstance(v, bool): return int(v)\n"
    "    if isinstance(v, (int, float, decimal.Decimal)): return float(v)\n"
    "    if isinstance(v, (bytes, memoryview)): return bytes(v).hex()\n"
    "    if isinstance(v, datetime.datetime): return v.isoformat(' ')\n"
    "    if isinstance(v, (datetime.date, datetime.time)): return v.isoformat()\n"
    "    return v\n";

QJsonObject sqliteTables(const QString& file) {
    const ProcessResult r = python(
        QString::fromLatin1(kForms) +
            "import sqlite3\n"
            "db = sqlite3.connect(sys.argv[1])\n"
            "out = {}\n"
            "for (t,) in db.execute(\"SELECT name FROM sqlite_schema WHERE type = 'table' AND "
            "name <> '_velloran_columns'\"):\n"
            "    rows = db.execute('SELECT * FROM \"%s\" ORDER BY 1' % t).fetchall()\n"
            "    out[t] = [[form(v) for v in row] for row in rows]\n"
            "print(json.dumps(out))\n",
        {file});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out).object();
}

QJsonObject postgresTables(const PostgresServer& server, const QString& schema) {
    const ProcessResult r = python(
        QString::fromLatin1(kForms) +
            "import psycopg2\n"
            "db = psycopg2.connect(sys.argv[1], password=sys.argv[2])\n"
            "c = db.cursor()\n"
            "c.execute('SELECT tablename FROM pg_tables WHERE schemaname = %s', (sys.argv[3],))\n"
            "out = {}\n"
            "for (t,) in c.fetchall():\n"
            "    c.execute('SELECT * FROM \"%s\".\"%s\" ORDER BY 1' % (sys.argv[3], t))\n"
            "    out[t] = [[form(v) for v in row] for row in c.fetchall()]\n"
            "print(json.dumps(out))\n",
        {server.connectionString(), QString::fromUtf8(PostgresServer::kPassword), schema});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out).object();
}

// STOCK.DBF as dbfread reads it, in the same forms (its logicals as 0/1). A memo with no block
// is an empty text to dbfread and null to the engine: both mean no memo.
QJsonArray stockByDbfread() {
    const ProcessResult r = testing_support::dbfread(
        sourcePath("samples/STOCK.DBF"),
        QString::fromLatin1(kForms) +
            "memo = [f.type == 'M' for f in t.fields]\n"
            "rows = [[None if m and v == '' else form(v) for m, v in zip(memo, r.values())] "
            "for r in t]\n"
            "rows.sort(key=lambda r: r[0])\n"
            "print(json.dumps(rows))\n",
        "encoding='cp866', char_decode_errors='strict'");
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out).array();
}

QStringList lines(const QByteArray& bytes) {
    return QString::fromUtf8(bytes).split(u'\n', Qt::SkipEmptyParts);
}

TEST(DatabaseExport, BundledSamplesIntoSqliteAndPostgresAreEqualToTheSource) {
    QTemporaryDir dir;
    const QString file = dir.filePath("samples.sqlite");
    const ProcessResult toSqlite =
        runIn(exporter(), {"--all", sourcePath("samples"), "--sqlite", file}, dir.path());
    ASSERT_EQ(toSqlite.exitCode, 0) << toSqlite.err.toStdString();
    EXPECT_EQ(lines(toSqlite.out), QStringList({"CLIENTS.DB\t60\tэкспортирована в таблицу CLIENTS",
                                                "GOODS.DB\t8\tэкспортирована в таблицу GOODS",
                                                "SALES.DB\t350\tэкспортирована в таблицу SALES",
                                                "STOCK.DBF\t20\tэкспортирована в таблицу STOCK"}));

    PostgresServer server;
    ASSERT_TRUE(server.error().isEmpty()) << server.error().toStdString();
    ASSERT_EQ(server.psql("CREATE SCHEMA legacy").exitCode, 0);
    const ProcessResult toPostgres =
        runIn(exporter(),
              {"--all", sourcePath("samples"), "--postgres", server.connectionString(), "--schema",
               "legacy", "-j", "2"},
              dir.path(), server.passwordEnvironment());
    ASSERT_EQ(toPostgres.exitCode, 0) << toPostgres.err.toStdString();
    EXPECT_EQ(lines(toPostgres.out).size(), 4) << toPostgres.out.toStdString();

    // Every value of every table the same in both, memos, blobs, dates and Cyrillic too.
    const QJsonObject lite = sqliteTables(file);
    const QJsonObject pg = postgresTables(server, "legacy");
    EXPECT_EQ(lite.keys(), QStringList({"CLIENTS", "GOODS", "SALES", "STOCK"}));
    for (const QString& t : lite.keys()) {
        const QJsonArray a = lite.value(t).toArray(), b = pg.value(t).toArray();
        EXPECT_EQ(a.size(), b.size()) << t.toStdString();
        for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i)
            EXPECT_EQ(a[i], b[i]) << t.toStdString() << " row " << i << ":\n"
                                  << QJsonDocument(a[i].toArray()).toJson().toStdString()
                                  << QJsonDocument(b[i].toArray()).toJson().toStdString();
    }
    // And the dBase table as another reader reads it.
    const QJsonArray stock = lite.value("STOCK").toArray(), dbf = stockByDbfread();
    ASSERT_EQ(stock.size(), dbf.size());
    for (qsizetype i = 0; i < stock.size(); ++i)
        EXPECT_EQ(stock[i], dbf[i]) << "STOCK row " << i << ":\n"
                                    << QJsonDocument(stock[i].toArray()).toJson().toStdString()
                                    << QJsonDocument(dbf[i].toArray()).toJson().toStdString();

    // psql: the counts, the key of the keyed Paradox table, the numeric types as declared.
    const ProcessResult counts = server.psql(
        "SELECT (SELECT count(*) FROM legacy.\"CLIENTS\"), (SELECT count(*) FROM "
        "legacy.\"SALES\"), (SELECT sum(\"PRICE\") FROM legacy.\"STOCK\");"
        "SELECT pg_get_constraintdef(oid) FROM pg_constraint WHERE conrelid = "
        "'legacy.\"SALES\"'::regclass;"
        "SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = "
        "'legacy.\"STOCK\"'::regclass AND attname = 'PRICE'");
    const ProcessResult liteSum =
        run("sqlite3", {file, "SELECT printf('%.2f', sum(PRICE)) FROM STOCK"});
    EXPECT_EQ(lines(counts.out), QStringList({"60|350|" + QString::fromUtf8(liteSum.out).trimmed(),
                                              "PRIMARY KEY (\"NUM\")", "numeric(10,2)"}))
        << counts.err.toStdString();
}

// Every table in a form where equal values compare equal exactly: a number (and a logical) as
// its decimal text without trailing zeros, whatever type carried it, so that the 19 digits of a
// wide number count and a REAL compares by the digits it was stored from. Rows in a fixed
// order of their own, since a table may have no column that orders them.
const char* const kExactForms =
    "import decimal, datetime, json, os, sys\n"
    "def number(v):\n"
    "    if isinstance(v, float): v = repr(v)\n"
    "    d = decimal.Decimal(v if isinstance(v, decimal.Decimal) else str(int(v) if "
    "isinstance(v, bool) else v))\n"
    "    return '0' if d == 0 else format(d.normalize(), 'f')\n"
    "def form(v, numeric=False):\n"
    "    if v is None: return None\n"
    "    if numeric or isinstance(v, (bool, int, float, decimal.Decimal)): return number(v)\n"
    "    if isinstance(v, (bytes, memoryview)): return bytes(v).hex()\n"
    "    if isinstance(v, datetime.datetime): return v.isoformat(' ')\n"
    "    if isinstance(v, (datetime.date, datetime.time)): return v.isoformat()\n"
    "    return v\n"
    "def ordered(rows): return sorted(rows, key=lambda r: json.dumps(r, ensure_ascii=False))\n";

// The dBase tables of a folder as dbfread reads them (CP866), numbers parsed from the field's
// own text rather than through a float. A blank text or memo is an empty text to dbfread and
// null to the engine: both mean no text. {table: rows}, and {table + ":text": [...]} with the
// numbers' texts as dbfread found them.
QJsonObject folderByDbfread(const QString& folder) {
    const ProcessResult r = python(
        QString::fromLatin1(kExactForms) +
            "import dbfread\n"
            "class Exact(dbfread.FieldParser):\n"
            "    def parseN(self, field, data):\n"
            "        s = data.strip(b' \\0').decode('ascii')\n"
            "        return decimal.Decimal(s) if s else None\n"
            "    parseF = parseN\n"
            "out = {}\n"
            "for name in sorted(os.listdir(sys.argv[1])):\n"
            "    if not name.lower().endswith('.dbf'): continue\n"
            "    t = dbfread.DBF(os.path.join(sys.argv[1], name), encoding='cp866', "
            "char_decode_errors='strict', parserclass=Exact)\n"
            "    text = [f.type in 'CM' for f in t.fields]\n"
            "    numeric = [f.type in 'NF' for f in t.fields]\n"
            "    rows = [list(r.values()) for r in t]\n"
            "    out[name[:-4]] = ordered([[None if x and v == '' else form(v) for x, v in "
            "zip(text, row)] for row in rows])\n"
            "    out[name[:-4] + ':text'] = sorted('|'.join('' if v is None else str(v) for v, n "
            "in zip(row, numeric) if n) for row in rows)\n"
            "print(json.dumps(out))\n",
        {folder});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out).object();
}

// The same of a SQLite file: the numbers a TEXT column holds (those wider than a double) are
// known from _velloran_columns.
QJsonObject sqliteExactTables(const QString& file) {
    const ProcessResult r = python(
        QString::fromLatin1(kExactForms) +
            "import sqlite3\n"
            "db = sqlite3.connect(sys.argv[1])\n"
            "types = {(t, c): s for t, c, s in db.execute('SELECT \"table\", \"column\", "
            "source_type FROM _velloran_columns')}\n"
            "out = {}\n"
            "for (t,) in db.execute(\"SELECT name FROM sqlite_schema WHERE type = 'table' AND "
            "name <> '_velloran_columns'\").fetchall():\n"
            "    c = db.execute('SELECT * FROM \"%s\"' % t)\n"
            "    numeric = [types[(t, d[0])][:2] in ('N(', 'F(') for d in c.description]\n"
            "    out[t] = ordered([[form(v, n) for v, n in zip(row, numeric)] for row in c])\n"
            "print(json.dumps(out))\n",
        {file});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out).object();
}

// And of a schema of the server, through psycopg2 (numeric as Decimal, every digit).
QJsonObject postgresExactTables(const PostgresServer& server, const QString& schema) {
    const ProcessResult r = python(
        QString::fromLatin1(kExactForms) +
            "import psycopg2\n"
            "db = psycopg2.connect(sys.argv[1], password=sys.argv[2])\n"
            "c = db.cursor()\n"
            "c.execute('SELECT tablename FROM pg_tables WHERE schemaname = %s', (sys.argv[3],))\n"
            "out = {}\n"
            "for (t,) in c.fetchall():\n"
            "    c.execute('SELECT * FROM \"%s\".\"%s\"' % (sys.argv[3], t))\n"
            "    out[t] = ordered([[form(v) for v in row] for row in c.fetchall()])\n"
            "print(json.dumps(out))\n",
        {server.connectionString(), QString::fromUtf8(PostgresServer::kPassword), schema});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out).object();
}

void expectSameRows(const QString& what, const QJsonArray& got, const QJsonArray& source) {
    EXPECT_EQ(got.size(), source.size()) << what.toStdString();
    for (qsizetype i = 0; i < std::min(got.size(), source.size()); ++i)
        EXPECT_EQ(got[i], source[i]) << what.toStdString() << " row " << i << ":\n"
                                     << QJsonDocument(got[i].toArray()).toJson().toStdString()
                                     << QJsonDocument(source[i].toArray()).toJson().toStdString();
}

// Public Russian tables (a customs declaration of two tables, a FoxPro table with memos) and
// a table of 16 to 19 digit numbers go into both databases whole: every value as dbfread reads
// it, Cyrillic, memos, dates, logicals and every digit of the wide numbers.
TEST(DatabaseExport, RussianTablesIntoSqliteAndPostgresAreEqualToDbfread) {
    const QString folder = sourcePath("tests/fixtures/dbase/russian");
    QTemporaryDir dir;
    const QString file = dir.filePath("russian.sqlite");
    const ProcessResult toSqlite =
        runIn(exporter(), {"--all", folder, "--sqlite", file}, dir.path());
    ASSERT_EQ(toSqlite.exitCode, 0) << toSqlite.err.toStdString();
    EXPECT_EQ(lines(toSqlite.out), QStringList({"gds_im.dbf\t5\tэкспортирована в таблицу gds_im",
                                                "rus.dbf\t2\tэкспортирована в таблицу rus",
                                                "tir_im.dbf\t1\tэкспортирована в таблицу tir_im",
                                                "wide.dbf\t5\tэкспортирована в таблицу wide"}));

    PostgresServer server;
    ASSERT_TRUE(server.error().isEmpty()) << server.error().toStdString();
    ASSERT_EQ(server.psql("CREATE SCHEMA ru").exitCode, 0);
    const ProcessResult toPostgres = runIn(
        exporter(),
        {"--all", folder, "--postgres", server.connectionString(), "--schema", "ru", "-j", "2"},
        dir.path(), server.passwordEnvironment());
    ASSERT_EQ(toPostgres.exitCode, 0) << toPostgres.err.toStdString();

    const QJsonObject source = folderByDbfread(folder);
    const QJsonObject lite = sqliteExactTables(file);
    const QJsonObject pg = postgresExactTables(server, "ru");
    const QStringList tables = {"gds_im", "rus", "tir_im", "wide"};
    EXPECT_EQ(lite.keys(), tables);
    EXPECT_EQ(pg.keys(), tables);
    for (const QString& t : tables) {
        expectSameRows("SQLite " + t, lite.value(t).toArray(), source.value(t).toArray());
        expectSameRows("PostgreSQL " + t, pg.value(t).toArray(), source.value(t).toArray());
    }
    // What the fixture is there for, in case dbfread read it otherwise.
    EXPECT_TRUE(QJsonDocument(source.value("rus").toArray())
                    .toJson()
                    .contains("Рефакторинг. Улучшение существующего кода"));
    EXPECT_TRUE(
        QJsonDocument(source.value("wide").toArray()).toJson().contains("9999999999999999.99"));

    // psql's own text of the wide numbers is the field's text, digit for digit; the types
    // hold them.
    QStringList wide;
    for (const QJsonValue v : source.value("wide:text").toArray()) wide << v.toString();
    const ProcessResult numbers =
        server.psql("SELECT \"BIG\", \"CENTS\", \"SIXTEEN\", \"EIGHTEEN\" FROM ru.wide");
    QStringList psqlWide = lines(numbers.out);
    psqlWide.sort();
    EXPECT_EQ(psqlWide.size(), 5) << numbers.err.toStdString();
    EXPECT_EQ(psqlWide, wide);
    EXPECT_EQ(server.psql("SELECT count(*) FROM ru.wide WHERE \"BIG\" IS NULL").out, "1\n");
    EXPECT_EQ(lines(server
                        .psql("SELECT string_agg(format_type(atttypid, atttypmod), ', ' ORDER "
                              "BY attnum) FROM pg_attribute WHERE attrelid = 'ru.wide'::regclass "
                              "AND attnum > 0")
                        .out),
              QStringList({"text, numeric(19,0), numeric(19,2), bigint, bigint, date"}));
    EXPECT_EQ(run("sqlite3", {file,
                              "SELECT DISTINCT typeof(BIG) || typeof(CENTS) || "
                              "typeof(SIXTEEN) FROM wide WHERE BIG IS NOT NULL"})
                  .out,
              "texttextinteger\n");
}

// The export blocks on its first progress line (its standard output is a pipe filled to the
// brim) while its COPY is open; the server is stopped then. The export fails, and the server,
// started again, has no table.
TEST(DatabaseExport, AServerThatGoesAwayInTheMiddleLeavesNoTable) {
    QTemporaryDir dir;
    const QString big = dir.filePath("BIG.DBF");
    ASSERT_EQ(
        run("/usr/bin/python3", {sourcePath("bench/scan_dbase_make.py"), big, "20000"}).exitCode,
        0);
    PostgresServer server;
    ASSERT_TRUE(server.error().isEmpty()) << server.error().toStdString();

    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    const char fill[4096] = {};
    while (::write(fds[1], fill, sizeof fill) > 0) {
    }
    ::fcntl(fds[1], F_SETFL, 0);  // the export's writes block
    const QString errFile = dir.filePath("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, QFile::encodeName(errFile).constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const QByteArray program = QFile::encodeName(exporter());
    const QByteArray conninfo = server.connectionString().toUtf8();
    std::vector<QByteArray> args = {program, "--report-records",    "--postgres", conninfo,
                                    "--",    QFile::encodeName(big)};
    std::vector<char*> argv;
    for (QByteArray& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    QByteArray password = QByteArray("PGPASSWORD=") + PostgresServer::kPassword;
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
        if (qstrncmp(*e, "PGPASSWORD=", 11) != 0) envp.push_back(*e);
    envp.push_back(password.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.constData(), &actions, nullptr, argv.data(), envp.data()),
              0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);

    // The COPY is open on the server: the export waits on its pipe, so it stays open.
    for (;;) {
        const ProcessResult copying = server.psql(
            "SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'COPY %'", "postgres");
        ASSERT_EQ(copying.exitCode, 0) << copying.err.toStdString();
        if (copying.out.trimmed() == "1") break;
        QThread::msleep(20);
    }
    ASSERT_TRUE(server.stopImmediately());
    char buffer[4096];
    while (::read(fds[0], buffer, sizeof buffer) > 0) {
    }
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const QString message = QString::fromUtf8(readFile(errFile));
    EXPECT_TRUE(message.contains(QStringLiteral("сервер PostgreSQL ") + server.socketFolder()))
        << message.toStdString();
    EXPECT_TRUE(message.contains("\"public\".\"BIG\"")) << message.toStdString();

    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const ProcessResult left = server.psql("SELECT to_regclass('public.\"BIG\"') IS NULL");
    EXPECT_EQ(left.out, "t\n") << left.err.toStdString();
}

// A refused login names the server and the user, never a password: neither one from the
// environment nor one written in the connection string, nor a string libpq cannot parse.
TEST(DatabaseExport, ARefusedLoginNamesTheServerNotThePassword) {
    PostgresServer server;
    ASSERT_TRUE(server.error().isEmpty()) << server.error().toStdString();
    QTemporaryDir dir;
    const QString table = sourcePath("samples/CLIENTS.DB");
    struct Case {
        QString conninfo;
        QString environmentPassword;
        const char* said;
    } cases[] = {
        {server.connectionString(), "Wrong-Env-Secret", "password authentication failed"},
        {server.connectionString() + " password=Wrong-Inline-Secret", "",
         "password authentication failed"},
        {"postgresql://velloran:Wrong-Uri-Secret@/velloran?host=" + server.socketFolder(), "",
         "password authentication failed"},
        {server.connectionString() + " password='Wrong-Unclosed-Secret", "", "не разобрана"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conninfo.toStdString());
        const ProcessResult r =
            runIn(exporter(), {"--postgres", c.conninfo, table}, dir.path(),
                  {{"PGPASSWORD", c.environmentPassword}, {"PGPASSFILE", dir.filePath("none")}});
        EXPECT_EQ(r.exitCode, 1);
        const QString err = QString::fromUtf8(r.err);
        EXPECT_TRUE(err.contains(QString::fromUtf8(c.said))) << r.err.toStdString();
        EXPECT_FALSE(err.contains("Secret")) << r.err.toStdString();
        if (QString::fromUtf8(c.said) != QStringLiteral("не разобрана")) {
            EXPECT_TRUE(err.contains(QStringLiteral("сервер PostgreSQL ") + server.socketFolder() +
                                     QStringLiteral(":5432, база velloran, пользователь velloran")))
                << r.err.toStdString();
        }
    }
    // The password from a password file, as libpq reads it.
    const QString passFile = dir.filePath("pgpass");
    writeFile(passFile,
              "*:*:*:velloran:" + QByteArray(PostgresServer::kPassword).replace(':', "\\:") + "\n");
    QFile::setPermissions(passFile, QFile::ReadOwner | QFile::WriteOwner);
    const ProcessResult ok = runIn(exporter(), {"--postgres", "-", "--table", "Клиенты", table},
                                   dir.path(), {{"PGPASSWORD", ""}, {"PGPASSFILE", passFile}});
    EXPECT_EQ(ok.exitCode, 1) << "no connection string on standard input";
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("PGPASSWORD");
    env.insert("PGPASSFILE", passFile);
    process.setProcessEnvironment(env);
    process.start(exporter(), {"--postgres", "-", "--table", "Клиенты", table});
    ASSERT_TRUE(process.waitForStarted());
    process.write(server.connectionString().toUtf8() + "\n");
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(600000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_EQ(server.psql("SELECT count(*) FROM \"Клиенты\"").out, "60\n");
}

TEST(DatabaseExport, OptionsThatDoNotGoTogether) {
    QTemporaryDir dir;
    const QString table = sourcePath("samples/CLIENTS.DB");
    struct Case {
        QStringList args;
        const char* message;
    } cases[] = {
        {{"--text", "a.txt", "--table", "T", table}, "только к --sqlite и --postgres"},
        {{"--sqlite", "a.sqlite", "--schema", "s", table}, "только к --postgres"},
        {{"--postgres", "host=x", "--append", table}, "только к --sqlite"},
        {{"--sqlite", "a.sqlite", "--replace", "--append", table}, "несовместимы"},
        {{"--all", sourcePath("samples"), "--sqlite", "a.sqlite", "--table", "T"}, "--table"},
        {{"--all", sourcePath("samples"), "--sqlite", "a.sqlite", "--to", "x"}, "--to"},
        {{"--all", sourcePath("samples"), "--sqlite", "a.sqlite", "-j", "2"}, "--jobs"},
        {{"--sqlite", "a.sqlite", "--postgres", "host=x", table}, "одно назначение"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ProcessResult r = runIn(exporter(), c.args, dir.path());
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(QString::fromUtf8(r.err).contains(QString::fromUtf8(c.message)))
            << r.err.toStdString();
    }
    EXPECT_TRUE(QDir(dir.path()).isEmpty());

    // An existing file is kept unless replaced or appended to; a table it has is refused.
    const QString file = dir.filePath("a.sqlite");
    ASSERT_EQ(runIn(exporter(), {"--sqlite", file, table}, dir.path()).exitCode, 0);
    const QByteArray first = readFile(file);
    const ProcessResult again = runIn(exporter(), {"--sqlite", file, table}, dir.path());
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(again.err.contains("--replace")) << again.err.toStdString();
    const ProcessResult sameTable =
        runIn(exporter(), {"--sqlite", file, "--append", table}, dir.path());
    EXPECT_EQ(sameTable.exitCode, 1);
    EXPECT_TRUE(sameTable.err.contains("'CLIENTS'")) << sameTable.err.toStdString();
    EXPECT_EQ(readFile(file), first);
    ASSERT_EQ(runIn(exporter(), {"--sqlite", file, "--append", "--table", "C2", table}, dir.path())
                  .exitCode,
              0);
    EXPECT_EQ(
        run("sqlite3", {file, "SELECT count(*) FROM CLIENTS UNION ALL SELECT count(*) FROM C2"})
            .out,
        "60\n60\n");
}

}  // namespace

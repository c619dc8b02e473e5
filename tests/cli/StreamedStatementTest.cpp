// velloran-export -q writing the rows of a statement as SQLite returns them: with a progress bar
// into a text file, and into a SQLite file and a PostgreSQL server of the test's own, read back
// by Python's sqlite3 and psycopg2 and compared with the same statement stored first (a computed
// column keeps a database's statement stored); a statement failing at a late row, and a signal
// while the rows go in, leave each database as it was.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include "cli/CliSupport.h"
#include "common/PostgresServer.h"
#include "common/Support.h"

using namespace testing_support;
using cli_test::exporter;
using cli_test::filesUnder;
using cli_test::runIn;

namespace {

// A value as Python reads it: floats by repr, blobs as hexadecimal, dates as ISO text.
const char* const kForms =
    "import decimal, datetime, json, sys\n"
    "def form(v):\n"
    "    if v is None or isinstance(v, (bool, int, str)): return v\n"
    "    if isinstance(v, (float, decimal.Decimal)): return repr(v)\n"
    "    if isinstance(v, (bytes, memoryview)): return bytes(v).hex()\n"
    "    return v.isoformat()\n";

// The table `table` of a SQLite file: {"columns": [[name, declared type, source type, width,
// decimals, code page]...], "rows": [[...]...]} in the order the rows went in.
QJsonObject sqliteTable(const QString& file, const QString& table) {
    const ProcessResult r = python(
        QString::fromLatin1(kForms) +
            "import sqlite3\n"
            "db = sqlite3.connect(sys.argv[1])\n"
            "t = sys.argv[2]\n"
            "meta = {c: list(m) for (c, *m) in db.execute('SELECT \"column\", source_type, "
            "width, decimals, code_page FROM _velloran_columns WHERE \"table\" = ?', (t,))}\n"
            "cols = [[c[1], c[2]] + meta[c[1]] for c in db.execute('PRAGMA table_info(\"%s\")' "
            "% t)]\n"
            "rows = [[form(v) for v in row] for row in db.execute('SELECT * FROM \"%s\" ORDER "
            "BY rowid' % t)]\n"
            "print(json.dumps({'columns': cols, 'rows': rows}))\n",
        {file, table});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out).object();
}

// The table `schema`.`table` of the server: {"columns": [[name, type]...], "rows": [...]},
// the rows sorted (a heap keeps no order) by all but their last `unsorted` columns.
QJsonObject postgresTable(const PostgresServer& server, const QString& schema, const QString& table,
                          int unsorted = 0) {
    const ProcessResult r =
        python(QString::fromLatin1(kForms) +
                   "import psycopg2\n"
                   "db = psycopg2.connect(sys.argv[1], password=sys.argv[2])\n"
                   "c = db.cursor()\n"
                   "q = '\"%s\".\"%s\"' % (sys.argv[3], sys.argv[4])\n"
                   "c.execute('SELECT attname, format_type(atttypid, atttypmod) FROM pg_attribute "
                   "WHERE attrelid = %s::regclass AND attnum > 0 ORDER BY attnum', (q,))\n"
                   "cols = [list(x) for x in c.fetchall()]\n"
                   "c.execute('SELECT * FROM ' + q)\n"
                   "n = int(sys.argv[5])\n"
                   "rows = sorted(([form(v) for v in row] for row in c.fetchall()), key=lambda r: "
                   "json.dumps(r[:len(r) - n]))\n"
                   "print(json.dumps({'columns': cols, 'rows': rows}))\n",
               {server.connectionString(), QString::fromUtf8(PostgresServer::kPassword), schema,
                table, QString::number(unsorted)});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out).object();
}

// `t` without its last column (the computed one that kept the statement stored).
QJsonObject withoutLastColumn(const QJsonObject& t) {
    const auto drop = [](const QJsonArray& rows) {
        QJsonArray out;
        for (const QJsonValue& row : rows) {
            QJsonArray r = row.toArray();
            r.removeLast();
            out.append(r);
        }
        return out;
    };
    QJsonArray columns = t.value("columns").toArray();
    columns.removeLast();
    QJsonObject out;
    out.insert("columns", columns);
    out.insert("rows", drop(t.value("rows").toArray()));
    return out;
}

// The samples' dBase table with its memos in a folder of the test's own.
void copyStock(const QString& folder) {
    for (const char* name : {"STOCK.DBF", "STOCK.DBT"})
        ASSERT_TRUE(
            QFile::copy(sourcePath(QString("samples/") + name), QDir(folder).filePath(name)));
}

// The bar's last state: its line ends at the first line break, before any warning.
QString lastBar(const QByteArray& err) {
    const QString line = QString::fromUtf8(err).section(u'\n', 0, 0);
    const QStringList bars = line.split(u'\r', Qt::SkipEmptyParts);
    return bars.isEmpty() ? QString() : bars.last();
}

// Each statement of `%1` (its select list's tail) streamed, and stored through a computed
// column added there: the same table but for that column, the same count reported.
TEST(CliStreamedStatement, IntoSqliteAndPostgresAsTheStoredWayWrites) {
    const struct {
        const char* statement;
        int rows;
    } cases[] = {
        {"SELECT *%1 FROM \"STOCK.DBF\" WHERE CODE % 3 <> 1", 13},
        {"SELECT NAME, NOTE, CODE, PRICE%1 FROM \"STOCK.DBF\" ORDER BY NAME DESC", 20},
        {"SELECT s.ARRIVED, t.INSTOCK, t.QTY%1 FROM \"STOCK.DBF\" s, \"STOCK.DBF\" t WHERE "
         "t.CODE <= s.CODE",
         210},
        {"SELECT *%1 FROM \"STOCK.DBF\" WHERE CODE < 0", 0},
    };
    PostgresServer server;
    ASSERT_TRUE(server.error().isEmpty()) << server.error().toStdString();
    int n = 0;
    for (const auto& [statement, rows] : cases) {
        SCOPED_TRACE(statement);
        QTemporaryDir dir;
        copyStock(dir.path());
        const QString schema = QString("s%1").arg(n++);
        ASSERT_EQ(server.psql("CREATE SCHEMA " + schema).exitCode, 0);
        for (const char* tail : {"", ", 0 AS \"STORED_\""}) {
            const QString file = dir.filePath(*tail ? "stored.sql" : "streamed.sql");
            writeFile(file, QString(statement).arg(tail).toUtf8());
            const QString table = *tail ? "stored" : "streamed";
            const ProcessResult lite =
                runIn(exporter(),
                      {"-q", file, "--sqlite", dir.filePath(table + ".sqlite"), "--table", table,
                       "--report-records", dir.filePath("STOCK.DBF")},
                      dir.path());
            EXPECT_EQ(lite.exitCode, 0) << lite.err.toStdString();
            EXPECT_EQ(lite.out, QString("r %1\n").arg(rows).toUtf8());
            const ProcessResult pg =
                runIn(exporter(),
                      {"-q", file, "--postgres", server.connectionString(), "--schema", schema,
                       "--table", table, "--report-records", dir.filePath("STOCK.DBF")},
                      dir.path(), server.passwordEnvironment());
            EXPECT_EQ(pg.exitCode, 0) << pg.err.toStdString();
            EXPECT_EQ(pg.out, QString("r %1\n").arg(rows).toUtf8());
        }
        const QJsonObject lite = sqliteTable(dir.filePath("streamed.sqlite"), "streamed");
        EXPECT_EQ(lite.value("rows").toArray().size(), rows);
        EXPECT_EQ(lite, withoutLastColumn(sqliteTable(dir.filePath("stored.sqlite"), "stored")))
            << QJsonDocument(lite).toJson().toStdString();
        const QJsonObject pg = postgresTable(server, schema, "streamed");
        EXPECT_EQ(pg.value("rows").toArray().size(), rows);
        EXPECT_EQ(pg, withoutLastColumn(postgresTable(server, schema, "stored", 1)))
            << QJsonDocument(pg).toJson().toStdString();
    }
}

// The statement fails at its 15th row, after 14 went in: the appended SQLite file keeps its
// bytes, the server has no table, and the exit and message are the statement's.
TEST(CliStreamedStatement, AFailureAtALateRowLeavesEachDatabaseAsItWas) {
    QTemporaryDir dir;
    copyStock(dir.path());
    const QString before = dir.filePath("before.sql"), failing = dir.filePath("failing.sql");
    writeFile(before, "SELECT NAME FROM \"STOCK.DBF\"\n");
    writeFile(failing,
              "SELECT * FROM \"STOCK.DBF\" WHERE CASE WHEN CODE = 1014 THEN "
              "abs(-9223372036854775807 - 1) ELSE 1 END\n");
    const QString file = dir.filePath("kept.sqlite");
    ASSERT_EQ(runIn(exporter(),
                    {"-q", before, "--sqlite", file, "--table", "first", dir.filePath("STOCK.DBF")},
                    dir.path())
                  .exitCode,
              0);
    const QByteArray kept = readFile(file);
    PostgresServer server;
    ASSERT_TRUE(server.error().isEmpty()) << server.error().toStdString();
    const QStringList targets[] = {
        {"--sqlite", file, "--append"},
        {"--sqlite", dir.filePath("new.sqlite")},
        {"--postgres", server.connectionString()},
    };
    for (const QStringList& target : targets) {
        SCOPED_TRACE(target.join(' ').toStdString());
        const ProcessResult r =
            runIn(exporter(),
                  QStringList{"-q", failing} + target +
                      QStringList{"--progress", "--report-records", dir.filePath("STOCK.DBF")},
                  dir.path(), server.passwordEnvironment());
        EXPECT_EQ(r.exitCode, 1);
        const QString err = QString::fromUtf8(r.err);
        EXPECT_TRUE(err.contains("velloran-export: Ошибка выполнения SQL-оператора!\n"))
            << err.toStdString();
        EXPECT_TRUE(err.contains("integer overflow")) << err.toStdString();
        EXPECT_EQ(r.out, QByteArray());  // no count of a run that failed
    }
    EXPECT_EQ(readFile(file), kept);
    EXPECT_EQ(filesUnder(dir.path()),
              QStringList({"STOCK.DBF", "STOCK.DBT", "before.sql", "failing.sql", "kept.sqlite"}));
    EXPECT_EQ(server.psql("SELECT count(*) FROM pg_tables WHERE tablename = 'STOCK'").out, "0\n");
}

// A statement without end, its rows going in as they come (the SQLite file under construction
// grows; the server's COPY counts them): a signal ends the export with the statement's exit,
// and nothing is left, in the folder or on the server.
TEST(CliStreamedStatement, ASignalStopsAStreamedDatabaseExport) {
    PostgresServer server;
    ASSERT_TRUE(server.error().isEmpty()) << server.error().toStdString();
    const auto staged = [](const QString& folder) {
        qint64 bytes = 0;
        for (const QString& f : filesUnder(folder)) bytes += QFileInfo(folder + '/' + f).size();
        return bytes;
    };
    const auto copied = [&] {
        return server.psql("SELECT coalesce(sum(tuples_processed), 0) FROM pg_stat_progress_copy")
            .out.trimmed()
            .toLongLong();
    };
    const struct {
        int signal;
        bool postgres;
    } cases[] = {{SIGINT, false}, {SIGTERM, true}};
    for (const auto& [signal, postgres] : cases) {
        SCOPED_TRACE(postgres ? "PostgreSQL" : "SQLite");
        QTemporaryDir dir, temp;
        copyStock(dir.path());
        writeFile(dir.filePath("endless.sql"),
                  "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT NAME, "
                  "NOTE FROM c CROSS JOIN \"STOCK.DBF\"\n");
        const qint64 sources = staged(dir.path());
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", temp.path());
        for (const auto& [name, value] : server.passwordEnvironment()) env.insert(name, value);
        p.setProcessEnvironment(env);
        p.start(exporter(), QStringList{"-q", dir.filePath("endless.sql")} +
                                (postgres ? QStringList{"--postgres", server.connectionString()}
                                          : QStringList{"--sqlite", dir.filePath("out.sqlite")}) +
                                QStringList{"--progress", dir.filePath("STOCK.DBF")});
        ASSERT_TRUE(p.waitForStarted());
        // Until the rows are seen going in: a stored statement would never get there.
        while (postgres ? copied() < 10000 : staged(dir.path()) - sources < (4 << 20)) {
            ASSERT_EQ(p.state(), QProcess::Running) << p.readAllStandardError().toStdString();
            QThread::msleep(20);
        }
        ::kill(pid_t(p.processId()), signal);
        ASSERT_TRUE(p.waitForFinished(-1));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 1);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_TRUE(err.contains("velloran-export: Ошибка выполнения SQL-оператора!\n"))
            << err.toStdString();
        EXPECT_TRUE(err.contains("выполнение запроса прервано пользователем")) << err.toStdString();
        EXPECT_EQ(filesUnder(dir.path()), QStringList({"STOCK.DBF", "STOCK.DBT", "endless.sql"}));
        EXPECT_EQ(filesUnder(temp.path()), QStringList());
    }
    EXPECT_EQ(server.psql("SELECT count(*) FROM pg_tables WHERE tablename = 'STOCK'").out, "0\n");
}

// With the bar drawn, the statement's rows still stream into the text file: the file is the
// one written without the bar, and the bar ends full whether the statement gives fewer rows
// than the source has records or more.
TEST(CliStreamedStatement, AProgressBarLeavesTheTextFileAsItWasAndEndsFull) {
    const char* const statements[] = {
        "SELECT NAME, PRICE * QTY AS TOTAL FROM \"STOCK.DBF\" WHERE CODE % 4 = 0",
        "SELECT s.NAME, t.NOTE FROM \"STOCK.DBF\" s, \"STOCK.DBF\" t ORDER BY 1, 2",
        "SELECT * FROM \"STOCK.DBF\" WHERE CODE < 0",
    };
    for (const char* statement : statements) {
        SCOPED_TRACE(statement);
        QTemporaryDir dir;
        copyStock(dir.path());
        writeFile(dir.filePath("s.sql"), statement);
        QList<QByteArray> files;
        for (const char* bar : {"--quiet", "--progress"}) {
            const QString out = dir.filePath(QString(bar).mid(2) + ".txt");
            const ProcessResult r =
                runIn(exporter(),
                      {"-q", dir.filePath("s.sql"), "-t", out, bar, dir.filePath("STOCK.DBF")},
                      dir.path());
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
            files.append(readFile(out));
            if (QByteArray(bar) == "--progress") {
                EXPECT_EQ(lastBar(r.err), "[" + QString(40, u'#') + "] 100%")
                    << r.err.toStdString();
            }
        }
        EXPECT_EQ(files[0], files[1]);
    }
}

}  // namespace

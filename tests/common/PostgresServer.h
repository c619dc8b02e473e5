// A throw-away PostgreSQL server for the tests of the PostgreSQL destination: a new cluster
// (Debian's postgresql package, its initdb and pg_ctl) in a temporary folder, listening only on
// a Unix socket in that folder, with one password-protected user and one database. initdb
// refuses to run as root, so under root the server runs as the package's `postgres` user, who
// then owns the folder. Every wait is the server's own (pg_ctl -w with a long deadline), so a
// slow machine only takes longer.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

#include "common/Support.h"

namespace testing_support {

class PostgresServer {
public:
    static constexpr const char* kUser = "velloran";
    static constexpr const char* kDatabase = "velloran";
    static constexpr const char* kPassword = "Пароль-s3cret'42";

    // Makes the cluster and starts the server; error() says why when it could not.
    PostgresServer();
    // Stops the server (immediately) and removes the folder.
    ~PostgresServer();

    const QString& error() const { return m_error; }
    // The folder of the server's socket: the host of a connection string.
    QString socketFolder() const { return m_dir->path(); }
    // "host=FOLDER port=PORT dbname=velloran user=velloran", without a password.
    QString connectionString() const;
    // The environment that gives libpq the password (PGPASSWORD), for runIn.
    QList<std::pair<QString, QString>> passwordEnvironment() const;

    // psql -X -A -t -q -v ON_ERROR_STOP=1 over the socket into `database`, with the password;
    // `sql` on its standard input.
    ProcessResult psql(const QString& sql,
                       const QString& database = QString::fromLatin1(kDatabase)) const;

    // pg_ctl stop -m immediate: the server goes away at once, its open transactions unfinished.
    bool stopImmediately();
    // Starts the stopped server again.
    bool start();

private:
    // Runs a server program (as `postgres` under root).
    ProcessResult serverProgram(const QString& name, const QStringList& args) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_data;
    QString m_bin;
    QString m_error;
    bool m_running = false;
};

}  // namespace testing_support

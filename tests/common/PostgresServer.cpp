/*
 * Builds a private PostgreSQL cluster in a temporary folder and runs it for the lifetime of one
 * object. The constructor finds the binaries, makes the cluster with initdb, starts it and creates
 * the test database; the first step that fails puts its reason in m_error and ends the
 * construction there. Server programs go through serverProgram, which changes user under root,
 * while psql runs as the test's own user and logs in by password. m_running links start,
 * stopImmediately and the destructor, so that a server already stopped is not stopped again.
 */
#include "common/PostgresServer.h"

#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>

namespace testing_support {

namespace {

// Long enough for any machine: the server's start and stop are waited for, not timed.
constexpr int kServerWaitSeconds = 3600;
// In milliseconds: 3600 * 1000 = 3600000, which fits an int. It equals the deadline given to
// pg_ctl in seconds.
constexpr int kProcessWaitMs = kServerWaitSeconds * 1000;

// The newest server binaries Debian's package installed.
QString serverBinaries() {
    // The version folders sort as text in descending order, so 16 is tried before 15.
    const QStringList versions =
        QDir(QStringLiteral("/usr/lib/postgresql"))
            .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed);
    // A version folder without initdb, such as one with only the client programs, is passed over.
    // An empty result tells the constructor that there is no server to run.
    for (const QString& v : versions) {
        const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(v);
        if (QFile::exists(bin + QStringLiteral("/initdb"))) return bin;
    }
    return {};
}

// With no TCP listener the port only names the socket file in the server's own folder, so servers
// in different folders do not collide.
const char* const kPort = "5432";

}  // namespace

PostgresServer::PostgresServer()
    : m_dir(std::make_unique<QTemporaryDir>()), m_bin(serverBinaries()) {
    if (m_bin.isEmpty()) {
        m_error = QStringLiteral("no PostgreSQL server binaries under /usr/lib/postgresql");
        return;
    }
    if (!m_dir->isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    const QString dir = m_dir->path();
    m_data = dir + QStringLiteral("/data");
    // initdb reads the password from a file, so it never appears among the arguments of a process.
    writeFile(dir + QStringLiteral("/password"), QByteArray(kPassword) + '\n');
    if (::geteuid() == 0) {
        const passwd* pw = ::getpwnam("postgres");
        if (!pw) {
            m_error = QStringLiteral("running as root, and there is no postgres user");
            return;
        }
        // initdb runs as postgres here: it must create the data folder inside this one and read
        // the password file, so both change owner before it starts.
        for (const QString& path : {dir, dir + QStringLiteral("/password")})
            if (::chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid) != 0) {
                m_error = QStringLiteral("cannot give %1 to postgres").arg(path);
                return;
            }
    }
    // With scram-sha-256 for every kind of connection, the socket asks for the password too. The
    // fixed locale and encoding keep sorting and text independent of the machine's settings.
    ProcessResult r = serverProgram(
        QStringLiteral("initdb"),
        {QStringLiteral("-D"), m_data, QStringLiteral("-U"), QString::fromLatin1(kUser),
         QStringLiteral("--pwfile=") + dir + QStringLiteral("/password"),
         QStringLiteral("--auth=scram-sha-256"), QStringLiteral("-E"), QStringLiteral("UTF8"),
         QStringLiteral("--locale=C.UTF-8"), QStringLiteral("--no-sync")});
    if (r.exitCode != 0) {
        m_error = QStringLiteral("initdb failed: ") + QString::fromUtf8(r.out + r.err);
        return;
    }
    // Only initdb needs the file; the cluster now keeps its own record of the password.
    QFile::remove(dir + QStringLiteral("/password"));
    // start() has already set m_error when it returns false.
    if (!start()) return;
    // The test database does not exist yet, so the statement runs in the postgres database that
    // initdb makes.
    r = psql(QStringLiteral("CREATE DATABASE %1").arg(QString::fromLatin1(kDatabase)),
             QStringLiteral("postgres"));
    if (r.exitCode != 0)
        m_error = QStringLiteral("CREATE DATABASE failed: ") + QString::fromUtf8(r.err);
}

PostgresServer::~PostgresServer() {
    // The server must be gone before the members are destroyed, because destroying m_dir deletes
    // the folder it works in.
    if (m_running) stopImmediately();
}

ProcessResult PostgresServer::serverProgram(const QString& name, const QStringList& args) const {
    const QString program = m_bin + u'/' + name;
    // The "--" ends runuser's own options, so that -D and the like reach the server program.
    if (::geteuid() == 0)
        return run(QStringLiteral("/usr/sbin/runuser"),
                   QStringList{QStringLiteral("-u"), QStringLiteral("postgres"),
                               QStringLiteral("--"), program} +
                       args,
                   {}, kProcessWaitMs);
    return run(program, args, {}, kProcessWaitMs);
}

bool PostgresServer::start() {
    // pg_ctl takes the server's options as one string. fsync=off gives up durability for speed,
    // which costs nothing for a cluster that is thrown away.
    const QString options =
        QStringLiteral("-c listen_addresses='' -k %1 -p %2 -c fsync=off").arg(m_dir->path(), kPort);
    const ProcessResult r = serverProgram(
        QStringLiteral("pg_ctl"),
        {QStringLiteral("-D"), m_data, QStringLiteral("-l"), m_dir->path() + QStringLiteral("/log"),
         QStringLiteral("-o"), options, QStringLiteral("-w"), QStringLiteral("-t"),
         QString::number(kServerWaitSeconds), QStringLiteral("start")});
    m_running = r.exitCode == 0;
    // The server writes the cause of a failed start to its log, so the log follows pg_ctl's own
    // output in the error.
    if (!m_running)
        m_error = QStringLiteral("pg_ctl start failed: ") + QString::fromUtf8(r.out + r.err) +
                  QString::fromUtf8(readFile(m_dir->path() + QStringLiteral("/log")));
    return m_running;
}

bool PostgresServer::stopImmediately() {
    const ProcessResult r =
        serverProgram(QStringLiteral("pg_ctl"),
                      {QStringLiteral("-D"), m_data, QStringLiteral("-m"),
                       QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("-t"),
                       QString::number(kServerWaitSeconds), QStringLiteral("stop")});
    // After a failed stop m_running stays true, and the destructor tries once more.
    if (r.exitCode == 0) m_running = false;
    return r.exitCode == 0;
}

QString PostgresServer::connectionString() const {
    return QStringLiteral("host=%1 port=%2 dbname=%3 user=%4")
        .arg(m_dir->path(), kPort, QString::fromLatin1(kDatabase), QString::fromLatin1(kUser));
}

// PGPASSFILE names a file that does not exist, so a password file in the user's home cannot answer
// in place of PGPASSWORD.
QList<std::pair<QString, QString>> PostgresServer::passwordEnvironment() const {
    return {{QStringLiteral("PGPASSWORD"), QString::fromUtf8(kPassword)},
            {QStringLiteral("PGPASSFILE"), QStringLiteral("/nonexistent")}};
}

ProcessResult PostgresServer::psql(const QString& sql, const QString& database) const {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : passwordEnvironment()) env.insert(name, value);
    process.setProcessEnvironment(env);
    process.start(
        m_bin + QStringLiteral("/psql"),
        {QStringLiteral("-X"), QStringLiteral("-A"), QStringLiteral("-t"), QStringLiteral("-q"),
         QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-d"),
         QStringLiteral("host=%1 port=%2 dbname=%3 user=%4")
             .arg(m_dir->path(), kPort, database, QString::fromLatin1(kUser))});
    ProcessResult result;
    // The result still has its initial exit code of -1 here, as it has after the timeout below.
    if (!process.waitForStarted(60000)) return result;
    process.write(sql.toUtf8());
    // Closing the input gives psql its end of file; without it psql would go on waiting for more
    // SQL.
    process.closeWriteChannel();
    if (!process.waitForFinished(kProcessWaitMs)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

}  // namespace testing_support

/*
 * Exports every table of a folder by running this same program once per table, several child
 * processes at a time. The source is resolved to a folder, its tables are listed and given target
 * names, and each becomes a TableRun that the event loop carries from start to finish. Children
 * report record counts on standard output and messages on standard error; both are collected in
 * the TableRun. Each finished table starts the next, so the number running stays within the limit.
 * One table's failure does not stop the others, and the report keeps the order of the names,
 * whatever order the exports end in.
 */
#include "cli/BatchExport.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>

#include "core/Error.h"
#include "core/IoError.h"
#include "core/LocalPath.h"
#include "query/Session.h"

namespace cli {

namespace {

// The folder of the source: a folder as given, else an alias of that name (a trailing colon
// allowed, as in ALIAS:TABLE).
QString sourceFolder(const QString& source) {
    // A folder wins over an alias of the same name, because the path is tried first.
    const QFileInfo info(source);
    if (engine::isDirectory(source)) return info.absoluteFilePath();
    // Something that exists but is no folder is refused here, before its name could be looked up
    // as an alias.
    if (engine::pathExists(source))
        throw engine::Error(
            QStringLiteral("'%1' не папка: с --all укажите папку таблиц или алиас").arg(source));
    QString alias = source;
    if (alias.endsWith(u':')) alias.chop(1);
    engine::Session session;
    session.Open();
    for (const engine::AliasInfo& a : session.Aliases())
        if (a.name.compare(alias, Qt::CaseInsensitive) == 0) {
            const QString dir = session.AliasDirectory(a.name);
            if (!engine::isDirectory(dir))
                throw engine::Error(
                    QStringLiteral("Папка '%1' алиаса '%2' не найдена").arg(dir, a.name));
            return QFileInfo(dir).absoluteFilePath();
        }
    throw engine::Error(QStringLiteral("Папка или алиас '%1' не найдены").arg(source));
}

// The Paradox (.db) and dBase (.dbf) tables of the folder, by name.
QStringList tableFiles(const QString& dir) {
    QStringList names;
    for (const QString& name : engine::filesIn(dir)) {
        const QFileInfo f(name);
        const QString suffix = f.suffix().toLower();
        if (suffix == QLatin1String("db") || suffix == QLatin1String("dbf"))
            names.append(f.fileName());
    }
    // Names equal but for case are ordered by exact comparison, so the order, and with it the
    // report, is the same on each run.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    return names;
}

// The text of a failed table's export for its report line: its messages on one line, without
// the program's name and the usage line.
QString failureText(const QByteArray& stderrBytes) {
    // Also used for the warnings of exports that succeeded. The prefix "velloran-export: " is 17
    // characters, hence mid(17); blank lines are dropped and the rest joined by spaces.
    QStringList parts;
    for (QString line : QString::fromUtf8(stderrBytes).split(u'\n')) {
        line = line.trimmed();
        if (line.startsWith(QLatin1String("velloran-export: "))) line = line.mid(17);
        if (line.isEmpty() || line.startsWith(QStringLiteral("Использование:"))) continue;
        parts.append(line);
    }
    return parts.join(u' ');
}

// State of one table's export. process is null before the start and again after the end; finished
// says the run is over, ok whether it succeeded.
struct TableRun {
    QString name;    // the table's file name
    QString source;  // its path
    // When the batch writes into a database, this holds the name of the table to create there
    // instead.
    QString target;  // the output file's path
    QProcess* process = nullptr;
    QByteArray pendingOut;  // a started line of the export's standard output
    QByteArray errBytes;
    qint64 recordsSoFar = 0;
    // Stays -1 until the count arrives, so an empty table's 0 still counts as success.
    qint64 records = -1;  // from the export's last line once it has succeeded
    bool finished = false;
    bool ok = false;
    QString error;
};

// The progress line on standard error: tables done of all, records written, records per second.
class ProgressLine {
public:
    explicit ProgressLine(bool shown) : m_shown(shown) { m_clock.start(); }
    void draw(int done, int total, qint64 records) {
        if (!m_shown) return;
        const double seconds = m_clock.elapsed() / 1000.0;
        // The rate shows 0 for the first 0.2 seconds, which avoids dividing by zero or by a tiny
        // time; later, 50000 records in 2.5 s give 20000.
        const qint64 rate = seconds > 0.2 ? qint64(records / seconds) : 0;
        // The carriage return redraws over the same line, and the escape sequence erases what a
        // longer earlier line left behind.
        const QByteArray line =
            QStringLiteral("\rТаблиц: %1 из %2, записей: %3, %4 записей/с\x1b[K")
                .arg(done)
                .arg(total)
                .arg(records)
                .arg(rate)
                .toUtf8();
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
        m_drawn = true;
    }
    void clear() {
        if (!m_drawn) return;
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
    }

private:
    bool m_shown;
    bool m_drawn = false;
    QElapsedTimer m_clock;
};

}  // namespace

// Uses the base name alone where it is unique regardless of case, and adds the suffix to every
// table that shares it: SALES.DB, SALES.DBF and CLIENT.DB give SALES_DB, SALES_DBF and CLIENT.
QStringList batchTableNames(const QStringList& tableFiles) {
    QStringList names;
    QHash<QString, int> uses;
    for (const QString& file : tableFiles) {
        names.append(QFileInfo(file).completeBaseName());
        ++uses[names.last().toLower()];
    }
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (uses.value(names[i].toLower()) < 2) continue;
        const QFileInfo f(tableFiles[i]);
        names[i] = f.completeBaseName() + u'_' + f.suffix();
    }
    return names;
}

QStringList batchTargetNames(const QStringList& tableFiles, const QString& extension) {
    QStringList names = batchTableNames(tableFiles);
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString ownSuffix = QFileInfo(tableFiles[i]).suffix();
        const bool upper = !ownSuffix.isEmpty() && ownSuffix == ownSuffix.toUpper();
        names[i] += u'.' + (upper ? extension.toUpper() : extension.toLower());
    }
    return names;
}

// Resolves the source and lists its tables as runBatch does, but an empty folder gives an empty
// list here, not an error.
QStringList batchTableFiles(const QString& source, QString& folder) {
    folder = sourceFolder(source);
    return tableFiles(folder);
}

// Returns 0 when every table was exported, 1 when at least one failed. Problems of the whole batch
// (no folder, no tables, an unusable target folder) are thrown before the first export starts.
int runBatch(const BatchRequest& request, QTextStream& out, QTextStream& err) {
    const QString dir = sourceFolder(request.source);
    const QStringList names = tableFiles(dir);
    if (names.isEmpty())
        throw engine::Error(QStringLiteral("В папке '%1' нет таблиц Paradox и dBase").arg(dir));

    const bool toDatabase = !request.database.isEmpty();
    if (!toDatabase) {
        if (!engine::makePath(request.toDir))
            throw engine::Error(QStringLiteral("Не могу создать папку '%1': %2")
                                    .arg(request.toDir, engine::osErrorText(errno)));
        // Targets keep the tables' base names, so in the same folder an extension of dbf would
        // make SALES.DBF its own target.
        if (engine::canonicalPath(request.toDir) == engine::canonicalPath(dir))
            throw BatchUsageError{
                QStringLiteral(
                    "Папка результатов '%1' — папка самих таблиц: укажите другую папку --to")
                    .arg(request.toDir)};
    }

    const QStringList targets =
        toDatabase ? batchTableNames(names) : batchTargetNames(names, request.extension);
    // Sized once and not resized later: the signal handlers below hold references to its elements.
    std::vector<TableRun> runs(size_t(names.size()));
    for (qsizetype i = 0; i < names.size(); ++i) {
        runs[size_t(i)].name = names[i];
        runs[size_t(i)].source = QDir(dir).filePath(names[i]);
        runs[size_t(i)].target = toDatabase ? targets[i] : QDir(request.toDir).filePath(targets[i]);
    }
    // Two names that still meet (SALES_DB.DB beside SALES.DB) would write one file twice.
    QHash<QString, int> uses;
    // SALES.DB, SALES.DBF and SALES_DB.DB show the case: the first is renamed to SALES_DB, which
    // the third already has. Comparing in lower case also catches targets that differ only in
    // case.
    for (const TableRun& r : runs) ++uses[r.target.toLower()];

    // With no job count given, 8 threads and 3 tables make 3 jobs; the result is at least 1.
    const int jobs = std::max(
        1,
        std::min(request.jobs > 0 ? request.jobs : QThread::idealThreadCount(), int(runs.size())));
    QEventLoop loop;
    ProgressLine progress(!request.quiet && isatty(STDERR_FILENO) == 1);
    int started = 0;
    int done = 0;
    qint64 recordsDone = 0;
    // Adds the final counts of successful tables to the running counts of unfinished ones. A
    // finished table leaves the second group, so it is not counted twice.
    auto recordsNow = [&] {
        qint64 n = recordsDone;
        for (const TableRun& r : runs)
            if (r.process && !r.finished) n += r.recordsSoFar;
        return n;
    };
    // Output arrives in arbitrary pieces, so an unended line waits in pendingOut: "p 500\np 10"
    // sets 500, and "00\n" then completes 1000. A "p " line replaces the running count; "r " gives
    // the final one.
    auto readLines = [](TableRun& r) {
        r.pendingOut += r.process->readAllStandardOutput();
        qsizetype nl;
        while ((nl = r.pendingOut.indexOf('\n')) >= 0) {
            const QByteArray line = r.pendingOut.left(nl);
            r.pendingOut.remove(0, nl + 1);
            if (line.startsWith("p "))
                r.recordsSoFar = line.mid(2).toLongLong();
            else if (line.startsWith("r "))
                r.records = line.mid(2).toLongLong();
        }
    };

    // Declared ahead of its body because finish and startNext call each other.
    std::function<void()> startNext;
    auto finish = [&](TableRun& r, const QString& failure) {
        // Both the error and the finished signal lead here; the check keeps a table from being
        // counted twice in done.
        if (r.finished) return;
        r.finished = true;
        if (r.process) {
            // Takes what is still unread, which may include the "r " line that decides success.
            readLines(r);
            r.errBytes += r.process->readAllStandardError();
        }
        r.ok = failure.isEmpty() && r.records >= 0;
        if (!r.ok) {
            r.error = failure.isEmpty() ? failureText(r.errBytes) : failure;
            if (r.error.isEmpty()) r.error = QStringLiteral("экспорт не завершён");
        } else {
            recordsDone += r.records;
        }
        ++done;
        progress.draw(done, int(runs.size()), recordsNow());
        // Deletion waits for the event loop, since this can run inside a signal of that very
        // process, or while startNext still uses its pointer.
        if (r.process) r.process->deleteLater();
        r.process = nullptr;
        if (done == int(runs.size()))
            loop.quit();
        else
            startNext();
    };
    startNext = [&] {
        while (started < int(runs.size())) {
            // The counter moves on before the table is handled, so a nested call through finish
            // goes on with the next table and never repeats this one.
            TableRun& r = runs[size_t(started++)];
            // Every table sharing the target fails, rather than one of them winning by order.
            if (uses.value(r.target.toLower()) > 1) {
                finish(r, (toDatabase ? QStringLiteral("имя таблицы '%1' совпадает с именем "
                                                       "результата другой таблицы")
                                      : QStringLiteral("имя файла '%1' совпадает с именем "
                                                       "результата другой таблицы"))
                              .arg(r.target));
                continue;
            }
            auto* process = new QProcess(&loop);
            r.process = process;
            process->setProcessChannelMode(QProcess::SeparateChannels);
            process->setInputChannelMode(QProcess::ManagedInputChannel);
            // An export whose batch ends (killed, or its terminal gone) ends too, removing its
            // temporary files.
            process->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
            QObject::connect(process, &QProcess::readyReadStandardOutput, process,
                             [&r, &readLines] { readLines(r); });
            QObject::connect(process, &QProcess::readyReadStandardError, process,
                             [&r] { r.errBytes += r.process->readAllStandardError(); });
            QObject::connect(
                process, &QProcess::finished, process,
                [&r, &finish](int, QProcess::ExitStatus status) {
                    // A failed export says why on its standard error.
                    finish(r,
                           status == QProcess::CrashExit
                               ? QStringLiteral("экспорт прерван: программа завершилась аварийно")
                               : QString());
                });
            QObject::connect(process, &QProcess::errorOccurred, process,
                             [&r, &finish](QProcess::ProcessError e) {
                                 // Only a failed start is handled here, as QProcess sends no
                                 // finished signal for it; a crash does send one and is reported
                                 // there.
                                 if (e == QProcess::FailedToStart)
                                     finish(r, QStringLiteral("не могу запустить экспорт: %1")
                                                   .arg(r.process->errorString()));
                             });
            QStringList args{QStringLiteral("--report-records"), request.targetOption};
            if (toDatabase)
                args << request.database << QStringLiteral("--table") << r.target;
            else
                args << r.target;
            args += request.textOptions;
            args << QStringLiteral("--") << r.source;
            process->start(QCoreApplication::applicationFilePath(), args);
            if (!request.input.isEmpty()) process->write(request.input);
            // Ends the child's standard input once the data is written; a child reading to the end
            // would otherwise wait forever.
            process->closeWriteChannel();
            // Counted afresh after each start, so an export that failed at once does not hold a
            // place.
            int running = 0;
            for (const TableRun& t : runs)
                if (t.process && !t.finished) ++running;
            if (running >= jobs) return;
        }
    };

    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { progress.draw(done, int(runs.size()), recordsNow()); });
    ticker.start(200);
    progress.draw(0, int(runs.size()), 0);
    startNext();
    // If every table has already failed in startNext, quit was called before the loop ran and has
    // no effect; entering the loop then would never return.
    if (done < int(runs.size())) loop.exec();
    ticker.stop();
    progress.clear();

    bool allOk = true;
    // A report line per table, its names as messages show them (engine/LocalPath.h).
    for (const TableRun& r : runs) {
        const QString name = engine::readableText(r.name);
        if (r.ok)
            out << name << '\t' << r.records << '\t'
                << (toDatabase ? QStringLiteral("экспортирована в таблицу ")
                               : QStringLiteral("экспортирована в "))
                << engine::readableText(r.target) << '\n';
        else
            out << name << "\t-\t" << QStringLiteral("ошибка: ") << engine::readableText(r.error)
                << '\n';
        allOk = allOk && r.ok;
    }
    // Flushed before the warnings go to the other stream, so on a shared terminal the report comes
    // first.
    out.flush();
    for (const TableRun& r : runs) {
        // A failed table's messages are already in its report line.
        if (!r.ok) continue;
        const QString warnings = failureText(r.errBytes);
        if (!warnings.isEmpty()) err << r.name << ": " << warnings << '\n';
    }
    return allOk ? 0 : 1;
}

}  // namespace cli

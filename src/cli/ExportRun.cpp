#include "cli/ExportRun.h"

#include <fcntl.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "cli/BatchExport.h"
#include "cli/DatabaseExport.h"
#include "cli/ExportCommand.h"
#include "cli/SourceTable.h"
#include "cli/StatementSignals.h"
#include "core/Error.h"
#include "core/IoError.h"
#include "core/LocalPath.h"
#include "core/PathName.h"
#include "export/Export.h"
#include "export/FieldEntries.h"
#include "export/ProgressSink.h"
#include "export/SqlText.h"
#include "query/Query.h"
#include "query/Session.h"
#include "query/TableScan.h"

namespace cli {

namespace {

// The fields of the chosen names, in the order given. Without names: every field but those of
// a type nothing can write, which are named in `left` ("NAME (ftCursor)"). Unlike the wizard's
// lists, memos and binary fields are exported too.
QList<exporting::FieldChoice> chosenFields(const engine::FieldDefList& defs,
                                           const std::optional<QStringList>& names,
                                           QStringList* left = nullptr) {
    QList<exporting::FieldChoice> fields;
    if (!names) {
        for (int i = 0; i < defs.size(); ++i) {
            if (IsWritableType(defs[i].type))
                fields.append({defs[i].name, defs[i].number});
            else if (left)
                left->append(QStringLiteral("%1 (%2)").arg(defs[i].name,
                                                           engine::fieldTypeName(defs[i].type)));
        }
        return fields;
    }
    for (const QString& name : *names) {
        int found = -1;
        for (int i = 0; i < defs.size() && found < 0; ++i)
            if (defs[i].name.compare(name, Qt::CaseInsensitive) == 0) found = i;
        if (found < 0) throw UsageError{QStringLiteral("Поле '%1' не найдено").arg(name)};
        if (!IsWritableType(defs[found].type))
            throw UsageError{QStringLiteral("Поле '%1' типа %2 нельзя экспортировать")
                                 .arg(defs[found].name, engine::fieldTypeName(defs[found].type))};
        fields.append({defs[found].name, defs[found].number});
    }
    return fields;
}

// The sort field among the chosen ones (the last of its name); none for no sort.
std::optional<exporting::FieldChoice> sortFieldOf(const Options& o,
                                                  const QList<exporting::FieldChoice>& fields) {
    std::optional<exporting::FieldChoice> sort;
    if (!o.sort.isEmpty()) {
        for (const exporting::FieldChoice& f : fields)
            if (f.name.compare(o.sort, Qt::CaseInsensitive) == 0) sort = f;
        if (!sort)
            throw UsageError{
                QStringLiteral("Поле сортировки '%1' не входит в выбранные поля").arg(o.sort)};
    }
    return sort;
}

// The wizard's composition of the chosen fields and sort field: `request` gets them, `left` the
// fields left out (chosenFields).
void composeRequest(const Options& o, const engine::Table& table, exporting::ExportRequest& request,
                    QStringList* left = nullptr) {
    request.fields = chosenFields(table.FieldDefs(), o.fields, left);
    // The field telling the deleted records comes first, chosen or not.
    if (flagsDeleted(table)) {
        const engine::FieldDef& flag = table.FieldDefs().first();
        if (std::none_of(request.fields.begin(), request.fields.end(),
                         [&](const exporting::FieldChoice& f) { return f.number == flag.number; }))
            request.fields.prepend({flag.name, flag.number});
    }
    if (request.fields.isEmpty()) throw UsageError{QStringLiteral("Необходимо выбрать поля !!!")};
    request.sortField = sortFieldOf(o, request.fields);
    request.descending = o.descending;
}

// The most a statement file (or standard input) may hold: far more than any statement, and a
// device or a huge file named by mistake is not read into memory.
constexpr qint64 maxStatementBytes = 1024 * 1024;

QStringList readStatement(const QString& file) {
    const bool standardInput = file == QLatin1String("-");
    const QString name =
        standardInput ? QStringLiteral("стандартный ввод") : QStringLiteral("файл '%1'").arg(file);
    QFile in;
    if (standardInput) {
        if (!in.open(stdin, QIODevice::ReadOnly))
            throw engine::Error(
                QStringLiteral("Не могу прочитать %1: %2").arg(name, engine::fileErrorText(in)));
    } else {
        // By its bytes (engine/LocalPath.h); a pipe is fine here (-q <(...)).
        const int fd = ::open(engine::localPath(file).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || !in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            const int err = errno;
            if (fd >= 0) ::close(fd);
            throw engine::Error(
                QStringLiteral("Не могу прочитать %1: %2").arg(name, engine::osErrorText(err)));
        }
    }
    // One byte past the limit tells a statement of exactly 1 MB from a longer one.
    QByteArray bytes;
    while (bytes.size() <= maxStatementBytes) {
        const QByteArray chunk = in.read(maxStatementBytes + 1 - bytes.size());
        if (chunk.isEmpty()) break;
        bytes += chunk;
    }
    if (in.error() != QFileDevice::NoError)
        throw engine::Error(
            QStringLiteral("Не могу прочитать %1: %2").arg(name, engine::fileErrorText(in)));
    if (bytes.size() > maxStatementBytes)
        throw engine::Error(QStringLiteral("SQL-оператор длиннее 1 МБ (%1 байт): %2")
                                .arg(maxStatementBytes)
                                .arg(name));
    QString text = QString::fromUtf8(bytes);
    text.remove(u'\r');
    QStringList lines = text.split(u'\n');
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// A progress bar on standard error, redrawn only when the whole percentage changes; it stays
// at 100% past `maximum` records. `delayed`: the bar appears only once the export has taken a
// second, so that a short one leaves the terminal as it was.
class StderrProgress : public exporting::ProgressSink {
public:
    StderrProgress(qint64 maximum, bool delayed) : m_max(maximum), m_waiting(delayed) {
        m_clock.start();
        if (!m_waiting) draw();
    }
    ~StderrProgress() override {
        if (m_drawn) std::fputs("\n", stderr);
    }
    void step() override {
        if (m_done < m_max) ++m_done;
        if (m_waiting) {
            if ((++m_steps & 1023) != 0 || m_clock.elapsed() < 1000) return;
            m_waiting = false;
        }
        draw();
    }
    void rescale(qint64 maximum) override {
        m_max = maximum;
        m_done = std::min(m_done, m_max);
        m_percent = -1;
        draw();
    }
    // The export has written its last record: a bar shown ends full, whatever its maximum
    // was.
    void complete() {
        if (m_waiting) return;
        m_complete = true;
        draw();
    }

private:
    void draw() {
        const int percent = m_complete ? 100 : m_max > 0 ? int(m_done * 100 / m_max) : 0;
        if (percent == m_percent) return;
        m_percent = percent;
        const int filled = percent * 40 / 100;
        std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(),
                     std::string(40 - filled, ' ').c_str(), percent);
        std::fflush(stderr);
        m_drawn = true;
    }
    qint64 m_max;
    qint64 m_done = 0;
    qint64 m_steps = 0;
    int m_percent = -1;
    bool m_drawn = false;
    bool m_complete = false;
    bool m_waiting;
    QElapsedTimer m_clock;
};

// For a table exported as part of --all: the records done so far, as lines "p N" on standard
// output at most every 4,096 records, for the batch's progress display. The batch reads the
// final "r N" once the export has succeeded.
class RecordReporter : public exporting::ProgressSink {
public:
    void step() override {
        if ((++m_done & 4095) == 0) {
            std::fprintf(stdout, "p %lld\n", static_cast<long long>(m_done));
            std::fflush(stdout);
        }
    }
    void rescale(qint64) override {}

private:
    qint64 m_done = 0;
};

}  // namespace

int exportRecords(const Options& o, engine::Table& table, const QString& sourcePath,
                  QTextStream& err) {
    exporting::ExportRequest request;
    request.sourcePath = sourcePath;
    if (o.sqlFile) {
        request.statement = readStatement(*o.sqlFile);
        if (o.fields) request.fields = chosenFields(table.FieldDefs(), o.fields);
    } else {
        QStringList left;
        composeRequest(o, table, request, &left);
        // What the user would never find missing otherwise.
        for (const QString& field : left)
            err << "velloran-export: "
                << QStringLiteral("поле %1 не экспортируется: значения этого типа не записать")
                       .arg(field)
                << "\n";
    }
    switch (o.target) {
        case Target::Text:
            request.destination = exporting::DestinationKind::TextFile;
            break;
        case Target::DBase:
            request.destination = exporting::DestinationKind::DBaseTable;
            break;
        case Target::Paradox:
            request.destination = exporting::DestinationKind::ParadoxTable;
            break;
        case Target::Excel:
        case Target::None:
        case Target::Sqlite:  // for the checks of the target: one plain file, as a workbook
        case Target::Postgres:
            request.destination = exporting::DestinationKind::Workbook;
            break;
        case Target::Csv:
            request.destination = exporting::DestinationKind::CsvFile;
            break;
        case Target::JsonLines:
            request.destination = exporting::DestinationKind::JsonLinesFile;
            break;
    }
    request.codePage = o.codePage == 866     ? exporting::TextCodePage::Dos
                       : o.codePage == 65001 ? exporting::TextCodePage::Utf8
                                             : exporting::TextCodePage::Windows;
    request.byteOrderMark = o.byteOrderMark;
    request.separator = exporting::SeparatorChoice::Other;
    request.otherSeparator = o.separator;
    request.strict = o.strict;
    request.decimalComma = o.decimalComma;
    request.lineFeedOnly = o.lineFeedOnly.value_or(false);
    request.standardOutput = o.targetFile == QLatin1String("-");
    if (!request.standardOutput && o.target != Target::Postgres) request.fileName = o.targetFile;

    // Nothing is opened for a destination that is part of the source table.
    const QString conflict = exporting::destinationConflict(request, table);
    if (!conflict.isEmpty()) throw engine::Error(conflict);

    engine::Query query;
    query.SetSourceCodePage(table.SourceCodePage());
    exporting::setQueryStatement(request, query);
    // -q with the very statement --print-sql writes walks the table as the composed export
    // does, with the rows SQLite would give.
    if (request.statement)
        if (const auto plan =
                engine::composedPlanOf(*request.statement, DirectoryOf(request.sourcePath)))
            query.SetComposedScan(*plan);
    // The rows of the statement are written as they come where the destination takes them so.
    // A database declares each column's type before the first row: a computed column, typed
    // from all its values, keeps the statement stored.
    query.SetStreamed(isDatabase(o.target) || exporting::streamsRows(request, table));
    query.SetStreamsOnlyDeclared(isDatabase(o.target));
    // The user's own statement failed, or the table could not be read.
    const auto readFailed = [&](const engine::Error& e) {
        if (o.sqlFile)
            err << "velloran-export: Ошибка выполнения SQL-оператора!\n" << e.message() << "\n";
        else
            err << "velloran-export: "
                << QStringLiteral("Не могу прочитать таблицу %1: %2").arg(sourcePath, e.message())
                << "\n";
        return ExitFailed;
    };
    // A streamed statement runs on while its rows are written: a signal stops it there too.
    std::optional<StatementSignals> stop;
    try {
        stop.emplace(query);
        query.Open();
        stop->throwIfReceived();
    } catch (const engine::Error& e) {
        return readFailed(e);
    }
    if (!query.WalksStream()) stop.reset();

    std::unique_ptr<exporting::ProgressSink> progress;
    StderrProgress* bar = nullptr;
    qint64 records = 0;
    // The count of a stream is known only at its end: the bar counts its rows against the
    // records of the source table, which most statements read once, and ends full.
    const qint64 sourceRecords = std::max<qint64>(table.RecordCount(), 0);
    auto progressFor = [&](qint64 count) -> exporting::ProgressSink& {
        if (count < 0 && !query.WalksStream())
            throw engine::Error(QStringLiteral("Значение должно быть между 1 и 2147483647"));
        records = count;
        const qint64 maximum = count < 0 ? sourceRecords : count;
        if (o.progress || (!o.quiet && !o.reportRecords && ::isatty(STDERR_FILENO))) {
            auto drawn = std::make_unique<StderrProgress>(maximum, !o.progress);
            bar = drawn.get();
            progress = std::move(drawn);
        } else if (o.reportRecords && o.target != Target::DBase && o.target != Target::Paradox)
            progress = std::make_unique<RecordReporter>();
        else
            progress = std::make_unique<exporting::NullProgress>();
        return *progress;
    };
    // Runs the writing of the rows; a stream's statement failing on the way is the statement's
    // failure, reported as such (the answer is then its exit status). Once every row is
    // written, a stream's count is its last row's number.
    const auto write = [&](const auto& rows) -> std::optional<int> {
        try {
            rows();
        } catch (const engine::Error& e) {
            progress.reset();
            if (query.StreamFailed()) return readFailed(e);
            throw;
        }
        stop.reset();
        if (query.WalksStream()) records = query.RecNo();
        if (bar) bar->complete();
        progress.reset();
        return std::nullopt;
    };
    const auto reportRecords = [&] {
        if (!o.reportRecords) return;
        std::fprintf(stdout, "r %lld\n", static_cast<long long>(records));
        std::fflush(stdout);
    };
    if (isDatabase(o.target)) {
        if (const auto failed = write([&] {
                exportToDatabase(o.database, request, table, query,
                                 progressFor(query.RecordCount()));
            }))
            return *failed;
        for (const QString& line : query.Warnings().lines()) err << "Внимание: " << line << "\n";
        reportRecords();
        return ExitOk;
    }
    exporting::ExportTools tools{table, query};
    exporting::ExportResult result;
    if (const auto failed =
            write([&] { result = exporting::runExport(request, tools, progressFor); }))
        return *failed;
    if (!result.workbookServer) {
        err << "velloran-export: Не могу создать OLE-объект\n";
        return ExitFailed;
    }
    // Nothing is quoted in the wizard's text: say where a reader will see shifted columns. The
    // export itself has done what was asked.
    if (result.text.valuesWithBreaks > 0 && !o.quiet) {
        err << QStringLiteral(
                   "Внимание: значений с разделителем или переводом строки: %1 (в файле '%2' "
                   "столбцы этих строк сдвинутся; --csv заключает такие значения в кавычки)\n")
                   .arg(result.text.valuesWithBreaks)
                   .arg(o.targetFile);
    }
    // What could not be read exactly, one line per field: the export has still succeeded.
    for (const QString& line : result.warnings) err << "Внимание: " << line << "\n";
    reportRecords();
    return ExitOk;
}

int exportAll(const Options& o, QTextStream& out, QTextStream& err) {
    if (o.target == Target::Sqlite) {
        engine::Session session;
        return exportAllToSqlite(
            o.database, o.source,
            [&](engine::Table& table, const QString& path, QStringList& notes) {
                openTable(table, path, sourceCodePage(o, session, path));
                exporting::ExportRequest request;
                request.sourcePath = path;
                request.strict = o.strict;
                QStringList left;
                request.fields = chosenFields(table.FieldDefs(), std::nullopt, &left);
                if (request.fields.isEmpty())
                    throw engine::Error(QStringLiteral("В таблице нет полей для экспорта"));
                const QString deletedNote = deletedLeftNote(table);
                if (!deletedNote.isEmpty()) notes.append(deletedNote);
                for (const QString& field : left)
                    notes.append(
                        QStringLiteral("поле %1 не экспортируется: значения этого типа не записать")
                            .arg(field));
                return request;
            },
            out, err);
    }
    BatchRequest b;
    b.source = o.source;
    b.toDir = o.toDir;
    b.jobs = o.jobs;
    b.quiet = o.quiet;
    if (o.quiet) b.textOptions << QStringLiteral("--quiet");
    switch (o.target) {
        case Target::Text:
        case Target::Csv:
            b.targetOption =
                o.target == Target::Csv ? QStringLiteral("--csv") : QStringLiteral("--text");
            b.extension = o.target == Target::Csv ? QStringLiteral("csv") : QStringLiteral("txt");
            b.textOptions << QStringLiteral("--codepage") << QString::number(o.codePage)
                          << QStringLiteral("--separator")
                          << (o.separator == QLatin1String("\t") ? QStringLiteral("tab")
                                                                 : o.separator);
            if (o.byteOrderMark) b.textOptions << QStringLiteral("--bom");
            if (o.decimalComma) b.textOptions << QStringLiteral("--decimal-comma");
            if (o.lineFeedOnly)
                b.textOptions << QStringLiteral("--eol")
                              << (*o.lineFeedOnly ? QStringLiteral("lf") : QStringLiteral("crlf"));
            break;
        case Target::JsonLines:
            b.targetOption = QStringLiteral("--jsonl");
            b.extension = QStringLiteral("jsonl");
            break;
        case Target::DBase:
            b.targetOption = QStringLiteral("--dbase");
            b.extension = QStringLiteral("dbf");
            break;
        case Target::Paradox:
            b.targetOption = QStringLiteral("--paradox");
            b.extension = QStringLiteral("db");
            break;
        case Target::Postgres:
            // Every table's export reads the connection string from its standard input, so
            // that it stays off the command lines other users see.
            b.targetOption = QStringLiteral("--postgres");
            b.database = QStringLiteral("-");
            b.input = connectionString(o.database).toUtf8() + '\n';
            if (!o.database.schema.isEmpty())
                b.textOptions << QStringLiteral("--schema") << o.database.schema;
            if (o.database.replace) b.textOptions << QStringLiteral("--replace");
            break;
        case Target::Excel:
        case Target::Sqlite:
        case Target::None:
            b.targetOption = QStringLiteral("--excel");
            b.extension = QStringLiteral("xlsx");
            break;
    }
    if (o.sourceCodePage > 0)
        b.textOptions << QStringLiteral("--source-codepage") << QString::number(o.sourceCodePage);
    if (o.strict) b.textOptions << QStringLiteral("--strict");
    if (o.withDeleted) b.textOptions << QStringLiteral("--with-deleted");
    try {
        return runBatch(b, out, err);
    } catch (const BatchUsageError& e) {
        throw UsageError{e.message};
    }
}

void printStatement(const Options& o, const engine::Table& table, const QString& sourcePath,
                    QTextStream& out) {
    exporting::ExportRequest request;
    request.sourcePath = sourcePath;
    composeRequest(o, table, request);
    for (const QString& line : exporting::statementLines(request)) out << line << "\n";
}

}  // namespace cli

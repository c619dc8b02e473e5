/*
 * Loads the rows of a query into a SQLite or PostgreSQL table, for one source or for a whole
 * folder. Both routes describe the new table (name, key) to a sink, then hand the sink, the column
 * positions and a SinkOpening to feedSinkByField, which is given the rows' query. The single
 * export receives a query already open. The folder run opens each table and query itself, turns an
 * engine::Error into a report line and commits the shared SqliteFile once, after its loop.
 */
#include "cli/DatabaseExport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>
#include <numeric>
#include <optional>

#include "cli/BatchExport.h"
#include "core/Error.h"
#include "core/LocalPath.h"
#include "export/DatabaseColumns.h"
#include "export/PostgresDestination.h"
#include "export/SqliteDestination.h"

namespace cli {

namespace {

// The query must be open by now, as its columns and record count are read here. `opening` keeps
// only the address of `progress`, which therefore has to outlive the feeding of the sink.
exporting::SinkOpening openingOf(const exporting::ExportRequest& request, engine::Table& source,
                                 engine::Query& query, exporting::ProgressSink& progress) {
    exporting::SinkOpening opening;
    opening.columns = exporting::databaseColumns(request, query, source);
    opening.source.path = request.sourcePath;
    opening.source.tableType = source.TableType();
    opening.source.textCodePage = source.TextCodePage();
    opening.recordCount = query.RecordCount();
    opening.progress = &progress;
    return opening;
}

// Every column of the query, in its order: statements may give two columns one name.
std::vector<int> everyColumn(const engine::Query& query) {
    std::vector<int> fields(size_t(query.FieldDefs().size()));
    // Three columns give 0, 1, 2.
    std::iota(fields.begin(), fields.end(), 0);
    return fields;
}

// A source keyed on its first 2 fields passes on 2 for a composed export, but 0 once
// request.statement is set.
exporting::DatabaseTable tableOf(const QString& name, const engine::Table& source,
                                 const exporting::ExportRequest& request) {
    // Only the composed statement copies the source's records one for one: a key holds for it.
    return {name, request.statement ? 0 : source.Properties().keyFields};
}

// `replace` is tested first and wins if both flags are set; with neither, an existing database is
// refused.
exporting::ExistingDatabase existingOf(const DatabaseTarget& target) {
    if (target.replace) return exporting::ExistingDatabase::Replace;
    if (target.append) return exporting::ExistingDatabase::Append;
    return exporting::ExistingDatabase::Refuse;
}

}  // namespace

// Reading "-" consumes the line from standard input, so call this once per run and keep the
// result.
QString connectionString(const DatabaseTarget& target) {
    if (target.database != QLatin1String("-")) return target.database;
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        throw engine::Error(
            QStringLiteral("Не могу прочитать строку подключения со стандартного ввода"));
    // One line; a connection string is short.
    const QString line = QString::fromUtf8(in.readLine(64 * 1024)).trimmed();
    // Trimming has removed the line end, so a line of blanks counts as missing, just as an empty
    // input does.
    if (line.isEmpty())
        throw engine::Error(
            QStringLiteral("На стандартном вводе нет строки подключения к PostgreSQL"));
    return line;
}

QString exportToDatabase(const DatabaseTarget& target, const exporting::ExportRequest& request,
                         engine::Table& source, engine::Query& query,
                         exporting::ProgressSink& progress) {
    // Only the last extension is dropped: "orders.old.db" gives the table "orders.old".
    const QString name =
        target.table.isEmpty() ? QFileInfo(request.sourcePath).completeBaseName() : target.table;
    const exporting::SinkOpening opening = openingOf(request, source, query, progress);
    const exporting::DatabaseTable table = tableOf(name, source, request);
    if (target.postgres) {
        // Declared before the sink that uses it, so that the connection is destroyed after the
        // sink.
        exporting::PostgresConnection connection(connectionString(target));
        exporting::PostgresSink sink(connection, connection.targetSchema(target.schema), table,
                                     target.replace);
        exporting::feedSinkByField(query, everyColumn(query), sink, opening);
        return sink.qualifiedName();
    }
    exporting::SqliteFile file(target.database, existingOf(target));
    // The folder run passes false here and calls file.commit() itself, since its tables share one
    // file.
    exporting::SqliteSink sink(file, table, true);
    exporting::feedSinkByField(query, everyColumn(query), sink, opening);
    return name;
}

int exportAllToSqlite(const DatabaseTarget& target, const QString& source,
                      const TableRequest& makeRequest, QTextStream& out, QTextStream& err) {
    QString folder;
    // Also sets `folder`, against which the file names are resolved below.
    const QStringList files = batchTableFiles(source, folder);
    if (files.isEmpty())
        throw engine::Error(QStringLiteral("В папке '%1' нет таблиц Paradox и dBase").arg(folder));
    // Runs parallel to `files`: names[i] is the table made from files[i].
    const QStringList names = batchTableNames(files);
    // Opened outside the loop's try: a failure here ends the whole run instead of becoming one
    // table's report line.
    exporting::SqliteFile file(target.database, existingOf(target));
    QStringList lines;
    QStringList warnings;  // of the tables that went in, after the report
    int exported = 0;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString path = QDir(folder).filePath(files[i]);
        QString line = engine::readableText(files[i]) + u'\t';
        try {
            // Checked before the source is opened; with --append the name may already be in the
            // file from earlier.
            if (file.hasTable(names[i]))
                throw engine::Error(QStringLiteral("В базе данных '%1' уже есть таблица '%2'")
                                        .arg(QDir::toNativeSeparators(target.database), names[i]));
            engine::Table table;
            QStringList notes;
            const exporting::ExportRequest request = makeRequest(table, path, notes);
            const QString conflict = exporting::destinationConflict(
                [&] {
                    // The check works on a changed copy, so the request used for the export keeps
                    // its own destination and file name.
                    exporting::ExportRequest r = request;
                    r.fileName = target.database;
                    r.destination = exporting::DestinationKind::Workbook;  // one plain file
                    return r;
                }(),
                table);
            if (!conflict.isEmpty()) throw engine::Error(conflict);
            engine::Query query;
            // Set before Open, so that the query reads text in the same code page as the table
            // opened by makeRequest.
            query.SetSourceCodePage(table.SourceCodePage());
            exporting::setQueryStatement(request, query);
            query.Open();
            exporting::NullProgress progress;
            exporting::SqliteSink sink(file, tableOf(names[i], table, request), false);
            exporting::feedSinkByField(query, everyColumn(query), sink,
                                       openingOf(request, table, query, progress));
            // Added only after the rows are in, so a failed table's line holds just its file name
            // when the error is appended.
            line += QString::number(query.RecordCount()) +
                    QStringLiteral("\tэкспортирована в таблицу ") + names[i];
            ++exported;
            for (const QString& w : query.Warnings().lines())
                notes.append(QStringLiteral("Внимание: ") + w);
            if (!notes.isEmpty())
                warnings.append(engine::readableText(files[i]) + QStringLiteral(": ") +
                                notes.join(QStringLiteral(" ")));
        } catch (const engine::Error& e) {
            // simplified() folds line breaks and tabs into spaces, which keeps the report at one
            // line per table.
            line += QStringLiteral("-\tошибка: ") + engine::readableText(e.message().simplified());
        }
        lines.append(line);
    }
    // The file holds what went in; when nothing did, it stays as it was.
    if (exported > 0) file.commit();
    // Printed after the commit: if that throws, no table is reported as exported.
    for (const QString& l : lines) out << l << '\n';
    out.flush();
    for (const QString& w : warnings) err << w << '\n';
    // With 5 tables of which 4 went in, the answer is 1, though the file was committed.
    return exported == files.size() ? 0 : 1;
}

}  // namespace cli

#include "export/Export.h"

#include <QDir>

#include "core/Error.h"
#include "export/CsvSink.h"
#include "export/JsonLinesSink.h"
#include "export/NewTableSink.h"
#include "export/SqlText.h"
#include "export/WorkbookSink.h"
#include "io/Replacement.h"

namespace exporting {

namespace {

bool isTable(DestinationKind kind) {
    return kind == DestinationKind::DBaseTable || kind == DestinationKind::ParadoxTable;
}

// The column names the export writes: the chosen fields', else the statement's own columns.
QStringList columnNames(const ExportRequest& request, const engine::DataSet& data) {
    QStringList names;
    if (request.fields.isEmpty() && request.statement) {
        for (const engine::FieldDef& d : data.FieldDefs()) names.append(d.name);
    } else {
        for (const FieldChoice& f : request.fields) names.append(f.name);
    }
    return names;
}

// Each column of a new table takes the type and size of its source field: the chosen field's,
// or for a column of the user's own statement the source field of its name.
QList<FieldChoice> tableFields(const ExportRequest& request, const QStringList& names,
                               const engine::Table& source) {
    if (!request.fields.isEmpty()) return request.fields;
    QList<FieldChoice> fields;
    for (const QString& name : names) {
        int number = 0;
        for (const engine::FieldDef& d : source.FieldDefs())
            if (number == 0 && d.name.compare(name, Qt::CaseInsensitive) == 0) number = d.number;
        if (number == 0)
            throw engine::Error(QStringLiteral("Поле '%1' не найдено в таблице '%2'")
                                    .arg(name, request.sourcePath));
        fields.append({name, number});
    }
    return fields;
}

// The sink of a file for other programs.
std::unique_ptr<ExportSink> programSink(const ExportRequest& request) {
    if (request.destination == DestinationKind::JsonLinesFile)
        return std::make_unique<JsonLinesSink>(request.fileName, request.standardOutput);
    CsvOptions options;
    options.fileName = request.fileName;
    options.standardOutput = request.standardOutput;
    options.codePage = request.codePage;
    options.byteOrderMark = request.byteOrderMark;
    options.separator = separatorText(request.separator, request.otherSeparator);
    options.decimalComma = request.decimalComma;
    options.lineEnd = request.lineFeedOnly ? "\n" : "\r\n";
    return std::make_unique<CsvSink>(std::move(options));
}

}  // namespace

QString separatorText(SeparatorChoice choice, const QString& other) {
    switch (choice) {
        case SeparatorChoice::Tab:
            return QStringLiteral("\t");
        case SeparatorChoice::Semicolon:
            return QStringLiteral(";");
        case SeparatorChoice::Other:
            break;
    }
    return other.left(1);
}

engine::ScanPlan composedPlan(const ExportRequest& request) {
    engine::ScanPlan plan;
    plan.tablePath = request.sourcePath;
    for (const FieldChoice& f : request.fields) plan.fields.append(f.name);
    if (request.sortField) plan.sortField = request.sortField->name;
    plan.descending = request.descending;
    return plan;
}

QStringList statementLines(const ExportRequest& request) {
    if (request.statement) return *request.statement;
    return engine::composedStatement(composedPlan(request));
}

void setQueryStatement(const ExportRequest& request, engine::Query& query) {
    query.SetDatabaseName(DirectoryOf(request.sourcePath));
    query.SetStrict(request.strict);
    if (request.statement)
        query.SetSQL(*request.statement);
    else
        query.SetComposedScan(composedPlan(request));
}

bool streamsRows(const ExportRequest& request, const engine::Table& source) {
    if (!request.statement) return false;
    switch (request.destination) {
        case DestinationKind::TextFile:
        case DestinationKind::CsvFile:
        case DestinationKind::JsonLinesFile:
        case DestinationKind::Workbook:
            return true;
        case DestinationKind::DBaseTable:
            // The columns of a statement with no chosen fields are known only once it runs.
            if (request.fields.isEmpty()) return false;
            for (const ExportColumn& c : tableColumns(request.fields, source))
                if (NewTableSink::measuredFirst(engine::TableFormat::DBase, c)) return false;
            return true;
        case DestinationKind::ParadoxTable:
            break;
    }
    return false;
}

namespace {

// The files of the table at `path` (the table and its companions), its format from its
// contents where they tell.
QStringList tableFilesOf(const QString& path) {
    engine::Table table;
    table.SetDatabaseName(DirectoryOf(path));
    table.SetTableName(FileNameOf(path));
    try {
        table.SetTableType(engine::sniffTableFormat(path) == engine::TableFormat::DBase
                               ? engine::ttDBase
                               : engine::ttParadox);
    } catch (const engine::Error&) {
        // Not a table after all: its own file is all there is to keep.
    }
    QStringList files = table.ExistingFiles();
    if (files.isEmpty()) files.append(path);
    return files;
}

}  // namespace

QString destinationConflict(const ExportRequest& request, const engine::Table& source,
                            const engine::Query* query) {
    const QString fileName = request.destination == DestinationKind::TextFile
                                 ? TrimBlanks(request.fileName)
                                 : request.fileName;
    if (fileName.isEmpty()) return {};
    QStringList written{fileName};
    if (isTable(request.destination)) {
        // The old table's companions go with the new one: none of them may be the source's.
        QString real;
        try {
            real = io::resolveTarget(fileName, QString()).real;
        } catch (const engine::Error&) {
            real = fileName;  // the writer reports what is wrong with the name
        }
        engine::Table old;
        old.SetDatabaseName(DirectoryOf(real));
        old.SetTableName(FileNameOf(real));
        old.SetTableType(request.destination == DestinationKind::DBaseTable ? engine::ttDBase
                                                                            : engine::ttParadox);
        written += old.ExistingFiles();
    }
    // Every table the export reads, with its files: the source, and each one the statement
    // opened (a statement of the user's own may read other tables of the folder).
    QList<std::pair<QString, QStringList>> read{{request.sourcePath, source.ExistingFiles()}};
    if (query && query->Active())
        for (const QString& table : query->TablesRead()) read.append({table, tableFilesOf(table)});
    for (const QString& w : written)
        for (const auto& [table, files] : read)
            for (const QString& s : files)
                if (io::sameFile(w, s)) {
                    // A companion is named, so that a link to it is understood.
                    const QString file = io::sameFile(s, table)
                                             ? QString()
                                             : QDir::toNativeSeparators(s) + QLatin1Char(' ');
                    return QStringLiteral(
                               "Нельзя экспортировать таблицу в саму себя: %1 — "
                               "файл %2таблицы %3")
                        .arg(QDir::toNativeSeparators(w), file, QDir::toNativeSeparators(table));
                }
    return {};
}

ExportResult runExport(const ExportRequest& request, ExportTools& tools,
                       const ProgressFor& progressFor) {
    engine::Table& source = tools.source;
    if (!source.Active()) {
        source.SetDatabaseName(DirectoryOf(request.sourcePath));
        source.SetTableName(FileNameOf(request.sourcePath));
        source.SetSourceCodePage(request.sourceCodePage);
        source.Open();
    }
    const QString conflict = destinationConflict(request, source);
    if (!conflict.isEmpty()) throw engine::Error(conflict);
    engine::Query& query = tools.query;
    const bool streams = streamsRows(request, source);
    // A stream is walked once: one the destination cannot take, or one an earlier export has
    // walked or failed on, runs again.
    if (query.Active() && query.WalksStream() &&
        (!streams || query.StreamFailed() || query.RecNo() != 0))
        query.Close();
    if (!query.Active()) {
        query.SetSourceCodePage(source.SourceCodePage());
        setQueryStatement(request, query);
        query.SetStreamed(streams);
        query.Open();
    }
    query.SetStrict(request.strict);
    const QString readConflict = destinationConflict(request, source, &query);
    if (!readConflict.isEmpty()) throw engine::Error(readConflict);
    ProgressSink& progress = progressFor(query.RecordCount());

    ExportResult result;
    const QStringList names = columnNames(request, query);
    switch (request.destination) {
        case DestinationKind::TextFile: {
            TextExportOptions options;
            options.fieldNames = names;
            options.separator = separatorText(request.separator, request.otherSeparator);
            options.codePage = request.codePage;
            options.fileName = request.fileName;
            options.byteOrderMark = request.byteOrderMark;
            options.standardOutput = request.standardOutput;
            result.text = writeTextFile(query, options, progress);
            result.files = {request.standardOutput ? QStringLiteral("-")
                                                   : TrimBlanks(request.fileName)};
            break;
        }
        case DestinationKind::DBaseTable:
        case DestinationKind::ParadoxTable: {
            TableExportOptions options;
            options.fileName = request.fileName;
            options.tableType = request.destination == DestinationKind::DBaseTable
                                    ? engine::ttDBase
                                    : engine::ttParadox;
            options.fields = tableFields(request, names, source);
            result.files = writeTable(query, source, options, progress);
            break;
        }
        case DestinationKind::Workbook:
            result.workbookServer = writeWorkbook(query, request.fileName, progress);
            if (result.workbookServer) result.files = {request.fileName};
            break;
        case DestinationKind::CsvFile:
        case DestinationKind::JsonLinesFile: {
            const std::unique_ptr<ExportSink> sink = programSink(request);
            SinkOpening opening;
            for (const QString& name : names) {
                ExportColumn column{.name = name};
                // The composed statement's columns are the table's own fields, whose values are
                // all of their type; a statement of the user's may compute anything.
                if (!request.statement)
                    if (const engine::Field* f = query.FindField(name)) column.type = f->DataType();
                opening.columns.push_back(column);
            }
            opening.source.path = request.sourcePath;
            opening.source.tableType = source.TableType();
            opening.recordCount = query.RecordCount();
            opening.progress = &progress;
            result.files = feedSink(query, names, *sink, opening);
            break;
        }
    }
    result.warnings = query.Warnings().lines();
    return result;
}

std::array<qint64, 8> propertyValues(const engine::Table& table) {
    const engine::TableProperties p = table.Properties();
    return {p.fields,         p.recordSize, table.RecordCount(), p.indexes,
            p.validityChecks, p.references, p.codePage,          p.tableLevel};
}

}  // namespace exporting

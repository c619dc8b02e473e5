// Runs an export request through the export library as the wizard's Finish does, with tools of
// its own and no progress display.
#pragma once

#include "engine/Table.h"
#include "export/Export.h"
#include "export/FieldEntries.h"
#include "query/Query.h"

namespace export_test {

// The fields of list entries ("2 - NAME"), as the wizard makes them of its list items.
inline QList<exporting::FieldChoice> fieldsOf(const QStringList& entries) {
    QList<exporting::FieldChoice> fields;
    for (const QString& e : entries) fields.append({FieldNameOf(e), FieldNoOf(e)});
    return fields;
}
// The sort field of an entry; none for an empty one.
inline std::optional<exporting::FieldChoice> sortOf(const QString& entry) {
    if (entry.isEmpty()) return std::nullopt;
    return exporting::FieldChoice{FieldNameOf(entry), FieldNoOf(entry)};
}

struct DirectExport {
    bool workbookServer = false;  // the workbook could be started
    bool walkedTable = false;     // the query walked the table itself instead of running SQLite
    QStringList warnings;         // the read warnings of the export (ExportResult::warnings)
    qint64 valuesWithBreaks = 0;  // of a text file (TextExportResult::valuesWithBreaks)
};

// Throws what runExport throws.
inline DirectExport exportDirectly(const exporting::ExportRequest& request) {
    engine::Table table;
    engine::Query query;
    exporting::ExportTools tools{table, query};
    exporting::NullProgress progress;
    const auto result = exporting::runExport(
        request, tools, [&](qint64) -> exporting::ProgressSink& { return progress; });
    return {result.workbookServer, query.WalksTable(), result.warnings,
            result.text.valuesWithBreaks};
}

}  // namespace export_test

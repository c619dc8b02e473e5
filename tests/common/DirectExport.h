// Runs an export request through the export library as the wizard's Finish does, with tools of
// its own and no progress display.
#pragma once

#include "engine/Query.h"
#include "engine/Table.h"
#include "export/Export.h"

namespace export_test {

struct DirectExport {
    bool workbookServer = false;  // the workbook could be started
    bool walkedTable = false;     // the query walked the table itself instead of running SQLite
};

// Throws what runExport throws.
inline DirectExport exportDirectly(const exporting::ExportRequest& request) {
    engine::Table table;
    engine::Query query;
    exporting::ExportTools tools{table, query};
    exporting::NullProgress progress;
    const auto result = exporting::runExport(
        request, tools, [&](qint64) -> exporting::ProgressSink& { return progress; });
    return {result.workbookServer, query.WalksTable()};
}

}  // namespace export_test

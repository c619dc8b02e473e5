// The table writer: a new dBase or Paradox table with the chosen fields (the source table's
// types and sizes, none required) and every record of the query, copied by the batch move.
// The table and its companion files are built in a hidden folder beside the target and moved
// into place only when the copy has succeeded, so a failed export leaves an existing table of
// that name, and its .MB/.DBT/.PX files, as they were. UI-free: the wizard's ExportData and the
// batch exporter call it with what they read.
#pragma once

#include <QList>
#include <QString>
#include <memory>

#include "engine/BatchMove.h"
#include "engine/DataSet.h"
#include "engine/Table.h"
#include "export/ProgressSink.h"

namespace exporting {

struct TableFieldChoice {
    QString name;     // the field's name, as the field entry gives it
    int fieldNo = 0;  // its definition's number in the source table, from 1
};

struct TableExportOptions {
    QString fileName;                                // used as given, not trimmed
    engine::TTableType tableType = engine::ttDBase;  // ttDBase or ttParadox, whatever the extension
    QList<TableFieldChoice> fields;
};

// The code page the open source table's text is read in; new tables are written in it and
// declare it, so that text passes through unchanged.
int sourceTextCodePage(const engine::Table& source);

// Rescales `progress` to the field count and steps it once per field definition; creating
// the table and copying the records only keep it alive. Returns the new table, open on the
// file in place (closed when that is a pipe or a device, written into). Throws engine::Error (an
// IoError for folder and file operations) at the step that failed; nothing is then put in place.
std::unique_ptr<engine::Table> writeTable(engine::DataSet& data, const engine::Table& source,
                                          const TableExportOptions& options,
                                          engine::BatchMove& batchMove, ProgressSink& progress);

}  // namespace exporting

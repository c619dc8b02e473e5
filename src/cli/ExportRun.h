// The export of velloran-export: the request made from the options (the chosen fields and sort
// field, or the user's statement), run into the destination with the command line's progress
// and messages; and --all, every table of a folder or alias.
#pragma once

#include <QTextStream>

#include "cli/CommandOptions.h"
#include "engine/Table.h"

namespace cli {

// Exports `table` (the source at `sourcePath`, open) as the options ask; read warnings and
// notes go to `err`. Returns the exit status. Throws UsageError for fields the table has not,
// engine::Error (and engine::IoError) when the export fails; the destination is then untouched.
int exportRecords(const Options& o, engine::Table& table, const QString& sourcePath,
                  QTextStream& err);

// --all: every table of the source folder or alias into the destination (BatchExport.h,
// DatabaseExport.h). Returns the exit status.
int exportAll(const Options& o, QTextStream& out, QTextStream& err);

// --print-sql: the statement the options compose for `table`, one line at a time.
void printStatement(const Options& o, const engine::Table& table, const QString& sourcePath,
                    QTextStream& out);

}  // namespace cli

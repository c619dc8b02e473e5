// velloran-export into a database: --sqlite FILE and --postgres CONNINFO, for one table or, with
// --all, every table of a folder or an alias. A SQLite run is one transaction on one file (the
// tables of --all go in one after another in this process); PostgreSQL loads each table in a
// transaction of its own, and --all runs one export process, with its own connection, per
// table (at most --jobs at once).
#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>
#include <functional>

#include "engine/Table.h"
#include "export/Export.h"
#include "export/ProgressSink.h"
#include "query/Query.h"

namespace cli {

struct DatabaseTarget {
    bool postgres = false;
    // The SQLite file, or the PostgreSQL connection string ("-": one line of standard input).
    QString database;
    QString schema;  // PostgreSQL: where the tables go; empty for the connection's own
    QString table;   // the new table's name; empty for the source's file name without extension
    bool replace = false;  // SQLite: the whole file; PostgreSQL: a table of the same name
    bool append = false;   // SQLite: add tables to an existing file
};

// The connection string of `target`: as given, or read from standard input for "-". Throws
// engine::Error when standard input holds none.
QString connectionString(const DatabaseTarget& target);

// Exports the open query of `request` (its source open as `source`) into the database; returns
// the new table's name. Throws engine::Error; nothing is then left in the database.
QString exportToDatabase(const DatabaseTarget& target, const exporting::ExportRequest& request,
                         engine::Table& source, engine::Query& query,
                         exporting::ProgressSink& progress);

// Opens the table at `path` and makes the request that exports every field of it (the source
// of --all into a SQLite file); `notes` gets what the user is to be told (fields left out).
using TableRequest = std::function<exporting::ExportRequest(
    engine::Table& table, const QString& path, QStringList& notes)>;

// --all SOURCE --sqlite FILE: every table of the folder or alias into one new database (or
// added to it with --append). One report line per table on `out`, as runBatch writes them, then
// the read warnings of the tables on `err`; a
// table that fails is left out and the others go in. Returns 0 when every table went in, 1
// otherwise (the file is then written only when some table went in). Throws engine::Error
// when the file cannot be made; nothing is then written.
int exportAllToSqlite(const DatabaseTarget& target, const QString& source,
                      const TableRequest& makeRequest, QTextStream& out, QTextStream& err);

}  // namespace cli

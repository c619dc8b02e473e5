// velloran-export --all: every Paradox and dBase table of a folder (or of an alias's folder),
// each exported into the destination folder under its own name with the destination's
// extension. Each table is a single-table export of its own, run as a separate velloran-export
// process with the same options, so its file is byte for byte what that export makes, a table
// that fails (or even crashes its process) stops no other, and memory stays that of one table.
#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>

namespace cli {

struct BatchRequest {
    QString source;           // a folder, or an alias name
    QString toDir;            // made when missing; must not be the source folder
    int jobs = 0;             // tables exported at once; 0: one per processor
    QString targetOption;     // "--text", "--dbase", "--paradox" or "--excel"
    QString extension;        // of every output file ("txt", "csv", "dbf", "db", "xlsx")
    QStringList textOptions;  // passed to every table's export (--codepage, --separator, ...)
    bool quiet = false;       // no progress line
    // A database every table goes into instead of a file each (targetOption "--postgres"):
    // the destination's value for every export, each table named by --table after its file
    // (batchTableNames). toDir and extension are then not used.
    QString database;
    // Written to every export's standard input (a connection string given as "-").
    QByteArray input;
};

// A request the batch refuses before it starts (the folders coincide): exit status 2.
struct BatchUsageError {
    QString message;
};

// The output name of each table (by file name, in the order given): its base name with the
// destination's extension, the extension's letters in the case of the table's own extension.
// Tables whose names would meet (SALES.DB and SALES.DBF) keep their own extension in the name
// instead: SALES_DB.TXT and SALES_DBF.TXT.
QStringList batchTargetNames(const QStringList& tableFiles, const QString& extension);
// The same rule for the names of tables in a database: the base names, SALES_DB and SALES_DBF
// where two meet (without regard to case).
QStringList batchTableNames(const QStringList& tableFiles);

// The Paradox (.db) and dBase (.dbf) tables of a folder or an alias's folder: the folder, and
// the tables' file names in order. Throws engine::Error when there is no such folder.
QStringList batchTableFiles(const QString& source, QString& folder);

// Runs the batch. At the end, one line per table on `out`, in the order of the table names:
// "NAME<TAB>RECORDS<TAB>экспортирована в PATH" (with a database: "экспортирована в таблицу
// NAME"), or "NAME<TAB>-<TAB>ошибка: MESSAGE"; warnings of
// the tables' exports follow on `err`, each after its table's name. While it runs, a progress
// line on standard error when that is a terminal. Returns 0 when every table was exported, 1
// otherwise (also for a missing source or a folder without tables). Throws BatchUsageError.
int runBatch(const BatchRequest& request, QTextStream& out, QTextStream& err);

}  // namespace cli

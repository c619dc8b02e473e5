// The virtual-table modules that make the table files of a query's directory visible to SQLite.
//
// Each file of the directory (a Paradox or dBase table by its extension, .db or .dbf, or by its
// contents, whatever its name) becomes an eponymous-only module named after the file, so that `FROM
// "Sales.db"` finds it (SQLite folds the case of ASCII letters; for other letters the lower-case,
// upper-case and capitalised spellings of the name are registered too). The file is opened only
// when a statement uses it, through the same readers as `Table`: a file that is not a table fails
// the statement that names it and no other. Columns are the table's fields, declared as
// ColumnType.h describes, their text with the collation of the table's code page. A scan is a full
// scan in file order, except where the statement compares a column for equality (a join's ON,
// `WHERE col = value`, IN) or with a range (<, <=, >, >=, BETWEEN) the index can order: then,
// once the first lookups (scans) have cost about what an index does, the rows come from an index
// of that column built over the table (ColumnIndex.h), in file order for each lookup. Either
// way, rows are read ahead as their records (RowPrefetch.h), and a row that fails a constraint
// on one of its columns against a constant is passed over before SQLite is given it
// (RowFilter.h); SQLite checks every constraint itself again.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "engine/TableFile.h"

struct sqlite3;

namespace engine::sql {
class TempSpace;
}

namespace engine::sql {

using TableOpener = std::function<std::unique_ptr<TableFile>(const QString& path)>;

// True while a module of this thread declares its table's columns to SQLite (the authorizer
// lets that schema write through).
bool declaringTable();

// Registers a module for every file of `directory` (its files only, no subdirectory);
// returns the names registered, as asciiFolded gives them. `opener` defaults to openTableFile.
// The spill of an index counts in `space`, when given. `opened`, when given, gets the path of
// every file a statement opens (once each, whether it could be read or not); it must outlive
// the connection's statements.
QSet<QString> registerTableModules(sqlite3* db, const QString& directory, TableOpener opener = {},
                                   TempSpace* space = nullptr, QStringList* opened = nullptr);

// A name as SQLite compares the names of tables: ASCII letters without regard to case, others
// exactly.
QString asciiFolded(const QString& name);

// How many bytes an index keeps in memory, its keys and then its rows, before the rest of the
// rows goes to a temporary file (64 MB unless changed); an index whose keys alone would pass it
// is given up, its lookups left to scans. Returns the former budget. For tests.
qint64 setIndexMemoryBudget(qint64 bytes);
// For tests: whether equalities are looked up (true unless changed; false leaves every
// constraint to SQLite over full scans); returns the former setting.
bool setIndexLookups(bool on);
// For tests: how many indexes this process has built, and how many of them spilled.
qint64 indexesBuilt();
qint64 indexesSpilled();
// For tests: how many indexes were given up for their keys' size.
qint64 indexesGivenUp();
// For tests: whether an index is built on its first use in a statement (false unless changed:
// the first lookups are scans, so that a statement that looks up once reads the table once);
// returns the former setting.
bool setIndexOnFirstUse(bool on);
// For tests: whether the rows are tested against the constraints on their columns before SQLite
// is given them (RowFilter.h; true unless changed), returns the former setting; and how many
// rows this process has passed over so.
bool setRowTests(bool on);
qint64 rowsPassedOver();

// For tests: whether a full scan of a statement that orders by one of the table's columns walks
// the records in that order, sorted by the module (SortedRecords, within its memory budget;
// true unless changed), leaving no sort to SQLite; returns the former setting. And how many such
// walks this process has sorted.
bool setSortedWalks(bool on);
qint64 sortedWalksMade();

}  // namespace engine::sql

// The SQLite connection behind one Query run: an in-memory database with extension loading
// off, ATTACH limited to none, the dictionary collations, a module for every table file of the
// database directory, and an authorizer that lets a statement read and call functions and
// nothing else. prepareSelect refuses any statement but one SELECT (or WITH ... SELECT).
#pragma once

#include <QSet>
#include <QString>

#include "sql/TableModule.h"
#include "sql/TempSpace.h"

struct sqlite3;
struct sqlite3_stmt;

namespace engine::sql {

// The longest text or blob a statement may make or read, in bytes (SQLite's length limit, set on
// every connection): a longer value fails the statement with a clear reason instead of taking
// memory without bound.
constexpr int maxValueBytes = 128 * 1024 * 1024;
// The most a row of a statement's result may take, its values together (the stored result and
// the writers hold a row whole): a longer one fails the statement as memory running out does.
constexpr qint64 maxRowBytes = 256 * 1024 * 1024;

class Connection {
public:
    // Throws engine::Error when the directory is missing or SQLite cannot be set up.
    explicit Connection(const QString& directory, TableOpener opener = {});
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The one statement of `sql`, prepared; the caller finalizes it. Throws engine::Error with
    // SQLite's reason for a statement that does not compile, and for an empty one, a second
    // statement, or anything but a read-only SELECT.
    sqlite3_stmt* prepareSelect(const QString& sql);

    sqlite3* handle() const { return m_db; }
    // What the statement may take in the temporary folder; SQLite's temporary files count.
    TempSpace& tempSpace() { return m_space; }
    const QString& directory() const { return m_directory; }
    // The table files the statements prepared so far have opened, full paths.
    const QStringList& tablesOpened() const { return m_opened; }

private:
    static int authorize(void* self, int action, const char* a, const char* b, const char* db,
                         const char* trigger);
    [[noreturn]] void fail(const QString& reason) const;

    TempSpace m_space;  // outlives m_db, which is closed in the destructor
    sqlite3* m_db = nullptr;
    QString m_directory;
    QString m_refused;       // what the authorizer refused last and why, for the message
    QSet<QString> m_tables;  // the names of the table modules, as asciiFolded gives them
    QStringList m_opened;    // filled by the modules as statements open their tables
};

}  // namespace engine::sql

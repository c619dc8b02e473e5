// A SQLite database file as a destination: one table of the export, or every table of a
// folder, typed from the source (DatabaseColumns.h), with the source type of every column kept
// in the table _velloran_columns (table, column, source type, width, decimals, code page).
//
// The whole run is one transaction on a file built under a temporary name beside the target
// (for --append, a copy of the existing file) and moved into place through io::Replacement by
// commit(): the user's file is complete or as it was. Each table is a savepoint of its own, so
// that with several tables one that fails is left out whole while the others go in.
//
// A table's rows are put in the form SQLite stores them (UTF-8, ISO dates, exact decimal text)
// on the caller's thread, batch by batch, and inserted by a thread of the sink's own, so that
// the reading of the source and SQLite's work go on at once; a few batches are on their way at
// a time. A value its column cannot hold is refused at once; SQLite's own refusal of a row
// comes from a later write() or from commit(), naming that row's record.
#pragma once

#include <QList>
#include <QString>
#include <memory>

#include "engine/Value.h"
#include "export/DatabaseColumns.h"

struct sqlite3;
struct sqlite3_stmt;

namespace io {
class Replacement;
}

namespace exporting {

enum class ExistingDatabase {
    Refuse,   // an existing file is refused
    Replace,  // the whole file is replaced
    Append,   // tables are added to it; a table it has is refused
};

class SqliteFile {
public:
    // Starts the new content of `fileName`. Throws engine::Error (IoError for the files): the
    // file exists and `existing` is Refuse, or it is not a SQLite database (Append).
    SqliteFile(const QString& fileName, ExistingDatabase existing);
    // Without commit(), the temporary file goes and the user's file stays as it was.
    ~SqliteFile();
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;

    const QString& fileName() const { return m_fileName; }
    // True when the database already has a table of that name (without regard to case, as
    // SQLite compares names), or the name is that of the comment table.
    bool hasTable(const QString& name) const;

    // Ends the transaction and moves the file into place. Throws engine::Error / IoError; the
    // user's file is then as it was. Requires no table open.
    void commit();

private:
    friend class SqliteSink;
    void exec(const char* sql, const QString& what);
    [[noreturn]] void fail(const QString& what) const;

    QString m_fileName;
    QString m_built;
    std::unique_ptr<io::Replacement> m_replacement;
    sqlite3* m_db = nullptr;
    bool m_tableOpen = false;
};

// One table of a SqliteFile. open() creates it (refusing a name the file has, naming it);
// commit() keeps it, and with `commitsFile` also commits the file (a run of one table);
// abandon() takes the table out again as if it had never been made. One sink of a file at a
// time.
class SqliteSink : public ExportSink {
public:
    SqliteSink(SqliteFile& file, DatabaseTable table, bool commitsFile);
    ~SqliteSink() override;

    void open(const SinkOpening& opening) override;
    // Throws engine::Error naming the table, the column and the record for a value its column
    // cannot hold.
    void write(const SinkRow& row) override;
    // The database file when it was committed, else nothing.
    QStringList commit() override;
    void abandon() noexcept override;

private:
    class Writer;
    // Adds the stored form of `value` to the row being made.
    void store(int index, const engine::Value& value);

    SqliteFile& m_file;
    DatabaseTable m_table;
    bool m_commitsFile;
    ExportColumns m_columns;
    std::vector<ColumnForm> m_forms;
    std::vector<bool> m_exactText;         // Decimal columns stored as their decimal text
    sqlite3_stmt* m_insert = nullptr;      // a row
    sqlite3_stmt* m_insertMany = nullptr;  // several, or nullptr
    std::unique_ptr<Writer> m_writer;      // inserts the rows, from open() to commit()/abandon()
    bool m_open = false;                   // the table's savepoint is open
    qint64 m_records = 0;
    QByteArray m_buffer;
};

}  // namespace exporting

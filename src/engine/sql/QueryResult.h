// The rows of a query that has run: the statement is stepped to its end once, at Open, and its
// rows are kept in a compact serialized form — in memory while they are few, else spilled to a
// temporary file in the system's temporary directory that is read back through a buffer — so
// that the count is known at once, memory stays bounded whatever the row count, and the walk
// can start again from the first row.
#pragma once

#include <QByteArray>
#include <QList>
#include <QTemporaryFile>
#include <memory>
#include <vector>

#include "engine/FieldType.h"
#include "engine/Value.h"

struct sqlite3_stmt;

namespace engine {

class QueryResult {
public:
    // What was seen in a column while the rows were stored; gives computed columns their type.
    struct ColumnStats {
        bool integers = false, floats = false, texts = false, blobs = false;
        qsizetype maxTextChars = 0;
    };

    // Steps `stmt` to its end, storing every row. `types` gives, for each column, the field type
    // its values are handed out as (ftUnknown: as SQLite gives them). Throws engine::Error with
    // SQLite's reason when a step fails, naming `context`.
    QueryResult(sqlite3_stmt* stmt, const QList<TFieldType>& types, const QString& context);
    ~QueryResult();

    qint64 rowCount() const { return m_rows; }
    const ColumnStats& stats(int column) const { return m_stats[column]; }
    // Sets the type values of a column are handed out as (after the statement has run).
    void setColumnType(int column, TFieldType type) { m_types[column] = type; }

    // Back to the first row.
    void rewind();
    bool atEnd() const { return m_row >= m_rows; }
    void next();
    // Column `column` of the current row; requires !atEnd().
    Value value(int column) const;

private:
    void append(sqlite3_stmt* stmt);
    void flushToFile();
    void loadRow();
    // Makes `n` bytes from the read position available in m_buffer; returns their start.
    const char* fetch(qsizetype n);

    QList<TFieldType> m_types;
    std::vector<ColumnStats> m_stats;
    int m_columns = 0;
    qint64 m_rows = 0;
    QString m_context;

    QByteArray m_buffer;  // rows being written, or the read window
    std::unique_ptr<QTemporaryFile> m_file;
    qint64 m_fileSize = 0;

    // Reading.
    qint64 m_row = 0;
    qsizetype m_windowStart = 0;  // read position in m_buffer
    qsizetype m_windowEnd = 0;
    qint64 m_fileOffset = 0;  // file offset of m_buffer[m_windowEnd]
    const char* m_current = nullptr;
    std::vector<const char*> m_columnAt;
};

}  // namespace engine

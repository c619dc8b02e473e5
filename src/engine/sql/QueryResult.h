// The rows of a query that has run: the statement is stepped to its end once, at Open, and its
// rows are kept in a compact serialized form — in memory while they are few, else spilled to a
// temporary file in the system's temporary directory that is read back through a buffer — so
// that the count is known at once, memory stays bounded whatever the row count, and the walk
// can start again from the first row.
#pragma once

#include <QByteArray>
#include <QList>
#include <QTemporaryFile>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/FieldType.h"
#include "engine/Value.h"

struct sqlite3_stmt;

namespace engine {

namespace sql {
class StatementWatch;
}

class QueryResult {
public:
    // What was seen in a column while the rows were stored; gives computed columns their type.
    struct ColumnStats {
        bool integers = false, floats = false, texts = false, blobs = false;
        qsizetype maxTextChars = 0;
    };

    // Steps `stmt` to its end, storing every row. `types` gives, for each column, the field type
    // its values are handed out as (ftUnknown: as SQLite gives them). Throws engine::Error with
    // SQLite's reason when a step fails, naming `context`; `watch` (when given) is polled
    // between rows, and what stopped the statement is thrown. The walk starts with rewind().
    QueryResult(sqlite3_stmt* stmt, const QList<TFieldType>& types, const QString& context,
                sql::StatementWatch* watch = nullptr);
    ~QueryResult();

    qint64 rowCount() const { return m_rows; }
    const ColumnStats& stats(int column) const { return m_stats[size_t(column)]; }
    // Sets the type values of a column are handed out as; before the walk starts.
    void setColumnType(int column, TFieldType type) { m_types[column] = type; }

    // Back to the first row. Big results are decoded ahead on a thread of their own.
    void rewind();
    bool atEnd() const { return m_row >= m_rows; }
    void next();
    // Column `column` of the current row, and its text form; require !atEnd().
    Value value(int column) const;
    QString text(int column) const;

private:
    struct Batch {
        std::vector<Value> values;   // rows × columns
        std::vector<QString> texts;  // their text forms
        int rows = 0;
        QString error;
    };

    void append(sqlite3_stmt* stmt);
    void flushToFile();
    void stopDecoder();
    void decodeRun();
    // Takes the stored bytes of the next batch of rows (under m_readLock); false at the end.
    bool takeRows(QByteArray& raw, int& rows, qint64& sequence, QString& error);
    void decodeBatch(const QByteArray& raw, int rows, Batch& batch) const;
    void loadBatch();
    // Makes `n` bytes from the read position available in m_window; returns their start.
    const char* fetch(qsizetype n);

    QList<TFieldType> m_types;
    std::vector<ColumnStats> m_stats;
    int m_columns = 0;
    qint64 m_rows = 0;
    QString m_context;

    QByteArray m_buffer;  // rows being written; all of them when they stayed in memory
    std::unique_ptr<QTemporaryFile> m_file;
    // Writing: the current row's column types and text or blob pointers.
    std::vector<int> m_columnType;
    std::vector<const void*> m_columnData;

    // Decoding (on the decoder threads when there are any).
    std::mutex m_readLock;
    QByteArray m_window;
    const char* m_base = nullptr;  // m_buffer's rows, or m_window
    qsizetype m_windowStart = 0, m_windowEnd = 0;
    qint64 m_fileOffset = 0;
    qint64 m_decoded = 0;

    // Walking.
    qint64 m_row = 0;
    int m_inBatch = 0;
    std::unique_ptr<Batch> m_batch;
    bool m_threaded = false;
    std::vector<std::thread> m_decoders;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<qint64, std::unique_ptr<Batch>> m_ready;  // by sequence number
    qint64 m_nextSequence = 0;                         // the next batch to read
    qint64 m_wanted = 0;                               // the next batch the walk takes
    bool m_stop = false;
};

}  // namespace engine

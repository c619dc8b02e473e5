// The rows of a query that has run: the statement is stepped to its end once, at Open, and its
// rows are stored once, in a compact serialized form — in memory while they are few, else
// spilled to a temporary file (removed from the folder as soon as it is open, where the system
// allows) — so that the count is known at once and memory stays bounded whatever the row count.
//
// Memory is counted in bytes, not rows: rows are written and read back in chunks of a fixed
// size, decoded in batches of a bounded byte size, and a row larger than a chunk goes to and
// comes from the file directly, its values held only once decoded. Random access: an index of
// the stored places of every so many rows (and of every so many bytes) lets `seek` reach any row
// after reading at most one stretch of rows, whatever the row. A sequential walk is decoded
// ahead on threads of its own once it has gone on for a while (and only where there is more than
// one processor); a seek decodes on the caller's thread.
//
// Failures become engine::Error naming the context: a failed step, a full or unreadable
// temporary file, the temporary space limit reached, and memory running out on any thread.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/FieldType.h"
#include "engine/Value.h"
#include "sql/TempSpace.h"

struct sqlite3_stmt;
class QFile;

namespace engine {

namespace sql {
class StatementWatch;
}  // namespace sql

class QueryResult {
public:
    // What was seen in a column while the rows were stored; gives computed columns their type
    // (maxTextChars is counted only for the columns of type ftUnknown).
    struct ColumnStats {
        bool integers = false, floats = false, texts = false, blobs = false;
        qsizetype maxTextChars = 0;
    };

    // Steps `stmt` to its end, storing every row. `types` gives, for each column, the field type
    // its values are handed out as (ftUnknown: as SQLite gives them). Throws engine::Error with
    // SQLite's reason when a step fails, naming `context`; `watch` (when given) is polled
    // between rows, and what stopped the statement is thrown. The temporary file takes its
    // bytes from `space` (the statement's connection's, used only while the rows are stored;
    // none given: no limit but the disk's). The walk starts with rewind().
    QueryResult(sqlite3_stmt* stmt, const QList<TFieldType>& types, const QString& context,
                sql::StatementWatch* watch = nullptr, sql::TempSpace* space = nullptr);
    ~QueryResult();

    qint64 rowCount() const { return m_rows; }
    const ColumnStats& stats(int column) const { return m_stats[size_t(column)]; }
    // Sets the type values of a column are handed out as; before the walk starts.
    void setColumnType(int column, TFieldType type) { m_types[column] = type; }
    // Bytes the rows took in the temporary file (0 when they stayed in memory).
    qint64 spilledBytes() const { return m_fileBytes; }

    // Back to the first row.
    void rewind() { seek(0); }
    // To row `row` (0 ≤ row ≤ rowCount(); rowCount() is the end).
    void seek(qint64 row);
    qint64 position() const { return m_row; }
    bool atEnd() const { return m_row >= m_rows; }
    void next();
    // Column `column` of the current row, and its text form; require !atEnd().
    Value value(int column) const;
    QString text(int column) const;

    // Test seam: when set, called on whichever thread decodes a batch, before its values are
    // made; a test makes it throw std::bad_alloc to show how a failed allocation is reported.
    static inline std::atomic<void (*)()> decodeProbe{nullptr};

private:
    struct Batch {
        QByteArray raw;              // the stored rows, dropped once decoded
        std::vector<Value> values;   // rows × columns
        std::vector<QString> texts;  // their text forms (binary values: made when asked)
        qint64 first = 0, sequence = 0, cost = 0;
        int rows = 0;
        bool outOfMemory = false;
        QString error;
    };
    struct Checkpoint {
        qint64 row, offset;
    };

    void step(sqlite3_stmt* stmt, sql::StatementWatch* watch);
    void append(sqlite3_stmt* stmt);
    void writeOut(const char* data, qint64 n);
    void flushBuffer();
    void openFile();

    void stopDecoders();
    void startDecoders();
    void decodeRun();
    // Reading (under m_readLock): the next rows' stored bytes into `batch`; false at the end.
    bool takeRows(Batch& batch, int maxRows);
    void readAt(qint64 offset, char* out, qint64 n);
    quint64 rowLength(qint64 offset);
    const char* windowAt(qint64 offset, qint64 n);
    void decode(Batch& batch) const;
    void loadBatch();
    [[noreturn]] void throwBatchError(const Batch& batch) const;
    [[noreturn]] void outOfMemory(const QString& why = {}) const;
    [[noreturn]] void spaceExceeded() const;

    QList<TFieldType> m_types;
    std::vector<ColumnStats> m_stats;
    int m_columns = 0;
    qint64 m_rows = 0;
    QString m_context;

    // Storing.
    QByteArray m_buffer;  // rows not yet written out; all of them when they stay in memory
    std::unique_ptr<QFile, sql::TempSpace::ClosesAside> m_file;
    QString m_fileName;
    qint64 m_fileBytes = 0;  // written to the file
    sql::TempSpace* m_space = nullptr;
    std::vector<Checkpoint> m_checkpoints;
    qint64 m_lastCheckpointOffset = 0;
    std::vector<int> m_columnType;
    std::vector<const void*> m_columnData;
    std::vector<qint64> m_columnBytes;

    // Reading back (under m_readLock when decoders run).
    std::mutex m_readLock;
    qint64 m_readRow = 0, m_readOffset = 0;
    QByteArray m_window;
    qint64 m_windowOffset = 0, m_windowSize = 0;

    // Walking.
    qint64 m_row = 0;
    int m_inBatch = 0;
    int m_loadsSinceSeek = 0;
    std::unique_ptr<Batch> m_batch;
    std::vector<std::thread> m_decoders;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<qint64, std::unique_ptr<Batch>> m_ready;  // by sequence number
    std::atomic<qint64> m_nextSequence{0};             // the next batch to take
    qint64 m_wanted = 0;                               // the next batch the walk takes
    qint64 m_aheadCost = 0;                            // of batches taken and not yet walked
    bool m_stop = false;
    bool m_decoderOutOfMemory = false;
};

}  // namespace engine

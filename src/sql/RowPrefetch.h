// Reads the rows of a table cursor ahead of SQLite, on a thread of its own, already in the form
// SQLite takes them (UTF-8 text, ISO dates, 0/1 Booleans), in batches. The statement's thread
// then only copies values out. Only the columns a statement uses are read, so that a column it
// does not name (say, a memo whose file is missing) cannot fail it; a value that cannot be read
// is kept as its error and reported only if the statement asks for that value.
//
// Tables too small to repay a thread are read on the caller's thread, batch by batch. Batches
// are bounded in rows and in bytes; a value longer than maxValueBytes is kept as its error, and
// memory running out ends the rows with an error, on either thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/TableFile.h"

class QStringEncoder;

namespace engine {
class Codec;
}

namespace engine::sql {

class RowPrefetch {
public:
    enum Tag : char { Null, Integer, Float, Text, Blob, Failed };

    // `cursorLock` serializes the cursors of one table file (several cursors of a statement
    // share it); `columns` marks the columns to read. With `codec`, the codec of the table's
    // text, fields are taken from the record itself where the cursor can give them so.
    RowPrefetch(TableCursor& cursor, std::mutex& cursorLock, std::vector<bool> columns,
                bool threaded, const Codec* codec = nullptr);
    ~RowPrefetch();
    RowPrefetch(const RowPrefetch&) = delete;
    RowPrefetch& operator=(const RowPrefetch&) = delete;

    // Moves to the next row; false at the end. Throws engine::Error when the table cannot be
    // read further.
    bool next();
    // Column `column` of the current row: its tag, and for Text, Blob and Failed (the error's
    // message) the bytes, for Integer and Float 8 bytes.
    Tag value(int column, const char** data, int* size) const;

private:
    struct Batch {
        QByteArray data;
        std::vector<quint32> offsets;  // rows × columns (a batch holds less than 4 GB)
        int rows = 0;
        bool end = false;
        QString error;  // the reason the rows end early
    };

    void fill(Batch& batch);
    void putField(QByteArray& out, int column, QStringEncoder& encoder);
    void run();
    void stop();

    TableCursor& m_cursor;
    const Codec* m_codec;
    std::mutex& m_cursorLock;
    std::vector<bool> m_columns;
    const int m_columnCount;

    // The walk's own place, written for every row, on a cache line of its own: the reader
    // thread reads the fields above for every value and takes the lock below for every batch.
    alignas(64) std::unique_ptr<Batch> m_current;
    int m_row = -1;

    alignas(64) bool m_threaded;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::unique_ptr<Batch>> m_ready;
    qsizetype m_readyBytes = 0;  // of the batches in m_ready
    // Under m_lock: whether the reader is to wait (full), and may go on again (low).
    bool aheadFull() const;
    bool aheadLow() const;
    bool m_stop = false;
    bool m_outOfMemory = false;
};

}  // namespace engine::sql

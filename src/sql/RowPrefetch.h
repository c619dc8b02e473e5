// Reads the rows of a table cursor ahead of SQLite, on a thread of its own, in batches. Where
// the cursor gives its records' bytes (TableCursor::record), a row is kept as its record, and a
// field becomes the form SQLite takes (UTF-8 text, ISO dates, 0/1 Booleans) only when it is
// asked for, on the statement's thread: the fields of the rows a statement passes over are never
// decoded. Fields that are not in the record (memos, blobs) and the fields of a cursor without
// records are read on the reader's thread, already in that form. Only the columns a statement
// uses are read, so that a column it does not name (say, a memo whose file is missing) cannot
// fail it; a value that cannot be read is kept as its error and reported only if the statement
// asks for that value.
//
// Tables too small to repay a thread are read on the caller's thread, batch by batch. Batches
// are bounded in rows and in bytes; a value longer than maxValueBytes is kept as its error, and
// memory running out ends the rows with an error, on either thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/TableFile.h"

class QStringEncoder;

namespace engine {
class Codec;
}

namespace engine::sql {

class RecordValues;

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
    bool next() {
        if (m_current && m_row + 1 < m_current->rows) {
            ++m_row;
            return true;
        }
        return nextBatch();
    }
    // Column `column` of the current row: its tag, and for Text, Blob and Failed (the error's
    // message) the bytes, for Integer and Float 8 bytes. The bytes last until the row moves on
    // or the next call of value().
    Tag value(int column, const char** data, int* size);

    // The current row's record bytes, when rows are kept as records (else empty), and its
    // number in the file (from 1).
    std::string_view record(qint64* number = nullptr) const;
    // The reader of the fields of the kept records; none when rows are kept as values.
    RecordFields* fields() const;
    // A field in the form a RowPrefetch hands it: `raw` as the cursor found it, or where that is
    // Other (and always without `codec`, the table's text decoder) `value()`, put in `out`;
    // returns its tag and, as value() does, its bytes (in `out`). What `value` throws
    // (engine::Error) is kept as the Failed value. For the walks that keep a table's fields
    // otherwise (the sort).
    static Tag sqliteForm(const RawValue& raw, const std::function<Value()>& value,
                          const Codec* codec, QByteArray& out, const char** data, int* size);

    // Whether column `column` is decoded from the kept record when asked for.
    bool fromRecord(int column) const {
        return column >= 0 && column < m_columnCount && m_fromRecord[size_t(column)];
    }

private:
    struct Batch {
        QByteArray data;
        std::vector<quint32> offsets;  // rows × columns (a batch holds less than 4 GB)
        // Each row's record, when records are kept: where it is in `data`, and its number.
        struct Kept {
            quint32 at = 0, size = 0;
            qint64 number = 0;
        };
        std::vector<Kept> records;
        int rows = 0;
        bool end = false;
        QString error;  // the reason the rows end early
        // Drops what a row cut short by an error left.
        void cut(int columns) {
            offsets.resize(size_t(rows) * size_t(columns));
            if (records.size() > size_t(rows)) records.resize(size_t(rows));
        }
    };

    // next() past the end of the current batch.
    bool nextBatch();
    void fill(Batch& batch);
    void putField(QByteArray& out, int column, QStringEncoder& encoder);
    static Tag taggedAt(const char* p, const char** data, int* size);
    friend class RecordValues;
    void run();
    void stop();

    TableCursor& m_cursor;
    const Codec* m_codec;
    std::mutex& m_cursorLock;
    std::vector<bool> m_columns;
    const int m_columnCount;
    // Kept as records: the reader of their fields (used on the statement's thread only) and
    // the columns read from them.
    std::unique_ptr<RecordValues> m_values;
    std::vector<bool> m_fromRecord;
    bool m_readAhead = false;  // some column is read on the reader's thread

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

// The fields of records kept as their bytes, as the table module gives them to SQLite: the tags
// and bytes of RowPrefetch::value, decoded from a record only when asked for, by the table's
// RecordFields. For one thread.
class RecordValues {
public:
    RecordValues(std::unique_ptr<RecordFields> fields, const Codec& codec);
    ~RecordValues();
    RecordValues(const RecordValues&) = delete;
    RecordValues& operator=(const RecordValues&) = delete;

    RecordFields& fields() const { return *m_fields; }
    // Field `column` of `record`, the bytes of record `number` (from 1, for the read warnings),
    // as RowPrefetch::value gives it; a field that cannot be read is its error (Failed). The
    // bytes last until the next call.
    RowPrefetch::Tag value(const char* record, qint64 number, int column, const char** data,
                           int* size);

private:
    std::unique_ptr<RecordFields> m_fields;
    const Codec* m_codec;
    QByteArray m_decoded;  // the last value decoded from a record
    char m_scalar[32];     // or the last number or date
    std::unique_ptr<QStringEncoder> m_encoder;
};

}  // namespace engine::sql

// Equality lookups on one column of a table module: the values of the column, as hashed keys,
// to the numbers of the records that hold them, and the columns a statement reads of every
// record kept beside them (in memory up to a byte budget, in a temporary file beyond it), so
// that the inner side of a join is found by key instead of read again for every outer row.
//
// A key says only which records may be equal to a value: SQLite checks the constraint again on
// every row it is given, with the statement's own collation and affinity, so the keys need only
// never miss a row. They are made coarse enough for every comparison `=` can make here:
//   - a number, and a text that SQLite's numeric affinity would turn into a number ("05",
//     " 5 ", "1e3"), by its value, so that a text code meets an integer on the other side;
//   - other text by its bytes with ASCII letters folded and trailing blanks dropped (NOCASE and
//     RTRIM; RU, UNICODE and BINARY hold text equal only when its bytes are);
//   - a blob by its bytes; a null by nothing, since it equals nothing.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryFile>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/sql/RowPrefetch.h"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

namespace engine::sql {

// Makes the keys of values. Texts that may be numbers and are not plain integers are given to
// SQLite to convert, so that the number is exactly the one its affinity gives.
class KeyMaker {
public:
    explicit KeyMaker(sqlite3* db) : m_db(db) {}
    ~KeyMaker();
    KeyMaker(const KeyMaker&) = delete;
    KeyMaker& operator=(const KeyMaker&) = delete;

    // The key of a value as the table module delivers it (RowPrefetch's tags); nullopt for
    // a null, which no key finds.
    std::optional<quint64> stored(RowPrefetch::Tag tag, const char* data, int size);
    // The keys that may find the rows equal to `value`, the right-hand side of `column = value`
    // (none for a null): its own, and for a number compared with a text column also the key of
    // the text SQLite makes of it.
    void probes(sqlite3_value* value, bool textColumn, std::vector<quint64>& keys);

    // The number SQLite's numeric affinity makes of a text, if it makes one.
    std::optional<double> numberOfText(std::string_view text);

private:
    quint64 textKey(std::string_view text);
    sqlite3* m_db;
    sqlite3_stmt* m_convert = nullptr;
};

// Rows kept by number: in memory while they fit the budget, then in a temporary file in the
// system's temporary directory (removed from the directory as soon as it is open).
class RowStore {
public:
    explicit RowStore(qint64 memoryBudget) : m_budget(memoryBudget) {}
    // Keeps a row; returns where it is. Throws engine::Error when the temporary file cannot be
    // made or written.
    quint64 append(const QByteArray& row);
    // The row kept at `offset`; the view lasts until the next call. Throws engine::Error when
    // the temporary file cannot be read.
    std::string_view row(quint64 offset);
    bool spilled() const { return bool(m_file); }

private:
    void flush();
    qint64 m_budget;
    quint64 m_size = 0;
    QByteArray m_memory;
    std::unique_ptr<QTemporaryFile> m_file;
    qint64 m_fileSize = 0;
    QByteArray m_pending;  // rows not yet written to the file
    QByteArray m_window;   // a stretch of the file read back
    qint64 m_windowStart = 0;
};

// The index of one column over the whole table, with the columns `stored` of every record.
class ColumnIndex {
public:
    ColumnIndex(int keyColumn, std::vector<int> stored, int columnCount, qint64 memoryBudget);

    // Reads every row of `rows` (which reads at least the stored columns), asking `stop` now and
    // then whether to give up (then false is returned). Throws engine::Error when the table
    // cannot be read or a key value cannot be.
    bool build(RowPrefetch& rows, KeyMaker& keys, const std::function<bool()>& stop);

    // Where the rows whose key is one of `probes` are kept, in record order, into `hits`.
    void lookup(const std::vector<quint64>& probes, std::vector<quint64>& hits) const;

    // One row read back, owned by the cursor that walks the hits.
    class Row {
    public:
        // Column `column`'s value (null for a column not stored).
        RowPrefetch::Tag value(int column, const char** data, int* size) const;
        quint32 number() const { return m_number; }

    private:
        friend class ColumnIndex;
        struct Slot {
            RowPrefetch::Tag tag = RowPrefetch::Null;
            qsizetype at = 0;
            int size = 0;
        };
        const std::vector<int>* m_slotOf = nullptr;
        QByteArray m_bytes;
        std::vector<Slot> m_slots;
        quint32 m_number = 0;
    };
    void load(quint64 offset, Row& row);

    double rowsPerKey() const { return m_rowsPerKey; }
    bool spilled() const { return m_store.spilled(); }

private:
    int m_keyColumn;
    std::vector<int> m_stored;
    std::vector<int> m_slotOf;  // column to its place in m_stored, -1 when not stored
    RowStore m_store;
    std::vector<std::pair<quint64, quint64>> m_keys;  // key, offset of the row; sorted
    // Where the keys of each value of their top bits begin in m_keys (one more at the end), so
    // that a lookup goes straight to the few keys it may equal.
    std::vector<quint32> m_buckets;
    int m_shift = 64;
    double m_rowsPerKey = 1;
};

}  // namespace engine::sql

// Lookups on one column of a table module: the values of the column, as keys, to the numbers of
// the records that hold them, and the columns a statement reads of every record kept beside them
// (in memory up to a byte budget that the keys count in too, in a temporary file beyond it, that
// file counted in the statement's temporary space), so that the inner side of a join, or a
// range of values, is found by key instead of read again for every outer row. Where the rows are
// read as records (RowPrefetch.h), a row keeps the bytes of its record those columns are read
// from, and a field is decoded only when it is asked for, as a scan decodes it; only the key's
// field is decoded to build the index. Other columns (memos, blobs) are kept as their values.
//
// A key says only which records may satisfy a comparison: SQLite checks the constraint again on
// every row it is given, with the statement's own collation and affinity, so the keys need only
// never miss a row. An index is of one of two kinds.
//
// Equality keys are hashes made coarse enough for every comparison `=` can make here:
//   - a number, and a text that SQLite's numeric affinity would turn into a number ("05",
//     " 5 ", "1e3"), by its value, so that a text code meets an integer on the other side;
//   - other text by its bytes with ASCII letters folded and trailing blanks dropped (NOCASE and
//     RTRIM; RU, UNICODE and BINARY hold text equal only when its bytes are);
//   - a blob by its bytes; a null by nothing, since it equals nothing.
//
// Order keys are byte strings that compare (as bytes, the shorter first) as SQLite orders the
// values: numbers before text before blobs; numbers by value (as doubles: a bound is taken
// inclusive, so rounding can only add rows); text by the collation's sort key (RU, UNICODE) or
// by its UTF-8 bytes (BINARY); blobs by their bytes. The index keeps each key's first 16 bytes
// only (16 bytes a row beside its place), which orders values as closely as a range needs. A
// column whose values are not all of its declared kind (numbers in a numeric column, valid
// UTF-8 text in a text one) gives every row to every range.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "sql/RowPrefetch.h"
#include "sql/RowStore.h"
#include "sql/TempSpace.h"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

namespace engine::sql {

class SortKeyMaker;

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

// Makes the order keys of the values of one column. `collation` is the comparison's for text
// ("BINARY", "RU" or "UNICODE"); a numeric column's keys do not depend on it.
class OrderKeyMaker {
public:
    OrderKeyMaker(KeyMaker& numbers, bool textColumn, const QString& collation);
    ~OrderKeyMaker();
    OrderKeyMaker(const OrderKeyMaker&) = delete;
    OrderKeyMaker& operator=(const OrderKeyMaker&) = delete;

    enum Kind { None, Key, Foreign };
    // The key of a stored value into `out`: None for a null, Foreign for a value that is not of
    // the column's kind (then `out` is left as it is).
    Kind stored(RowPrefetch::Tag tag, const char* data, int size, std::string& out);
    // The key a bound `value` is compared by, as the column's affinity makes it: None for a
    // null (no row compares true with it), Foreign when the index cannot tell (a text column
    // compared with anything but text: every row is then a candidate).
    Kind bound(sqlite3_value* value, std::string& out);

private:
    void text(const char* data, int size, std::string& out);
    KeyMaker& m_numbers;
    bool m_textColumn;
    std::unique_ptr<SortKeyMaker> m_sortKeys;  // none for BINARY
};

// The index of one column over the whole table, with the columns `stored` of every record.
class ColumnIndex {
public:
    // `order`: an index of order keys made by it; none: of equality keys.
    ColumnIndex(int keyColumn, std::vector<int> stored, int columnCount, qint64 memoryBudget,
                TempSpace* space, std::unique_ptr<OrderKeyMaker> order = {});
    ~ColumnIndex();

    // Room for the keys of `rows` records at once, when it fits the budget: the keys then take
    // what they need, not what doubling a vector gives.
    void reserve(qint64 rows);

    enum Outcome { Built, Stopped, TooBig };
    // Whether the rows keep record bytes, to be read by a Row given RecordValues.
    bool keepsRecords() const { return !m_spans.empty(); }

    // Reads every row of `rows` (which reads at least the stored columns), asking `stop` now and
    // then whether to give up (Stopped). TooBig when the keys alone would pass the memory
    // budget. Throws engine::Error when the table cannot be read, a key value cannot be, or the
    // spill cannot be kept.
    Outcome build(RowPrefetch& rows, KeyMaker& keys, const std::function<bool()>& stop);

    // Where the rows whose key is one of `probes` are kept, in record order, into `hits`.
    void lookup(const std::vector<quint64>& probes, std::vector<quint64>& hits) const;
    // Where the rows whose order key lies between `low` and `high` (both inclusive; none: no
    // bound) are kept, in record order, into `hits`; with `all`, every row of a non-null key.
    void range(const std::string* low, const std::string* high, bool all,
               std::vector<quint64>& hits) const;

    // One row read back, owned by the cursor that walks the hits.
    class Row {
    public:
        Row();
        ~Row();
        // The reader of the fields kept as record bytes: one of the index's table, for the
        // thread of the cursor.
        void readWith(std::unique_ptr<RecordValues> values);
        bool readsRecords() const { return bool(m_values); }
        // Column `column`'s value (null for a column not stored), as RowPrefetch::value gives
        // it; the bytes last until the next call.
        RowPrefetch::Tag value(int column, const char** data, int* size);
        quint32 number() const { return m_number; }

    private:
        friend class ColumnIndex;
        struct Slot {
            RowPrefetch::Tag tag = RowPrefetch::Null;
            qsizetype at = 0;
            int size = 0;
        };
        const ColumnIndex* m_index = nullptr;
        std::string_view m_bytes;  // the row as kept
        QByteArray m_copy;         // a copy of it, when the store's bytes move on
        std::vector<Slot> m_slots;
        quint32 m_number = 0;
        qint64 m_recordNumber = 0;  // in the file, from 1
        QByteArray m_record;        // the kept bytes in their places, made when first asked
        bool m_recordMade = false;
        std::unique_ptr<RecordValues> m_values;
    };
    // Reads the row kept at `offset` into `row`, which readsRecords() when the index
    // keepsRecords().
    void load(quint64 offset, Row& row);

    double rowsPerKey() const { return m_rowsPerKey; }
    bool spilled() const { return m_store.spilled(); }
    bool ordered() const { return bool(m_order); }
    // The bytes the keys take in memory (counted in the budget).
    qint64 keyBytes() const;
    // The order keys of a bound value, by this index's maker.
    OrderKeyMaker& orderKeys() { return *m_order; }

private:
    // An order key cut to its first 16 bytes (zeros after a shorter one), as two big-endian
    // numbers: cutting keeps their order (two keys may only fall together), and a range's
    // bounds are cut alike and taken inclusive, so no row is missed.
    struct Ordered {
        quint64 high, low;
        quint64 row;
        bool operator<(const Ordered& o) const {
            return high != o.high ? high < o.high : low != o.low ? low < o.low : row < o.row;
        }
    };
    static Ordered cut(std::string_view key, quint64 row);
    void plan(const RowPrefetch& rows);
    void finishEqual();
    void finishOrdered();

    int m_keyColumn;
    std::vector<int> m_stored;
    // Column to its place among the columns kept as values, fromRecord for those read from
    // the record, notStored for the others.
    static constexpr int fromRecord = -2, notStored = -1;
    std::vector<int> m_slotOf;
    std::vector<int> m_valueColumns;
    // The bytes of the record kept, as (offset, length) in the record, ordered and apart, and
    // the record's length up to the last of them.
    std::vector<std::pair<int, int>> m_spans;
    int m_recordLength = 0;
    qint64 m_budget;
    RowStore m_store;
    std::vector<std::pair<quint64, quint64>> m_keys;  // key, offset of the row; sorted
    // Where the keys of each value of their top bits begin in m_keys (one more at the end), so
    // that a lookup goes straight to the few keys it may equal.
    std::vector<quint32> m_buckets;
    int m_shift = 64;
    // One bit for each value of the keys' low bits: clear where no key has them.
    std::vector<quint64> m_filter;
    quint64 m_filterMask = 0;
    double m_rowsPerKey = 1;
    // The order index: its keys, sorted by key and then row, and whether some value was
    // foreign to the column's kind.
    std::unique_ptr<OrderKeyMaker> m_order;
    std::vector<Ordered> m_ordered;
    bool m_foreign = false;
};

}  // namespace engine::sql

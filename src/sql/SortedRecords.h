// The sort of a table's records by one of its fields, in SQLite's order: behind the composed
// statement with an ORDER BY, and behind the table module's walk of an ORDER BY it takes on. The
// table's records are read, packed and put in order, then handed out one at a time.
#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <memory>

#include "core/Error.h"
#include "engine/TableFile.h"
#include "engine/Value.h"

namespace engine {
class Codec;
}

namespace engine::sql {

class TempSpace;

// Sorting: SQLite's order of the sort column's values (nulls, then numbers by value, then text
// by the column's collation, then blobs by their bytes; DESC the reverse), records of equal
// values in table order, as SQLite's sorter leaves them. The records are read in parts, each
// part a stretch of the table read by a thread of its own through a cursor of its own; each
// record's values are packed compactly (the sort column's first) and its sort value turned
// once into a class, a number or a byte key: for text the collation's key (from its table of
// common characters when every text of the column is made of them, else ICU's for all), the
// UTF-8 bytes without a collation, the ISO text of a date, a blob's bytes. The records are then
// put in order bucket by bucket (their class and first two key bytes), the buckets on several
// threads, and walked in that order, each unpacked into its values as it is reached.
// Records that need more memory than the budget are sorted in runs: each part, once its share of
// the budget is full, puts what it holds in order the same way and writes it (keys and packed
// records) to a file of the statement's temporary space, unlinked as soon as it is made; the runs
// are merged, a bounded buffer for each, in passes of at most a fan-in of runs on the parts'
// threads, the last pass on a thread of its own a few blocks of records ahead of the walk. Every
// comparison is the one the buckets make, equal values by their place in the table, so the
// order is the same whichever way it was made.
class SortedRecords {
public:
    struct Layout {
        const char* collation = nullptr;  // of a text sort column
        int sortColumn = 0;
        std::vector<int> tableColumn;  // of each column
        std::vector<TFieldType> types;
        // The table's text decoder; without one, every field is kept as its value.
        const Codec* codec = nullptr;
        // Fields kept as the cursor gives them (raw(), else its value unchanged), not as the
        // walk hands them out; a field the cursor cannot read is kept as its error, which
        // value() throws. A record that cannot be read fails the sort with its reason.
        bool cursorValues = false;
        // When set, only the records it admits are sorted; it is asked on the parts' threads,
        // each with the cursor of its own part on the record.
        std::function<bool(TableCursor&)> admits;
    };

    // What the sort may take and whom it answers to.
    struct Limits {
        qint64 memory = 256LL << 20;
        // The runs' temporary space (TempSpace's limit: 0, from the folder's free space), or the
        // statement's own, shared with its other spills.
        qint64 tempSpace = 0;
        TempSpace* space = nullptr;
        // The longest memo or blob a field may be (TableCursor::setValueLimit); 0: any.
        qint64 valueLimit = 0;
        // The statement, named by the errors; empty: they give only the reason.
        QString context;
        // Looked at for every block the walk reads back from the runs; it must outlive the walk.
        const std::atomic<bool>* interrupt = nullptr;
    };

    // The temporary space full or unwritable while the runs are written or read back, or the
    // walk stopped as it reads them: the statement fails with it (it is not left to SQLite).
    class Failure : public Error {
    public:
        using Error::Error;
    };

    // Reads every record of `file`, putting them in order; nullptr when the table cannot be read
    // (SQLite then reports it in its own words), or when `poll`, asked now and then on the
    // calling thread, stops the walk (`stopped` is then set). Throws Failure when the runs cannot
    // be written.
    static std::unique_ptr<SortedRecords> read(const TableFile& file, const Layout& layout,
                                               bool descending, const Limits& limits,
                                               const std::function<bool()>& poll, bool& stopped);
    ~SortedRecords();

    // The memory budget of the sorts to come (Limits::memory); returns the one before.
    static qint64 setMemoryBudget(qint64 bytes);
    static qint64 memoryBudget();

    qint64 count() const;
    // The runs written as the table was read; 0 when it was sorted in memory.
    qint64 runs() const;
    // To the record at position `row` of the order. Sorted in memory, any row is at hand; from
    // runs, a step back starts the merge again. Throws Failure when a run cannot be read back
    // or the interrupt is set.
    void select(qint64 row);
    // Field `column` of the selected record as the cursor gave it (Other: kept as its value).
    RawValue raw(int column) const;
    // Field `column` of the selected record as the walk hands it out (with cursorValues, as the
    // cursor gave it; throws engine::Error when it could not be read).
    Value value(int column) const;
    // The selected record's place among the table's live records (from 0).
    qint64 tableIndex() const;

private:
    class Impl;
    explicit SortedRecords(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace engine::sql

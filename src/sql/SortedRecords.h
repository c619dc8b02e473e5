// The sorted walk behind the composed statement with an ORDER BY: the table's records read,
// packed and put in SQLite's order, then handed out one at a time.
#pragma once

#include <QString>
#include <atomic>
#include <memory>

#include "core/Error.h"
#include "engine/TableFile.h"
#include "engine/Value.h"

namespace engine {
class Codec;
}

namespace engine::sql {

class StatementWatch;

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
// threads, the last pass as the walk goes. Every comparison is the one the buckets make, equal
// values by their place in the table, so the order is the same whichever way it was made.
class SortedRecords {
public:
    struct Layout {
        const char* collation = nullptr;  // of a text sort column
        int sortColumn = 0;
        std::vector<int> tableColumn;  // of each column
        std::vector<TFieldType> types;
        // The table's text decoder; without one, every field is kept as its value.
        const Codec* codec = nullptr;
    };

    // What the sort may take and whom it answers to.
    struct Limits {
        qint64 memory = 256LL << 20;
        // The runs' temporary space (TempSpace's limit: 0, from the folder's free space).
        qint64 tempSpace = 0;
        // The statement, named by the errors.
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
    // (SQLite then reports it in its own words), or when `watch` stops the walk (`stopped` is then
    // set). Throws Failure when the runs cannot be written.
    static std::unique_ptr<SortedRecords> read(const TableFile& file, const Layout& layout,
                                               bool descending, const Limits& limits,
                                               sql::StatementWatch* watch, bool& stopped);
    ~SortedRecords();

    qint64 count() const;
    // The runs written as the table was read; 0 when it was sorted in memory.
    qint64 runs() const;
    // To the record at position `row` of the order. Sorted in memory, any row is at hand; from
    // runs, a step back starts the merge again. Throws Failure when a run cannot be read back
    // or the interrupt is set.
    void select(qint64 row);
    // Field `column` of the selected record as the cursor gave it (Other: kept as its value).
    RawValue raw(int column) const;
    // Field `column` of the selected record as the walk hands it out.
    Value value(int column) const;

private:
    class Impl;
    explicit SortedRecords(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace engine::sql

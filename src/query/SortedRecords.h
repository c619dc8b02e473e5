// The sorted walk behind the composed statement with an ORDER BY: the table's records read,
// packed and put in SQLite's order, then handed out one at a time.
#pragma once

#include <memory>

#include "engine/TableFile.h"
#include "engine/Value.h"

namespace engine {

class Codec;

namespace sql {
class StatementWatch;
}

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

    // Reads every record of `file`, putting them in order; nullptr when they need more memory
    // than `budget`, when the table cannot be read (SQLite then reports it in its own words), or
    // when `watch` stops the walk (`stopped` is then set).
    static std::unique_ptr<SortedRecords> read(const TableFile& file, const Layout& layout,
                                               bool descending, qint64 budget,
                                               sql::StatementWatch* watch, bool& stopped);
    ~SortedRecords();

    qint64 count() const;
    // To the record at position `row` of the order.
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

}  // namespace engine

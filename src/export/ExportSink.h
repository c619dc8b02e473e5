// Where an export's records go. Every destination (the text file, a new dBase or Paradox table,
// the workbook, and any added later) is an ExportSink: opened once with the columns it writes,
// fed one row per record, then committed as one set of files through io::Replacement, or
// abandoned, leaving every file as it was.
//
// Adding a destination:
//   1. Derive a class from ExportSink in src/export/<Name>Sink.{h,cpp}. open() checks what it
//      can before anything is written (limits, names, the target through io::resolveTarget)
//      and creates its files in an io::Replacement it owns; write() turns one row into bytes;
//      commit() calls the replacement's commit() and returns the files it made; abandon()
//      drops the replacement (its destructor removes every temporary file).
//   2. Make it where the export chooses its destination (the switch on DestinationKind in
//      runExport, Export.cpp, beside programSink, with a DestinationKind of its own), or
//      construct it yourself and hand it to feedSink.
//   3. Test it through feedSink or runExport, reading the files back with an independent
//      reader.
// feedSink does the walk, the progress and the abandoning on failure; a sink never walks a
// data set itself.
#pragma once

#include <QString>
#include <QStringList>
#include <string_view>
#include <vector>

#include "core/ByteBuffer.h"
#include "engine/DataSet.h"
#include "engine/FieldType.h"
#include "engine/Table.h"
#include "engine/Value.h"
#include "export/ProgressSink.h"

namespace exporting {

// One column of what the export writes, in the order the rows give their values.
struct ExportColumn {
    QString name;  // as the destination names it: the source field's, or the statement's
    // The type of the values, and their declared size: characters of a string, bytes of bytes
    // and blobs, scale of a BCD; 0 where the type has none. For a column that is a field of the
    // source table these are that field's own; for one the user's statement computes, what the
    // statement's result declares.
    engine::TFieldType type = engine::ftUnknown;
    int size = 0;
    // A dBase N or F field's declared width and decimals (0 when the source declares none), and
    // whether it is an F field (numbers that may need the exponent form).
    int width = 0;
    int decimals = 0;
    bool floating = false;
    // The number of the source table's field this column copies (from 1); 0 when the column
    // is not one of its fields.
    int sourceFieldNo = 0;
};

using ExportColumns = std::vector<ExportColumn>;

// The source the rows come from, for sinks that describe it or copy its settings.
struct ExportSource {
    QString path;  // the table file, as the user named it
    engine::TTableType tableType = engine::ttDefault;
    // The code page the table's text is read in (engine::Table::TextCodePage).
    int textCodePage = 0;
};

// What a sink is opened with.
struct SinkOpening {
    ExportColumns columns;
    ExportSource source;
    // -1 when it cannot be known before the walk. A sink that refuses more rows than it can
    // hold refuses them here, before anything is written, when the count is known.
    qint64 recordCount = -1;
    // Never null. feedSink steps it once per row; a sink calls idle() during long work of its
    // own (a table's files being written, a workbook being compressed) and may rescale it.
    ProgressSink* progress = nullptr;
};

// The current record, as a sink reads it. Valid only during ExportSink::write.
class SinkRow {
public:
    virtual ~SinkRow() = default;
    // The value of `column` (an index into SinkOpening::columns).
    virtual engine::Value value(int column) const = 0;
    // Its text form (engine::textForm), which the source may have ready.
    virtual QString text(int column) const = 0;
    // Appends to `out` the bytes the sink's textEncoding() makes of text(column), straight
    // from the record; requires the sink to have one.
    virtual void appendText(int column, engine::ByteBuffer& out) const = 0;
    // The whole row so: every column's bytes in order, `separator` between them, starts[i] set
    // to where column i begins in `out` (room for every column).
    virtual void appendLine(std::string_view separator, engine::ByteBuffer& out,
                            qsizetype* starts) const = 0;
};

// The errors of a sink are engine::Error; those of its files engine::IoError, whose path() is
// the name the user gave (never a temporary or staging name). After an error the sink is
// abandoned: no file has been put in place.
class ExportSink {
public:
    // Abandons what was not committed.
    virtual ~ExportSink() = default;

    // Called once, before any row. May refuse the columns or the target; nothing is written
    // then.
    virtual void open(const SinkOpening& opening) = 0;
    // The encoding in which the sink reads rows through SinkRow::appendText, or nullptr (the
    // default) for a sink that reads values or text. Asked after open(); must last until
    // commit() or abandon().
    virtual const engine::OutputEncoding* textEncoding() const { return nullptr; }
    // True for a sink that must see the values once before it writes (a new dBase table
    // chooses the width of the floats declared without one): feedSink then walks the records
    // twice, calling measure() for each of the first walk. Asked after open().
    virtual bool measures() const { return false; }
    virtual void measure(const SinkRow& /*row*/) {}
    // One record.
    virtual void write(const SinkRow& row) = 0;
    // Puts everything written in place as one set (io::Replacement::commit) and returns the
    // files made, as the user names them: the main file first, then its companions.
    virtual QStringList commit() = 0;
    // Drops what was written; every target stays as it was. Safe to call at any time, more
    // than once.
    virtual void abandon() noexcept = 0;
};

// Opens `sink` with `opening`, feeds it every record of `data` (open; from its first record),
// stepping opening.progress once per record, and commits. Column i takes the values of the
// field of `data` named fieldNames[i], found without regard to case when the first record is
// read (a name `data` lacks then throws the field-not-found error; with no record it is not
// looked up). Returns what commit() returns. A record whose values, as the sink takes them,
// together take more than engine::sql::maxRowBytes (texts counted in characters) throws the
// error of a statement's row beyond that limit (sql::throwRowBeyondLimit), the query's
// directory named when `data` is a Query. On any exception the sink is abandoned and the
// exception goes on.
QStringList feedSink(engine::DataSet& data, const QStringList& fieldNames, ExportSink& sink,
                     const SinkOpening& opening);
// feedSink with column i taking the values of `data`'s field number fields[i] (an index of
// its fields, from 0): for columns of equal names, or columns found before the walk.
QStringList feedSinkByField(engine::DataSet& data, const std::vector<int>& fields, ExportSink& sink,
                            const SinkOpening& opening);

}  // namespace exporting

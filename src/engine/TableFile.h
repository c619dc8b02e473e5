// The interface between the table formats and everything above them. Each format (Paradox in
// paradox/, dBase in dbase/) provides a reader (`TableFile` + `TableCursor`) and a writer
// (`TableSink`). `Table`, the SQLite modules behind `Query`, and `BatchMove` use only this.
#pragma once

#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/FieldType.h"
#include "engine/ReadWarnings.h"
#include "engine/TextCodePage.h"
#include "engine/Value.h"

namespace engine {

// The eight numbers of the source-table panel.
struct TableProperties {
    int fields = 0;
    int recordSize = 0;  // physical record size in the file, not the logical one
    int indexes = 0;
    int validityChecks = 0;
    int references = 0;  // referential-integrity constraints
    int codePage = 0;    // 0 when the table declares none
    int tableLevel = 0;
    // The first keyFields fields make the table's primary key (a keyed Paradox table); 0 for
    // none.
    int keyFields = 0;
};

class Codec;

// A field of the current record as the cursor finds it, before it becomes a Value: text as
// its bytes in the table's code page, numbers, dates and times as numbers. Writers that make
// text straight from the record use it; Other means "ask value()" (memos, blobs, timestamps,
// anything else that takes more than a look at the record).
struct RawValue {
    // Number: a number written as text, as a dBase N or F field holds it (see parsed()).
    // Decimal: a number whose digits a double does not keep, its text as Number's.
    enum class Kind { Null, Text, Number, Integer, Float, Boolean, Date, Time, Decimal, Other };
    Kind kind = Kind::Other;
    // Text: its bytes (not empty); Number, Decimal: the field's bytes. Valid until the cursor
    // moves.
    const char* text = nullptr;
    int size = 0;
    // Integer; Boolean 0 or 1; Time the milliseconds of the day; Number 1 for a field of
    // whole numbers.
    std::int64_t integer = 0;
    double real = 0;                   // Float
    int year = 0, month = 0, day = 0;  // Date: a valid one

    static RawValue null() { return RawValue{Kind::Null}; }
    // A Number as the number it stands for: blanks (and NULs) around it dropped, a leading '+'
    // too, a comma read as the decimal point; blank or an overflow mark ('*') is Null, and so
    // is any text that is no number. A field of whole numbers gives an Integer (a fraction
    // rounded off), any other a Float; a number whose digits neither keeps (Value.h) a Decimal.
    // Other kinds as they are.
    RawValue parsed() const;
    // The Value the cursor hands out for it (Other: none).
    Value toValue(const Codec& codec) const;
};

// The common short number of a Number field at once: `text`[b, e) (b past the leading blanks)
// an optional minus, digits, for a field of decimals (not `integer`) a point or comma among them,
// then blanks or NULs only, with a value a double (or, for `integer`, an int64) holds exactly:
// `out` becomes the Integer or Float RawValue::parsed gives for it. False for any other text
// (parsed() then decides), `out` as it was.
bool parseShortNumber(const char* text, int b, int e, bool integer, RawValue& out);

// How a field stands in its record's bytes (TableCursor::record), for a writer that plans its
// work once per field and then reads each record's bytes itself, by the rules of FieldBytes.h.
// raw() reads such a field exactly so: PaddedText is Text of its bytes without the pads at the
// end (unpaddedLength), Null when nothing is left, never a warning; NumberText is the Number of
// its bytes (`whole` its integer) when decimalText reads them; DigitsDate is the Date digitsDate
// reads, Null when Empty; LogicalByte is the Boolean of logicalByte, Null when Blank. Anything
// else these rules do not read (and every field of kind Other) is read only by raw(), which
// warns where it must.
struct FieldLayout {
    enum class Kind { Other, PaddedText, NumberText, DigitsDate, LogicalByte };
    Kind kind = Kind::Other;
    int offset = 0;  // from the start of the record
    int length = 0;
    bool whole = false;  // NumberText: a field of whole numbers
};

// The fields of records kept as their bytes (TableCursor::record), read apart from the cursor
// that gave them: a reader that keeps whole records on one thread decodes only the fields it is
// asked for, later, on another. An object serves one thread at a time.
class RecordFields {
public:
    virtual ~RecordFields() = default;
    // Whether field `index` is read from the record's bytes alone (not from a memo or blob
    // file): only such fields are read here.
    virtual bool inRecord(int index) const = 0;
    // How field `index` stands in the record; Other by default.
    virtual FieldLayout layout(int /*index*/) const { return {}; }
    // Field `index` of `record`, the bytes of record `number` (from 1, as the table file numbers
    // its records, for the read warnings), as TableCursor::raw gives it for the current record;
    // throws as it does. The text it points to is in `record` or here, valid until the next
    // call.
    virtual RawValue raw(const char* record, qint64 number, int index) = 0;
    // The value of field `index` of `record`, as TableCursor::value gives it.
    virtual Value value(const char* record, qint64 number, int index) = 0;
    // raw() with a Number parsed (RawValue::parsed): the form a reader that wants the number
    // itself takes, made at once where the format can.
    virtual RawValue number(const char* record, qint64 number, int index) {
        const RawValue r = raw(record, number, index);
        return r.kind == RawValue::Kind::Number ? r.parsed() : r;
    }
    // The bytes of a record field `index` (inRecord) is read from, appended to `spans` as
    // (offset, length) pairs: what must be kept of a record to read the field from it later.
    virtual void spans(int index, std::vector<std::pair<int, int>>& spans) const = 0;
};

// A forward cursor over the live records of a table. It starts before the first record.
class TableCursor {
public:
    virtual ~TableCursor() = default;
    // Moves to the next live record (deleted records are skipped); false at the end.
    virtual bool next() = 0;
    // Back to before the first record.
    virtual void rewind() = 0;
    // Field `index` (from 0) of the current record. Requires a successful next(). Throws
    // engine::Error when the value cannot be read (a blob whose memo file is missing, a damaged
    // block), naming the file.
    virtual Value value(int index) = 0;
    // Field `index` of the current record as it stands there (see RawValue); value() is the
    // same value. Throws as value() does. By default Other.
    virtual RawValue raw(int index);
    // The current record's bytes as the file holds them, for the fields() of this table; empty
    // where the format gives none. Valid until the cursor moves. `number` gets the record's
    // number (from 1, as the table file numbers its records).
    virtual std::string_view record(qint64* number) const;
    // A reader of the fields of this table's records from their bytes (see record()); none
    // where the format has none.
    virtual std::unique_ptr<RecordFields> fields() const;
    // Moves past the last record and returns how many live records that passed over, the
    // current one not counted: the records next() would still give. Throws what next() would
    // throw on the way. `stop` is asked now and then; when it says yes the count ends there,
    // with -1.
    virtual qint64 countToEnd(const std::function<bool()>& stop);

    // The longest memo or blob value() may read, in the file's bytes: a longer one throws
    // engine::Error naming the file before it is read (a statement's value limit). 0, the
    // default: only the file's size bounds it.
    void setValueLimit(qint64 bytes) { m_valueLimit = bytes; }
    qint64 valueLimit() const { return m_valueLimit; }

protected:
    qint64 m_valueLimit = 0;
};

// The refusal of a value longer than the limit: "значение длиной N байт больше предела длины
// значения (M байт)".
QString valueBeyondLimit(qint64 length, qint64 limit);

// One open table file. Opening checks the header and the field descriptors; a damaged file
// throws engine::Error at open or, for damage found later, from the cursor.
class TableFile {
public:
    virtual ~TableFile() = default;
    virtual const FieldDefs& fieldDefs() const = 0;
    virtual TableProperties properties() const = 0;
    // -1 only when the count cannot be known.
    virtual qint64 recordCount() const = 0;
    // The code page the table's text is decoded with, and why (TextCodePage.h); the declared
    // one is properties().codePage.
    virtual int textCodePage() const = 0;
    virtual CodePageOrigin textCodePageOrigin() const = 0;
    // What the text was found to read as, or why the header's code page was kept (Russian,
    // for --info); empty when the text was not looked at.
    virtual QString textCodePageReason() const = 0;
    // An independent cursor; several may be open at once. The table outlives its cursors.
    virtual std::unique_ptr<TableCursor> openCursor() const = 0;

    // From now on what this table's cursors cannot read exactly is reported to `warnings`
    // under the name `path`, and the header's notes (what the file was read by where its
    // header disagrees with it) are reported at once. Unset, nothing is reported.
    void reportTo(std::shared_ptr<ReadWarnings> warnings, const QString& path);
    // The header's notes, found at open; a format whose count of records is known only by
    // walking the file (a Paradox block chain) adds what the walk would find.
    virtual QStringList notes() const { return m_notes; }

    // For the cursors: field `index` (from 0) of record `record` (from 1, the file's own
    // numbering) was not read as written, `what` says how (ReadWarnings::value).
    void warnValue(int index, qint64 record, const QString& what) const;
    // For the cursors: a note about the table as a whole found on the way (ReadWarnings::note).
    void warnNote(const QString& text) const;
    // For the cursors: warns (warnValue) when the text of field `index` of `record` has bytes
    // that are no character of `codec`. Worth calling only where codec.mayFail().
    void warnUndecodable(int index, qint64 record, const Codec& codec, const char* text,
                         qsizetype size) const;

protected:
    void addNote(const QString& text) { m_notes.append(text); }
    // Notes each field name of `rawNames` (as the header holds them, in the order of
    // fieldDefs()) with bytes that are no character of `codec`.
    void noteUndecodableNames(const QList<QByteArray>& rawNames, const Codec& codec);

private:
    std::shared_ptr<ReadWarnings> m_warnings;
    QString m_warningsName;
    QStringList m_notes;
};

// A new table being written. Values come in the order of the field definitions it was created
// with; a value that does not fit its field is cut (strings to the field size) or, when it
// cannot be kept at all, stored as null, and the copy goes on.
class TableSink {
public:
    virtual ~TableSink() = default;
    virtual void append(const QList<Value>& record) = 0;
    // Completes the files (header counts, flush, close). Throws engine::Error on I/O failure.
    virtual void finish() = 0;
    // Every file the sink wrote (the table and its companions), full paths.
    virtual QStringList files() const = 0;
};

enum class TableFormat { Paradox, DBase };

// Opens a table by format; `path` is the table file itself (.db or .dbf, any case). Its text
// is read in the code page `setting` names, else as TextCodePage.h decides.
std::unique_ptr<TableFile> openParadoxTable(const QString& path,
                                            const CodePageSetting& setting = {});
std::unique_ptr<TableFile> openDBaseTable(const QString& path, const CodePageSetting& setting = {});
// Sniffs the format from the file's first bytes; throws engine::Error when it is neither.
TableFormat sniffTableFormat(const QString& path);
// Opens a table whose format comes from its extension (".db" Paradox, ".dbf" dBase),
// sniffing files of any other extension.
std::unique_ptr<TableFile> openTableFile(const QString& path, const CodePageSetting& setting = {});

// The names by which a new table's messages call its files. A table built where it will not
// stay (in a staging folder, moved into place afterwards) is called where it goes: `table` for
// the table file, its companions by their names in `folder` (with its trailing separator).
// Empty: each file by its own path.
struct ShownNames {
    QString table;
    QString folder;
    // The name shown for `written`, one of the files of the table written at `tablePath`.
    QString of(const QString& written, const QString& tablePath) const;
};

// Creates a new, empty table at `path` (replacing files of that name) for the field
// definitions, its text written in `codePage`, which the header declares (a dBase table's
// language driver byte names only some code pages; with any other its text is Windows-1251). Fields
// whose type the format cannot hold are mapped to the nearest type that keeps the value; a type
// that cannot be kept at all throws engine::Error before any file is written.
// `expectedRecords` (when known) lets the Paradox writer choose a block size that holds them:
// 4 KB blocks while 65,535 of them are enough, else 8, 16 or 32 KB. Messages name the files
// as `shown` says.
std::unique_ptr<TableSink> createParadoxTable(const QString& path, const FieldDefs& defs,
                                              int codePage, qint64 expectedRecords = 0,
                                              const ShownNames& shown = {});
// What the values of a number field without a declared width need in a dBase table: the most
// characters before the point (sign included) and the most decimals, each value taken with its
// 15 significant digits. Measured over the values before the table is written, so that the
// field is declared to hold every one of them exactly.
struct NumberShape {
    bool measured = false;  // add() has been called, with values or without
    bool anyValue = false;  // some finite number was seen
    int wholeChars = 1;
    int decimals = 0;
    void add(const Value& value);
};
// `shapes`, when given, holds one entry per field of `defs`; a float field without a declared
// width whose entry was measured is declared from it (DBaseFormat.h says how).
std::unique_ptr<TableSink> createDBaseTable(const QString& path, const FieldDefs& defs,
                                            int codePage,
                                            const std::vector<NumberShape>& shapes = {},
                                            const ShownNames& shown = {});

}  // namespace engine

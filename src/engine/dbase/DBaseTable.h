// The dBase reader's table: the header and field descriptors, checked at open, and what a cursor
// needs to decode a record (each field's place and decoding, the memo file, the null flags).
//
// Properties: fields (visible ones; VFP's hidden _NullFlags is not counted), record size (the
// header's record length, deletion flag included), indexes (tags of the production .MDX or
// structural .CDX when the header flags one and the file is there, else 0), validity checks and
// references 0 (the format has neither), code page of the language driver byte (0 when none),
// table level from the version byte (see tableLevel). Tables that declare no code page are
// read in the code page TextCodePage.h chooses. RecordCount is the header's count; a file that
// holds fewer records (a partial last record does not count) gives them and then fails, naming
// the counts. A character field whose FoxPro long-length byte would leave the record has the
// length of its length byte; fields of the same name get names of their own (NAME1, ...).
//
// Opened with CodePageSetting::withDeleted, the table's cursors give the deleted records too, read
// as the live ones are, and the table has one more field before its own: a logical one, true for
// a deleted record, named DELETED or, when a field of the table is so named, DELETED1, DELETED2,
// ... (the first not taken). Its properties still count the table's own fields.
#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "engine/Codepage.h"
#include "engine/TableFile.h"
#include "engine/dbase/DBaseMemo.h"

namespace engine::dbase {

// How a field's bytes become a value.
enum class Decode {
    Char,
    VarChar,
    VarBinary,
    NumberInteger,
    NumberFloat,
    Date,
    Logical,
    MemoText,
    MemoBinary,
    LongLE,
    LongSortable,  // dBase 7: big-endian, sign bit flipped
    CurrencyLE,
    DateTimeJulian,
    TimestampDBase7,  // big-endian double: milliseconds, 1 January 1 being day 1
    DoubleLE,
    DoubleSortable,
    Raw,
    DeletionFlag,  // the record's first byte: '*' for a deleted record
};

// One visible field in the record.
struct Column {
    int offset = 0;  // from the start of the record (the deletion flag is byte 0)
    int length = 0;
    Decode decode = Decode::Raw;
    int nullBit = -1;  // VFP: bit in _NullFlags set when the value is null
    int varBit = -1;   // VFP: bit set when a V/Q value is shorter than the field
};

// Throws engine::Error "Таблица dBase «path»: what".
[[noreturn]] void failTable(const QString& path, const QString& what);

class DBaseTable : public TableFile {
public:
    // Throws engine::Error naming the file when it is missing, not a dBase table or damaged, or
    // when its text's code page is one no codec knows. The text code page is chosen as
    // TextCodePage.h says, `setting` first.
    DBaseTable(const QString& path, const CodePageSetting& setting);

    const FieldDefs& fieldDefs() const override { return m_defs; }
    TableProperties properties() const override { return m_properties; }
    // The header's count, deleted records included.
    qint64 recordCount() const override { return m_recordCount; }
    int textCodePage() const override { return m_text.codePage; }
    CodePageOrigin textCodePageOrigin() const override { return m_text.origin; }
    QString textCodePageReason() const override { return m_text.reason; }
    std::unique_ptr<TableCursor> openCursor() const override;

    const QString& path() const { return m_path; }
    qint64 headerLength() const { return m_headerLength; }
    int recordLength() const { return m_recordLength; }
    // The whole records the file's size holds.
    qint64 recordsInFile() const { return m_recordsInFile; }
    const Codec& codec() const { return *m_codec; }
    // The visible fields, in the order of fieldDefs().
    const std::vector<Column>& columns() const { return m_columns; }
    // The _NullFlags field's place in the record; -1 when the table has none.
    int nullFlagsOffset() const { return m_nullFlagsOffset; }
    int nullFlagsLength() const { return m_nullFlagsLength; }
    // The memo file found beside the table; empty when there is none, and then
    // missingMemoPath() is the name it would have.
    const QString& memoPath() const { return m_memoPath; }
    const QString& missingMemoPath() const { return m_missingMemoPath; }
    MemoFile::Layout memoLayout() const { return m_memoLayout; }
    bool dBase3() const;
    // Deleted records are given too, the first field telling them.
    bool withDeleted() const { return m_withDeleted; }

private:
    void load();
    void chooseCodePage(const CodePageSetting& setting);
    void addDeletionFlag();
    // The bytes of the field that descriptor `d` describes, starting at `offset` of the record.
    int descriptorLength(const unsigned char* d, int offset) const;
    void addField(const unsigned char* d, int nameLength, int typeAt, int decimalsAt, int& offset,
                  int& nextBit);

    QString m_path;
    unsigned char m_version = 0;
    qint64 m_headerLength = 0;
    int m_recordLength = 0;
    qint64 m_recordCount = 0;
    qint64 m_recordsInFile = 0;
    const Codec* m_codec = nullptr;
    TextCodePage m_text;
    FieldDefs m_defs;
    std::vector<Column> m_columns;
    TableProperties m_properties;
    int m_nullFlagsOffset = -1;
    int m_nullFlagsLength = 0;
    bool m_nullFlagsField = false;  // a _NullFlags field is among the descriptors
    bool m_hasMemo = false;
    bool m_withDeleted = false;
    QString m_memoPath;
    QString m_missingMemoPath;
    MemoFile::Layout m_memoLayout = MemoFile::Layout::DBase;
};

}  // namespace engine::dbase

// A forward cursor over a dBase table: reads many records per file read, skips deleted ones (unless
// the table gives them, DBaseTable.h), and decodes a field only when its value is asked for. Memo
// values come from the memo file, opened on first need, so a table whose memo file is missing or
// damaged still gives its other fields.
#pragma once

#include <QByteArray>
#include <QFile>
#include <memory>
#include <vector>

#include "engine/TableFile.h"
#include "engine/dbase/DBaseMemo.h"

namespace engine::dbase {

class DBaseTable;
struct Column;

// The fields of a dBase record from its bytes: every field but memos.
class DBaseFields final : public RecordFields {
public:
    explicit DBaseFields(const DBaseTable& table) : m_table(table) {}
    bool inRecord(int index) const override;
    FieldLayout layout(int index) const override;
    RawValue raw(const char* record, qint64 number, int index) override;
    RawValue number(const char* record, qint64 number, int index) override;
    // Null for a memo.
    Value value(const char* record, qint64 number, int index) override;
    void spans(int index, std::vector<std::pair<int, int>>& spans) const override;

private:
    const DBaseTable& m_table;
};

class DBaseCursor : public TableCursor {
public:
    // Requires the table to outlive the cursor. Throws engine::Error when the file cannot be
    // opened.
    explicit DBaseCursor(const DBaseTable& table);

    bool next() override;
    void rewind() override;
    Value value(int index) override;
    RawValue raw(int index) override;
    std::string_view record(qint64* number) const override;
    std::unique_ptr<RecordFields> fields() const override;
    qint64 countToEnd(const std::function<bool()>& stop) override;

private:
    bool fillChunk();
    // Records the header promises are missing from the file: the error naming both counts.
    [[noreturn]] void failShort() const;
    // The number of the current record, from 1.
    qint64 number() const { return m_nextRecord - m_chunkRecords + m_inChunk + 1; }
    // The bytes of the memo that field `index` refers to, kept until that field is read
    // again; nullptr when it refers to none.
    const QByteArray* memoBytes(int index, const Column& column, const unsigned char* field);
    // A text memo as its bytes (Text, valid until the field is read again or the cursor
    // moves), Null, or Other for one longer than a RawValue holds.
    RawValue memoRaw(int index, const Column& column);
    Value memoValue(int index, const Column& column);

    const DBaseTable& m_table;
    DBaseFields m_fields;
    QFile m_file;
    QByteArray m_chunk;
    qint64 m_nextRecord = 0;  // index of the first record not yet in m_chunk
    qint64 m_chunkRecords = 0;
    qint64 m_inChunk = -1;  // index of the current record in m_chunk
    const unsigned char* m_record = nullptr;
    std::unique_ptr<MemoFile> m_memo;
    std::vector<QByteArray> m_memoBytes;  // by field, the memo read last
};

}  // namespace engine::dbase

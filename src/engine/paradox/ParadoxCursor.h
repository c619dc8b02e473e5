// A forward cursor over a Paradox table: follows the data-block chain from the first block,
// one block in memory at a time, and decodes a field only when it is asked for. Blob values
// outside their leader are read from the .MB file, opened on first need.
#pragma once

#include <QByteArray>
#include <QFile>
#include <array>
#include <vector>

#include "engine/TableFile.h"
#include "engine/paradox/ParadoxFormat.h"

namespace engine::paradox {

class ParadoxTable;

// The fields of a Paradox record from its bytes: every field but blobs.
class ParadoxFields final : public RecordFields {
public:
    explicit ParadoxFields(const ParadoxTable& table);
    bool inRecord(int index) const override;
    RawValue raw(const char* record, qint64 number, int index) override;
    // Null for a blob.
    Value value(const char* record, qint64 number, int index) override;
    void spans(int index, std::vector<std::pair<int, int>>& spans) const override;

private:
    const ParadoxTable& m_table;
    // The digits of each BCD field of the last record read that a double does not keep.
    std::vector<std::array<char, bcdTextSize>> m_bcdText;
};

class ParadoxCursor : public TableCursor {
public:
    // Requires the table to outlive the cursor.
    explicit ParadoxCursor(const ParadoxTable& table);

    bool next() override;
    void rewind() override;
    Value value(int index) override;
    RawValue raw(int index) override;
    std::string_view record(qint64* number) const override;
    std::unique_ptr<RecordFields> fields() const override;
    // Follows the rest of the block chain by the blocks' headers alone.
    qint64 countToEnd(const std::function<bool()>& stop) override;

private:
    bool loadBlock(int number);
    // Checks block `number` (in the file, not yet visited, its records within it and within
    // the file) and returns how many records it holds, setting m_nextBlock; reads the whole
    // block into m_block or, when `whole` is false, only its header.
    int readBlock(int number, bool whole);
    // At the end of the chain: throws engine::Error when it gave fewer records than the header
    // promises (a broken chain, a shifted header, a damaged block); notes more.
    void requireAllRecords() const;
    // Field `index` of the current record was not read as written (TableFile::warnValue).
    void warn(int index, const QString& what) const;
    Value blobValue(int index, const char* field, int size);
    QByteArray readFromBlobFile(int index, std::uint32_t pointer, std::uint32_t length);

    const ParadoxTable& m_table;
    ParadoxFields m_fields;
    QFile m_file;
    QFile m_blobFile;
    qint64 m_blobFileSize = -1;
    QByteArray m_block;
    qint64 m_fileSize = 0;  // while countToEnd reads block headers
    std::vector<bool> m_visited;
    int m_nextBlock = 0;  // block to load after this one; 0 at the end of the chain
    int m_recordsInBlock = 0;
    int m_record = -1;  // index in the current block
    const char* m_current = nullptr;
    qint64 m_yielded = 0;  // records given since the start
    bool m_started = false;
    bool m_atEnd = false;
};

}  // namespace engine::paradox

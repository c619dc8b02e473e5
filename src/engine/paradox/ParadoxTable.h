// The Paradox reader: a table file (.DB) with its companions found beside it without regard
// to case (.MB blobs, .PX primary index, .Xnn/.Ynn and .XGn/.YGn secondary indexes, .VAL
// validity checks). Opening reads and checks the header; cursors read the data-block chain
// block by block with their own file handles, so several may walk one table at once.
#pragma once

#include <QList>
#include <QString>
#include <memory>

#include "engine/Codepage.h"
#include "engine/TableFile.h"

namespace engine::paradox {

struct FieldLayout {
    unsigned char code = 0;  // Paradox field type code
    int size = 0;            // bytes in the record
    int offset = 0;          // from the start of the record
};

class ParadoxTable : public TableFile {
public:
    // Throws engine::Error (naming the file) when it is missing, not a Paradox table,
    // damaged, or password-protected.
    ParadoxTable(const QString& path, const CodePageSetting& setting);

    const FieldDefs& fieldDefs() const override { return m_defs; }
    TableProperties properties() const override { return m_props; }
    qint64 recordCount() const override { return m_numRecords; }
    int textCodePage() const override { return m_text.codePage; }
    CodePageOrigin textCodePageOrigin() const override { return m_text.origin; }
    QString textCodePageReason() const override { return m_text.reason; }
    std::unique_ptr<TableCursor> openCursor() const override;
    // The header's notes and, when the block chain holds more records than the header counts,
    // that note too (the chain's block headers are read for it).
    QStringList notes() const override;
    // "в заголовке N записей, в файле M: прочитаны все M"
    static QString moreRecordsNote(qint64 header, qint64 inFile);

    const QString& path() const { return m_path; }
    // The blob file: the one found, or the name it would have when it is missing.
    const QString& blobPath() const { return m_blobPath; }
    bool hasBlobFile() const { return m_hasBlobFile; }
    const QList<FieldLayout>& layout() const { return m_layout; }
    const Codec& codec() const { return *m_codec; }
    int recordSize() const { return m_recordSize; }
    int headerSize() const { return m_headerSize; }
    int blockSize() const { return m_blockSize; }
    int firstBlock() const { return m_firstBlock; }
    // Number of whole blocks the file holds: a block number above it leaves the file.
    int blocksInFile() const { return m_blocksInFile; }

private:
    void readHeader(const QByteArray& header, qint64 fileSize);
    void findCompanions();
    void chooseCodePage(const CodePageSetting& setting);

    QString m_path;
    QString m_blobPath;
    bool m_hasBlobFile = false;
    FieldDefs m_defs;
    QList<FieldLayout> m_layout;
    TableProperties m_props;
    qint64 m_numRecords = 0;
    const Codec* m_codec = nullptr;
    TextCodePage m_text;
    QList<QByteArray> m_rawNames;  // field names as the header holds them
    int m_recordSize = 0;
    int m_headerSize = 0;
    int m_blockSize = 0;
    int m_firstBlock = 0;
    int m_blocksInFile = 0;
};

}  // namespace engine::paradox

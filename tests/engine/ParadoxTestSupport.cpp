/*
 * Gives the Paradox tests two sources of tables and two ways to read them back. One path runs the
 * px_helper process, which creates a table file or dumps one as text lines. The other lays out a
 * whole table in memory, with the little-endian writers filling in the header fields and block
 * links. Reading through the engine's cursor yields rows that a test can compare with its own
 * values or with the dump.
 */
#include "ParadoxTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>

#include "common/Support.h"

using namespace testing_support;

namespace paradox_test {

void le16(QByteArray& b, int at, int v) {
    b[at] = char(v & 0xFF);
    b[at + 1] = char((v >> 8) & 0xFF);
}

void le32(QByteArray& b, int at, quint32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}

QString makeWithPxlib(const QString& dir, const QString& name, int codePage,
                      const QString& description, const QStringList& extra) {
    const QString path = QDir(dir).filePath(name);
    const ProcessResult r =
        run(binaryPath(QStringLiteral("tests/px_helper")),
            QStringList{QStringLiteral("create"), path, QString::number(codePage)} + extra,
            description.toUtf8());
    // ASSERT_EQ cannot be used in a function that returns a value, so a failed run marks the test
    // as failed and the path is still returned.
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    return path;
}

QStringList dumpWithPxlib(const QString& path, int codePage) {
    const ProcessResult r = run(binaryPath(QStringLiteral("tests/px_helper")),
                                {QStringLiteral("dump"), path, QString::number(codePage)});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    QStringList lines = QString::fromUtf8(r.out).split(u'\n');
    // Output that ends in a newline splits into one extra empty string; dropping it keeps the line
    // count at records + 1.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

QList<Row> readAll(const engine::TableFile& table) {
    QList<Row> rows;
    auto cursor = table.openCursor();
    while (cursor->next()) {
        Row row;
        for (int i = 0; i < table.fieldDefs().size(); ++i) row.append(cursor->value(i));
        rows.append(row);
    }
    return rows;
}

QByteArray buildTable(int version, int blockKb, int headerSize, const QList<RawField>& fields,
                      const QList<QByteArray>& records, int codePage, const QByteArray& sortOrder,
                      const QList<int>& order) {
    int recordSize = 0;
    for (const RawField& f : fields) recordSize += f.code == 0x17 ? 17 : f.size;
    const int blockSize = blockKb * 1024;
    // Six bytes of each block hold its links and size field. With 4 KB blocks and 100-byte
    // records, 4090 / 100 gives 40 per block, so 41 records take two blocks. The field list must
    // not be empty, since the record size is the divisor.
    const int perBlock = (blockSize - 6) / recordSize;
    const int blocks = records.isEmpty() ? 0 : int((records.size() + perBlock - 1) / perBlock);

    QByteArray h(headerSize, 0);
    le16(h, 0x00, recordSize);
    le16(h, 0x02, headerSize);
    h[0x04] = 2;
    h[0x05] = char(blockKb);
    le32(h, 0x06, quint32(records.size()));
    le16(h, 0x0A, blocks);
    le16(h, 0x0C, blocks);
    le16(h, 0x0E, blocks ? 1 : 0);
    le16(h, 0x10, blocks);
    le16(h, 0x21, int(fields.size()));
    h[0x39] = char(version);
    const bool newLayout = version >= 5;
    if (newLayout) {
        le32(h, 0x25, 0xFF00FF00u);
        le16(h, 0x6A, codePage);
    }
    int pos = newLayout ? 0x78 : 0x58;
    for (const RawField& f : fields) {
        h[pos++] = char(f.code);
        h[pos++] = char(f.size);
    }
    pos += 4 + 4 * int(fields.size()) + (version >= 12 ? 261 : 79);
    for (const RawField& f : fields) {
        h.replace(pos, f.name.size(), f.name);
        // The header starts zero-filled, so stepping one byte past the name leaves its terminating
        // zero.
        pos += int(f.name.size()) + 1;
    }
    for (int i = 0; i < fields.size(); ++i, pos += 2) le16(h, pos, i + 1);
    h.replace(pos, sortOrder.size(), sortOrder);

    QList<QByteArray> chain;
    for (int b = 0; b < blocks; ++b) {
        QByteArray block(blockSize, 0);
        const int first = b * perBlock;
        const int count = int(std::min<qsizetype>(perBlock, records.size() - first));
        // This is the offset of the last record, not the bytes used: three 10-byte records give
        // 20.
        le16(block, 4, (count - 1) * recordSize);
        for (int r = 0; r < count; ++r)
            block.replace(6 + r * recordSize, recordSize, records[first + r]);
        chain.append(block);
    }
    // Physical placement: chain block i goes to position order[i]; links name positions + 1.
    QList<int> at = order;
    if (at.isEmpty())
        for (int i = 0; i < blocks; ++i) at.append(i);
    QList<QByteArray> physical(blocks);
    for (int i = 0; i < blocks; ++i) {
        QByteArray& block = chain[i];
        // With order {2, 0, 1}, chain block 0 lands at position 2 and links on to 1, and chain
        // block 1 lands at position 0 with next 2 and previous 3. Zero ends the chain either way,
        // which is why positions are stored plus one.
        le16(block, 0, i + 1 < blocks ? at[i + 1] + 1 : 0);
        le16(block, 2, i > 0 ? at[i - 1] + 1 : 0);
        physical[at[i]] = block;
    }
    if (blocks) le16(h, 0x0E, at[0] + 1);
    QByteArray file = h;
    for (const QByteArray& block : physical) file += block;
    return file;
}

}  // namespace paradox_test

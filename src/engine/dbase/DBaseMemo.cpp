/*
 * Opens a table's memo file and returns the bytes of one value, given its block number. The
 * constructor settles the block size from the header; read() turns a block into a byte offset,
 * checks it and hands it to the reader for the layout. Both readers share one QFile but seek
 * first, so values can be asked for in any order. Errors go through fail(), which names the file
 * and does not return, so the code after a check can rely on it.
 */
#include "engine/dbase/DBaseMemo.h"

#include <QDir>

#include "core/ByteOrder.h"
#include "core/Error.h"
#include "engine/ReadableFile.h"
#include "engine/TableFile.h"

namespace engine::dbase {

namespace {

// A dBase III value is read in pieces of this size until its 0x1A end mark.
constexpr qint64 kScanChunk = 512;

}  // namespace

MemoFile::MemoFile(const QString& path, Layout layout, bool dBase3)
    : m_path(path), m_layout(layout), m_file(path) {
    QString reason;
    if (!openRegularFile(m_file, path, reason))
        fail(QStringLiteral("не удалось открыть файл (%1)").arg(reason));
    m_size = m_file.size();
    const QByteArray head = m_file.read(32);
    if (head.size() < 32) fail(QStringLiteral("файл усечён (нет заголовка)"));
    if (layout == Layout::FoxPro) {
        const auto* u = reinterpret_cast<const unsigned char*>(head.constData());
        m_blockSize = be16(u + 6);
        // With a block size of 0 each reference would land at offset 0, in the header.
        if (m_blockSize == 0) fail(QStringLiteral("размер блока равен 0"));
    } else if (!dBase3) {
        const auto* u = reinterpret_cast<const unsigned char*>(head.constData());
        const quint32 size = le16(u + 20);
        // dBase IV keeps its block size here; files of other writers leave 0 (512 then).
        if (size >= 32) m_blockSize = size;
    }
}

void MemoFile::fail(const QString& what) const {
    throw Error(
        QStringLiteral("Файл примечаний «%1»: %2").arg(QDir::toNativeSeparators(m_path), what));
}

QByteArray MemoFile::read(quint32 block, qint64 limit) {
    if (block == 0) return {};
    // Widened before multiplying, since a 32-bit product could wrap.
    const qint64 offset = qint64(block) * m_blockSize;
    // Small blocks can still point into the 512-byte header: at 64 bytes a block, block 7 gives
    // 448 and is refused, block 8 gives 512 and passes.
    if (offset < 512 && m_layout == Layout::FoxPro)
        fail(QStringLiteral("ссылка на блок %1 указывает в заголовок").arg(block));
    if (offset >= m_size) fail(QStringLiteral("ссылка на блок %1 за пределами файла").arg(block));
    return m_layout == Layout::FoxPro ? readFoxPro(offset, limit) : readDBase(offset, limit);
}

QByteArray MemoFile::readFoxPro(qint64 offset, qint64 limit) {
    if (offset + 8 > m_size || !m_file.seek(offset))
        fail(QStringLiteral("заголовок значения за пределами файла"));
    const QByteArray head = m_file.read(8);
    if (head.size() != 8) fail(QStringLiteral("ошибка чтения"));
    const quint32 length = be32(head.constData() + 4);
    // Tested before the read, so a damaged length cannot ask for a huge buffer. In a 1000-byte
    // file a value at offset 512 may hold at most 480 bytes.
    if (qint64(length) > m_size - offset - 8)
        fail(QStringLiteral("значение длиной %1 байт выходит за конец файла").arg(length));
    if (limit > 0 && qint64(length) > limit) fail(valueBeyondLimit(length, limit));
    QByteArray data = m_file.read(length);
    if (data.size() != qsizetype(length)) fail(QStringLiteral("ошибка чтения"));
    return data;
}

QByteArray MemoFile::readDBase(qint64 offset, qint64 limit) {
    if (!m_file.seek(offset)) fail(QStringLiteral("ошибка чтения"));
    QByteArray head = m_file.read(8);
    const auto* u = reinterpret_cast<const unsigned char*>(head.constData());
    // Without this mark the value is taken for dBase III text, and the 8 bytes already read become
    // its beginning.
    if (head.size() == 8 && u[0] == 0xFF && u[1] == 0xFF && u[2] == 0x08 && u[3] == 0x00) {
        // dBase IV: the length counts the 8-byte head.
        const quint32 length = le32(head.constData() + 4);
        if (length < 8) fail(QStringLiteral("неверная длина значения (%1)").arg(length));
        if (qint64(length) - 8 > m_size - offset - 8)
            fail(QStringLiteral("значение длиной %1 байт выходит за конец файла").arg(length));
        if (limit > 0 && qint64(length) - 8 > limit) fail(valueBeyondLimit(length - 8, limit));
        QByteArray data = m_file.read(length - 8);
        if (data.size() != qsizetype(length - 8)) fail(QStringLiteral("ошибка чтения"));
        return data;
    }
    // dBase III: the text runs to its first 0x1A (or to the end of the file).
    QByteArray data = head;
    qsizetype searchFrom = 0;
    for (;;) {
        const qsizetype end = data.indexOf('\x1A', searchFrom);
        if (end >= 0) {
            data.truncate(end);
            return data;
        }
        // The next pass searches just the bytes about to be appended, so long text is not scanned
        // again.
        searchFrom = data.size();
        // The end mark not yet found: the value is at least this long.
        if (limit > 0 && data.size() > limit) fail(valueBeyondLimit(data.size(), limit));
        const QByteArray more = m_file.read(kScanChunk);
        if (more.isEmpty()) return data;
        data += more;
    }
}

}  // namespace engine::dbase

/*
 * Keeps rows in one append-only sequence of bytes, addressed by the offsets that append() returns
 * and row() takes back. The sequence starts in memory and, once a row would pass the budget, goes
 * on in a temporary file, written in chunks. Reads from the file go through a window, so that rows
 * lying close together can share one read.
 */
#include "sql/RowStore.h"

#include <QFile>
#include <algorithm>
#include <cstring>

#include "core/Error.h"
#include "core/IoError.h"

namespace engine::sql {

namespace {

constexpr qsizetype fileChunk = 1 << 20;  // write granularity and read window of the spill

}  // namespace

// Each row is kept as its length (4 bytes) and its bytes.
RowStore::~RowStore() {
    if (m_space) m_space->release(m_reserved);
}

quint64 RowStore::append(const QByteArray& row, qint64 otherUse) {
    const quint64 offset = m_size;
    const quint32 length = quint32(row.size());
    // Once the file exists no row goes to memory again, however small, so m_memory.size() stays
    // fixed and row() can use it as the border between the two.
    if (!m_file && otherUse + m_memory.size() + 4 + row.size() <= m_budget) {
        m_memory.append(reinterpret_cast<const char*>(&length), 4);
        m_memory.append(row);
    } else {
        if (!m_file) {
            auto file = std::make_unique<QFile>();
            TempSpace::openFile(*file, QStringLiteral("velloran-index-"),
                                QStringLiteral("Не удаётся создать временный файл индекса запроса"),
                                m_fileName);
            m_file.reset(file.release());
        }
        m_pending.append(reinterpret_cast<const char*>(&length), 4);
        m_pending.append(row);
        if (m_pending.size() >= fileChunk) flush();
    }
    m_size += 4 + quint64(row.size());
    return offset;
}

void RowStore::flush() {
    if (m_pending.isEmpty()) return;
    if (m_space) {
        if (!m_space->reserve(m_pending.size())) throw Error(m_space->exceededReason());
        m_reserved += m_pending.size();
    }
    // row() moves the file's position, so each write seeks to the end first.
    if (!m_file->seek(m_fileSize) || m_file->write(m_pending) != m_pending.size())
        throw Error(QStringLiteral("Не удаётся записать временный файл индекса запроса '%1': %2")
                        .arg(m_fileName, fileErrorText(*m_file)));
    m_fileSize += m_pending.size();
    m_pending.clear();
}

std::string_view RowStore::row(quint64 offset) {
    if (offset < quint64(m_memory.size())) {
        quint32 length;
        std::memcpy(&length, m_memory.constData() + offset, 4);
        return {m_memory.constData() + offset + 4, length};
    }
    // The row may still be in m_pending, and below only the file is read.
    flush();
    // With 100 bytes in memory, offset 130 is byte 30 of the file.
    const qint64 at = qint64(offset - quint64(m_memory.size()));
    auto readAt = [&](qint64 from, qint64 bytes) {
        m_window.resize(bytes);
        if (!m_file->seek(from) || m_file->read(m_window.data(), bytes) != bytes)
            throw Error(
                QStringLiteral("Не удаётся прочитать временный файл индекса запроса '%1': %2")
                    .arg(m_fileName, fileErrorText(*m_file)));
        m_windowStart = from;
    };
    auto inWindow = [&](qint64 from, qint64 bytes) {
        return from >= m_windowStart && from + bytes <= m_windowStart + m_window.size();
    };
    if (!inWindow(at, 4)) readAt(at, std::min<qint64>(fileChunk, m_fileSize - at));
    quint32 length;
    std::memcpy(&length, m_window.constData() + (at - m_windowStart), 4);
    // The window may end inside the row: with 10 bytes left in it and a length of 50, it is read
    // anew from `at`, at least 54 bytes long.
    if (!inWindow(at, 4 + qint64(length)))
        readAt(at,
               std::max<qint64>(4 + qint64(length), std::min<qint64>(fileChunk, m_fileSize - at)));
    return {m_window.constData() + (at - m_windowStart) + 4, length};
}

}  // namespace engine::sql

// Reading the memo files of dBase tables: .DBT in the dBase III layout (512-byte blocks, text
// ended by 0x1A), .DBT in the dBase IV layout (block size in the header, each value headed by
// FF FF 08 00 and its length), and FoxPro's .FPT (big-endian header and value heads).
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace engine::dbase {

class MemoFile {
public:
    enum class Layout { DBase, FoxPro };

    // Opens the memo file and checks its header; throws engine::Error naming it when it cannot
    // be read. `dBase3` says the table is a dBase III one, whose .DBT has a fixed block size.
    MemoFile(const QString& path, Layout layout, bool dBase3);

    // The bytes of the value starting at `block` (block 0 is the header and never a value).
    // Throws engine::Error naming the file when the block lies outside the file or its head
    // is damaged. Allocation is bounded by the file's size.
    // A value longer than `limit` bytes (0: none) throws before it is read.
    QByteArray read(quint32 block, qint64 limit = 0);

    const QString& path() const { return m_path; }

private:
    [[noreturn]] void fail(const QString& what) const;
    QByteArray readDBase(qint64 offset, qint64 limit);
    QByteArray readFoxPro(qint64 offset, qint64 limit);

    QString m_path;
    Layout m_layout;
    QFile m_file;
    qint64 m_size = 0;
    quint32 m_blockSize = 512;
};

}  // namespace engine::dbase

// The one stream of bytes a text sink writes: a file that appears under its name only when
// complete (io::Replacement), or standard output, written into as the records come. Bytes
// collect in a buffer and go out in chunks.
#pragma once

#include <QString>
#include <memory>

#include "core/ByteBuffer.h"
#include "io/Replacement.h"

namespace exporting {

class SinkOutput {
public:
    // Creates the file's temporary (or opens the pipe or device it names), or takes standard
    // output when `standardOutput` (fileName is then unused). Throws engine::IoError.
    void open(const QString& fileName, bool standardOutput);
    // The buffer to append to; call flushIfFull after each record.
    engine::ByteBuffer& buffer() { return m_buffer; }
    void flushIfFull() {
        if (m_buffer.size() >= m_chunk) flush();
    }
    // Writes out what is buffered and puts the file in place.
    void commit();
    // Drops the temporary file; a file that was there stays as it was. What went to standard
    // output or into a pipe cannot be taken back.
    void abandon() noexcept;

private:
    void flush();

    std::unique_ptr<io::Replacement> m_replacement;
    io::Replacement::Output* m_output = nullptr;
    engine::ByteBuffer m_buffer;
    qsizetype m_chunk = 1 << 20;
};

}  // namespace exporting

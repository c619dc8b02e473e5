#include "export/SinkOutput.h"

namespace exporting {

void SinkOutput::open(const QString& fileName, bool standardOutput) {
    m_replacement = std::make_unique<io::Replacement>();
    m_output =
        standardOutput ? &m_replacement->createStandardOutput() : &m_replacement->create(fileName);
    // A reader at the other end of a pipe gets the records without waiting for a megabyte.
    bool inPlace = standardOutput;
    for (const io::Target& t : m_replacement->targets()) inPlace = inPlace || t.inPlace;
    m_chunk = inPlace ? 1 << 16 : 1 << 20;
    m_buffer.clear();
    m_buffer.room(m_chunk + m_chunk / 4);
}

void SinkOutput::flush() {
    m_output->write(m_buffer.data(), m_buffer.size());
    m_buffer.clear();
}

void SinkOutput::commit() {
    flush();
    m_replacement->commit();
    m_replacement.reset();
    m_output = nullptr;
}

void SinkOutput::abandon() noexcept {
    m_replacement.reset();
    m_output = nullptr;
    m_buffer.clear();
}

}  // namespace exporting

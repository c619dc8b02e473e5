// Bytes being made for a file, appended at their end: the text writer's lines, which the
// fields' text forms are written straight into. Room is made ahead and grows as needed, so an
// append is a copy and nothing else.
#pragma once

#include <QtGlobal>
#include <cstring>
#include <memory>

namespace engine {

class ByteBuffer {
public:
    qsizetype size() const { return m_size; }
    const char* data() const { return m_data.get(); }
    char* data() { return m_data.get(); }
    // At least `n` bytes of room after the end; where they start. What is written there is
    // kept by setEnd.
    char* room(qsizetype n) {
        if (m_capacity - m_size < n) grow(n);
        return m_data.get() + m_size;
    }
    // Ends the bytes at `end`, within the room made last.
    void setEnd(const char* end) { m_size = end - m_data.get(); }
    void append(const char* bytes, qsizetype n) {
        std::memcpy(room(n), bytes, size_t(n));
        m_size += n;
    }
    void append(char c) {
        *room(1) = c;
        ++m_size;
    }
    // Keeps the first `n` bytes (n <= size()).
    void truncate(qsizetype n) { m_size = n; }
    void clear() { m_size = 0; }

private:
    void grow(qsizetype n) {
        const qsizetype capacity = std::max(2 * m_capacity, m_size + n + 4096);
        std::unique_ptr<char[]> data(new char[size_t(capacity)]);
        if (m_size) std::memcpy(data.get(), m_data.get(), size_t(m_size));
        m_data = std::move(data);
        m_capacity = capacity;
    }

    std::unique_ptr<char[]> m_data;
    qsizetype m_size = 0;
    qsizetype m_capacity = 0;
};

}  // namespace engine

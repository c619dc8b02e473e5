// Text of a value from its UTF-8 bytes with every character kept. QString::fromUtf8 takes
// EF BB BF at the start for a byte order mark and drops it; in a value it is a character of
// the value (U+FEFF), as anywhere else in it.
#pragma once

#include <QString>
#include <cstring>

namespace core {

inline QString textFromUtf8(const char* data, qsizetype size) {
    qsizetype marks = 0;
    while (size - 3 * marks >= 3 && std::memcmp(data + 3 * marks, "\xEF\xBB\xBF", 3) == 0) ++marks;
    if (marks == 0) return QString::fromUtf8(data, size);
    return QString(marks, QChar(0xFEFF)) + QString::fromUtf8(data + 3 * marks, size - 3 * marks);
}

inline QString textFromUtf8(const QByteArray& bytes) {
    return textFromUtf8(bytes.constData(), bytes.size());
}

}  // namespace core

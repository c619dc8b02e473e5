// Single-byte code pages: the tables' text is decoded with the table's own code page and the
// writers encode with theirs. Supported: 437, 850, 852, 857, 860, 861, 863, 865, 866, 874,
// 1250-1258. Any other number is treated as Windows-1251 by `Codec::forCodePage`'s fallback.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

namespace engine {

class Codec {
public:
    // The codec of a supported code page, or nullptr.
    static const Codec* find(int codePage);
    // The codec of codePage, or Windows-1251's when the code page is not supported.
    static const Codec& forCodePage(int codePage);

    int codePage() const { return m_codePage; }

    QString decode(const char* data, qsizetype size) const;
    QString decode(const QByteArray& bytes) const { return decode(bytes.constData(), bytes.size()); }
    // Characters the code page lacks become '?'.
    QByteArray encode(const QString& text) const;
    // Appends the encoding of text to out (no allocation when out has room).
    void encodeAppend(QStringView text, QByteArray& out) const;
    // The byte of one character, or '?' when the code page lacks it.
    char encodeChar(char16_t c) const;
    // True when every character of text is in the code page.
    bool canEncode(QStringView text) const;

    Codec(int codePage, const char16_t* table);

private:
    int m_codePage;
    const char16_t* m_table;
    std::unique_ptr<unsigned char[]> m_reverse;      // 65536 entries; 0 = not mapped (except NUL)
};

}  // namespace engine

// Code pages: a table's text is decoded with the code page it is written in, and the writers
// encode with the code page of the table they make. The common single-byte code pages (437,
// 737, 775, 850, 852, 857, 858, 860, 861, 862, 863, 865, 866, 874, 1250-1258) use tables of our
// own; every other code page ICU knows (932, 936, 949, 950, 855, 1125, 10007, 20866, ...) goes
// through an ICU converter, single-byte ones turned into a table of the same kind when first asked
// for. A number no converter knows is refused: there is no silent fallback to another code page.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstring>
#include <memory>

typedef struct UConverter UConverter;

namespace engine {

class Codec {
public:
    // The codec of a code page, or nullptr when neither our tables nor ICU know it. Codecs
    // live as long as the program; they may be used from several threads at once.
    static const Codec* find(int codePage);
    // The codec of a code page; an unknown one throws engine::Error naming the table file and
    // the number.
    static const Codec& require(int codePage, const QString& tablePath);

    int codePage() const { return m_codePage; }
    // One byte per character: encodeChar may be used, and a string of n characters takes n
    // bytes.
    bool singleByte() const { return m_table != nullptr; }

    // Bytes that are no character of the code page become U+FFFD (single-byte code pages map
    // their few unassigned bytes to the C1 controls, as Windows does). A multi-byte character
    // cut off at the end of the bytes (a field filled to its width in the middle of a
    // character) is dropped.
    QString decode(const char* data, qsizetype size) const;
    QString decode(const QByteArray& bytes) const {
        return decode(bytes.constData(), bytes.size());
    }
    // Characters the code page lacks become '?'.
    QByteArray encode(QStringView text) const;
    // Appends the encoding of text to out (no allocation when out has room).
    void encodeAppend(QStringView text, QByteArray& out) const;
    // The encoding of the longest start of text that takes at most maxBytes bytes, never
    // ending in the middle of a character.
    QByteArray encodeFitting(QStringView text, qsizetype maxBytes) const;
    // The byte of one character, or '?' when the code page lacks it. Single-byte code pages
    // only.
    char encodeChar(char16_t c) const;
    // The bytes of `text` into `out`, one per character, at most `maxBytes`: what encodeChar
    // gives, a character outside the Basic Multilingual Plane (a surrogate pair) one '?'.
    // Returns how many were written. Single-byte code pages only.
    qsizetype encodeChars(QStringView text, char* out, qsizetype maxBytes) const;
    // The character one byte decodes to (U+FFFD for none). Single-byte code pages only.
    char16_t charOf(unsigned char b) const { return m_table[b]; }
    // The UTF-8 of `size` bytes of text, each byte's character through a table made once;
    // returns the end of what it wrote, at most 3 × size bytes from `out`, which needs room
    // for one byte more. Single-byte code pages only.
    char* utf8Chars(const char* data, qsizetype size, char* out) const {
        const auto* in = reinterpret_cast<const unsigned char*>(data);
        if (size >= 16 && m_blocks.ascii) return utf8Blocks(in, size, out);
        for (qsizetype i = 0; i < size; ++i) out = utf8Char(in[i], out);
        return out;
    }
    // True when every character of text is in the code page.
    bool canEncode(QStringView text) const;

    // False when every byte string decodes to characters of the code page (1251, 866, and
    // every single-byte code page that defines all its bytes): decided once per code page, so
    // that a reader looks for undecodable bytes only where there can be some.
    bool mayFail() const { return m_mayFail; }
    // True when decode() finds a character of the code page for every byte of data: no byte
    // the code page leaves undefined (what decode makes U+FFFD), no malformed sequence of a
    // multi-byte code page. A character cut off at the end counts as whole, as decode drops
    // it.
    bool decodes(const char* data, qsizetype size) const;

    ~Codec();
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;

private:
    Codec(int codePage, const char16_t* table);
    Codec(int codePage, QByteArray icuName, bool singleByte);
    static std::unique_ptr<Codec> make(int codePage);
    // Sets m_mayFail, m_undefined and m_asciiDecodes.
    void findUndecodable();
    // This thread's converter for the code page (multi-byte code pages).
    UConverter* converter() const;
    // Sets m_blocks from the table (single-byte code pages).
    void findRuns();
    char* utf8Char(unsigned char b, char* out) const {
        std::memcpy(out, m_utf8[b], 4);
        return out + m_utf8[b][3];
    }
    // utf8Chars sixteen bytes at a time where the processor can: blocks of ASCII and of bytes
    // that take two bytes each side by side, the others byte by byte.
    char* utf8Blocks(const unsigned char* in, qsizetype size, char* out) const;
    // Its blocks from in + i while 16 (32) bytes are left, with SSSE3 (AVX2); i moves on.
    char* shuffledUtf8(const unsigned char* in, qsizetype size, qsizetype& i, char* out) const;
    char* wideUtf8(const unsigned char* in, qsizetype size, qsizetype& i, char* out) const;

    int m_codePage;
    const char16_t* m_table = nullptr;           // 256 values, for single-byte code pages
    bool m_mayFail = true;                       // see mayFail()
    bool m_asciiDecodes = false;                 // multi-byte: every byte below 0x80 is itself
    bool m_undefined[256] = {};                  // single-byte: the bytes that read as U+FFFD
    std::unique_ptr<char16_t[]> m_ownTable;      // the table built from an ICU converter
    std::unique_ptr<unsigned char[]> m_reverse;  // 65536 entries; 0 = not mapped (except NUL)
    // Of each byte: the UTF-8 of its character (at most three bytes), then in [3] their count.
    char m_utf8[256][4] = {};
    // The runs of bytes above 0x7F whose characters follow one another and take two bytes in
    // UTF-8 (a code page's letters: 0xC0-0xFF of 1251, U+0410-U+044F), which utf8Block makes
    // side by side; the two longest. `ascii`: every byte below 0x80 is its own character, as
    // the blocks need.
    struct Runs {
        bool ascii = false;
        int count = 0;
        unsigned char first[2] = {};  // the run's first byte
        unsigned char span[2] = {};   // its last byte less the first
        unsigned char low[2] = {};    // the first character's low six bits
        unsigned char lead[2] = {};   // the UTF-8 lead byte of the first character
    } m_blocks;
    QByteArray m_icuName;
};

// The read warning of a text value with bytes that are no character of its code page (kept
// with U+FFFD in their place).
QString undecodableTextWarning(int codePage);
// The header note of a field name with such bytes (`name` as decoded, with U+FFFD).
QString undecodableNameNote(const QString& name, int codePage);

}  // namespace engine

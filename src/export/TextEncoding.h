// The bytes of a text file's values: a value's characters in the file's code page, and the
// RFC 4180 quoting of a value that holds what would end it early for a reader. Shared by the
// wizard's text writer and the files for other programs (CSV, JSON lines).
#pragma once

#include <QByteArray>
#include <QString>

#include "core/ByteBuffer.h"
#include "engine/Codepage.h"
#include "engine/DataSet.h"

namespace exporting {

enum class TextCodePage {
    Windows,  // Windows-1251, '?' for a character it lacks
    Dos,      // that text put through DosFromAnsi, field texts only
    Utf8,     // every character as it is; the separator too
};

// Appends the UTF-8 form of text; an unpaired surrogate (which no table's code page decodes
// to) becomes U+FFFD.
void appendUtf8(QStringView text, engine::ByteBuffer& out);

// One value's text as the file gets it, appended to `out`.
class TextEncoder : public engine::OutputEncoding {
public:
    explicit TextEncoder(TextCodePage page);
    void append(QStringView text, engine::ByteBuffer& out) const override;
    // Straight from the UTF-8 bytes, one pass, when they are well-formed and do not begin
    // with a byte order mark (which QString::fromUtf8 drops); else through the string.
    void appendUtf8(const char* text, qsizetype size, engine::ByteBuffer& out) const override;
    // The separator is written in Windows-1251 in both single-byte code pages, as it is typed.
    QByteArray separator(const QString& separator) const;

private:
    // The file's byte for a character of the Basic Multilingual Plane, in a single-byte page.
    char fileByte(char16_t u) const;
    // The file's bytes of well-formed UTF-8 into `out` (room for `size`), each character as
    // append gives it alone; the count written, or -1 for bytes that are no well-formed UTF-8
    // (an overlong form, a surrogate, a cut sequence). Single-byte pages.
    qsizetype singleBytesOfUtf8(const char* text, qsizetype size, char* out) const;
    // Sixteen bytes from `b` (with one more after them to look at) that hold characters of
    // one or two bytes only, into `out`, n counting what is written: the bytes taken (16, or
    // 17 for a pair begun by the last), or 0 with nothing written for any other block.
    unsigned blockOfPairs(const unsigned char* b, char* out, qsizetype& n) const;
    // The same with SSSE3, block after block from s + i while they hold such characters only
    // (and 17 bytes are left): i moves past them; returns the count written to `out`.
    qsizetype shuffledPairs(const unsigned char* s, qsizetype size, qsizetype& i, char* out) const;
    // The same with AVX2, 32 bytes a block (33 left).
    qsizetype widePairs(const unsigned char* s, qsizetype size, qsizetype& i, char* out) const;

    TextCodePage m_page;
    const engine::Codec& m_ansi;
    char m_belowU800[0x800];  // fileByte of U+0000..U+07FF
    // The runs of characters of one lead byte whose file bytes follow one another (the
    // letters of 1251 and DOS: U+0410-U+043F, U+0440-U+044F), the two longest, which
    // shuffledPairs makes side by side; `ascii`: every ASCII character is its own byte.
    struct Runs {
        bool ascii = false;
        int count = 0;
        unsigned char lead[2] = {};   // the lead byte of the run's characters
        unsigned char cont[2] = {};   // the first one's continuation byte
        unsigned char span[2] = {};   // the last one's less it
        unsigned char delta[2] = {};  // file byte less continuation byte
    } m_runs;
};

// Whether the written bytes hold the separator, CR or LF (and, when quoting, a double quote):
// what would end the value early for a reader of the file. Every value is looked at, so the
// bytes that may begin one are looked for sixteen at a time (the last few through a table,
// without a branch); only a value that holds one of them is looked at closely.
class BreakFinder {
public:
    BreakFinder(const QByteArray& separator, bool quote);
    bool holdsBreak(const char* p, qsizetype n) const;
    // How many of the bytes may begin a break: CR, LF, the separator's first byte, the quote
    // when quoting.
    qsizetype breakBytes(const char* p, qsizetype n) const;

private:
    // Whether a byte that may begin a break is among them.
    bool mayHoldBreak(const char* p, qsizetype n) const;

    QByteArray m_separator;
    bool m_quote;
    char m_first;                      // of the separator
    char m_quoteByte;                  // '"' when quoting
    unsigned char m_begins[256] = {};  // 1 for those bytes
};

// Puts the bytes from `start` to the end of `out` between double quotes, doubling their own.
void quoteFrom(qsizetype start, engine::ByteBuffer& out);

}  // namespace exporting

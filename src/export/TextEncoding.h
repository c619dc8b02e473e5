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
    // The separator is written in Windows-1251 in both single-byte code pages, as it is typed.
    QByteArray separator(const QString& separator) const;

private:
    TextCodePage m_page;
    const engine::Codec& m_ansi;
};

// Whether the written bytes hold the separator, CR or LF (and, when quoting, a double quote):
// what would end the value early for a reader of the file. Every value is looked at, so the
// bytes that may begin one are marked in a table and looked up without a branch; only a value
// that holds one of them is looked at closely.
class BreakFinder {
public:
    BreakFinder(const QByteArray& separator, bool quote);
    bool holdsBreak(const char* p, qsizetype n) const;

private:
    QByteArray m_separator;
    bool m_quote;
    unsigned char m_begins[256] = {};
};

// Puts the bytes from `start` to the end of `out` between double quotes, doubling their own.
void quoteFrom(qsizetype start, engine::ByteBuffer& out);

}  // namespace exporting

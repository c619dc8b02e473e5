#include "export/TextEncoding.h"

#include <cstring>

#include "engine/Codepage.h"
#include "export/DosCharset.h"

namespace exporting {

void appendUtf8(QStringView text, engine::ByteBuffer& out) {
    const qsizetype n = text.size();
    const char16_t* s = reinterpret_cast<const char16_t*>(text.utf16());
    // At most three bytes for each UTF-16 unit (a pair's four for its two).
    char* o = out.room(3 * n);
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = s[i];
        if (c < 0x80) {
            *o++ = char(c);
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x800) {
            *o++ = char(0xC0 | (c >> 6));
        } else {
            if (c < 0x10000) {
                *o++ = char(0xE0 | (c >> 12));
            } else {
                *o++ = char(0xF0 | (c >> 18));
                *o++ = char(0x80 | ((c >> 12) & 0x3F));
            }
            *o++ = char(0x80 | ((c >> 6) & 0x3F));
        }
        *o++ = char(0x80 | (c & 0x3F));
    }
    out.setEnd(o);
}

TextEncoder::TextEncoder(TextCodePage page) : m_page(page), m_ansi(*engine::Codec::find(1251)) {}

void TextEncoder::append(QStringView text, engine::ByteBuffer& out) const {
    if (m_page == TextCodePage::Utf8) {
        appendUtf8(text, out);
        return;
    }
    // Windows-1251 takes one byte a character.
    char* o = out.room(text.size());
    const qsizetype n = m_ansi.encodeChars(text, o, text.size());
    if (m_page == TextCodePage::Dos) dosFromAnsiInPlace(o, n);
    out.setEnd(o + n);
}

QByteArray TextEncoder::separator(const QString& separator) const {
    if (m_page == TextCodePage::Utf8) return separator.left(1).toUtf8();
    return m_ansi.encode(separator.left(1));
}

BreakFinder::BreakFinder(const QByteArray& separator, bool quote)
    : m_separator(separator), m_quote(quote) {
    m_begins['\r'] = m_begins['\n'] = 1;
    if (quote) m_begins['"'] = 1;
    if (!separator.isEmpty()) m_begins[static_cast<unsigned char>(separator[0])] = 1;
}

bool BreakFinder::holdsBreak(const char* p, qsizetype n) const {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    unsigned char any = 0;
    for (qsizetype i = 0; i < n; ++i) any |= m_begins[u[i]];
    if (!any) return false;
    const char first = m_separator.isEmpty() ? '\r' : m_separator[0];
    for (qsizetype i = 0; i < n; ++i) {
        const char c = p[i];
        if (c == '\r' || c == '\n' || (m_quote && c == '"')) return true;
        if (c == first && n - i >= m_separator.size() &&
            std::memcmp(p + i, m_separator.constData(), m_separator.size()) == 0)
            return true;
    }
    return false;
}

void quoteFrom(qsizetype start, engine::ByteBuffer& out) {
    const QByteArray value(out.data() + start, out.size() - start);
    out.truncate(start);
    out.append('"');
    for (char c : value) {
        if (c == '"') out.append('"');
        out.append(c);
    }
    out.append('"');
}

}  // namespace exporting

#include "export/TextWriter.h"

#include <cstring>

#include "engine/Codepage.h"
#include "engine/Error.h"
#include "export/DosCharset.h"
#include "export/SqlText.h"
#include "io/Replacement.h"

namespace exporting {

namespace {

// Lines collect here and go to the file in chunks of this size.
constexpr qsizetype kChunk = 1 << 20;

// Appends the UTF-8 form of text; an unpaired surrogate (which no table's code page decodes
// to) becomes U+FFFD.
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

// One field's text as the file gets it, appended to `out`.
class FieldEncoder : public engine::OutputEncoding {
public:
    explicit FieldEncoder(TextCodePage page) : m_page(page), m_ansi(*engine::Codec::find(1251)) {}

    void append(QStringView text, engine::ByteBuffer& out) const override {
        if (m_page == TextCodePage::Utf8) {
            appendUtf8(text, out);
            return;
        }
        // Windows-1251 takes one byte a character.
        const qsizetype n = text.size();
        char* o = out.room(n);
        for (qsizetype i = 0; i < n; ++i) o[i] = m_ansi.encodeChar(text[i].unicode());
        if (m_page == TextCodePage::Dos) dosFromAnsiInPlace(o, n);
        out.setEnd(o + n);
    }
    // The separator is written in Windows-1251 in both single-byte code pages, as it is typed.
    QByteArray separator(const QString& separator) const {
        if (m_page == TextCodePage::Utf8) return separator.left(1).toUtf8();
        return m_ansi.encode(separator.left(1));
    }

private:
    TextCodePage m_page;
    const engine::Codec& m_ansi;
};

// Whether the written bytes hold the separator, CR or LF (and, for CSV, a double quote): what
// would end the value early for a reader of the file. Every value is looked at, so the bytes
// that may begin one are marked in a table and looked up without a branch; only a value that
// holds one of them is looked at closely.
class BreakFinder {
public:
    BreakFinder(const QByteArray& separator, bool quote) : m_separator(separator), m_quote(quote) {
        m_begins['\r'] = m_begins['\n'] = 1;
        if (quote) m_begins['"'] = 1;
        if (!separator.isEmpty()) m_begins[static_cast<unsigned char>(separator[0])] = 1;
    }

    bool holdsBreak(const char* p, qsizetype n) const {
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

private:
    QByteArray m_separator;
    bool m_quote;
    unsigned char m_begins[256] = {};
};

// Puts the bytes from `start` to the end of `out` between double quotes, doubling their own.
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

}  // namespace

QString separatorRefusal(const QString& separator) {
    if (engine::Codec::find(1251)->canEncode(separator.left(1))) return {};
    return QStringLiteral(
               "Символ разделитель \"%1\" нельзя записать в кодовой странице "
               "Windows-1251. Укажите другой символ разделитель")
        .arg(separator.left(1));
}

TextExportResult writeTextFile(engine::DataSet& data, const TextExportOptions& options,
                               ProgressSink& progress) {
    if (options.codePage != TextCodePage::Utf8)
        if (const QString refusal = separatorRefusal(options.separator); !refusal.isEmpty())
            throw engine::Error(refusal);
    const FieldEncoder encoder(options.codePage);
    const QByteArray separator = encoder.separator(options.separator);
    const bool csv = options.csv;
    const qsizetype last = options.fieldNames.size() - 1;
    TextExportResult result;

    io::Replacement replacement;
    io::Replacement::Output& file = replacement.create(TrimBlanks(options.fileName));
    engine::ByteBuffer buffer;
    buffer.room(kChunk + kChunk / 4);
    if (options.byteOrderMark && options.codePage == TextCodePage::Utf8)
        buffer.append("\xEF\xBB\xBF", 3);

    // One name or value: in CSV quoted where it must be; otherwise counted where it holds what
    // shifts the columns.
    const BreakFinder breaks(separator, csv);
    auto checkValue = [&](qsizetype start) {
        if (breaks.holdsBreak(buffer.data() + start, buffer.size() - start)) {
            if (csv)
                quoteFrom(start, buffer);
            else
                ++result.valuesWithBreaks;
        }
    };
    auto appendValue = [&](QStringView text) {
        const qsizetype start = buffer.size();
        encoder.append(text, buffer);
        checkValue(start);
    };
    if (csv) {
        for (qsizetype i = 0; i <= last; ++i) {
            appendValue(options.fieldNames[i]);
            if (i != last) buffer.append(separator.constData(), separator.size());
        }
        buffer.append("\r\n", 2);
    }

    // Each line follows the chosen names, whatever the statement's column order. The fields are
    // looked up when the first record is written, so a name the statement lacks fails there
    // (and only when there is a record), and are then kept for the rest of the walk.
    // The values' bytes come straight from the data set (MakeTextForms).
    QList<int> fields;
    const std::unique_ptr<engine::TextForms> texts = data.MakeTextForms(encoder);
    data.First();
    while (!data.Eof()) {
        if (fields.isEmpty())
            for (const QString& name : options.fieldNames)
                fields.append(data.FieldByName(name).Index());
        for (qsizetype i = 0; i <= last; ++i) {
            const qsizetype start = buffer.size();
            texts->append(fields[i], buffer);
            checkValue(start);
            // A CSV line of one empty value would be a blank line, which readers skip: the
            // record is kept as an empty quoted value.
            if (csv && last == 0 && buffer.size() == start) buffer.append("\"\"", 2);
            if (i != last) buffer.append(separator.constData(), separator.size());
        }
        buffer.append("\r\n", 2);
        if (buffer.size() >= kChunk) {
            file.write(buffer.data(), buffer.size());
            buffer.clear();
        }
        ++result.records;
        progress.step();
        data.Next();
    }
    file.write(buffer.data(), buffer.size());
    replacement.commit();
    return result;
}

}  // namespace exporting

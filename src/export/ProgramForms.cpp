/*
 * Turns single values into text for export files, appended to a caller's buffer, with no state
 * kept between calls. appendProgramForm writes the bare form of a value; appendJsonValue chooses
 * between a bare JSON token and a quoted string, and goes through appendProgramForm for everything
 * but text and null. The forms are written by raw pointer into room reserved beforehand, and
 * setEnd then tells the buffer where the writing stopped, so a longer form needs a larger
 * reservation.
 */
#include "export/ProgramForms.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "export/TextEncoding.h"
#include "sql/ColumnType.h"

namespace exporting {

namespace {

char* putText(char* o, const char* s) {
    const std::size_t n = std::strlen(s);
    std::memcpy(o, s, n);
    return o + n;
}

// Room for any double (a 17-digit shortest form, its sign, point and exponent, or up to 21
// whole digits and 7 leading zeros of a fraction), a timestamp, a 64-bit integer.
constexpr int kRoom = 64;

char* floatForm(char* o, double v, char decimalPoint) {
    // NaN and infinities are named before to_chars is reached, which would spell them nan and inf.
    if (std::isnan(v)) return putText(o, "NaN");
    if (std::isinf(v)) return putText(o, v < 0 ? "-Infinity" : "Infinity");
    const double magnitude = std::fabs(v);
    // Zero lies below 1e-7 and needs its own test to stay positional. 1e-8 falls outside the range
    // and gives 1e-08, 1.5e21 gives 1.5e+21.
    const bool positional = magnitude == 0 || (magnitude >= 1e-7 && magnitude < 1e21);
    char* end = std::to_chars(o, o + kRoom, v,
                              positional ? std::chars_format::fixed : std::chars_format::scientific)
                    .ptr;
    // to_chars ignores the locale and writes a point, so another separator is put in afterwards:
    // 146.17 becomes 146,17.
    if (decimalPoint != '.')
        for (char* p = o; p != end; ++p)
            if (*p == '.') *p = decimalPoint;
    return end;
}

// Needs a valid date: getDate gives zeros for an invalid one, so callers check first.
char* dateForm(char* o, const QDate& d) {
    int y = 0, m = 0, day = 0;
    d.getDate(&y, &m, &day);
    return o + engine::sql::isoDate(y, m, day, o);
}

// Needs a valid time, as hour() and the others return -1 for an invalid one.
char* timeForm(char* o, const QTime& t) {
    return o + engine::sql::isoTime(t.hour(), t.minute(), t.second(), t.msec(), o);
}

void appendHex(const QByteArray& bytes, engine::ByteBuffer& out) {
    static const char digits[] = "0123456789ABCDEF";
    char* o = out.room(2 * bytes.size());
    for (const char c : bytes) {
        *o++ = digits[(static_cast<unsigned char>(c) >> 4) & 15];
        *o++ = digits[static_cast<unsigned char>(c) & 15];
    }
    out.setEnd(o);
}

}  // namespace

void appendProgramForm(const engine::Value& value, char decimalPoint, engine::ByteBuffer& out) {
    using Kind = engine::Value::Kind;
    // Binary and decimal values can be longer than kRoom, so they reserve by their own size and
    // return before the fixed reservation below.
    if (value.kind() == Kind::Bytes) {
        appendHex(value.asBytes(), out);
        return;
    }
    if (value.kind() == Kind::Decimal) {
        // Every digit of a number no double keeps, as it stands.
        const QByteArray& digits = value.asDecimal();
        char* o = out.room(digits.size());
        for (const char c : digits) *o++ = c == '.' ? decimalPoint : c;
        out.setEnd(o);
        return;
    }
    char* o = out.room(kRoom);
    switch (value.kind()) {
        // Null leaves o where room put it, so setEnd appends nothing; binary and decimal values
        // have already returned above.
        case Kind::Null:
        case Kind::Text:
        case Kind::Bytes:
        case Kind::Decimal:
            break;
        case Kind::Integer:
            o = std::to_chars(o, o + kRoom, value.asInteger()).ptr;
            break;
        case Kind::Float:
            o = floatForm(o, value.asFloat(), decimalPoint);
            break;
        case Kind::Boolean:
            o = putText(o, value.asBoolean() ? "true" : "false");
            break;
        case Kind::Date:
            if (value.asDate().isValid()) o = dateForm(o, value.asDate());
            break;
        case Kind::Time:
            if (value.asTime().isValid()) o = timeForm(o, value.asTime());
            break;
        case Kind::DateTime: {
            const QDateTime& dt = value.asDateTime();
            // Both halves are checked before either is written, so a timestamp is appended whole
            // or not at all.
            if (!dt.date().isValid() || !dt.time().isValid()) break;
            o = dateForm(o, dt.date());
            *o++ = 'T';
            o = timeForm(o, dt.time());
            break;
        }
    }
    out.setEnd(o);
}

// The source must not lie inside out, which is written while the source is still being read.
void appendJsonString(const char* s, qsizetype n, engine::ByteBuffer& out) {
    static const char digits[] = "0123456789abcdef";
    // At most six bytes for each byte (\u00XX).
    char* o = out.room(6 * n + 2);
    *o++ = '"';
    for (qsizetype i = 0; i < n; ++i) {
        // Unsigned, so that UTF-8 bytes from 0x80 up pass the 0x20 test below and are copied
        // unchanged; as negative chars they would be escaped as control characters.
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            *o++ = '\\';
            *o++ = char(c);
        } else if (c >= 0x20) {
            *o++ = char(c);
        } else if (c == '\n') {
            o = putText(o, "\\n");
        } else if (c == '\r') {
            o = putText(o, "\\r");
        } else if (c == '\t') {
            o = putText(o, "\\t");
        } else {
            o = putText(o, "\\u00");
            *o++ = digits[c >> 4];
            *o++ = digits[c & 15];
        }
    }
    *o++ = '"';
    out.setEnd(o);
}

void appendJsonValue(const engine::Value& value, engine::ByteBuffer& out) {
    using Kind = engine::Value::Kind;
    switch (value.kind()) {
        case Kind::Null:
            out.append("null", 4);
            return;
        case Kind::Text: {
            // Most text needs no escape: its UTF-8 goes between the quotes as it is.
            const qsizetype start = out.size();
            out.append('"');
            appendUtf8(value.asText(), out);
            const auto* p = reinterpret_cast<const unsigned char*>(out.data() + start + 1);
            const qsizetype n = out.size() - start - 1;
            bool plain = true;
            for (qsizetype i = 0; i < n; ++i) plain &= p[i] >= 0x20 && p[i] != '"' && p[i] != '\\';
            if (plain) {
                out.append('"');
                return;
            }
            // Copied out first, because after the truncation the escaped string is written over
            // these same bytes.
            const QByteArray utf8(out.data() + start + 1, n);
            out.truncate(start);
            appendJsonString(utf8.constData(), utf8.size(), out);
            return;
        }
        case Kind::Integer:
        case Kind::Boolean:
        case Kind::Decimal:  // its digits are a JSON number as they stand
            appendProgramForm(value, '.', out);
            return;
        case Kind::Float:
            // JSON has no number for NaN or an infinity, so those leave the switch and become
            // quoted strings.
            if (std::isfinite(value.asFloat())) {
                appendProgramForm(value, '.', out);
                return;
            }
            break;
        case Kind::Date:
        case Kind::Time:
        case Kind::DateTime:
        case Kind::Bytes:
            break;
    }
    // A string of the ASCII form; an invalid date or time has none and is null.
    const qsizetype start = out.size();
    out.append('"');
    appendProgramForm(value, '.', out);
    if (out.size() == start + 1) {
        // Takes back the lone opening quote, so that null stands as a bare token.
        out.truncate(start);
        out.append("null", 4);
        return;
    }
    out.append('"');
}

}  // namespace exporting

#include "engine/Value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace engine {

// Every writer turns every value into text, so these run once per field per record: they
// format into a stack buffer, with no intermediate strings.
namespace {

// Writes v (0 <= v < 10^width) as width digits, zero-padded; returns the end.
char* putDigits(char* out, int v, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = char('0' + v % 10);
        v /= 10;
    }
    return out + width;
}

}  // namespace

// The significant digits of v (not 0, finite) rounded to at most 15, trailing zeros dropped,
// and the decimal exponent of the first. The shortest digits that read back as v are those
// whenever there are at most 15 of them: v lies within half a unit of its last place of them,
// and a unit of the 15th digit is more than twice that, so rounding to 15 digits lands there
// too. Longer ones are rounded to 15, and so are subnormal numbers, whose last place is
// coarser than that.
int significantDigits(double v, char* digits, int& exponent) {
    char buf[40];
    const char* end = buf;
    const char* p = buf;
    int n = 16;
    if (std::fabs(v) >= std::numeric_limits<double>::min()) {
        end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
        n = 0;
        for (; p < end && *p != 'e'; ++p)
            if (*p >= '0' && *p <= '9') digits[n++] = *p;
    }
    if (n > 15) {
        end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 14).ptr;
        n = 0;
        for (p = buf; p < end && *p != 'e'; ++p)
            if (*p >= '0' && *p <= '9') digits[n++] = *p;
    }
    exponent = 0;
    if (p < end) std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
    while (n > 1 && digits[n - 1] == '0') --n;
    return n;
}

int decimalText(const char* p, int size, char* out, int& significant, int& exponent, bool& whole,
                char point) {
    const auto pad = [p](int i) { return p[i] == ' ' || p[i] == 0; };
    const auto digit = [p](int i) { return static_cast<unsigned char>(p[i] - '0') < 10; };
    int b = 0, e = size;
    // A number field is mostly written flush right behind blanks.
    constexpr std::uint64_t blanks = 0x2020202020202020;
    for (std::uint64_t w; b + 8 <= e && (std::memcpy(&w, p + b, 8), w == blanks);) b += 8;
    while (b < e && pad(b)) ++b;
    while (e > b && pad(e - 1)) --e;
    // One pass: the digits go out as they are read, and what turns out not to belong is cut.
    char* o = out;
    if (b < e && (p[b] == '+' || p[b] == '-'))
        if (p[b++] == '-') *o++ = '-';
    const int intStart = b;
    while (b < e && p[b] == '0') ++b;
    const int first = b;  // the first significant digit of the whole part, if any
    while (b < e && digit(b)) *o++ = p[b++];
    const int intEnd = b;
    if (first == intEnd) *o++ = '0';
    int fracStart = b, last = b;  // last: past the last significant digit of the fraction
    bool fraction = false;
    if (b < e && (p[b] == '.' || p[b] == ',')) {
        char* const pointAt = o;
        *o++ = point;
        fracStart = last = ++b;
        while (b < e && digit(b)) {
            last = p[b] != '0' ? b + 1 : last;
            *o++ = p[b++];
        }
        fraction = b > fracStart;
        o = last > fracStart ? pointAt + 1 + (last - fracStart) : pointAt;
    }
    if (b != e || (intEnd == intStart && !fraction)) return -1;
    whole = last == fracStart;
    if (first < intEnd) {
        exponent = intEnd - first - 1;
        if (!whole) {
            significant = intEnd - first + (last - fracStart);
        } else {
            int l = intEnd;  // past the last significant digit of the whole part
            while (p[l - 1] == '0') --l;
            significant = l - first;
        }
    } else if (whole) {  // zero, whatever its sign
        significant = 0;
        exponent = 0;
        out[0] = '0';
        return 1;
    } else {
        int lead = fracStart;
        while (p[lead] == '0') ++lead;
        exponent = -(lead - fracStart) - 1;
        significant = last - lead;
    }
    return int(o - out);
}

QByteArray exactDecimal(const Value& value, int decimals) {
    QByteArray digits;
    if (value.kind() == Value::Kind::Integer) {
        char buf[24];
        digits = QByteArray(buf, integerChars(buf, value.asInteger()) - buf);
    } else if (value.kind() == Value::Kind::Decimal) {
        digits = value.asDecimal();
    } else {
        return {};
    }
    const bool negative = digits.startsWith('-');
    if (negative) digits.remove(0, 1);
    qsizetype point = digits.indexOf('.');
    if (point < 0) point = digits.size();
    QByteArray whole = digits.left(point);
    QByteArray fraction = digits.mid(point + 1);
    decimals = std::max(decimals, 0);
    if (fraction.size() > decimals) {
        const bool up = fraction[decimals] >= '5';
        fraction.truncate(decimals);
        if (up) {
            // Carry from the last kept digit leftwards, into the whole part when it runs over.
            QByteArray all = whole + fraction;
            qsizetype i = all.size() - 1;
            while (i >= 0 && all[i] == '9') all[i--] = '0';
            if (i >= 0)
                all[i] = char(all[i] + 1);
            else
                all.prepend('1');
            whole = all.left(all.size() - decimals);
            fraction = all.right(decimals);
        }
    }
    while (fraction.size() < decimals) fraction.append('0');
    QByteArray out;
    const bool zero =
        std::all_of(whole.begin(), whole.end(), [](char c) { return c == '0'; }) &&
        std::all_of(fraction.begin(), fraction.end(), [](char c) { return c == '0'; });
    if (negative && !zero) out.append('-');
    out.append(whole.isEmpty() ? QByteArray("0") : whole);
    if (decimals > 0) {
        out.append('.');
        out.append(fraction);
    }
    return out;
}

Value exactValue(double v) {
    if (!std::isfinite(v)) return {};
    if (v == 0) return Value::decimal("0");
    char digits[20];
    int exponent = 0;
    const int n = significantDigits(v, digits, exponent);
    QByteArray out;
    if (v < 0) out.append('-');
    if (exponent < 0) {
        out.append("0.");
        out.append(QByteArray(-exponent - 1, '0'));
        out.append(digits, n);
    } else {
        for (int i = 0; i <= exponent; ++i) out.append(i < n ? digits[i] : '0');
        if (n > exponent + 1) {
            out.append('.');
            out.append(digits + exponent + 1, n - exponent - 1);
        }
    }
    return Value::decimal(out);
}

char* integerChars(char* out, std::int64_t v) {
    return std::to_chars(out, out + 24, v).ptr;
}

char* dateChars(char* out, int y, int m, int day) {
    out = putDigits(out, day, 2);
    *out++ = '.';
    out = putDigits(out, m, 2);
    *out++ = '.';
    if (y >= 0 && y <= 9999) return putDigits(out, y, 4);
    return std::to_chars(out, out + 12, y).ptr;
}

char* timeChars(char* out, int ms) {
    out = putDigits(out, ms / 3600000, 2);
    *out++ = ':';
    out = putDigits(out, ms / 60000 % 60, 2);
    *out++ = ':';
    out = putDigits(out, ms / 1000 % 60, 2);
    if (ms % 1000) {
        *out++ = '.';
        out = putDigits(out, ms % 1000, 3);
    }
    return out;
}

char* floatChars(char* o, double v) {
    const auto put = [&o](const char* s) {
        while (*s) *o++ = *s++;
        return o;
    };
    if (std::isnan(v)) return put("NAN");
    if (std::isinf(v)) return put(v < 0 ? "-INF" : "INF");
    if (v == 0) return put("0");

    char digits[20];
    int exponent = 0;
    const int ndigits = significantDigits(v, digits, exponent);
    if (v < 0) *o++ = '-';
    if (exponent < -5 || exponent >= 15) {
        *o++ = digits[0];
        if (ndigits > 1) {
            *o++ = ',';
            for (int i = 1; i < ndigits; ++i) *o++ = digits[i];
        }
        *o++ = 'E';
        *o++ = exponent < 0 ? '-' : '+';
        o = std::to_chars(o, o + 8, std::abs(exponent)).ptr;
    } else if (exponent < 0) {
        *o++ = '0';
        *o++ = ',';
        for (int i = 0; i < -exponent - 1; ++i) *o++ = '0';
        for (int i = 0; i < ndigits; ++i) *o++ = digits[i];
    } else {
        const int intDigits = exponent + 1;
        for (int i = 0; i < intDigits; ++i) *o++ = i < ndigits ? digits[i] : '0';
        if (ndigits > intDigits) {
            *o++ = ',';
            for (int i = intDigits; i < ndigits; ++i) *o++ = digits[i];
        }
    }
    return o;
}

QString floatText(double v) {
    char out[kMaxFormChars];
    return QString::fromLatin1(out, floatChars(out, v) - out);
}

QString textForm(const Value& value) {
    char buf[kMaxFormChars];
    switch (value.kind()) {
        case Value::Kind::Null:
            return {};
        case Value::Kind::Text:
            return value.asText();
        case Value::Kind::Integer:
            return QString::fromLatin1(buf, integerChars(buf, value.asInteger()) - buf);
        case Value::Kind::Float:
            return floatText(value.asFloat());
        case Value::Kind::Boolean:
            return value.asBoolean() ? QStringLiteral("True") : QStringLiteral("False");
        case Value::Kind::Date: {
            if (!value.asDate().isValid()) return {};
            int y = 0, m = 0, d = 0;
            value.asDate().getDate(&y, &m, &d);
            return QString::fromLatin1(buf, dateChars(buf, y, m, d) - buf);
        }
        case Value::Kind::Time: {
            if (!value.asTime().isValid()) return {};
            return QString::fromLatin1(buf,
                                       timeChars(buf, value.asTime().msecsSinceStartOfDay()) - buf);
        }
        case Value::Kind::DateTime: {
            const QDateTime& dt = value.asDateTime();
            if (!dt.date().isValid() || !dt.time().isValid()) return {};
            int y = 0, m = 0, d = 0;
            dt.date().getDate(&y, &m, &d);
            char* o = dateChars(buf, y, m, d);
            *o++ = ' ';
            o = timeChars(o, dt.time().msecsSinceStartOfDay());
            return QString::fromLatin1(buf, o - buf);
        }
        case Value::Kind::Bytes:
            return QString::fromLatin1(value.asBytes().toHex().toUpper());
        case Value::Kind::Decimal: {
            QString text = QString::fromLatin1(value.asDecimal());
            text.replace(QLatin1Char('.'), QLatin1Char(','));
            return text;
        }
    }
    return {};
}

bool numberOf(const Value& value, double& out) {
    switch (value.kind()) {
        case Value::Kind::Integer:
            out = double(value.asInteger());
            return true;
        case Value::Kind::Float:
            out = value.asFloat();
            return std::isfinite(out);
        case Value::Kind::Decimal: {
            const QByteArray& d = value.asDecimal();
            return std::from_chars(d.constData(), d.constData() + d.size(), out).ec == std::errc();
        }
        case Value::Kind::Boolean:
            out = value.asBoolean() ? 1 : 0;
            return true;
        case Value::Kind::Text: {
            QString t = value.asText().trimmed();
            t.replace(QLatin1Char(','), QLatin1Char('.'));
            bool ok = false;
            out = t.toDouble(&ok);
            return ok && std::isfinite(out);
        }
        default:
            return false;
    }
}

}  // namespace engine

#include "engine/Value.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace engine {

// Every writer turns every value into text, so these run once per field per record: they
// format into a stack buffer and make one QString, with no intermediate strings.
namespace {

// Writes v (0 <= v < 10^width) as width digits, zero-padded; returns the end.
char* putDigits(char* out, int v, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = char('0' + v % 10);
        v /= 10;
    }
    return out + width;
}

// "dd.MM.yyyy"; a year outside 0..9999 keeps its own digits and sign.
char* putDate(char* out, QDate d) {
    int y = 0, m = 0, day = 0;
    d.getDate(&y, &m, &day);
    out = putDigits(out, day, 2);
    *out++ = '.';
    out = putDigits(out, m, 2);
    *out++ = '.';
    if (y >= 0 && y <= 9999) return putDigits(out, y, 4);
    return std::to_chars(out, out + 12, y).ptr;
}

// "HH:mm:ss", with ".zzz" when the milliseconds are not zero.
char* putTime(char* out, QTime t) {
    const int ms = t.msecsSinceStartOfDay();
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

}  // namespace

QString floatText(double v) {
    if (std::isnan(v)) return QStringLiteral("NAN");
    if (std::isinf(v)) return v < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    if (v == 0) return QStringLiteral("0");

    // Round to 15 significant digits first; the form (fixed or exponent) follows the rounded
    // value. buf holds [-]d.dddddddddddddde[+-]xx.
    char buf[48];
    const char* const end =
        std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 14).ptr;
    const char* p = buf;
    const bool negative = *p == '-';
    if (negative) ++p;
    char digits[16];
    int ndigits = 0;
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.') digits[ndigits++] = *p;
    int exponent = 0;
    if (p < end) std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
    while (ndigits > 1 && digits[ndigits - 1] == '0') --ndigits;

    char out[48];
    char* o = out;
    if (negative) *o++ = '-';
    if (exponent < -5 || exponent >= 15) {
        *o++ = digits[0];
        if (ndigits > 1) {
            *o++ = ',';
            for (int i = 1; i < ndigits; ++i) *o++ = digits[i];
        }
        *o++ = 'E';
        *o++ = exponent < 0 ? '-' : '+';
        o = std::to_chars(o, out + sizeof out, std::abs(exponent)).ptr;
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
    return QString::fromLatin1(out, o - out);
}

QString textForm(const Value& value) {
    switch (value.kind()) {
        case Value::Kind::Null:
            return {};
        case Value::Kind::Text:
            return value.asText();
        case Value::Kind::Integer:
            return QString::number(value.asInteger());
        case Value::Kind::Float:
            return floatText(value.asFloat());
        case Value::Kind::Boolean:
            return value.asBoolean() ? QStringLiteral("True") : QStringLiteral("False");
        case Value::Kind::Date: {
            if (!value.asDate().isValid()) return {};
            char buf[32];
            return QString::fromLatin1(buf, putDate(buf, value.asDate()) - buf);
        }
        case Value::Kind::Time: {
            if (!value.asTime().isValid()) return {};
            char buf[16];
            return QString::fromLatin1(buf, putTime(buf, value.asTime()) - buf);
        }
        case Value::Kind::DateTime: {
            const QDateTime& dt = value.asDateTime();
            if (!dt.date().isValid() || !dt.time().isValid()) return {};
            char buf[48];
            char* o = putDate(buf, dt.date());
            *o++ = ' ';
            o = putTime(o, dt.time());
            return QString::fromLatin1(buf, o - buf);
        }
        case Value::Kind::Bytes:
            return QString::fromLatin1(value.asBytes().toHex().toUpper());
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

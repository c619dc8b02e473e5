#include "engine/Value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace engine {

QString floatText(double v) {
    if (std::isnan(v)) return QStringLiteral("NAN");
    if (std::isinf(v)) return v < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    if (v == 0) return QStringLiteral("0");

    // Round to 15 significant digits first; the form (fixed or exponent) follows the rounded value.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 14);
    *res.ptr = '\0';
    // buf: [-]d.ddddddddddddddde[+-]xx
    const char* p = buf;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    QByteArray digits;
    for (; *p && *p != 'e'; ++p)
        if (*p != '.') digits.append(*p);
    int exponent = std::atoi(p + 1);
    while (digits.size() > 1 && digits.endsWith('0')) digits.chop(1);

    QByteArray out;
    if (negative) out.append('-');
    if (exponent < -5 || exponent >= 15) {
        out.append(digits[0]);
        if (digits.size() > 1) {
            out.append(',');
            out.append(digits.mid(1));
        }
        out.append('E');
        out.append(exponent < 0 ? '-' : '+');
        out.append(QByteArray::number(std::abs(exponent)));
    } else if (exponent < 0) {
        out.append("0,");
        out.append(QByteArray(-exponent - 1, '0'));
        out.append(digits);
    } else {
        const int intDigits = exponent + 1;
        if (digits.size() <= intDigits) {
            out.append(digits);
            out.append(QByteArray(intDigits - digits.size(), '0'));
        } else {
            out.append(digits.left(intDigits));
            out.append(',');
            out.append(digits.mid(intDigits));
        }
    }
    return QString::fromLatin1(out);
}

static QString timeText(QTime t) {
    return t.msec() ? t.toString(QStringLiteral("HH:mm:ss.zzz")) : t.toString(QStringLiteral("HH:mm:ss"));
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
        case Value::Kind::Date:
            return value.asDate().toString(QStringLiteral("dd.MM.yyyy"));
        case Value::Kind::Time:
            return timeText(value.asTime());
        case Value::Kind::DateTime:
            return value.asDateTime().date().toString(QStringLiteral("dd.MM.yyyy")) + u' ' +
                   timeText(value.asDateTime().time());
        case Value::Kind::Bytes:
            return QString::fromLatin1(value.asBytes().toHex().toUpper());
    }
    return {};
}

}  // namespace engine

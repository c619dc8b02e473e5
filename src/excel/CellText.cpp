#include "excel/CellText.h"

#include <charconv>
#include <cmath>

#include "engine/Value.h"

namespace excel {

namespace {

constexpr int kMaxNumberText = 32;     // longer than any text floatText makes
constexpr int kMaxIntegerDigits = 15;  // the digits a double and floatText keep exactly

bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

int digitsAt(const QString& s, int pos, int count) {
    int v = 0;
    for (int i = pos; i < pos + count; ++i) {
        if (!isDigit(s[i])) return -1;
        v = v * 10 + (s[i].unicode() - u'0');
    }
    return v;
}

// Whether s, without an exponent, is in the very form floatText gives its value: no leading
// zero, no trailing zero after the comma, no "-0", at most 15 significant digits, and a
// decimal exponent from -5 to 14. Any decimal of at most 15 significant digits survives the
// trip through a double, so such a text converts back to itself; the exponent form, rare,
// is checked against floatText itself.
bool isCanonicalFixed(const QString& s, int start, int comma) {
    const int n = int(s.size());
    const int intDigits = (comma < 0 ? n : comma) - start;
    if (comma < 0) {
        // An integer: "0" alone may start with zero.
        if (s[start] == u'0') return intDigits == 1 && start == 0;
        return intDigits <= kMaxIntegerDigits;
    }
    const int fracDigits = n - comma - 1;
    if (fracDigits == 0 || s[n - 1] == u'0') return false;
    if (s[start] != u'0') return intDigits + fracDigits <= kMaxIntegerDigits;
    if (intDigits != 1) return false;
    int zeros = 0;
    while (s[comma + 1 + zeros] == u'0') ++zeros;
    return zeros <= 4 && fracDigits - zeros <= kMaxIntegerDigits;
}

bool readNumber(const QString& s, double& out) {
    const int n = int(s.size());
    if (n == 0 || n > kMaxNumberText) return false;
    const int start = s[0] == u'-' ? 1 : 0;
    if (start == n || !isDigit(s[start])) return false;

    // [-]digits[,digits][E(+|-)digits]
    char buf[2 * kMaxNumberText];
    int comma = -1, exponent = -1;
    for (int i = 0; i < n; ++i) {
        const char16_t u = s[i].unicode();
        if (u >= '0' && u <= '9') {
            buf[i] = char(u);
        } else if (u == ',' && comma < 0 && exponent < 0) {
            comma = i;
            buf[i] = '.';
        } else if (u == 'E' && exponent < 0 && i + 2 < n &&
                   (s[i + 1] == u'+' || s[i + 1] == u'-')) {
            exponent = i;
            buf[i] = 'E';
            buf[i + 1] = char(s[i + 1].unicode());
            ++i;
        } else if (u == '-' && i == 0) {
            buf[i] = '-';
        } else {
            return false;
        }
    }
    if (comma == start || comma == n - 1) return false;
    if (exponent < 0 && !isCanonicalFixed(s, start, comma)) return false;

    double v = 0;
    const auto res = std::from_chars(buf, buf + n, v, std::chars_format::general);
    if (res.ec != std::errc() || res.ptr != buf + n || !std::isfinite(v)) return false;
    if (exponent >= 0 && engine::floatText(v) != s) return false;
    out = v;
    return true;
}

// "dd.MM.yyyy" at the start of s.
bool readDate(const QString& s, QDate& out) {
    if (s.size() < 10 || s[2] != u'.' || s[5] != u'.') return false;
    const int d = digitsAt(s, 0, 2), m = digitsAt(s, 3, 2), y = digitsAt(s, 6, 4);
    if (d < 0 || m < 0 || y < 0 || !QDate::isValid(y, m, d)) return false;
    out = QDate(y, m, d);
    return out >= QDate(1900, 3, 1);
}

// " HH:mm:ss" and an optional ".zzz" from position 10; the milliseconds only when not zero.
bool readTime(const QString& s, QTime& out) {
    if ((s.size() != 19 && s.size() != 23) || s[10] != u' ' || s[13] != u':' || s[16] != u':')
        return false;
    const int h = digitsAt(s, 11, 2), m = digitsAt(s, 14, 2), sec = digitsAt(s, 17, 2);
    int ms = 0;
    if (s.size() == 23) {
        if (s[19] != u'.') return false;
        ms = digitsAt(s, 20, 3);
        if (ms <= 0) return false;
    }
    if (h < 0 || m < 0 || sec < 0 || !QTime::isValid(h, m, sec, ms)) return false;
    out = QTime(h, m, sec, ms);
    return true;
}

}  // namespace

double excelSerial(QDate date, QTime time) {
    static const QDate epoch(1899, 12, 30);
    return double(epoch.daysTo(date)) + time.msecsSinceStartOfDay() / 86400000.0;
}

CellReading readCellText(const QString& text) {
    CellReading r;
    if (text.isEmpty()) return r;
    const QChar first = text[0];
    if (!isDigit(first) && first != u'-') return r;

    if (text.size() >= 10 && text[2] == u'.') {
        QDate date;
        if (!readDate(text, date)) return r;
        if (text.size() == 10) {
            r.kind = CellKind::Number;
            r.format = NumberFormat::Date;
            r.number = excelSerial(date);
            return r;
        }
        QTime time;
        if (readTime(text, time)) {
            r.kind = CellKind::Number;
            r.format = time.msec() ? NumberFormat::DateTimeMs : NumberFormat::DateTime;
            r.number = excelSerial(date, time);
        }
        return r;
    }

    if (readNumber(text, r.number)) r.kind = CellKind::Number;
    return r;
}

}  // namespace excel

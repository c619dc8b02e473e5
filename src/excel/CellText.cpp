#include "excel/CellText.h"

#include <charconv>
#include <cmath>

#include "engine/Value.h"

namespace excel {

namespace {

constexpr int kMaxNumberText = 32;     // longer than any text floatText makes
constexpr int kMaxIntegerDigits = 15;  // the digits a double and floatText keep exactly

// Every test below looks at ASCII characters only, so a text holding any other character never
// passes for a number or a date, whichever length it has in UTF-8.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int digitsAt(std::string_view s, int pos, int count) {
    int v = 0;
    for (int i = pos; i < pos + count; ++i) {
        if (!isDigit(s[i])) return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// Whether s, without an exponent, is in the very form floatText gives its value: no leading
// zero, no trailing zero after the comma, no "-0", at most 15 significant digits, and a
// decimal exponent from -5 to 14. Any decimal of at most 15 significant digits survives the
// trip through a double, so such a text converts back to itself; the exponent form, rare,
// is checked against floatText itself.
bool isCanonicalFixed(std::string_view s, int start, int comma) {
    const int n = int(s.size());
    const int intDigits = (comma < 0 ? n : comma) - start;
    if (comma < 0) {
        // An integer: "0" alone may start with zero.
        if (s[start] == '0') return intDigits == 1 && start == 0;
        return intDigits <= kMaxIntegerDigits;
    }
    const int fracDigits = n - comma - 1;
    if (fracDigits == 0 || s[n - 1] == '0') return false;
    if (s[start] != '0') return intDigits + fracDigits <= kMaxIntegerDigits;
    if (intDigits != 1) return false;
    int zeros = 0;
    while (s[comma + 1 + zeros] == '0') ++zeros;
    return zeros <= 4 && fracDigits - zeros <= kMaxIntegerDigits;
}

bool readNumber(std::string_view s, double& out) {
    const int n = int(s.size());
    if (n == 0 || n > kMaxNumberText) return false;
    const int start = s[0] == '-' ? 1 : 0;
    if (start == n || !isDigit(s[start])) return false;

    // [-]digits[,digits][E(+|-)digits]
    char buf[kMaxNumberText];
    int comma = -1, exponent = -1;
    for (int i = 0; i < n; ++i) {
        const char u = s[i];
        if (isDigit(u)) {
            buf[i] = u;
        } else if (u == ',' && comma < 0 && exponent < 0) {
            comma = i;
            buf[i] = '.';
        } else if (u == 'E' && exponent < 0 && i + 2 < n && (s[i + 1] == '+' || s[i + 1] == '-')) {
            exponent = i;
            buf[i] = 'E';
            buf[i + 1] = s[i + 1];
            ++i;
        } else if (u == '-' && i == 0) {
            buf[i] = '-';
        } else {
            return false;
        }
    }
    if (comma == start || comma == n - 1) return false;
    if (exponent < 0 && !isCanonicalFixed(s, start, comma)) return false;

    if (exponent < 0) {
        // At most 15 significant digits: the digits as an integer and the power of ten are
        // both exact doubles, so their quotient is the decimal correctly rounded, as
        // from_chars gives it.
        static constexpr double kTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,
                                           1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13,
                                           1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20};
        std::int64_t m = 0;
        for (int i = start; i < n; ++i)
            if (i != comma) m = m * 10 + (s[i] - '0');
        const double v = double(m) / kTens[comma < 0 ? 0 : n - comma - 1];
        out = start ? -v : v;
        return true;
    }
    double v = 0;
    const auto res = std::from_chars(buf, buf + n, v, std::chars_format::general);
    if (res.ec != std::errc() || res.ptr != buf + n || !std::isfinite(v)) return false;
    if (exponent >= 0) {
        char form[engine::kMaxFormChars];
        if (std::string_view(form, engine::floatChars(form, v) - form) != s) return false;
    }
    out = v;
    return true;
}

// "dd.MM.yyyy" at the start of s.
bool readDate(std::string_view s, QDate& out) {
    if (s.size() < 10 || s[2] != '.' || s[5] != '.') return false;
    const int d = digitsAt(s, 0, 2), m = digitsAt(s, 3, 2), y = digitsAt(s, 6, 4);
    if (d < 0 || m < 0 || y < 0 || !QDate::isValid(y, m, d)) return false;
    out = QDate(y, m, d);
    return out >= QDate(1900, 3, 1);
}

// " HH:mm:ss" and an optional ".zzz" from position 10; the milliseconds only when not zero.
bool readTime(std::string_view s, QTime& out) {
    if ((s.size() != 19 && s.size() != 23) || s[10] != ' ' || s[13] != ':' || s[16] != ':')
        return false;
    const int h = digitsAt(s, 11, 2), m = digitsAt(s, 14, 2), sec = digitsAt(s, 17, 2);
    int ms = 0;
    if (s.size() == 23) {
        if (s[19] != '.') return false;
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

CellReading readCellText(std::string_view text) {
    CellReading r;
    if (text.empty()) return r;
    const char first = text[0];
    if (!isDigit(first) && first != '-') return r;

    if (text.size() >= 10 && text[2] == '.') {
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

namespace excel {

CellReading readCellText(const QString& text) {
    return readCellText(std::string_view(text.toUtf8()));
}

}  // namespace excel

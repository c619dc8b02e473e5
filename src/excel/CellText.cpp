#include "excel/CellText.h"

#include <charconv>
#include <cmath>

#include "engine/Value.h"

namespace excel {

namespace {

constexpr int kMaxNumberText = 32;      // longer than any text floatText makes
constexpr int kMaxIntegerDigits = 15;   // the digits a double and floatText keep exactly

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

int digitsAt(const QString& s, int pos, int count) {
    int v = 0;
    for (int i = pos; i < pos + count; ++i) {
        if (!isDigit(s[i])) return -1;
        v = v * 10 + (s[i].unicode() - u'0');
    }
    return v;
}

bool readNumber(const QString& s, double& out) {
    const int n = int(s.size());
    if (n == 0 || n > kMaxNumberText) return false;
    const int start = s[0] == u'-' ? 1 : 0;
    if (start == n || !isDigit(s[start])) return false;

    bool allDigits = true;
    char buf[2 * kMaxNumberText];
    for (int i = 0; i < n; ++i) {
        const char16_t u = s[i].unicode();
        if (u >= '0' && u <= '9') {
            buf[i] = char(u);
        } else if (u == ',') {
            buf[i] = '.';
            allDigits = false;
        } else if (u == 'E' || u == '+' || (u == '-' && i > 0)) {
            buf[i] = char(u);
            allDigits = false;
        } else if (u == '-') {
            buf[i] = '-';
        } else {
            return false;
        }
    }

    if (allDigits) {
        // An integer in its decimal form: no leading zero, no "-0", and no more digits than a
        // double holds exactly.
        const int digits = n - start;
        if (digits > kMaxIntegerDigits) return false;
        if (s[start] == u'0' && (digits > 1 || start == 1)) return false;
    }

    double v = 0;
    const auto res = std::from_chars(buf, buf + n, v, std::chars_format::general);
    if (res.ec != std::errc() || res.ptr != buf + n || !std::isfinite(v)) return false;
    if (!allDigits && engine::floatText(v) != s) return false;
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

// The server's reading of a cell's string against its definition: a text is a number exactly
// when it converts to a number whose engine text form (engine::floatText) is that very text.
// The reader takes shortcuts for speed; here the definition itself is the oracle, over the
// text forms of many values and over texts one edit away from them.
#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <charconv>
#include <cmath>
#include <string>

#include "engine/Value.h"
#include "excel/CellText.h"

namespace {

// The definition: the text, with its comma read as the decimal point, is a whole number
// literal of a finite value whose text form is the same text.
bool isNumberText(const QString& s, double& value) {
    std::string buf = s.toStdString();
    for (char& c : buf)
        if (c == ',')
            c = '.';
        else if (c == '.' || c == 'e' || c == 'i' || c == 'n' || c == 'I' || c == 'N')
            return false;
    double v = 0;
    const auto res = std::from_chars(buf.data(), buf.data() + buf.size(), v);
    if (res.ec != std::errc() || res.ptr != buf.data() + buf.size() || !std::isfinite(v))
        return false;
    value = v;
    return engine::floatText(v) == s;
}

void expectAsDefined(const QString& s) {
    double expected = 0;
    const bool number = isNumberText(s, expected);
    const excel::CellReading r = excel::readCellText(s);
    ASSERT_EQ(r.kind == excel::CellKind::Number, number) << s.toStdString();
    if (number) {
        EXPECT_EQ(r.number, expected) << s.toStdString();
        EXPECT_EQ(r.format, excel::NumberFormat::General);
    }
}

// The seed of the random values and edits, the same on every run so that a failure repeats.
constexpr quint32 kSeed = 20261221;

// Text forms of values over the whole range, integers and fractions, every exponent.
QList<double> sampleValues() {
    QList<double> values{0,
                         1,
                         -1,
                         0.5,
                         1e-5,
                         1e-6,
                         9.99999999999999e-6,
                         1e14,
                         1e15,
                         999999999999999,
                         1e-307,
                         1e308,
                         1.7976931348623157e308,
                         123456789012345678.0};
    QRandomGenerator random(kSeed);
    auto* rng = &random;
    for (int i = 0; i < 20000; ++i) {
        const double mantissa = rng->generateDouble() * (rng->bounded(2) ? 1 : -1);
        const int exponent = int(rng->bounded(-320, 310));
        values << mantissa * std::pow(10.0, exponent);
        values << double(rng->bounded(-1000000, 1000000)) / std::pow(10.0, rng->bounded(0, 8));
        values << std::round(mantissa * std::pow(10.0, rng->bounded(0, 18)));
    }
    return values;
}

}  // namespace

TEST(ExcelCellText, TextFormsOfValuesAreNumbers) {
    SCOPED_TRACE("seed " + std::to_string(kSeed));
    for (double v : sampleValues()) {
        const QString text = engine::floatText(v);
        SCOPED_TRACE(text.toStdString());
        expectAsDefined(text);
        // Every finite value's own text form reads as a number, except denormal ones, whose
        // 15 digits do not come back, and those that round past the largest double.
        if ((std::isnormal(v) && std::abs(v) < 1.79769313486231e308) || v == 0) {
            EXPECT_EQ(excel::readCellText(text).kind, excel::CellKind::Number);
        }
    }
}

// Decimals of up to 15 significant digits with the comma at every place, from "0,0000d…"
// to whole numbers, both signs: their values come back exactly as from_chars reads them.
TEST(ExcelCellText, FixedDecimalsReadExactly) {
    SCOPED_TRACE("seed " + std::to_string(kSeed));
    QRandomGenerator random(kSeed + 2);
    for (int i = 0; i < 100000; ++i) {
        const int digits = int(random.bounded(1, 16));
        std::string d;
        for (int k = 0; k < digits; ++k)
            d += char('0' + random.bounded(k == 0 || k == digits - 1 ? 1 : 0, 10));
        const int point = int(random.bounded(-4, digits + 1));  // digits before the comma
        std::string text = random.bounded(2) ? "-" : "";
        if (point <= 0)
            text += "0," + std::string(size_t(-point), '0') + d;
        else if (point == digits)
            text += d;
        else
            text += d.substr(0, size_t(point)) + "," + d.substr(size_t(point));
        expectAsDefined(QString::fromStdString(text));
    }
}

TEST(ExcelCellTextMutation, TextsOneEditAwayAreReadAsDefined) {
    // Drop, double, or change one character of a text form, or add one: most edits give
    // texts that are no longer in the form, a few give the form of another value.
    const QString alphabet = QStringLiteral("0123456789,-+E.e ");
    SCOPED_TRACE("seed " + std::to_string(kSeed));
    QRandomGenerator random(kSeed + 1);
    auto* rng = &random;
    const QList<double> values = sampleValues();
    for (int i = 0; i < 30000; ++i) {
        QString s = engine::floatText(values[rng->bounded(int(values.size()))]);
        const int at = int(rng->bounded(int(s.size()) + 1));
        const QChar c = alphabet[rng->bounded(int(alphabet.size()))];
        switch (rng->bounded(4)) {
            case 0:
                if (at < s.size()) s.remove(at, 1);
                break;
            case 1:
                if (at < s.size()) s.insert(at, s[at]);
                break;
            case 2:
                if (at < s.size()) s[at] = c;
                break;
            default:
                s.insert(at, c);
                break;
        }
        expectAsDefined(s);
    }
}

TEST(ExcelCellText, DatesAndTimestamps) {
    struct Case {
        const char* text;
        excel::NumberFormat format;  // General: stays text
        double serial;
    };
    using F = excel::NumberFormat;
    const Case cases[] = {
        {"01.03.1900", F::Date, 61},
        {"31.12.1999", F::Date, 36525},
        {"29.02.2024", F::Date, 45351},
        {"31.12.9999", F::Date, 2958465},
        {"01.01.2000 12:00:00", F::DateTime, 36526.5},
        {"01.01.2000 00:00:00.500", F::DateTimeMs, 36526 + 0.5 / 86400},
        {"28.02.1900", F::General, 0},
        {"29.02.2023", F::General, 0},
        {"01.13.2000", F::General, 0},
        {"1.01.2000", F::General, 0},
        {"01.01.2000 ", F::General, 0},
        {"01.01.2000 1:00:00", F::General, 0},
        {"01.01.2000 12:60:00", F::General, 0},
        {"01.01.2000 12:00:00.000", F::General, 0},
        {"01.01.2000 12:00:00.5", F::General, 0},
        {"01/01/2000", F::General, 0},
        {"2000-01-01", F::General, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const excel::CellReading r = excel::readCellText(QString::fromUtf8(c.text));
        EXPECT_EQ(r.format, c.format);
        EXPECT_EQ(r.kind, c.format == F::General ? excel::CellKind::Text : excel::CellKind::Number);
        if (c.format != F::General) {
            EXPECT_DOUBLE_EQ(r.number, c.serial);
        }
    }
}

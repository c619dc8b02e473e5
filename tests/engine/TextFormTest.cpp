/*
 * Pins down the exact text the engine gives its values, along with the Paradox day arithmetic and
 * the codepage codecs beneath. Floats are checked twice: a fixed table goes through textForm, then
 * a large generated set goes through floatChars and is compared with an independent formatter
 * built on snprintf. Dates are checked the same way, one implementation against another over a
 * whole range, with fixed end points. The remaining kinds and the codecs are compared with literal
 * results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "engine/Codepage.h"
#include "engine/Value.h"
#include "engine/paradox/ParadoxFormat.h"

using engine::Value;

// The cases sit on both sides of each switch of layout: 999999999999999 stays plain while 1e15
// becomes 1E+15, and 0.00001 stays plain while 0.0000015 becomes 1,5E-6. The sum 0.1 + 0.2 is
// stored as 0.30000000000000004, so only rounding to 15 digits gives 0,3.
TEST(TextForm, FloatsUseDecimalCommaAndFifteenDigits) {
    struct Case {
        double v;
        const char* text;
    } cases[] = {
        {1234.5, "1234,5"},
        {-0.25, "-0,25"},
        {3, "3"},
        {1.5e20, "1,5E+20"},
        {1e15, "1E+15"},
        {999999999999999, "999999999999999"},
        {0.1 + 0.2, "0,3"},
        {0.00001, "0,00001"},
        {0.0000015, "1,5E-6"},
        {123456.789, "123456,789"},
        {-1e-7, "-1E-7"},
        {0, "0"},
        {100, "100"},
        {1.0 / 3, "0,333333333333333"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine::textForm(Value::real(c.v)).toStdString(), c.text) << c.v;
}

namespace {

// The float text by the C library's own rounding to 15 significant digits (printf "%.14e"),
// trailing zeros dropped, in textForm's layout: the oracle of the shortest-digits way.
std::string printfFloatText(double v) {
    // Negative zero also equals 0, so it returns here before its sign could be copied.
    if (v == 0) return "0";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14e", v);
    const char* p = buf;
    std::string out;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    std::string digits;
    // Collects the 15 digits without the point: 1234.5 prints as 1.23450000000000e+03, which
    // leaves 12345 after trimming and exponent 3, so four digits go before the comma.
    for (; *p != 'e'; ++p)
        if (*p != '.') digits += *p;
    const int exponent = std::atoi(p + 1);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    // The exponent is taken after printf's rounding, so a number that rounds up to 1e15 already
    // counts as having exponent 15 here.
    if (exponent < -5 || exponent >= 15) {
        out += digits[0];
        if (digits.size() > 1) out += ',' + digits.substr(1);
        out += exponent < 0 ? "E-" : "E+";
        out += std::to_string(std::abs(exponent));
    } else if (exponent < 0) {
        out += "0," + std::string(size_t(-exponent - 1), '0') + digits;
    } else {
        const size_t intDigits = size_t(exponent) + 1;
        std::string whole = digits.substr(0, std::min(intDigits, digits.size()));
        // Puts back zeros that trimming removed from the whole part: 100 has the single digit 1
        // and exponent 2, so it is padded to three places.
        whole.resize(intDigits, '0');
        out += whole;
        if (digits.size() > intDigits) out += ',' + digits.substr(intDigits);
    }
    return out;
}

std::string floatCharsOf(double v) {
    char buf[engine::kMaxFormChars];
    return std::string(buf, engine::floatChars(buf, v));
}

}  // namespace

// floatChars takes the shortest digits that read back as the number when there are at most
// 15 of them, and rounds to 15 otherwise: the same text as rounding to 15 digits always, over
// numbers of every kind — any bit pattern, short and long decimals at every scale, the
// neighbours of powers of ten, where the rounding moves the exponent, and subnormal numbers.
TEST(TextForm, ShortestDigitsGiveWhatRoundingToFifteenDigitsGives) {
    // The fixed seed makes every run test the same numbers, so a failure can be repeated.
    std::mt19937_64 random(20261220);
    std::vector<double> numbers;
    for (int i = 0; i < 200000; ++i) {
        const quint64 bits = random();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        // Infinities and NaN are left out because their printf text has no 'e', where the oracle's
        // digit loop stops; they are checked separately at the end.
        if (std::isfinite(v)) numbers.push_back(v);
    }
    for (int i = 0; i < 200000; ++i) {
        // One to 17 digits covers both the numbers short enough to keep all their digits and those
        // that must be rounded to 15.
        const int digits = int(random() % 17) + 1;
        const int scale = int(random() % 40) - 20;
        const double mantissa = double(random() % quint64(std::pow(10.0, digits)));
        numbers.push_back((random() & 1 ? -1 : 1) * mantissa * std::pow(10.0, scale - digits));
    }
    for (int e = -30; e <= 30; ++e) {
        const double p = std::pow(10.0, e);
        double up = p, down = p;
        // Forty steps down go at least 4e-15 of p below it, well past the 5e-16 within which a
        // number rounds up to p and gains an exponent.
        for (int i = 0; i < 40; ++i) {
            numbers.push_back(up = std::nextafter(up, INFINITY));
            numbers.push_back(down = std::nextafter(down, 0.0));
        }
        numbers.push_back(p * 0.999999999999999);
        numbers.push_back(p * 0.9999999999999995);
        numbers.push_back(p * 9.99999999999999);
    }
    for (double v :
         {0.1 + 0.2, 1.0 / 3, 2.0 / 3, 1e15 - 0.5, 999999999999999.4, 5e-324,
          1.7976931348623157e308, 0.000015, 123456789012345678.0, 1e-310, -7.362194814976985e-310,
          2.2250738585072014e-308, std::nextafter(2.2250738585072014e-308, 0.0)})
        numbers.push_back(v);
    int differing = 0;
    for (double v : numbers) {
        const std::string expected = printfFloatText(v);
        // Every difference is counted, but only the first ten are printed, so a broad failure
        // stays readable.
        if (floatCharsOf(v) != expected && ++differing <= 10)
            ADD_FAILURE() << floatCharsOf(v) << " for " << expected;
    }
    EXPECT_EQ(differing, 0) << "of " << numbers.size();
    EXPECT_EQ(floatCharsOf(NAN), "NAN");
    EXPECT_EQ(floatCharsOf(-INFINITY), "-INF");
    EXPECT_EQ(floatCharsOf(-0.0), "0");
}

// The Paradox day count's year, month and day by arithmetic, against QDate, on every day of
// the years 1 to 9999; other days are left to QDate.
TEST(TextForm, ParadoxDaysByArithmeticAreQDatesDays) {
    using engine::paradox::civilFromDays;
    using engine::paradox::dateFromDays;
    int y = 0, m = 0, d = 0, qy = 0, qm = 0, qd = 0;
    qint64 differing = 0;
    for (qint64 days = 1; days <= 3652059; ++days) {
        ASSERT_TRUE(civilFromDays(days, y, m, d)) << days;
        dateFromDays(days).getDate(&qy, &qm, &qd);
        if ((y != qy || m != qm || d != qd) && ++differing <= 10)
            ADD_FAILURE() << days << ": " << y << "-" << m << "-" << d << " for " << qy << "-" << qm
                          << "-" << qd;
    }
    EXPECT_EQ(differing, 0);
    // The loop only shows that the two functions agree; these two dates tie the count itself to
    // the calendar, with day 1 as 1 January of year 1.
    EXPECT_EQ(dateFromDays(1), QDate(1, 1, 1));
    EXPECT_EQ(dateFromDays(3652059), QDate(9999, 12, 31));
    // Includes the nearest day outside each end of the range, 0 and 3652060.
    for (qint64 days : {0LL, -1LL, -400000LL, 3652060LL, 100000000LL})
        EXPECT_FALSE(civilFromDays(days, y, m, d)) << days;
}

TEST(TextForm, OtherKinds) {
    EXPECT_EQ(engine::textForm(Value()), "");
    EXPECT_EQ(engine::textForm(Value::integer(-42)), "-42");
    EXPECT_EQ(engine::textForm(Value::boolean(true)), "True");
    EXPECT_EQ(engine::textForm(Value::boolean(false)), "False");
    EXPECT_EQ(engine::textForm(Value::date(QDate(2024, 3, 5))), "05.03.2024");
    EXPECT_EQ(engine::textForm(Value::time(QTime(7, 8, 9))), "07:08:09");
    // Milliseconds appear only when they are not zero, padded to three digits.
    EXPECT_EQ(engine::textForm(Value::time(QTime(7, 8, 9, 50))), "07:08:09.050");
    EXPECT_EQ(engine::textForm(Value::dateTime(QDateTime(QDate(1999, 12, 31), QTime(23, 59, 0)))),
              "31.12.1999 23:59:00");
    EXPECT_EQ(engine::textForm(Value::bytes(QByteArray("\x01\xab", 2))), "01AB");
    EXPECT_EQ(engine::textForm(Value::text(QStringLiteral("Иванов"))), QStringLiteral("Иванов"));
}

TEST(Codepage, RoundTripsCyrillicAndMarksUnmappable) {
    const QString text = QStringLiteral("Ёлкин ёж №5 €");
    const auto& cp1251 = *engine::Codec::find(1251);
    const auto& cp866 = *engine::Codec::find(866);
    EXPECT_EQ(cp1251.decode(cp1251.encode(text)), text);
    EXPECT_EQ(cp866.encode(QStringLiteral("Ёё")), QByteArray("\xF0\xF1"));
    // Codepage 866 has no euro sign, so encoding substitutes a question mark, whereas 1251 has one
    // and round-trips it above.
    EXPECT_EQ(cp866.encode(QStringLiteral("€")), QByteArray("?"));
    EXPECT_EQ(cp1251.encode(QStringLiteral("Ж")), QByteArray("\xC6"));
    EXPECT_EQ(engine::Codec::find(12345), nullptr);
}

// A number field's text (a dBase N or F field) as RawValue::parsed reads it: the common short
// numbers read at once must be the very doubles the C library's strtod makes of them, and the
// rest read as before.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "engine/TableFile.h"

namespace {

engine::RawValue parsed(const std::string& text, bool integer) {
    engine::RawValue r;
    r.kind = engine::RawValue::Kind::Number;
    r.text = text.data();
    r.size = int(text.size());
    r.integer = integer;
    return r.parsed();
}

}  // namespace

TEST(NumberField, ShortDecimalsAreTheDoublesStrtodMakes) {
    std::mt19937_64 random(20261221);
    for (int n = 0; n < 200000; ++n) {
        const int digits = 1 + int(random() % 15);
        const int decimals = int(random() % (digits + 1));
        std::string number;
        for (int i = 0; i < digits; ++i) number += char('0' + random() % 10);
        if (decimals > 0)
            number = number.substr(0, size_t(digits - decimals)) + '.' +
                     number.substr(size_t(digits - decimals));
        if (number[0] == '.') number = '0' + number;
        if (random() % 2) number = '-' + number;
        const std::string field = std::string(size_t(random() % 3), ' ') + number + "  ";
        const engine::RawValue r = parsed(field, false);
        ASSERT_EQ(r.kind, engine::RawValue::Kind::Float) << field;
        const double expected = std::strtod(number.c_str(), nullptr);
        ASSERT_EQ(std::memcmp(&r.real, &expected, sizeof expected), 0) << field;
    }
}

TEST(NumberField, ReadsEachFormOfNumber) {
    using Kind = engine::RawValue::Kind;
    struct {
        const char* text;
        bool integer;
        Kind kind;
        double value;  // Integer or Float
    } const rows[] = {
        {"   42", true, Kind::Integer, 42},
        {"  -42", true, Kind::Integer, -42},
        {"-0", true, Kind::Integer, 0},
        {"999999999999999999", true, Kind::Integer, 999999999999999999.0},
        {" 1.5", true, Kind::Integer, 2},  // a fraction in a whole-number field, rounded off
        {"+7", true, Kind::Integer, 7},
        {"12,25", false, Kind::Float, 12.25},
        {"5", false, Kind::Float, 5},
        {"5.", false, Kind::Float, 5},
        {"-0.0", false, Kind::Float, -0.0},
        {"1e3", false, Kind::Float, 1000},
        {"0.1", false, Kind::Float, 0.1},
        {"1234567890.12345", false, Kind::Float, 1234567890.12345},
        {"1234567890.123456", false, Kind::Decimal, 0},  // 16 digits
        {"    ", false, Kind::Null, 0},
        {"*****", false, Kind::Null, 0},
        {"-", false, Kind::Null, 0},
        {"1 000", false, Kind::Null, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const engine::RawValue r = parsed(row.text, row.integer);
        EXPECT_EQ(r.kind, row.kind);
        if (row.kind == Kind::Integer) {
            EXPECT_EQ(double(r.integer), row.value);
        }
        if (row.kind == Kind::Float) {
            EXPECT_EQ(r.real, row.value);
            EXPECT_EQ(std::signbit(r.real), std::signbit(row.value));
        }
    }
}

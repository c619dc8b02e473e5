// A field value as the engine hands it out: null, or one of a few plain kinds. Strings are
// Unicode (decoded from the table's code page); Currency and BCD are doubles; binary kinds
// (bytes, blobs, graphics, OLE) are raw bytes. A number whose digits a double and its text form
// do not keep (more than 15 significant digits, or 10^15 and more) is an Integer when it is a
// whole number of a field of whole numbers and fits 64 bits, else a Decimal: its exact digits
// as ASCII text, "[-]digits[.digits]", no leading zeros but the one before the point, no
// trailing zeros after it, never "-0" (see decimalText).
#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <cstdint>
#include <variant>

#include "engine/FieldType.h"

namespace engine {

class Value {
public:
    enum class Kind { Null, Text, Integer, Float, Boolean, Date, Time, DateTime, Bytes, Decimal };

    Value() = default;
    static Value text(QString s) { return Value(Data(std::in_place_index<1>, std::move(s))); }
    static Value integer(std::int64_t v) { return Value(Data(std::in_place_index<2>, v)); }
    static Value real(double v) { return Value(Data(std::in_place_index<3>, v)); }
    static Value boolean(bool v) { return Value(Data(std::in_place_index<4>, v)); }
    static Value date(QDate v) { return Value(Data(std::in_place_index<5>, v)); }
    static Value time(QTime v) { return Value(Data(std::in_place_index<6>, v)); }
    static Value dateTime(QDateTime v) { return Value(Data(std::in_place_index<7>, std::move(v))); }
    static Value bytes(QByteArray v) { return Value(Data(std::in_place_index<8>, std::move(v))); }
    // `digits` must be in the form above (decimalText makes it).
    static Value decimal(QByteArray digits) {
        return Value(Data(std::in_place_index<9>, std::move(digits)));
    }

    Kind kind() const { return static_cast<Kind>(m_data.index()); }
    bool isNull() const { return m_data.index() == 0; }

    // Accessors require the matching kind.
    const QString& asText() const { return std::get<1>(m_data); }
    std::int64_t asInteger() const { return std::get<2>(m_data); }
    double asFloat() const { return std::get<3>(m_data); }
    bool asBoolean() const { return std::get<4>(m_data); }
    QDate asDate() const { return std::get<5>(m_data); }
    QTime asTime() const { return std::get<6>(m_data); }
    const QDateTime& asDateTime() const { return std::get<7>(m_data); }
    const QByteArray& asBytes() const { return std::get<8>(m_data); }
    const QByteArray& asDecimal() const { return std::get<9>(m_data); }

    bool operator==(const Value&) const = default;

private:
    using Data = std::variant<std::monostate, QString, std::int64_t, double, bool, QDate, QTime,
                              QDateTime, QByteArray, QByteArray>;
    explicit Value(Data d) : m_data(std::move(d)) {}
    Data m_data;
};

// The text form of a value, the one every writer and the result viewer use:
//   null → ""; strings and memos → their characters; integers → decimal, "-" when negative;
//   floats, currency, BCD → at most 15 significant digits, trailing zeros dropped, decimal
//   comma, no grouping ("1234,5", "-0,25", "3"), exponent form below 1e-5 or from 1e15
//   ("1,5E+20", "1,5E-7"); dates "dd.MM.yyyy"; times "HH:mm:ss" (".zzz" added when the
//   milliseconds are not zero); timestamps "dd.MM.yyyy HH:mm:ss" (same rule); Booleans
//   "True"/"False"; binary kinds → upper-case hexadecimal; decimals → every digit, in the fixed
//   form with a decimal comma ("12345678901234567,89").
QString textForm(const Value& value);

// The digits a double holds exactly and floatChars writes in the fixed form: numbers of at
// most this many significant digits below 10^this.
constexpr int kDoubleDigits = 15;

// Reads a number written as text: blanks and NULs around it, an optional sign, digits, an
// optional point or comma and digits (at least one digit in all). Writes its form for
// Value::decimal into `out` (room for size + 2) and returns its length; sets `significant` to
// the count of its significant digits and `whole` when it has no fraction, `exponent` to the
// decimal exponent of its first significant digit (0 for zero). -1 for any other text. The
// point is written as `point`.
int decimalText(const char* text, int size, char* out, int& significant, int& exponent, bool& whole,
                char point = '.');
// Whether a number of these digits (as decimalText counts them) is kept by a double and its
// text form: at most kDoubleDigits significant digits, below 10^kDoubleDigits.
inline bool doubleKeeps(int significant, int exponent) {
    return significant <= kDoubleDigits && exponent < kDoubleDigits;
}
// Whether a double keeps this integer and floatChars writes its every digit.
inline bool doubleKeeps(std::int64_t v) {
    constexpr std::int64_t limit = 1000000000000000;  // 10^15
    return v > -limit && v < limit;
}

// The exact fixed-point text of an Integer or a Decimal ('.' as the point, '-' when negative)
// rounded half away from zero to `decimals` places and padded with zeros to them; an empty
// array for other kinds.
QByteArray exactDecimal(const Value& value, int decimals);
// A finite double as a Decimal of the digits its text form shows (at most 15 significant:
// 0.1 is "0.1", not the binary fraction's expansion); null for infinities and NaN.
Value exactValue(double v);

// The number a value stands for, as the table writers store it in numeric fields: integers and
// floats as they are, decimals as the nearest double, Booleans as 1 or 0, text when it is a whole
// number after trimming (a comma counts as the decimal point). False for other kinds, other text,
// infinities and NaN.
bool numberOf(const Value& value, double& out);

// The number part of textForm for a double, exposed for the workbook server's number test.
QString floatText(double v);

// The same forms written as ASCII into a buffer, for writers that make their bytes straight
// from the record: each returns the end of what it wrote.
constexpr int kMaxFormChars = 48;  // room enough for any of them
char* floatChars(char* out, double v);
// The significant digits of v (not 0, finite) at most 15, as floatChars writes them, into
// `digits` (room for 17) with the decimal exponent of the first; returns how many there are.
int significantDigits(double v, char* digits, int& exponent);
char* integerChars(char* out, std::int64_t v);
// "dd.MM.yyyy" of a valid date; a year outside 0..9999 keeps its own digits and sign.
char* dateChars(char* out, int year, int month, int day);
// "HH:mm:ss" of the milliseconds of a day, ".zzz" added when they are not whole seconds.
char* timeChars(char* out, int msecsOfDay);

}  // namespace engine

// How the fields of fixed records read from their bytes, for the formats that write text, digits
// and flag bytes into their records (dBase): one set of rules for the cursors' decoding and for
// the writers that make text straight from the record, so that both read every byte alike.
#pragma once

#include <QDate>
#include <cstdint>
#include <cstring>

namespace engine::field_bytes {

// The bytes that pad a field's text: blanks and NULs.
inline bool isPad(unsigned char b) {
    return b == ' ' || b == 0;
}

// The length of `length` bytes without the pads at their end.
inline int unpaddedLength(const unsigned char* p, int length) {
    constexpr std::uint64_t blanks = 0x2020202020202020;
    for (std::uint64_t w; length >= 8 && (std::memcpy(&w, p + length - 8, 8), w == blanks);)
        length -= 8;
    while (length > 0 && isPad(p[length - 1])) --length;
    return length;
}

// A date written as eight digits, year, month and day (yyyymmdd), at the start of a field of
// `length` bytes (at least 8).
enum class DigitsDate {
    Empty,    // blanks, NULs or zeros: no date
    Valid,    // year, month and day are set, the rest of the field is pads
    Tail,     // a valid date, but more than pads after its eight digits
    NotDate,  // anything else
};
inline DigitsDate digitsDate(const unsigned char* p, int length, int& year, int& month, int& day) {
    bool empty = true;
    for (int i = 0; i < length && empty; ++i) empty = isPad(p[i]) || p[i] == '0';
    if (empty) return DigitsDate::Empty;
    int digits[8];
    for (int i = 0; i < 8; ++i) {
        if (i >= length || p[i] < '0' || p[i] > '9') return DigitsDate::NotDate;
        digits[i] = p[i] - '0';
    }
    const int y = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
    const int m = digits[4] * 10 + digits[5];
    const int d = digits[6] * 10 + digits[7];
    // Every year from 1 has the first 28 days of each month.
    const bool common = y >= 1 && m >= 1 && m <= 12 && d >= 1 && d <= 28;
    if (!common && !QDate::isValid(y, m, d)) return DigitsDate::NotDate;
    year = y;
    month = m;
    day = d;
    for (int i = 8; i < length; ++i)
        if (!isPad(p[i])) return DigitsDate::Tail;
    return DigitsDate::Valid;
}

// A logical field's byte: T, t, Y, y true; F, f, N, n false; '?', blank or NUL none.
enum class Logical { True, False, Blank, NotLogical };
inline Logical logicalByte(unsigned char b) {
    switch (b) {
        case 'T':
        case 't':
        case 'Y':
        case 'y':
            return Logical::True;
        case 'F':
        case 'f':
        case 'N':
        case 'n':
            return Logical::False;
        case '?':
        case ' ':
        case 0:
            return Logical::Blank;
        default:
            return Logical::NotLogical;
    }
}

}  // namespace engine::field_bytes

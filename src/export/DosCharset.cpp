/*
 * Converts bytes through a 256-entry table worked out from the constant ones. makeLookup() passes
 * ASCII through, inverts DosCharset so that a Windows-1251 byte leads to its CP866 code, fills
 * gaps from kExtras and gives '?' to whatever is left. lookup() keeps the result, and the
 * single-byte, in-place and copying conversions read it.
 */
#include "export/DosCharset.h"

#include <array>

namespace exporting {

namespace {

// Windows-1251 bytes, one row per 16 CP866 codes.
constexpr unsigned char kDosCharset[128] = {
    // 80-8F: А..П
    0xC0,
    0xC1,
    0xC2,
    0xC3,
    0xC4,
    0xC5,
    0xC6,
    0xC7,
    0xC8,
    0xC9,
    0xCA,
    0xCB,
    0xCC,
    0xCD,
    0xCE,
    0xCF,
    // 90-9F: Р..Я
    0xD0,
    0xD1,
    0xD2,
    0xD3,
    0xD4,
    0xD5,
    0xD6,
    0xD7,
    0xD8,
    0xD9,
    0xDA,
    0xDB,
    0xDC,
    0xDD,
    0xDE,
    0xDF,
    // A0-AF: а..п
    0xE0,
    0xE1,
    0xE2,
    0xE3,
    0xE4,
    0xE5,
    0xE6,
    0xE7,
    0xE8,
    0xE9,
    0xEA,
    0xEB,
    0xEC,
    0xED,
    0xEE,
    0xEF,
    // B0-BF: shading and box drawing
    '_',
    '_',
    '_',
    0xA6,
    0xA6,
    0xA6,
    0xA6,
    '+',
    '+',
    0xA6,
    0xA6,
    '+',
    '+',
    '+',
    '+',
    '+',
    // C0-CF
    '+',
    '-',
    '-',
    '+',
    '-',
    '+',
    0xA6,
    0xA6,
    '+',
    '+',
    '-',
    '-',
    0xA6,
    '-',
    '+',
    '-',
    // D0-DF
    '-',
    '-',
    '-',
    '+',
    '+',
    '+',
    '+',
    '+',
    '+',
    '+',
    '+',
    '_',
    '_',
    '_',
    '_',
    '_',
    // E0-EF: р..я
    0xF0,
    0xF1,
    0xF2,
    0xF3,
    0xF4,
    0xF5,
    0xF6,
    0xF7,
    0xF8,
    0xF9,
    0xFA,
    0xFB,
    0xFC,
    0xFD,
    0xFE,
    0xFF,
    // F0-FF: Ё ё Є є Ї ї Ў ў ° • · _ № ¤ _ space
    0xA8,
    0xB8,
    0xAA,
    0xBA,
    0xAF,
    0xBF,
    0xA1,
    0xA2,
    0xB0,
    0x95,
    0xB7,
    '_',
    0xB9,
    0xA4,
    '_',
    ' ',
};

// What the 50 bytes that DosCharset lacks become.
struct Extra {
    // A Windows-1251 byte.
    unsigned char in;
    // The CP866 byte written for it.
    unsigned char out;
};
// A byte that DosCharset holds, such as 0x95, has no place here: makeLookup() uses an entry only
// where nothing is set yet.
constexpr Extra kExtras[] = {
    {0x80, 'D'}, {0x81, 'G'}, {0x82, '\''}, {0x83, 'g'},  {0x84, '"'},  {0x85, '.'},  {0x86, '+'},
    {0x87, '+'}, {0x88, 'E'}, {0x89, '%'},  {0x8A, 'L'},  {0x8B, '\''}, {0x8C, 'N'},  {0x8D, 'K'},
    {0x8E, 'C'}, {0x8F, 'D'}, {0x90, 'd'},  {0x91, '\''}, {0x92, '\''}, {0x93, '"'},  {0x94, '"'},
    {0x96, '-'}, {0x97, '-'}, {0x98, '?'},  {0x99, '?'},  {0x9A, 'l'},  {0x9B, '\''}, {0x9C, 'n'},
    {0x9D, 'k'}, {0x9E, 'c'}, {0x9F, 'd'},  {0xA0, 0xFF}, {0xA3, 'J'},  {0xA5, 'G'},  {0xA7, '?'},
    {0xA9, 'C'}, {0xAB, '"'}, {0xAC, '-'},  {0xAD, '-'},  {0xAE, 'R'},  {0xB1, '+'},  {0xB2, 'I'},
    {0xB3, 'i'}, {0xB4, 'g'}, {0xB5, 'u'},  {0xB6, '?'},  {0xBB, '"'},  {0xBC, 'j'},  {0xBD, 'S'},
    {0xBE, 's'},
};

std::array<unsigned char, 256> makeLookup() {
    std::array<unsigned char, 256> t{};
    // A separate flag is needed because 0 is itself a valid output, that of byte 0.
    std::array<bool, 256> found{};
    // ASCII must be settled first. DosCharset also holds '_', '+', '-' and a space as substitutes,
    // and without this step '_' would turn into the shading character 0xB0.
    for (int c = 0; c < 0x80; ++c) {
        t[c] = static_cast<unsigned char>(c);
        found[c] = true;
    }
    for (int p = 0; p < 128; ++p) {  // the first occurrence decides
        const auto c = static_cast<unsigned char>(DosCharset[p]);
        // 0xA6 stands at several positions, the first being 0x33, so it becomes 0xB3; the later
        // ones are passed over.
        if (!found[c]) {
            t[c] = static_cast<unsigned char>(HighChars[p]);
            found[c] = true;
        }
    }
    for (const Extra& e : kExtras) {
        if (!found[e.in]) {
            t[e.in] = e.out;
            found[e.in] = true;
        }
    }
    for (int c = 0x80; c < 256; ++c)
        if (!found[c]) t[c] = '?';
    return t;
}

const std::array<unsigned char, 256>& lookup() {
    // Built on the first call; C++ guarantees that concurrent first calls initialise a local
    // static once.
    static const std::array<unsigned char, 256> table = makeLookup();
    return table;
}

}  // namespace

// R(b) expands to the 16 values from b on, and eight of them fill the array. The char() casts are
// required: where char is signed, a value above 0x7F in braces would be a narrowing error.
const char HighChars[128] = {
#define R(b)                                                                               \
    char(b), char(b + 1), char(b + 2), char(b + 3), char(b + 4), char(b + 5), char(b + 6), \
        char(b + 7), char(b + 8), char(b + 9), char(b + 10), char(b + 11), char(b + 12),   \
        char(b + 13), char(b + 14), char(b + 15)
    R(0x80), R(0x90), R(0xA0), R(0xB0), R(0xC0),
    R(0xD0), R(0xE0), R(0xF0)
#undef R
};

// Copies kDosCharset as char. Its values are compile-time constants, so the array is ready before
// any dynamic initialisation runs.
const char DosCharset[128] = {
#define C(i) char(kDosCharset[i])
#define R(b)                                                                              \
    C(b), C(b + 1), C(b + 2), C(b + 3), C(b + 4), C(b + 5), C(b + 6), C(b + 7), C(b + 8), \
        C(b + 9), C(b + 10), C(b + 11), C(b + 12), C(b + 13), C(b + 14), C(b + 15)
    R(0),  R(16), R(32), R(48), R(64),
    R(80), R(96), R(112)
#undef R
#undef C
};

unsigned char dosFromAnsiByte(unsigned char c) {
    return lookup()[c];
}

void dosFromAnsiInPlace(char* data, qsizetype size) {
    const auto& t = lookup();
    // The index goes through unsigned char, since a byte above 0x7F may be negative as a char and
    // would point before the table.
    for (qsizetype i = 0; i < size; ++i)
        data[i] = static_cast<char>(t[static_cast<unsigned char>(data[i])]);
}

QByteArray DosFromAnsi(const QByteArray& text) {
    QByteArray out = text;
    // The non-const data() detaches the copy from the shared buffer, so `text` keeps its bytes.
    dosFromAnsiInPlace(out.data(), out.size());
    return out;
}

}  // namespace exporting

#include "engine/paradox/ParadoxFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace engine::paradox {

namespace {

int nibble(const char* p, int i) {
    const auto b = std::uint8_t(p[i / 2]);
    return (i % 2) ? (b & 0x0F) : (b >> 4);
}

void setNibble(char* p, int i, int v) {
    auto& b = reinterpret_cast<unsigned char&>(p[i / 2]);
    b = (i % 2) ? std::uint8_t((b & 0xF0) | v) : std::uint8_t((b & 0x0F) | (v << 4));
}

struct SortOrderEntry {
    const char* name;
    unsigned char id;
    int codePage;
};

// Sort orders of the Paradox and dBase language drivers with the code page each implies.
// The first entry of a code page is the one a new table declares.
constexpr SortOrderEntry sortOrders[] = {
    {"ancyrr", 143, 1251},   {"cyrr", 192, 866},     {"db866ru0", 129, 866}, {"ascii", 0, 850},
    {"intl", 183, 437},      {"intl850", 84, 850},   {"DBWINUS0", 76, 1252}, {"DBWINWE0", 64, 1252},
    {"ANSIINTL", 98, 1252},  {"ANSII850", 17, 1252}, {"anczech", 220, 1250}, {"anpolish", 94, 1250},
    {"ansislov", 111, 1250}, {"anhundc", 225, 1250}, {"angreek1", 14, 1253}, {"ANTURK", 213, 1254},
    {"ANHEBREW", 76, 1255},  {"nordan", 130, 865},   {"nordan40", 230, 865}, {"swedfin", 240, 437},
    {"iceland", 208, 861},   {"turk", 198, 857},     {"czech", 13, 852},     {"polish", 143, 852},
    {"slovene", 252, 852},   {"hun852dc", 177, 852}, {"SPANISH", 22, 437},   {"BLLT1US0", 55, 1252},
    {"DB437US0", 252, 437},  {"DB850US0", 251, 850}, {"DB852CZ0", 242, 852}, {"DB865NO0", 246, 865},
    {"DB860PT0", 248, 860},  {"DB863CF1", 225, 863}, {"DB857TR0", 0, 857},
};

}  // namespace

int bcdText(const char* p, char* text) {
    const auto head = std::uint8_t(p[0]);
    if (head == 0) return -1;
    const bool positive = head & 0x80;
    // More decimals than digits reads every digit as the fraction, as pxlib does.
    const int decimals = std::min(head & 0x3F, bcdDigits);
    const int mask = positive ? 0 : 0x0F;
    int n = 0;
    if (!positive) text[n++] = '-';
    // Some writers leave stray nibbles in the fraction's tail, past the digits a double holds;
    // pxlib's digits end there and its readers take the number before them. A nibble above 9
    // among the digits that make the value is undecodable.
    constexpr int kSignificantDigits = 17;
    int significant = 0;
    for (int i = 2; i < 2 + bcdDigits; ++i) {
        const bool fraction = i >= 2 + bcdDigits - decimals;
        if (i == 2 + bcdDigits - decimals) text[n++] = '.';
        const int digit = nibble(p, i) ^ mask;
        if (digit > 9) {
            if (fraction && significant >= kSignificantDigits) break;
            return -1;
        }
        if (digit != 0 || significant > 0) ++significant;
        text[n++] = char('0' + digit);
    }
    text[n] = 0;
    return n;
}

bool decodeBcd(const char* p, double& out) {
    char text[bcdTextSize];
    if (bcdText(p, text) < 0) return false;
    out = std::strtod(text, nullptr);
    return true;
}

bool encodeBcd(char* p, const QByteArray& fixed, int decimals) {
    if (decimals < 0 || decimals > bcdDigits) return false;
    const bool negative = fixed.startsWith('-');
    const char* text = fixed.constData() + (negative ? 1 : 0);
    const int len = int(fixed.size()) - (negative ? 1 : 0);
    const int point = decimals > 0 ? len - decimals - 1 : len;
    if (point < 1 || (decimals > 0 && text[point] != '.')) return false;
    // Leading zeros of the whole part take no digit: 0.123 fits a field of 32 decimals.
    int intStart = 0;
    while (intStart < point && text[intStart] == '0') ++intStart;
    const int intDigits = point - intStart;
    if (intDigits > bcdDigits - decimals) return false;
    const int mask = negative ? 0x0F : 0;
    std::memset(p, negative ? 0xFF : 0, bcdSize);
    p[0] = char((negative ? 0x40 : 0xC0) | decimals);
    // Fraction digits fill the last nibbles, integer digits the ones right before them.
    for (int i = 0; i < decimals; ++i)
        setNibble(p, 2 + bcdDigits - decimals + i, (text[point + 1 + i] - '0') ^ mask);
    for (int i = 0; i < intDigits; ++i)
        setNibble(p, 2 + bcdDigits - decimals - intDigits + i, (text[intStart + i] - '0') ^ mask);
    return true;
}

int codePageOfSortOrder(const QByteArray& name) {
    for (const auto& e : sortOrders)
        if (name.compare(e.name, Qt::CaseInsensitive) == 0) return e.codePage;
    return 0;
}

SortOrder sortOrderOfCodePage(int codePage) {
    for (const auto& e : sortOrders)
        if (e.codePage == codePage) return {e.name, e.id};
    return {"ascii", 0};
}

}  // namespace engine::paradox

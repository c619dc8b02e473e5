// The weight table of a collation, for Collation.cpp alone: the weights ICU gives the common
// characters (ASCII, Cyrillic, Latin letters with accents, punctuation) taken apart, so that a
// pair of strings made only of those is compared, and a sort key made, without calling the
// collator and with exactly its answer.
//
// For the characters whose collation elements do not depend on their
// neighbours (no contraction or context can involve them alone), ICU's comparison of two
// strings made of them is the comparison of their weight sequences, level by level: primaries,
// then secondaries, then tertiaries. Each character kept here starts with a collation element
// that has a primary weight and has at most kMaxElements elements: most have one; a Latin
// letter with its accent or "ё" ("е" with a diaeresis) adds one with only secondary and
// tertiary weights; "№" or "…" expand to several primaries. Any other character, and any
// invalid UTF-8, sends the pair to ICU.
#pragma once

#include <unicode/ucol.h>

#include <QtGlobal>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace engine::sql {

// Table slots: U+0000..U+07FF (every one- and two-byte UTF-8 character), then U+2000..U+215F
// (spaces, dashes, quotes, the ellipsis, currency signs, "№").
constexpr char32_t kLowEnd = 0x800;
constexpr char32_t kPunctFirst = 0x2000;
constexpr char32_t kPunctEnd = 0x2160;
constexpr int kSlots = int(kLowEnd + (kPunctEnd - kPunctFirst));
constexpr int kMaxElements = 3;
constexpr int kNotCovered = INT_MIN;
// In the primary column: a kept character with more than one primary (no primary is this low).
constexpr uint32_t kExpands = 1;

// A character's collation elements; tertiaries without the case bits, which ICU leaves out
// of the comparison when there is no case level and no case first.
struct Elements {
    int count = 0;
    uint32_t primary[kMaxElements] = {};  // 0: an element with secondary and tertiary only
    uint16_t secondary[kMaxElements] = {};
    uint16_t tertiary[kMaxElements] = {};
};

class WeightTable {
public:
    explicit WeightTable(const UCollator* collator);

    bool kept(int slot) const { return m_primary[slot] != 0; }
    const Elements& elements(int slot) const { return m_elements[slot]; }

    // True when [p, end) is made only of kept characters.
    bool covers(const uint8_t* p, const uint8_t* end) const;

    // True when nothing from p on can join what stands before p in a contraction or a context,
    // in the string [begin, end): p is the end, or a kept character that is no contraction's
    // second, third... character (kept characters have no combining class, so a contraction
    // cannot skip over one either); or else the whole string is made of kept characters, as
    // no contraction of those alone is left in the table.
    bool separable(const uint8_t* begin, const uint8_t* p, const uint8_t* end) const;

    // The order of a and b, or kNotCovered when either has a character the table lacks.
    int compare(const uint8_t* a, int na, const uint8_t* b, int nb) const;

    // Appends the table's sort key of text (see SortKeyMaker::appendFromTable); false, with
    // out unchanged, when a character is not in the table or the table makes no keys.
    bool appendKey(const char16_t* text, qsizetype length, std::string& out,
                   std::vector<uint8_t>& scratch) const;

private:
    struct Derived {
        Elements elements;
        int primaries = 0;
        uint8_t keyLead = 0;  // the first byte of the sort key: the reordered lead byte
    };
    static bool derive(const UCollator* collator, char32_t cp, Derived& out);
    void dropContractionParts(const UCollator* collator);
    bool agreesWithIcu(const UCollator* collator) const;
    int comparePrimaries(const uint8_t* a, const uint8_t* from_a, const uint8_t* ea,
                         const uint8_t* b, const uint8_t* from_b, const uint8_t* eb) const;
    void prepareKeys();

    // Key pieces of each kept character: its primaries as codes of one or two bytes, and the
    // ranks of its elements' secondaries and tertiaries.
    struct KeyPiece {
        uint8_t primaryBytes = 0;
        uint8_t primary[2 * kMaxElements] = {};
        uint8_t elements = 0;
        uint8_t secondary[kMaxElements] = {};
        uint8_t tertiary[kMaxElements] = {};
    };
    std::vector<KeyPiece> m_keyPieces;  // empty when the table makes no keys
    uint8_t m_commonSecondary = 0, m_commonTertiary = 0;

    // The reordered primary of a character with one; kExpands; 0 for one not kept.
    uint32_t m_primary[kSlots] = {};
    bool m_continuesContraction[kSlots] = {};
    Elements m_elements[kSlots];
};

// One table per locale, built on first use and shared by every connection; a table that
// could not be built keeps no character, so that every pair goes to ICU.
const WeightTable& tableFor(const char* locale, const UCollator* collator);

// Ties the collator leaves are ordered by their bytes, so that distinct values stay distinct.
int compareBytes(const void* a, int n1, const void* b, int n2);
// ICU's order of a and b (UTF-8), its ties by their bytes.
int compareByIcu(const UCollator* collator, int n1, const void* a, int n2, const void* b);

}  // namespace engine::sql

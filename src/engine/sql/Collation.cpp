#include "engine/sql/Collation.h"

#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/uset.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/Error.h"

namespace engine::sql {

namespace {

// Ties the collator leaves are ordered by their bytes, so that distinct values stay distinct.
int compareBytes(const void* a, int n1, const void* b, int n2) {
    const int c = std::memcmp(a, b, size_t(std::min(n1, n2)));
    return c != 0 ? c : n1 - n2;
}

int compareByIcu(const UCollator* collator, int n1, const void* a, int n2, const void* b) {
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r = ucol_strcollUTF8(collator, static_cast<const char*>(a), n1,
                                                static_cast<const char*>(b), n2, &status);
    if (U_SUCCESS(status) && r != UCOL_EQUAL) return r == UCOL_LESS ? -1 : 1;
    return compareBytes(a, n1, b, n2);
}

// ---------------------------------------------------------------------------------------------
// The weight table: for the characters whose collation elements do not depend on their
// neighbours (no contraction or context can involve them alone), ICU's comparison of two
// strings made of them is the comparison of their weight sequences, level by level: primaries,
// then secondaries, then tertiaries. Each character kept here has exactly one collation element
// with a primary weight, optionally followed by up to two that carry only secondary and tertiary
// weights (a Latin letter with its accent, "ё" as "е" with a diaeresis). Any other character,
// and any invalid UTF-8, sends the pair to ICU.

// Table slots: U+0000..U+07FF (every one- and two-byte UTF-8 character), then U+2000..U+215F
// (spaces, dashes, quotes, the ellipsis, currency signs, "№").
constexpr char32_t kLowEnd = 0x800;
constexpr char32_t kPunctFirst = 0x2000;
constexpr char32_t kPunctEnd = 0x2160;
constexpr int kSlots = int(kLowEnd + (kPunctEnd - kPunctFirst));
constexpr int kMaxElements = 3;
constexpr int kNotCovered = INT_MIN;

int slotOf(char32_t cp) {
    if (cp < kLowEnd) return int(cp);
    if (cp >= kPunctFirst && cp < kPunctEnd) return int(kLowEnd + (cp - kPunctFirst));
    return -1;
}

char32_t codePointOf(int slot) {
    return slot < int(kLowEnd) ? char32_t(slot) : char32_t(slot) - kLowEnd + kPunctFirst;
}

// Decodes one character at p and advances past it; -1 for a character outside the slots or a
// malformed sequence (then p is left where it was).
inline int nextSlot(const uint8_t*& p, const uint8_t* end) {
    const uint32_t c = *p;
    if (c < 0x80) {
        ++p;
        return int(c);
    }
    if (c - 0xC2 <= 0xDF - 0xC2) {
        if (end - p < 2) return -1;
        const uint32_t c1 = p[1] ^ 0x80u;
        if (c1 > 0x3F) return -1;
        p += 2;
        return int(((c & 0x1F) << 6) | c1);
    }
    if ((c & 0xF0) == 0xE0) {
        if (end - p < 3) return -1;
        const uint32_t c1 = p[1] ^ 0x80u, c2 = p[2] ^ 0x80u;
        if ((c1 | c2) > 0x3F) return -1;
        const uint32_t cp = ((c & 0x0F) << 12) | (c1 << 6) | c2;
        if (cp - kPunctFirst >= kPunctEnd - kPunctFirst) return -1;
        p += 3;
        return int(kLowEnd + (cp - kPunctFirst));
    }
    return -1;
}

struct MinorWeights {
    uint8_t count = 0;  // collation elements of the character, 1..kMaxElements
    uint16_t secondary[kMaxElements] = {};
    uint16_t tertiary[kMaxElements] = {};
};

class WeightTable {
public:
    explicit WeightTable(const UCollator* collator);

    // The reordered 32-bit primary of the slot's character; 0 when the character is not kept.
    const MinorWeights& minor(int slot) const { return m_minor[slot]; }

    // True when [p, end) is made only of kept characters.
    bool covers(const uint8_t* p, const uint8_t* end) const {
        while (p != end) {
            const int slot = nextSlot(p, end);
            if (slot < 0 || m_primary[slot] == 0) return false;
        }
        return true;
    }

    // True when nothing from p on can join the character before p in a contraction: p is the
    // end, or a kept character that is no contraction's second, third... character. (Kept
    // characters have no combining class, so a contraction cannot skip over one either.)
    bool cannotContinue(const uint8_t* p, const uint8_t* end) const {
        if (p == end) return true;
        const int slot = nextSlot(p, end);
        return slot >= 0 && m_primary[slot] != 0 && !m_continuesContraction[slot];
    }

    // The order of a and b, or kNotCovered when either has a character the table lacks.
    int compare(const uint8_t* a, int na, const uint8_t* b, int nb) const;

private:
    bool derive(const UCollator* collator, char32_t cp, uint32_t& primary, MinorWeights& minor);
    void dropContractionParts(const UCollator* collator);
    bool agreesWithIcu(const UCollator* collator) const;

    uint32_t m_primary[kSlots] = {};
    bool m_continuesContraction[kSlots] = {};
    MinorWeights m_minor[kSlots];
};

// The secondary or tertiary weights of a string of kept characters, one after the other; 0 at
// the end, which is below every real weight as ICU's end-of-string weight is.
class LevelWeights {
public:
    LevelWeights(const WeightTable& table, const uint8_t* p, const uint8_t* end, bool tertiary)
        : m_table(table), m_p(p), m_end(end), m_tertiary(tertiary) {}

    uint16_t next() {
        while (m_index == m_count) {
            if (m_p == m_end) return 0;
            m_weights = &m_table.minor(nextSlot(m_p, m_end));
            m_count = m_weights->count;
            m_index = 0;
        }
        const int i = m_index++;
        return m_tertiary ? m_weights->tertiary[i] : m_weights->secondary[i];
    }

private:
    const WeightTable& m_table;
    const uint8_t* m_p;
    const uint8_t* m_end;
    bool m_tertiary;
    const MinorWeights* m_weights = nullptr;
    int m_count = 0, m_index = 0;
};

int compareLevel(const WeightTable& table, const uint8_t* a, int na, const uint8_t* b, int nb,
                 bool tertiary) {
    LevelWeights left(table, a, a + na, tertiary), right(table, b, b + nb, tertiary);
    for (;;) {
        const uint16_t l = left.next(), r = right.next();
        if (l != r) return l < r ? -1 : 1;
        if (l == 0) return 0;
    }
}

// The length of the bytes a and b begin with alike.
size_t commonPrefix(const uint8_t* a, size_t na, const uint8_t* b, size_t nb) {
    const size_t n = std::min(na, nb);
    size_t d = 0;
    for (uint64_t x, y; d + 8 <= n; d += 8) {
        std::memcpy(&x, a + d, 8);
        std::memcpy(&y, b + d, 8);
        if (x != y) break;
    }
    while (d < n && a[d] == b[d]) ++d;
    return d;
}

// Moves d, a point where a and b part, back to the start of a character in both.
size_t characterStart(const uint8_t* a, size_t na, const uint8_t* b, size_t nb, size_t d) {
    const auto continues = [](uint8_t c) { return (c & 0xC0) == 0x80; };
    while (d > 0 && ((d < na && continues(a[d])) || (d < nb && continues(b[d])))) --d;
    return d;
}

int WeightTable::compare(const uint8_t* a, int na, const uint8_t* b, int nb) const {
    size_t common = commonPrefix(a, size_t(na), b, size_t(nb));
    if (common == size_t(na) && common == size_t(nb)) return 0;
    // Identical leading characters weigh the same in both strings; they only have to be kept
    // ones (a character the table lacks could change the weights of its neighbours).
    common = characterStart(a, size_t(na), b, size_t(nb), common);
    if (!covers(a, a + common)) return kNotCovered;
    const uint8_t *pa = a + common, *pb = b + common;
    const uint8_t *const ea = a + na, *const eb = b + nb;
    // Most pairs differ in the primary of the first character after that: walk both strings
    // together and stop there; each character has exactly one primary, so they stay aligned.
    while (pa != ea && pb != eb) {
        const int sa = nextSlot(pa, ea), sb = nextSlot(pb, eb);
        if (sa < 0 || sb < 0) return kNotCovered;
        const uint32_t xa = m_primary[sa], xb = m_primary[sb];
        if (xa == 0 || xb == 0) return kNotCovered;
        if (xa != xb) {
            // What follows has no say in this order, unless it could continue a contraction
            // and so change the weights compared ("и" and a combining breve make "й").
            if (!cannotContinue(pa, ea) || !cannotContinue(pb, eb)) return kNotCovered;
            return xa < xb ? -1 : 1;
        }
    }
    // One is the other with more characters; those must have primaries of their own (not a
    // combining mark or a control character), that is, be kept ones.
    if (pa != ea || pb != eb)
        return covers(pa, ea) && covers(pb, eb) ? (pa != ea ? 1 : -1) : kNotCovered;
    int order = 0;
    // Equal primaries throughout (rare in a sort): accents decide, then case, then the bytes.
    const uint8_t *const ra = a + common, *const rb = b + common;
    const int ka = na - int(common), kb = nb - int(common);
    order = compareLevel(*this, ra, ka, rb, kb, false);
    if (order == 0) order = compareLevel(*this, ra, ka, rb, kb, true);
    return order != 0 ? order : compareBytes(a, na, b, nb);
}

WeightTable::WeightTable(const UCollator* collator) {
    // The level-by-level model holds for the plain settings only: no shifted punctuation, no
    // backwards accents, no case level or case first, no numeric order, no normalisation.
    const std::pair<UColAttribute, UColAttributeValue> plain[] = {
        {UCOL_STRENGTH, UCOL_TERTIARY},      {UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE},
        {UCOL_FRENCH_COLLATION, UCOL_OFF},   {UCOL_CASE_FIRST, UCOL_OFF},
        {UCOL_CASE_LEVEL, UCOL_OFF},         {UCOL_NUMERIC_COLLATION, UCOL_OFF},
        {UCOL_NORMALIZATION_MODE, UCOL_OFF},
    };
    for (const auto& [attribute, value] : plain) {
        UErrorCode status = U_ZERO_ERROR;
        if (ucol_getAttribute(collator, attribute, &status) != value || U_FAILURE(status)) return;
    }
    for (int slot = 0; slot < kSlots; ++slot) {
        uint32_t primary = 0;
        MinorWeights minor;
        if (derive(collator, codePointOf(slot), primary, minor)) {
            m_primary[slot] = primary;
            m_minor[slot] = minor;
        }
    }
    dropContractionParts(collator);
    if (!agreesWithIcu(collator)) std::fill(std::begin(m_primary), std::end(m_primary), 0u);
}

// Reads the character's collation elements from ICU. Elements come in ICU's 32-bit form: the
// upper half of the primary, the upper bytes of secondary and tertiary (with the case bits), then
// optionally a continuation (low byte 0xC0 set) with the lower halves.
bool WeightTable::derive(const UCollator* collator, char32_t cp, uint32_t& primary,
                         MinorWeights& minor) {
    // A combining mark (or what decomposes to one first) may be skipped over by a contraction;
    // ICU decides for those.
    if (u_getIntPropertyValue(UChar32(cp), UCHAR_LEAD_CANONICAL_COMBINING_CLASS) != 0) return false;
    UChar text[2];
    int32_t length = 0;
    U16_APPEND_UNSAFE(text, length, UChar32(cp));
    UErrorCode status = U_ZERO_ERROR;
    UCollationElements* elements = ucol_openElements(collator, text, length, &status);
    if (U_FAILURE(status)) return false;
    struct Element {
        uint32_t primary;
        uint16_t secondary, tertiary;
    };
    Element found[kMaxElements];
    int count = 0;
    bool ok = true;
    for (;;) {
        const int32_t order = ucol_next(elements, &status);
        if (U_FAILURE(status)) ok = false;
        if (!ok || order == UCOL_NULLORDER) break;
        const uint32_t bits = uint32_t(order);
        if ((bits & 0xC0) == 0xC0) {
            if (count == 0) {
                ok = false;
                break;
            }
            Element& last = found[count - 1];
            last.primary |= bits >> 16;
            last.secondary = uint16_t(last.secondary | ((bits >> 8) & 0xFF));
            last.tertiary = uint16_t(last.tertiary | (bits & 0x3F));
            continue;
        }
        if (count == kMaxElements) {
            ok = false;
            break;
        }
        // Without case level or case first ICU compares tertiaries without their case bits.
        found[count++] = {bits & 0xFFFF0000u, uint16_t(bits & 0xFF00),
                          uint16_t((bits & 0x3F) << 8)};
    }
    ucol_closeElements(elements);
    if (!ok || count == 0 || found[0].primary == 0) return false;
    for (int i = 0; i < count; ++i) {
        if (found[i].secondary == 0 || found[i].tertiary == 0) return false;
        if (i > 0 && found[i].primary != 0) return false;
    }
    // The elements above are in the root order of scripts; a tailoring may move whole scripts
    // ("ru" puts Cyrillic before Latin), which shows in the first byte of the sort key.
    uint8_t key[64];
    const int32_t keyLength = ucol_getSortKey(collator, text, length, key, int32_t(sizeof key));
    if (keyLength <= 0 || keyLength > int32_t(sizeof key)) return false;
    uint8_t bytes[4];
    int primaryBytes = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const uint8_t byte = uint8_t(found[0].primary >> shift);
        if (byte == 0) break;
        bytes[primaryBytes++] = byte;
    }
    if (keyLength <= primaryBytes || key[primaryBytes] != 0x01 || key[0] <= 0x02) return false;
    if (std::memcmp(key + 1, bytes + 1, size_t(primaryBytes - 1)) != 0) return false;
    primary = (uint32_t(key[0]) << 24) | (found[0].primary & 0x00FFFFFFu);
    minor.count = uint8_t(count);
    for (int i = 0; i < count; ++i) {
        minor.secondary[i] = found[i].secondary;
        minor.tertiary[i] = found[i].tertiary;
    }
    return true;
}

// A contraction (or a context) made only of kept characters would give them other weights
// together than apart; dropping its last character from the table sends every string that
// holds it to ICU ("L·" loses the middle dot, not the letter). Characters that can continue a
// contraction are marked: the comparison must not stop before one.
void WeightTable::dropContractionParts(const UCollator* collator) {
    UErrorCode status = U_ZERO_ERROR;
    USet* contractions = uset_openEmpty();
    ucol_getContractionsAndExpansions(collator, contractions, nullptr, true, &status);
    if (U_FAILURE(status)) {
        std::fill(std::begin(m_primary), std::end(m_primary), 0u);
        uset_close(contractions);
        return;
    }
    const int32_t items = uset_getItemCount(contractions);
    std::vector<UChar> text(64);
    for (int32_t item = 0; item < items; ++item) {
        UChar32 first = 0, last = 0;
        status = U_ZERO_ERROR;
        int32_t length = uset_getItem(contractions, item, &first, &last, text.data(),
                                      int32_t(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            text.resize(size_t(length) + 1);
            status = U_ZERO_ERROR;
            length = uset_getItem(contractions, item, &first, &last, text.data(),
                                  int32_t(text.size()), &status);
        }
        if (U_FAILURE(status)) {
            std::fill(std::begin(m_primary), std::end(m_primary), 0u);
            break;
        }
        if (length == 0) continue;  // a range of single characters, not a contraction
        int lastSlot = -1;
        bool allKept = true;
        for (int32_t i = 0; i < length;) {
            UChar32 cp;
            U16_NEXT(text.data(), i, length, cp);
            lastSlot = slotOf(char32_t(cp));
            if (i > U16_LENGTH(cp) && lastSlot >= 0) m_continuesContraction[lastSlot] = true;
            allKept = allKept && lastSlot >= 0 && m_primary[lastSlot] != 0;
        }
        if (allKept) m_primary[lastSlot] = 0;
    }
    uset_close(contractions);
}

// Orders the kept characters by the table and checks each neighbouring pair with ICU: a
// character whose weights were misread would break the order somewhere.
bool WeightTable::agreesWithIcu(const UCollator* collator) const {
    std::vector<std::string> texts;
    for (int slot = 0; slot < kSlots; ++slot) {
        if (m_primary[slot] == 0) continue;
        char utf8[4];
        int32_t bytes = 0;
        U8_APPEND_UNSAFE(utf8, bytes, UChar32(codePointOf(slot)));
        texts.emplace_back(utf8, size_t(bytes));
    }
    const auto order = [this](const std::string& a, const std::string& b) {
        return compare(reinterpret_cast<const uint8_t*>(a.data()), int(a.size()),
                       reinterpret_cast<const uint8_t*>(b.data()), int(b.size()));
    };
    std::sort(texts.begin(), texts.end(),
              [&](const std::string& a, const std::string& b) { return order(a, b) < 0; });
    for (size_t i = 1; i < texts.size(); ++i) {
        const std::string &a = texts[i - 1], &b = texts[i];
        const int icu = compareByIcu(collator, int(a.size()), a.data(), int(b.size()), b.data());
        if ((icu < 0) != (order(a, b) < 0) || (icu > 0) != (order(a, b) > 0)) return false;
    }
    return true;
}

// One table per locale, built on first use and shared by every connection.
const WeightTable& tableFor(const char* locale, const UCollator* collator) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<WeightTable>> tables;
    const std::lock_guard<std::mutex> lock(mutex);
    std::unique_ptr<WeightTable>& table = tables[locale];
    if (!table) table = std::make_unique<WeightTable>(collator);
    return *table;
}

// ---------------------------------------------------------------------------------------------

struct Collation {
    UCollator* collator;
    const WeightTable* table;
};

int compareUtf8(void* context, int n1, const void* a, int n2, const void* b) {
    const auto* collation = static_cast<const Collation*>(context);
    const int order = collation->table->compare(static_cast<const uint8_t*>(a), n1,
                                                static_cast<const uint8_t*>(b), n2);
    return order != kNotCovered ? order : compareByIcu(collation->collator, n1, a, n2, b);
}

void closeCollation(void* context) {
    auto* collation = static_cast<Collation*>(context);
    ucol_close(collation->collator);
    delete collation;
}

Collation* openCollation(const char* locale) {
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open(locale, &status);
    if (U_FAILURE(status) || !collator)
        throw Error(
            QStringLiteral("Нет правил сравнения строк для языка '%1': %2")
                .arg(QString::fromLatin1(locale), QString::fromLatin1(u_errorName(status))));
    // Tertiary strength: letters first, then accents, then case, so that "иванов" stands
    // next to "Иванов" and not after every capital.
    ucol_setStrength(collator, UCOL_TERTIARY);
    return new Collation{collator, &tableFor(locale, collator)};
}

const char* localeOf(const char* name) {
    if (std::strcmp(name, "RU") == 0) return "ru";
    if (std::strcmp(name, "UNICODE") == 0) return "";
    return nullptr;
}

void registerOne(sqlite3* db, const char* name) {
    Collation* collation = openCollation(localeOf(name));
    if (sqlite3_create_collation_v2(db, name, SQLITE_UTF8, collation, compareUtf8,
                                    closeCollation) != SQLITE_OK) {
        closeCollation(collation);
        throw Error(QStringLiteral("Не удаётся зарегистрировать сравнение строк %1: %2")
                        .arg(QString::fromLatin1(name), QString::fromUtf8(sqlite3_errmsg(db))));
    }
}

const Collation& collationForTest(const char* name) {
    static const std::unique_ptr<Collation, void (*)(void*)> ru(openCollation("ru"),
                                                                closeCollation);
    static const std::unique_ptr<Collation, void (*)(void*)> root(openCollation(""),
                                                                  closeCollation);
    if (!localeOf(name)) throw Error(QStringLiteral("Нет сравнения строк %1").arg(name));
    return std::strcmp(name, "RU") == 0 ? *ru : *root;
}

}  // namespace

void registerCollations(sqlite3* db) {
    registerOne(db, "RU");
    registerOne(db, "UNICODE");
}

const char* collationForCodePage(int codePage) {
    switch (codePage) {
        case 855:
        case 866:
        case 1251:
            return "RU";
        default:
            return "UNICODE";
    }
}

int compareForTest(const char* collation, std::string_view a, std::string_view b, bool fastPath) {
    const Collation& c = collationForTest(collation);
    if (fastPath)
        return compareUtf8(const_cast<Collation*>(&c), int(a.size()), a.data(), int(b.size()),
                           b.data());
    return compareByIcu(c.collator, int(a.size()), a.data(), int(b.size()), b.data());
}

bool fastPathCovers(const char* collation, std::string_view utf8) {
    const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
    return collationForTest(collation).table->covers(p, p + utf8.size());
}

}  // namespace engine::sql

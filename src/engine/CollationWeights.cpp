#include "engine/CollationWeights.h"

#include <unicode/uchar.h>
#include <unicode/ucoleitr.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace engine::sql {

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

namespace {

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

enum class Level { Primary, Secondary, Tertiary };

// The weights of one level of a string, element after element, skipping zero primaries; 0 at
// the end, which is below every real weight as ICU's end-of-string weight is. A character the
// table lacks ends the walk too and marks it bad.
class LevelWeights {
public:
    LevelWeights(const WeightTable& table, const uint8_t* p, const uint8_t* end, Level level)
        : m_table(table), m_p(p), m_end(end), m_level(level) {}

    uint32_t next() {
        for (;;) {
            while (m_index == m_count) {
                if (m_p == m_end) return 0;
                const int slot = nextSlot(m_p, m_end);
                if (slot < 0 || !m_table.kept(slot)) {
                    m_bad = true;
                    return 0;
                }
                m_elements = &m_table.elements(slot);
                m_count = m_elements->count;
                m_index = 0;
            }
            const int i = m_index++;
            const uint32_t w = m_level == Level::Primary     ? m_elements->primary[i]
                               : m_level == Level::Secondary ? m_elements->secondary[i]
                                                             : m_elements->tertiary[i];
            if (w != 0) return w;
        }
    }

    bool bad() const { return m_bad; }
    // Just past the character the last weight came from.
    const uint8_t* after() const { return m_p; }

private:
    const WeightTable& m_table;
    const uint8_t* m_p;
    const uint8_t* m_end;
    Level m_level;
    const Elements* m_elements = nullptr;
    int m_count = 0, m_index = 0;
    bool m_bad = false;
};

// For strings of kept characters.
int compareLevel(const WeightTable& table, const uint8_t* a, int na, const uint8_t* b, int nb,
                 Level level) {
    LevelWeights left(table, a, a + na, level), right(table, b, b + nb, level);
    for (;;) {
        const uint32_t l = left.next(), r = right.next();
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

}  // namespace

bool WeightTable::covers(const uint8_t* p, const uint8_t* end) const {
    while (p != end) {
        const int slot = nextSlot(p, end);
        if (slot < 0 || m_primary[slot] == 0) return false;
    }
    return true;
}

bool WeightTable::separable(const uint8_t* begin, const uint8_t* p, const uint8_t* end) const {
    if (p == end) return true;
    const uint8_t* q = p;
    const int slot = nextSlot(q, end);
    if (slot < 0 || m_primary[slot] == 0) return false;
    return !m_continuesContraction[slot] || covers(begin, end);
}

// The primaries of the strings [a, ea) and [b, eb) from the characters at from_a and from_b
// on, one by one: the order at the first that differs, 0 when all are equal, kNotCovered for a
// character the table lacks.
int WeightTable::comparePrimaries(const uint8_t* a, const uint8_t* from_a, const uint8_t* ea,
                                  const uint8_t* b, const uint8_t* from_b,
                                  const uint8_t* eb) const {
    LevelWeights left(*this, from_a, ea, Level::Primary), right(*this, from_b, eb, Level::Primary);
    for (;;) {
        const uint32_t l = left.next(), r = right.next();
        if (left.bad() || right.bad()) return kNotCovered;
        if (l != r) {
            if (!separable(a, left.after(), ea) || !separable(b, right.after(), eb))
                return kNotCovered;
            return l < r ? -1 : 1;
        }
        if (l == 0) return 0;
    }
}

int WeightTable::compare(const uint8_t* a, int na, const uint8_t* b, int nb) const {
    size_t common = commonPrefix(a, size_t(na), b, size_t(nb));
    if (common == size_t(na) && common == size_t(nb)) return 0;
    // Identical leading characters give both strings the same leading weights at every level,
    // so what follows decides, whatever those characters are, provided that none of them
    // joins with what follows in a contraction or a context (the way ICU itself skips them).
    // Every character that can follow in one is marked in the table.
    common = characterStart(a, size_t(na), b, size_t(nb), common);
    const uint8_t *pa = a + common, *pb = b + common;
    const uint8_t *const ea = a + na, *const eb = b + nb;
    if (common > 0 && (!separable(a, pa, ea) || !separable(b, pb, eb))) return kNotCovered;
    // Most pairs differ in the primary of the first character after that: walk both strings
    // together and stop there; while characters have one primary each, they stay aligned.
    while (pa != ea && pb != eb) {
        const uint8_t *const ca = pa, *const cb = pb;
        const int sa = nextSlot(pa, ea), sb = nextSlot(pb, eb);
        if (sa < 0 || sb < 0) return kNotCovered;
        const uint32_t xa = m_primary[sa], xb = m_primary[sb];
        if (xa == 0 || xb == 0) return kNotCovered;
        if (xa != xb || xa == kExpands) {
            if (xa == kExpands || xb == kExpands) {
                const int order = comparePrimaries(a, ca, ea, b, cb, eb);
                if (order != 0) return order;
                pa = ea;
                pb = eb;
                break;
            }
            // What follows has no say in this order, unless it could continue a contraction
            // and so change the weights compared ("и" and a combining breve make "й").
            if (!separable(a, pa, ea) || !separable(b, pb, eb)) return kNotCovered;
            return xa < xb ? -1 : 1;
        }
    }
    // One is the other with more characters; those must have primaries of their own (not a
    // combining mark or a control character), that is, be kept ones.
    if (pa != ea || pb != eb)
        return covers(pa, ea) && covers(pb, eb) ? (pa != ea ? 1 : -1) : kNotCovered;
    // Equal primaries throughout (rare in a sort): accents decide, then case, then the bytes.
    const uint8_t *const ra = a + common, *const rb = b + common;
    const int ka = na - int(common), kb = nb - int(common);
    int order = compareLevel(*this, ra, ka, rb, kb, Level::Secondary);
    if (order == 0) order = compareLevel(*this, ra, ka, rb, kb, Level::Tertiary);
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
    std::vector<Derived> derived(kSlots);
    std::vector<bool> found(kSlots, false);
    // A tailoring may move whole scripts ("ru" puts Cyrillic before Latin): ICU's elements
    // carry the root lead byte, the sort key the moved one. The characters with one primary
    // show where each lead byte goes; a lead byte seen going two ways is not used.
    int leadMap[256];
    std::fill(std::begin(leadMap), std::end(leadMap), -1);
    constexpr int kConflict = -2;
    for (int slot = 0; slot < kSlots; ++slot) {
        Derived& d = derived[size_t(slot)];
        if (!derive(collator, codePointOf(slot), d)) continue;
        found[size_t(slot)] = true;
        if (d.primaries != 1) continue;
        int& lead = leadMap[d.elements.primary[0] >> 24];
        if (lead == -1)
            lead = d.keyLead;
        else if (lead != d.keyLead)
            lead = kConflict;
    }
    for (int slot = 0; slot < kSlots; ++slot) {
        if (!found[size_t(slot)]) continue;
        Elements e = derived[size_t(slot)].elements;
        bool mapped = true;
        for (int i = 0; i < e.count; ++i) {
            if (e.primary[i] == 0) continue;
            const int lead = leadMap[e.primary[i] >> 24];
            if (lead < 0) mapped = false;
            e.primary[i] = (uint32_t(lead) << 24) | (e.primary[i] & 0x00FFFFFFu);
        }
        if (!mapped) continue;
        m_elements[slot] = e;
        m_primary[slot] = derived[size_t(slot)].primaries == 1 ? e.primary[0] : kExpands;
    }
    dropContractionParts(collator);
    if (!agreesWithIcu(collator)) std::fill(std::begin(m_primary), std::end(m_primary), 0u);
    prepareKeys();
}

// Reads the character's collation elements from ICU. Elements come in ICU's 32-bit form: the
// upper half of the primary, the upper bytes of secondary and tertiary (with the case bits), then
// optionally a continuation (low byte 0xC0 set) with the lower halves.
bool WeightTable::derive(const UCollator* collator, char32_t cp, Derived& out) {
    // A combining mark (or what decomposes to one first) may be skipped over by a contraction;
    // ICU decides for those.
    if (u_getIntPropertyValue(UChar32(cp), UCHAR_LEAD_CANONICAL_COMBINING_CLASS) != 0) return false;
    UChar text[2];
    int32_t length = 0;
    U16_APPEND_UNSAFE(text, length, UChar32(cp));
    UErrorCode status = U_ZERO_ERROR;
    UCollationElements* iterator = ucol_openElements(collator, text, length, &status);
    if (U_FAILURE(status)) return false;
    Elements& e = out.elements;
    bool ok = true;
    for (;;) {
        const int32_t order = ucol_next(iterator, &status);
        if (U_FAILURE(status)) ok = false;
        if (!ok || order == UCOL_NULLORDER) break;
        const uint32_t bits = uint32_t(order);
        if ((bits & 0xC0) == 0xC0) {
            if (e.count == 0) {
                ok = false;
                break;
            }
            const int last = e.count - 1;
            e.primary[last] |= bits >> 16;
            e.secondary[last] = uint16_t(e.secondary[last] | ((bits >> 8) & 0xFF));
            e.tertiary[last] = uint16_t(e.tertiary[last] | (bits & 0x3F));
            continue;
        }
        if (e.count == kMaxElements) {
            ok = false;
            break;
        }
        e.primary[e.count] = bits & 0xFFFF0000u;
        e.secondary[e.count] = uint16_t(bits & 0xFF00);
        e.tertiary[e.count] = uint16_t((bits & 0x3F) << 8);
        ++e.count;
    }
    ucol_closeElements(iterator);
    if (!ok || e.count == 0 || e.primary[0] == 0) return false;
    for (int i = 0; i < e.count; ++i) {
        if (e.secondary[i] == 0 || e.tertiary[i] == 0) return false;
        if (e.primary[i] != 0) ++out.primaries;
    }
    uint8_t key[64];
    const int32_t keyLength = ucol_getSortKey(collator, text, length, key, int32_t(sizeof key));
    if (keyLength <= 0 || keyLength > int32_t(sizeof key) || key[0] <= 0x02) return false;
    out.keyLead = key[0];
    if (out.primaries == 1) {
        // The rest of the primary must read as in the sort key, which then ends its level.
        uint8_t bytes[4];
        int primaryBytes = 0;
        for (int shift = 24; shift >= 0; shift -= 8) {
            const uint8_t byte = uint8_t(e.primary[0] >> shift);
            if (byte == 0) break;
            bytes[primaryBytes++] = byte;
        }
        if (keyLength <= primaryBytes || key[primaryBytes] != 0x01) return false;
        if (std::memcmp(key + 1, bytes + 1, size_t(primaryBytes - 1)) != 0) return false;
    }
    return true;
}

// A contraction (or a context) made only of kept characters would give them other weights
// together than apart; dropping its last character from the table sends every string that
// holds it to ICU ("L·" loses the middle dot, not the letter). Characters that can continue a
// contraction, or have a mapping of their own after some context, are marked: the comparison
// must not stop before one, nor skip what stands before one.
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

// ---------------------------------------------------------------------------------------------
// Sort keys from the table, for texts made only of kept characters: the three levels one after
// the other, each written so that comparing keys as bytes compares the levels' weight
// sequences as ICU does (an ended sequence below any weight); texts ICU finds equal have equal
// keys, their order left to the caller:
//   - primaries: each weight's rank among the table's primaries as a code of one byte (the
//     224 ranks that hold the space, the digits and the Latin and Cyrillic letters) or two
//     (the ranks below and above them), codes that are never the start of a longer one; then
//     a zero byte, below every code;
//   - secondaries, then tertiaries: by the ranks of the weights, in tokens of a run of the
//     level's common weight and the weight that ends it (or the end of the text). Where two
//     sequences part inside such a run, the one whose run ends first is below when its run
//     ends in a lower weight (or the end) and above when in a higher one; so the tokens of
//     lower endings come first, longer runs later, those of higher endings after them,
//     longer runs earlier, and in either kind the same run is ordered by its ending weight.
// Every piece is a code no other begins, so two keys compared as bytes stay aligned on
// their pieces until the first one that differs, which decides as the levels do.

namespace {
constexpr qsizetype kMaxKeyCharacters = 20000;  // runs of a level within two bytes
constexpr int kWindow = 224;                    // one-byte primary codes: 0x10..0xEF

void appendRun(std::string& out, size_t run, bool high) {
    if (run < 0xFF) {
        out.push_back(char(high ? 0xFF - run : run));
        return;
    }
    const auto hi = uint8_t(run >> 8), lo = uint8_t(run);
    out.push_back(char(high ? 0x00 : 0xFF));
    out.push_back(char(high ? uint8_t(~hi) : hi));
    out.push_back(char(high ? uint8_t(~lo) : lo));
}

void appendToken(std::string& out, size_t run, uint8_t weight, bool high) {
    out.push_back(high ? '\x02' : '\x01');
    appendRun(out, run, high);
    out.push_back(char(weight));
}

// The tokens of one level; weights are at `offset`, every second byte of `ranks`.
void appendLevel(std::string& out, const std::vector<uint8_t>& ranks, size_t offset,
                 uint8_t common) {
    size_t run = 0;
    for (size_t i = offset; i < ranks.size(); i += 2) {
        const uint8_t w = ranks[i];
        if (w == common) {
            ++run;
            continue;
        }
        appendToken(out, run, w, w > common);
        run = 0;
    }
    appendToken(out, run, 0, false);
}
}  // namespace

void WeightTable::prepareKeys() {
    std::vector<uint32_t> primaries;
    std::vector<uint16_t> secondaries, tertiaries;
    for (int slot = 0; slot < kSlots; ++slot) {
        if (m_primary[slot] == 0) continue;
        const Elements& e = m_elements[slot];
        for (int i = 0; i < e.count; ++i) {
            if (e.primary[i] != 0) primaries.push_back(e.primary[i]);
            secondaries.push_back(e.secondary[i]);
            tertiaries.push_back(e.tertiary[i]);
        }
    }
    const auto dense = [](auto& v) {
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
    };
    dense(primaries);
    dense(secondaries);
    dense(tertiaries);
    // Rank 0 is the end of a level.
    if (primaries.empty() || secondaries.size() > 255 || tertiaries.size() > 255) return;
    const auto rankOf = [](const auto& v, auto w) {
        return int(std::lower_bound(v.begin(), v.end(), w) - v.begin()) + 1;
    };
    const auto oneElement = [&](char16_t c) {
        const int slot = slotOf(c);
        return slot >= 0 && m_primary[slot] != 0 && m_primary[slot] != kExpands;
    };
    // The window of one-byte codes: the one holding most of the common characters.
    std::vector<int> common;
    for (const char16_t c : std::u16string_view(
             u" 0123456789abcdefghijklmnopqrstuvwxyzабвгдеёжзийклмнопрстуфхцчшщъыьэюя"))
        if (oneElement(c)) common.push_back(rankOf(primaries, m_primary[slotOf(c)]));
    int low = 1, best = -1;
    for (const int candidate : common) {
        const auto held = std::count_if(common.begin(), common.end(), [&](int r) {
            return r >= candidate && r < candidate + kWindow;
        });
        if (held > best) {
            best = int(held);
            low = candidate;
        }
    }
    const int highest = int(primaries.size());
    if (low > 15 * 256 || highest - low - kWindow >= 16 * 256) return;
    if (!oneElement(u'a')) return;
    const Elements& plain = m_elements[slotOf(u'a')];
    m_commonSecondary = uint8_t(rankOf(secondaries, plain.secondary[0]));
    m_commonTertiary = uint8_t(rankOf(tertiaries, plain.tertiary[0]));

    m_keyPieces.assign(size_t(kSlots), KeyPiece());
    for (int slot = 0; slot < kSlots; ++slot) {
        if (m_primary[slot] == 0) continue;
        const Elements& e = m_elements[slot];
        KeyPiece& k = m_keyPieces[size_t(slot)];
        for (int i = 0; i < e.count; ++i) {
            k.secondary[k.elements] = uint8_t(rankOf(secondaries, e.secondary[i]));
            k.tertiary[k.elements] = uint8_t(rankOf(tertiaries, e.tertiary[i]));
            ++k.elements;
            if (e.primary[i] == 0) continue;
            const int r = rankOf(primaries, e.primary[i]);
            if (r < low) {
                k.primary[k.primaryBytes++] = uint8_t(0x01 + (r >> 8));
                k.primary[k.primaryBytes++] = uint8_t(r);
            } else if (r < low + kWindow) {
                k.primary[k.primaryBytes++] = uint8_t(0x10 + (r - low));
            } else {
                const int above = r - low - kWindow;
                k.primary[k.primaryBytes++] = uint8_t(0xF0 + (above >> 8));
                k.primary[k.primaryBytes++] = uint8_t(above);
            }
        }
    }
}

bool WeightTable::appendKey(const char16_t* text, qsizetype length, std::string& out,
                            std::vector<uint8_t>& scratch) const {
    if (m_keyPieces.empty() || length > kMaxKeyCharacters) return false;
    // Room for the most a character gives: three primaries of two bytes, three elements.
    const size_t start = out.size();
    out.resize(start + 2 * kMaxElements * size_t(length));
    scratch.resize(2 * kMaxElements * size_t(length));
    char* o = out.data() + start;
    uint8_t* ranks = scratch.data();
    for (qsizetype i = 0; i < length; ++i) {
        const int slot = slotOf(text[i]);
        if (slot < 0 || m_primary[slot] == 0) {
            out.resize(start);
            return false;
        }
        const KeyPiece& k = m_keyPieces[size_t(slot)];
        std::memcpy(o, k.primary, sizeof k.primary);
        o += k.primaryBytes;
        for (int e = 0; e < k.elements; ++e) {
            *ranks++ = k.secondary[e];
            *ranks++ = k.tertiary[e];
        }
    }
    out.resize(size_t(o - out.data()));
    scratch.resize(size_t(ranks - scratch.data()));
    out.push_back('\0');
    appendLevel(out, scratch, 0, m_commonSecondary);
    appendLevel(out, scratch, 1, m_commonTertiary);
    return true;
}

const WeightTable& tableFor(const char* locale, const UCollator* collator) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<WeightTable>> tables;
    const std::lock_guard<std::mutex> lock(mutex);
    std::unique_ptr<WeightTable>& table = tables[locale];
    if (!table) table = std::make_unique<WeightTable>(collator);
    return *table;
}

}  // namespace engine::sql

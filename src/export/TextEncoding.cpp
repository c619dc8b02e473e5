#include "export/TextEncoding.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "core/Simd.h"
#include "engine/Codepage.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if VELLORAN_SSSE3
#include <immintrin.h>
#endif
#include "export/DosCharset.h"

namespace exporting {

void appendUtf8(QStringView text, engine::ByteBuffer& out) {
    const qsizetype n = text.size();
    const char16_t* s = reinterpret_cast<const char16_t*>(text.utf16());
    // At most three bytes for each UTF-16 unit (a pair's four for its two).
    char* o = out.room(3 * n);
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = s[i];
        if (c < 0x80) {
            *o++ = char(c);
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x800) {
            *o++ = char(0xC0 | (c >> 6));
        } else {
            if (c < 0x10000) {
                *o++ = char(0xE0 | (c >> 12));
            } else {
                *o++ = char(0xF0 | (c >> 18));
                *o++ = char(0x80 | ((c >> 12) & 0x3F));
            }
            *o++ = char(0x80 | ((c >> 6) & 0x3F));
        }
        *o++ = char(0x80 | (c & 0x3F));
    }
    out.setEnd(o);
}

namespace {

#if defined(__SSE2__)
// Of sixteen bytes v (w: the same from one byte on) that hold characters of one or two bytes
// only, none begun before them: the bytes above 0x7F, the leads of two-byte characters and
// their continuations, one bit a byte. False for any other block.
struct PairBits {
    unsigned high, lead, cont;
};
inline bool onlyPairs(__m128i v, __m128i w, PairBits& bits) {
    const __m128i top = _mm_set1_epi8(char(0xC0)), mark = _mm_set1_epi8(char(0x80));
    bits.high = unsigned(_mm_movemask_epi8(v));
    bits.cont = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, top), mark)));
    const unsigned nextCont =
        unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(w, top), mark)));
    // C2..DF, as signed bytes -62..-33.
    bits.lead = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-63)),
                                                         _mm_cmpgt_epi8(_mm_set1_epi8(-32), v))));
    // Every byte of 0x80 and more leads a pair or continues one, only a lead is followed by
    // a continuation, and the block does not begin inside a character.
    return ((bits.high & ~(bits.lead | bits.cont)) | (bits.lead ^ nextCont) | (bits.cont & 1)) == 0;
}
#endif

// Whether the bytes are well-formed UTF-8, by the same rules.
bool wellFormedUtf8(const char* text, qsizetype size) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    const auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    qsizetype i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time while they hold characters of one or two bytes only; from the
    // first block that holds another, byte by byte.
    while (i + 17 <= size) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        if (_mm_movemask_epi8(v) == 0) {
            i += 16;
            continue;
        }
        PairBits bits;
        if (!onlyPairs(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 1)), bits))
            break;
        // A pair begun by the last byte ends in the next block's first.
        i += 16 + (bits.lead >> 15);
    }
#endif
    while (i < size) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
        } else if (c >= 0xC2 && c < 0xE0) {
            if (i + 1 >= size || !continuation(s[i + 1])) return false;
            i += 2;
        } else if (c >= 0xE0 && c < 0xF0) {
            if (i + 2 >= size || !continuation(s[i + 1]) || !continuation(s[i + 2])) return false;
            const unsigned u = (c & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6;
            if (u < 0x800 || (u >= 0xD800 && u <= 0xDFFF)) return false;
            i += 3;
        } else if (c >= 0xF0 && c < 0xF5) {
            if (i + 3 >= size || !continuation(s[i + 1]) || !continuation(s[i + 2]) ||
                !continuation(s[i + 3]))
                return false;
            const unsigned u = unsigned(c & 0x07) << 18 | unsigned(s[i + 1] & 0x3F) << 12;
            if (u < 0x10000 || u > 0x10FFFF) return false;
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

TextEncoder::TextEncoder(TextCodePage page) : m_page(page), m_ansi(*engine::Codec::find(1251)) {
    if (page == TextCodePage::Utf8) return;
    for (char16_t u = 0; u < 0x800; ++u) m_belowU800[u] = fileByte(u);
    m_runs.ascii = true;
    for (char16_t u = 0; u < 0x80; ++u) m_runs.ascii = m_runs.ascii && m_belowU800[u] == char(u);
    // The maximal runs of characters of one lead byte whose file bytes follow one another,
    // longest first (the first of equal ones).
    std::vector<std::pair<int, int>> runs;  // (length, first character)
    for (int u = 0x80; u < 0x800;) {
        int e = u + 1;
        while (e < 0x800 && e % 64 != 0 &&
               static_cast<unsigned char>(m_belowU800[e] - m_belowU800[u]) == e - u)
            ++e;
        runs.emplace_back(-(e - u), u);
        u = e;
    }
    std::sort(runs.begin(), runs.end());
    for (const auto& [negLength, first] : runs) {
        if (m_runs.count == 2 || -negLength < 2) break;
        const int r = m_runs.count++;
        m_runs.lead[r] = static_cast<unsigned char>(0xC0 | (first >> 6));
        m_runs.cont[r] = static_cast<unsigned char>(0x80 | (first & 0x3F));
        m_runs.span[r] = static_cast<unsigned char>(-negLength - 1);
        m_runs.delta[r] = static_cast<unsigned char>(m_belowU800[first] - m_runs.cont[r]);
    }
}

char TextEncoder::fileByte(char16_t u) const {
    const char c = m_ansi.encodeChar(u);
    return m_page == TextCodePage::Dos ? char(dosFromAnsiByte(static_cast<unsigned char>(c))) : c;
}

#if defined(__SSE2__)
unsigned TextEncoder::blockOfPairs(const unsigned char* b, char* out, qsizetype& n) const {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 1));
    if (_mm_movemask_epi8(v) == 0) {
        // ASCII: every page keeps it as it is.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
        n += 16;
        return 16;
    }
    PairBits bits;
    if (!onlyPairs(v, w, bits)) return 0;
    const unsigned cont = bits.cont, lead = bits.lead;
    // Each byte's place in the table: the character of the pair it leads, or the byte
    // itself (a continuation's is never used); made side by side, then looked up one by one,
    // each written where the next character goes.
    const __m128i isHigh = _mm_cmplt_epi8(v, _mm_setzero_si128());
    const __m128i low = _mm_or_si128(
        _mm_andnot_si128(isHigh, v),
        _mm_and_si128(isHigh,
                      _mm_or_si128(_mm_and_si128(w, _mm_set1_epi8(0x3F)),
                                   _mm_slli_epi16(_mm_and_si128(v, _mm_set1_epi8(0x03)), 6))));
    const __m128i upper =
        _mm_and_si128(isHigh, _mm_and_si128(_mm_srli_epi16(v, 2), _mm_set1_epi8(0x07)));
    alignas(16) std::uint16_t place[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(place), _mm_unpacklo_epi8(low, upper));
    _mm_store_si128(reinterpret_cast<__m128i*>(place + 8), _mm_unpackhi_epi8(low, upper));
    qsizetype k = 0;
    for (int j = 0; j < 16; ++j) {
        out[k] = m_belowU800[place[j]];
        k += ~cont >> j & 1;
    }
    n += k;
    // A pair begun by the last byte ends in the next block's first.
    return 16 + (lead >> 15);
}
#endif

#if VELLORAN_SSSE3
// Each character's byte side by side: ASCII as it is, a pair in a run its continuation plus
// the run's difference, then the bytes of the characters put together with one shuffle
// (the continuations left out). A pair outside the runs is written after from the table.
__attribute__((target("ssse3"))) qsizetype TextEncoder::shuffledPairs(const unsigned char* s,
                                                                      qsizetype size, qsizetype& i,
                                                                      char* out) const {
    const __m128i lead0 = _mm_set1_epi8(char(m_runs.lead[0])),
                  lead1 = _mm_set1_epi8(char(m_runs.lead[1])),
                  cont0 = _mm_set1_epi8(char(m_runs.cont[0])),
                  cont1 = _mm_set1_epi8(char(m_runs.cont[1])),
                  span0 = _mm_set1_epi8(char(m_runs.span[0])),
                  span1 = _mm_set1_epi8(char(m_runs.span[1])),
                  delta0 = _mm_set1_epi8(char(m_runs.delta[0])),
                  delta1 = _mm_set1_epi8(char(m_runs.delta[1]));
    // A run not there takes no character.
    const __m128i has0 = _mm_set1_epi8(m_runs.count > 0 ? char(-1) : 0),
                  has1 = _mm_set1_epi8(m_runs.count > 1 ? char(-1) : 0);
    const auto& pack = core::simd::leftPack;
    qsizetype n = 0;
    while (i + 17 <= size) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        if (_mm_movemask_epi8(v) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), v);
            n += 16;
            i += 16;
            continue;
        }
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 1));
        PairBits bits;
        if (!onlyPairs(v, w, bits)) break;
        const __m128i d0 = _mm_sub_epi8(w, cont0), d1 = _mm_sub_epi8(w, cont1);
        const __m128i in0 = _mm_and_si128(_mm_and_si128(has0, _mm_cmpeq_epi8(v, lead0)),
                                          _mm_cmpeq_epi8(_mm_min_epu8(d0, span0), d0));
        const __m128i in1 = _mm_and_si128(_mm_and_si128(has1, _mm_cmpeq_epi8(v, lead1)),
                                          _mm_cmpeq_epi8(_mm_min_epu8(d1, span1), d1));
        const __m128i bytes =
            _mm_or_si128(_mm_andnot_si128(_mm_cmplt_epi8(v, _mm_setzero_si128()), v),
                         _mm_or_si128(_mm_and_si128(in0, _mm_add_epi8(w, delta0)),
                                      _mm_and_si128(in1, _mm_add_epi8(w, delta1))));
        const unsigned keep = ~bits.cont & 0xFFFF, keep0 = keep & 0xFF, keep1 = keep >> 8;
        const __m128i packed = _mm_shuffle_epi8(
            bytes, _mm_set_epi64x(static_cast<long long>(pack.shuffle[keep1] + 0x0808080808080808),
                                  static_cast<long long>(pack.shuffle[keep0])));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + n), packed);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + n + pack.count[keep0]),
                         _mm_srli_si128(packed, 8));
        for (unsigned m = bits.lead & ~unsigned(_mm_movemask_epi8(_mm_or_si128(in0, in1))); m;
             m &= m - 1) {
            const unsigned j = unsigned(__builtin_ctz(m)), kept = keep & ((1u << j) - 1);
            out[n + pack.count[kept & 0xFF] + pack.count[kept >> 8]] =
                m_belowU800[(s[i + j] & 0x1F) << 6 | (s[i + j + 1] & 0x3F)];
        }
        n += pack.count[keep0] + pack.count[keep1];
        // A pair begun by the last byte ends in the next block's first.
        i += 16 + (bits.lead >> 15);
    }
    return n;
}
#endif

#if VELLORAN_SSSE3
// shuffledPairs 32 bytes at a time: the shuffle works within each half, so each half's two
// groups of eight are put together in it and the four written one after the other.
__attribute__((target("avx2"))) qsizetype TextEncoder::widePairs(const unsigned char* s,
                                                                 qsizetype size, qsizetype& i,
                                                                 char* out) const {
    const __m256i lead0 = _mm256_set1_epi8(char(m_runs.lead[0])),
                  lead1 = _mm256_set1_epi8(char(m_runs.lead[1])),
                  cont0 = _mm256_set1_epi8(char(m_runs.cont[0])),
                  cont1 = _mm256_set1_epi8(char(m_runs.cont[1])),
                  span0 = _mm256_set1_epi8(char(m_runs.span[0])),
                  span1 = _mm256_set1_epi8(char(m_runs.span[1])),
                  delta0 = _mm256_set1_epi8(char(m_runs.delta[0])),
                  delta1 = _mm256_set1_epi8(char(m_runs.delta[1]));
    const __m256i has0 = _mm256_set1_epi8(m_runs.count > 0 ? char(-1) : 0),
                  has1 = _mm256_set1_epi8(m_runs.count > 1 ? char(-1) : 0);
    const __m256i top = _mm256_set1_epi8(char(0xC0)), mark = _mm256_set1_epi8(char(0x80));
    const auto& pack = core::simd::leftPack;
    constexpr std::uint64_t second = 0x0808080808080808;
    qsizetype n = 0;
    while (i + 33 <= size) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        const unsigned high = unsigned(_mm256_movemask_epi8(v));
        if (high == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + n), v);
            n += 32;
            i += 32;
            continue;
        }
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 1));
        // As onlyPairs.
        const unsigned cont =
            unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(v, top), mark)));
        const unsigned nextCont =
            unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(w, top), mark)));
        const unsigned lead = unsigned(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8(-63)),
                                                  _mm256_cmpgt_epi8(_mm256_set1_epi8(-32), v))));
        if ((high & ~(lead | cont)) | (lead ^ nextCont) | (cont & 1)) break;
        const __m256i d0 = _mm256_sub_epi8(w, cont0), d1 = _mm256_sub_epi8(w, cont1);
        const __m256i in0 = _mm256_and_si256(_mm256_and_si256(has0, _mm256_cmpeq_epi8(v, lead0)),
                                             _mm256_cmpeq_epi8(_mm256_min_epu8(d0, span0), d0));
        const __m256i in1 = _mm256_and_si256(_mm256_and_si256(has1, _mm256_cmpeq_epi8(v, lead1)),
                                             _mm256_cmpeq_epi8(_mm256_min_epu8(d1, span1), d1));
        const __m256i bytes =
            _mm256_or_si256(_mm256_andnot_si256(_mm256_cmpgt_epi8(_mm256_setzero_si256(), v), v),
                            _mm256_or_si256(_mm256_and_si256(in0, _mm256_add_epi8(w, delta0)),
                                            _mm256_and_si256(in1, _mm256_add_epi8(w, delta1))));
        const unsigned keep = ~cont;
        const unsigned k0 = keep & 0xFF, k1 = keep >> 8 & 0xFF, k2 = keep >> 16 & 0xFF,
                       k3 = keep >> 24;
        const __m256i packed = _mm256_shuffle_epi8(
            bytes, _mm256_set_epi64x(static_cast<long long>(pack.shuffle[k3] + second),
                                     static_cast<long long>(pack.shuffle[k2]),
                                     static_cast<long long>(pack.shuffle[k1] + second),
                                     static_cast<long long>(pack.shuffle[k0])));
        const __m128i low = _mm256_castsi256_si128(packed),
                      upper = _mm256_extracti128_si256(packed, 1);
        char* o = out + n;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), low);
        o += pack.count[k0];
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_srli_si128(low, 8));
        o += pack.count[k1];
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), upper);
        o += pack.count[k2];
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_srli_si128(upper, 8));
        o += pack.count[k3];
        for (unsigned m = lead & ~unsigned(_mm256_movemask_epi8(_mm256_or_si256(in0, in1))); m;
             m &= m - 1) {
            const unsigned j = unsigned(__builtin_ctz(m)), kept = keep & ((1u << j) - 1);
            out[n + pack.count[kept & 0xFF] + pack.count[kept >> 8 & 0xFF] +
                pack.count[kept >> 16 & 0xFF] + pack.count[kept >> 24]] =
                m_belowU800[(s[i + j] & 0x1F) << 6 | (s[i + j + 1] & 0x3F)];
        }
        n = o - out;
        // A pair begun by the last byte ends in the next block's first.
        i += 32 + (lead >> 31);
    }
    return n;
}
#endif

qsizetype TextEncoder::singleBytesOfUtf8(const char* text, qsizetype size, char* out) const {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    const auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    qsizetype i = 0, n = 0;
    // Sixteen bytes at a time while they hold characters of one or two bytes only (Latin,
    // Cyrillic): the bytes are classified side by side, and each that begins a character gives
    // the table's byte of it, with no branch that depends on the text. A block that holds
    // anything else is done character by character below.
    qsizetype slowUntil = 0;
    while (i < size) {
#if VELLORAN_SSSE3
        if (i >= slowUntil && i + 17 <= size && m_runs.ascii &&
            core::simd::level() >= core::simd::Level::Ssse3) {
            // Where 32 bytes are no longer all such characters, the two halves of them.
            if (size - i >= 64 && core::simd::level() == core::simd::Level::Avx2) {
                n += widePairs(s, size, i, out + n);
                n += shuffledPairs(s, std::min(size, i + 33), i, out + n);
            } else {
                n += shuffledPairs(s, size, i, out + n);
            }
            // The block it stopped at (or the last few bytes) character by character.
            slowUntil = i + 16;
            continue;
        }
#endif
#if defined(__SSE2__)
        if (i >= slowUntil && i + 17 <= size) {
            const unsigned taken = blockOfPairs(s + i, out + n, n);
            if (taken) {
                i += taken;
                continue;
            }
            slowUntil = i + 16;
        }
#endif
        const unsigned char c = s[i];
        if (c < 0x80) {
            out[n++] = char(c);
            ++i;
        } else if (c >= 0xC2 && c < 0xE0) {
            if (i + 1 >= size || !continuation(s[i + 1])) return -1;
            out[n++] = m_belowU800[(c & 0x1F) << 6 | (s[i + 1] & 0x3F)];
            i += 2;
        } else if (c >= 0xE0 && c < 0xF0) {
            if (i + 2 >= size || !continuation(s[i + 1]) || !continuation(s[i + 2])) return -1;
            const auto u = char16_t((c & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F));
            if (u < 0x800 || (u >= 0xD800 && u <= 0xDFFF)) return -1;
            out[n++] = fileByte(u);
            i += 3;
        } else if (c >= 0xF0 && c < 0xF5) {
            if (i + 3 >= size || !continuation(s[i + 1]) || !continuation(s[i + 2]) ||
                !continuation(s[i + 3]))
                return -1;
            const char32_t u = char32_t(c & 0x07) << 18 | char32_t(s[i + 1] & 0x3F) << 12 |
                               char32_t(s[i + 2] & 0x3F) << 6 | (s[i + 3] & 0x3F);
            if (u < 0x10000 || u > 0x10FFFF) return -1;
            // As encodeChars writes a surrogate pair.
            out[n++] = fileByte(u'?');
            i += 4;
        } else {
            return -1;
        }
    }
    return n;
}

void TextEncoder::append(QStringView text, engine::ByteBuffer& out) const {
    if (m_page == TextCodePage::Utf8) {
        exporting::appendUtf8(text, out);
        return;
    }
    // Windows-1251 takes one byte a character.
    char* o = out.room(text.size());
    const qsizetype n = m_ansi.encodeChars(text, o, text.size());
    if (m_page == TextCodePage::Dos) dosFromAnsiInPlace(o, n);
    out.setEnd(o + n);
}

void TextEncoder::appendUtf8(const char* text, qsizetype size, engine::ByteBuffer& out) const {
    if (size <= 0) return;
    if (m_page == TextCodePage::Utf8) {
        if (wellFormedUtf8(text, size)) return out.append(text, size);
    } else {
        // A character takes one byte or more in UTF-8, one in the file.
        char* o = out.room(size);
        const qsizetype n = singleBytesOfUtf8(text, size, o);
        if (n >= 0) {
            out.setEnd(o + n);
            return;
        }
    }
    engine::OutputEncoding::appendUtf8(text, size, out);
}

QByteArray TextEncoder::separator(const QString& separator) const {
    if (m_page == TextCodePage::Utf8) return separator.left(1).toUtf8();
    return m_ansi.encode(separator.left(1));
}

BreakFinder::BreakFinder(const QByteArray& separator, bool quote)
    : m_separator(separator), m_quote(quote) {
    // CR stands in for a missing separator or quote: it is looked for anyway.
    m_first = separator.isEmpty() ? '\r' : separator[0];
    m_quoteByte = quote ? '"' : '\r';
    m_begins['\r'] = m_begins['\n'] = 1;
    m_begins[static_cast<unsigned char>(m_first)] = 1;
    m_begins[static_cast<unsigned char>(m_quoteByte)] = 1;
}

bool BreakFinder::mayHoldBreak(const char* p, qsizetype n) const {
    // Sixteen bytes at a time, compared with each byte that may begin a break at once.
    using Bytes = unsigned char __attribute__((vector_size(16)));
    const Bytes cr = Bytes{} + '\r', lf = Bytes{} + '\n',
                first = Bytes{} + static_cast<unsigned char>(m_first),
                quote = Bytes{} + static_cast<unsigned char>(m_quoteByte);
    qsizetype i = 0;
    for (; i + 64 <= n; i += 64) {
        Bytes any{};
        for (int k = 0; k < 64; k += 16) {
            Bytes v;
            std::memcpy(&v, p + i + k, sizeof v);
            any |= (Bytes)((v == cr) | (v == lf) | (v == first) | (v == quote));
        }
        std::uint64_t halves[2];
        std::memcpy(halves, &any, sizeof halves);
        if (halves[0] | halves[1]) return true;
    }
    for (; i + 16 <= n; i += 16) {
        Bytes v;
        std::memcpy(&v, p + i, sizeof v);
        const Bytes any = (Bytes)((v == cr) | (v == lf) | (v == first) | (v == quote));
        std::uint64_t halves[2];
        std::memcpy(halves, &any, sizeof halves);
        if (halves[0] | halves[1]) return true;
    }
    // The rest through a table of those bytes, without a branch.
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    unsigned char any = 0;
    for (; i < n; ++i) any |= m_begins[u[i]];
    return any != 0;
}

qsizetype BreakFinder::breakBytes(const char* p, qsizetype n) const {
    using Bytes = unsigned char __attribute__((vector_size(16)));
    const Bytes cr = Bytes{} + '\r', lf = Bytes{} + '\n',
                first = Bytes{} + static_cast<unsigned char>(m_first),
                quote = Bytes{} + static_cast<unsigned char>(m_quoteByte);
    qsizetype count = 0, i = 0;
    while (i + 16 <= n) {
        // Up to 255 blocks counted in each byte, then added up.
        Bytes sum{};
        for (int k = 0; k < 255 && i + 16 <= n; ++k, i += 16) {
            Bytes v;
            std::memcpy(&v, p + i, sizeof v);
            sum -= (Bytes)((v == cr) | (v == lf) | (v == first) | (v == quote));
        }
        const __m128i total = _mm_sad_epu8((__m128i)sum, _mm_setzero_si128());
        count += _mm_cvtsi128_si32(total) + _mm_extract_epi16(total, 4);
    }
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    for (; i < n; ++i) count += m_begins[u[i]];
    return count;
}

bool BreakFinder::holdsBreak(const char* p, qsizetype n) const {
    if (!mayHoldBreak(p, n)) return false;
    const char first = m_separator.isEmpty() ? '\r' : m_separator[0];
    for (qsizetype i = 0; i < n; ++i) {
        const char c = p[i];
        if (c == '\r' || c == '\n' || (m_quote && c == '"')) return true;
        if (c == first && n - i >= m_separator.size() &&
            std::memcmp(p + i, m_separator.constData(), m_separator.size()) == 0)
            return true;
    }
    return false;
}

void quoteFrom(qsizetype start, engine::ByteBuffer& out) {
    const QByteArray value(out.data() + start, out.size() - start);
    out.truncate(start);
    out.append('"');
    for (char c : value) {
        if (c == '"') out.append('"');
        out.append(c);
    }
    out.append('"');
}

}  // namespace exporting

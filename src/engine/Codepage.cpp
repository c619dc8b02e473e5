#include "engine/Codepage.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <QList>
#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "core/Error.h"
#include "core/Simd.h"
#include "engine/CodepageTables.h"

#if VELLORAN_SSSE3
#include <immintrin.h>
#endif

namespace engine {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// ICU's name of a code page number: Windows and DOS numbers under "windows-N" (which also
// finds the IBM tables of the DOS code pages), then "cpN" and "ibm-N". ICU answers an unknown
// name with an error, or with a default converter and a warning; both mean "not known".
UConverter* openIcu(int codePage, QByteArray* nameOut) {
    QList<QByteArray> names;
    for (const char* prefix : {"windows-", "cp", "ibm-"})
        names.append(prefix + QByteArray::number(codePage));
    // Windows numbers the ISO 8859 parts 28591 to 28605.
    if (codePage >= 28591 && codePage <= 28605)
        names.append("ISO-8859-" + QByteArray::number(codePage - 28590));
    for (const QByteArray& name : names) {
        UErrorCode status = U_ZERO_ERROR;
        UConverter* c = ucnv_open(name.constData(), &status);
        if (U_SUCCESS(status) && status != U_USING_DEFAULT_WARNING &&
            status != U_USING_FALLBACK_WARNING) {
            if (nameOut) *nameOut = name;
            return c;
        }
        if (c) ucnv_close(c);
    }
    return nullptr;
}

// Unassigned and malformed bytes become U+FFFD (ICU's own substitute would give U+001A for
// some converters).
void toReplacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                   UConverterCallbackReason reason, UErrorCode* status) {
    if (reason > UCNV_IRREGULAR) return;
    static const UChar replacement[] = {kReplacement};
    *status = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, replacement, 1, 0, status);
}

// The callbacks of a converter; ICU wants somewhere to put the old ones.
void setToUnicodeAction(UConverter* c, UConverterToUCallback action) {
    UConverterToUCallback oldAction;
    const void* oldContext;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setToUCallBack(c, action, nullptr, &oldAction, &oldContext, &status);
}

void setFromUnicodeAction(UConverter* c, UConverterFromUCallback action) {
    UConverterFromUCallback oldAction;
    const void* oldContext;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setFromUCallBack(c, action, nullptr, &oldAction, &oldContext, &status);
}

// Converters are not safe to share between threads; each thread keeps one per codec.
struct ThreadConverters {
    std::vector<std::pair<const Codec*, UConverter*>> list;
    ~ThreadConverters() {
        for (auto& entry : list) ucnv_close(entry.second);
    }
};

}  // namespace

Codec::Codec(int codePage, const char16_t* table) : m_codePage(codePage), m_table(table) {}

Codec::Codec(int codePage, QByteArray icuName, bool singleByte)
    : m_codePage(codePage), m_icuName(std::move(icuName)) {
    if (!singleByte) return;
    // A single-byte code page becomes a table: each byte alone, unassigned ones U+FFFD.
    m_ownTable.reset(new char16_t[256]);
    UConverter* c = converter();
    setToUnicodeAction(c, UCNV_TO_U_CALLBACK_STOP);
    for (int b = 0; b < 256; ++b) {
        const char byte = char(b);
        UChar out[4];
        UErrorCode status = U_ZERO_ERROR;
        ucnv_resetToUnicode(c);
        const int32_t n = ucnv_toUChars(c, out, 4, &byte, 1, &status);
        m_ownTable[b] = U_SUCCESS(status) && n == 1 ? char16_t(out[0]) : kReplacement;
    }
    setToUnicodeAction(c, toReplacement);
    m_table = m_ownTable.get();
}

void Codec::findUndecodable() {
    if (m_table) {
        m_mayFail = false;
        for (int b = 0; b < 256; ++b) {
            m_undefined[b] = m_table[b] == kReplacement;
            m_mayFail = m_mayFail || m_undefined[b];
        }
        return;
    }
    // A stateless converter that reads each ASCII byte alone as itself needs no look at a run
    // of them (UTF-8, the East Asian DBCS code pages; not ISO 2022 or EBCDIC).
    UConverter* c = converter();
    const UConverterType type = ucnv_getType(c);
    if (type != UCNV_MBCS && type != UCNV_DBCS && type != UCNV_UTF8) return;
    for (int b = 0; b < 0x80; ++b)
        if (decode(QByteArray(1, char(b))) != QString(QChar(char16_t(b)))) return;
    m_asciiDecodes = true;
}

Codec::~Codec() = default;

std::unique_ptr<Codec> Codec::make(int codePage) {
    std::unique_ptr<Codec> codec;
    for (int i = 0; i < codepage_tables::entryCount; ++i)
        if (codepage_tables::entries[i].codePage == codePage)
            codec.reset(new Codec(codePage, codepage_tables::entries[i].table));
    if (!codec) {
        QByteArray name;
        UConverter* probe = openIcu(codePage, &name);
        if (!probe) return nullptr;
        const bool singleByte = ucnv_getType(probe) == UCNV_SBCS && ucnv_getMaxCharSize(probe) == 1;
        ucnv_close(probe);
        codec.reset(new Codec(codePage, name, singleByte));
    }
    codec->findUndecodable();
    if (codec->m_table) {
        codec->m_reverse.reset(new unsigned char[65536]());
        // Walk from the top so that, should a character appear twice, the lowest byte wins.
        for (int b = 255; b >= 1; --b)
            if (codec->m_table[b] != kReplacement)
                codec->m_reverse[codec->m_table[b]] = static_cast<unsigned char>(b);
        for (int b = 0; b < 256; ++b) {
            const char16_t ch = codec->m_table[b];
            char* u = codec->m_utf8[b];
            if (ch < 0x80) {
                u[0] = char(ch);
                u[3] = 1;
            } else if (ch < 0x800) {
                u[0] = char(0xC0 | (ch >> 6));
                u[1] = char(0x80 | (ch & 0x3F));
                u[3] = 2;
            } else {
                u[0] = char(0xE0 | (ch >> 12));
                u[1] = char(0x80 | ((ch >> 6) & 0x3F));
                u[2] = char(0x80 | (ch & 0x3F));
                u[3] = 3;
            }
        }
        codec->findRuns();
    }
    return codec;
}

void Codec::findRuns() {
    m_blocks.ascii = true;
    for (int b = 0; b < 0x80; ++b) m_blocks.ascii = m_blocks.ascii && m_table[b] == b;
    // The maximal runs, longest first (the first of equal ones).
    std::vector<std::pair<int, int>> runs;  // (length, first byte)
    for (int b = 0x80; b < 256;) {
        const auto twoBytes = [&](int x) { return m_table[x] >= 0x80 && m_table[x] < 0x800; };
        if (!twoBytes(b)) {
            ++b;
            continue;
        }
        int e = b + 1;
        while (e < 256 && twoBytes(e) && m_table[e] - e == m_table[b] - b) ++e;
        runs.emplace_back(-(e - b), b);
        b = e;
    }
    std::sort(runs.begin(), runs.end());
    for (const auto& [negLength, first] : runs) {
        if (m_blocks.count == 2 || -negLength < 2) break;
        const int r = m_blocks.count++;
        const char16_t c = m_table[first];
        m_blocks.first[r] = static_cast<unsigned char>(first);
        m_blocks.span[r] = static_cast<unsigned char>(-negLength - 1);
        m_blocks.low[r] = static_cast<unsigned char>(c & 0x3F);
        m_blocks.lead[r] = static_cast<unsigned char>(0xC0 | (c >> 6));
    }
}

char* Codec::utf8Blocks(const unsigned char* in, qsizetype size, char* out) const {
    qsizetype i = 0;
#if VELLORAN_SSSE3
    // A short text (a name) is done before the wider constants would pay.
    if (size >= 64 && core::simd::level() == core::simd::Level::Avx2)
        out = wideUtf8(in, size, i, out);
    if (core::simd::level() >= core::simd::Level::Ssse3) out = shuffledUtf8(in, size, i, out);
#endif
    for (; i < size; ++i) out = utf8Char(in[i], out);
    return out;
}

#if VELLORAN_SSSE3

namespace {

// The shuffle that puts side by side the UTF-8 of eight bytes laid out as pairs (lead or ASCII
// byte, continuation): every lead, and the continuation of the bytes whose bits are set in
// `wide`; count[wide] bytes.
struct PairPack {
    alignas(16) unsigned char shuffle[256][16];
    unsigned char count[256];
    constexpr PairPack() : shuffle(), count() {
        for (unsigned wide = 0; wide < 256; ++wide) {
            unsigned n = 0;
            for (unsigned i = 0; i < 8; ++i) {
                shuffle[wide][n++] = static_cast<unsigned char>(2 * i);
                if (wide >> i & 1) shuffle[wide][n++] = static_cast<unsigned char>(2 * i + 1);
            }
            count[wide] = static_cast<unsigned char>(n);
            while (n < 16) shuffle[wide][n++] = 0x80;
        }
    }
};
constexpr PairPack pairPack{};

}  // namespace

// Each byte of a run makes its two bytes side by side: its distance from the run's first byte
// added to the first character's low six bits gives the continuation's six bits and, above
// them, what to add to the first character's lead. A byte above 0x7F outside the runs is
// written after from its table entry where it takes two bytes; a block with one that takes
// three goes byte by byte.
__attribute__((target("ssse3"))) char* Codec::shuffledUtf8(const unsigned char* in, qsizetype size,
                                                           qsizetype& i, char* out) const {
    const __m128i first0 = _mm_set1_epi8(char(m_blocks.first[0])),
                  first1 = _mm_set1_epi8(char(m_blocks.first[1])),
                  span0 = _mm_set1_epi8(char(m_blocks.span[0])),
                  span1 = _mm_set1_epi8(char(m_blocks.span[1])),
                  low0 = _mm_set1_epi8(char(m_blocks.low[0])),
                  low1 = _mm_set1_epi8(char(m_blocks.low[1])),
                  lead0 = _mm_set1_epi8(char(m_blocks.lead[0])),
                  lead1 = _mm_set1_epi8(char(m_blocks.lead[1]));
    // A run not there takes no byte.
    const __m128i has0 = _mm_set1_epi8(m_blocks.count > 0 ? char(-1) : 0),
                  has1 = _mm_set1_epi8(m_blocks.count > 1 ? char(-1) : 0);
    const __m128i three = _mm_set1_epi8(3), six = _mm_set1_epi8(0x3F),
                  mark = _mm_set1_epi8(char(0x80));
    for (; i + 16 <= size; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const unsigned high = unsigned(_mm_movemask_epi8(v));
        if (high == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
            out += 16;
            continue;
        }
        const __m128i d0 = _mm_sub_epi8(v, first0), d1 = _mm_sub_epi8(v, first1);
        const __m128i in0 = _mm_and_si128(has0, _mm_cmpeq_epi8(_mm_min_epu8(d0, span0), d0));
        const __m128i in1 = _mm_and_si128(has1, _mm_cmpeq_epi8(_mm_min_epu8(d1, span1), d1));
        const unsigned others = high & ~unsigned(_mm_movemask_epi8(_mm_or_si128(in0, in1)));
        bool pairs = true;
        for (unsigned m = others; m; m &= m - 1)
            pairs = pairs && m_utf8[in[i + unsigned(__builtin_ctz(m))]][3] == 2;
        if (!pairs) {
            for (int k = 0; k < 16; ++k) out = utf8Char(in[i + k], out);
            continue;
        }
        const __m128i sum = _mm_or_si128(_mm_and_si128(in0, _mm_add_epi8(d0, low0)),
                                         _mm_and_si128(in1, _mm_add_epi8(d1, low1)));
        const __m128i leadBase = _mm_or_si128(_mm_and_si128(in0, lead0), _mm_and_si128(in1, lead1));
        const __m128i ascii = _mm_cmpgt_epi8(v, _mm_set1_epi8(-1));
        const __m128i leads =
            _mm_or_si128(_mm_and_si128(ascii, v),
                         _mm_add_epi8(leadBase, _mm_and_si128(_mm_srli_epi16(sum, 6), three)));
        const __m128i conts = _mm_or_si128(_mm_and_si128(sum, six), mark);
        const unsigned wide0 = high & 0xFF, wide1 = high >> 8;
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(out),
            _mm_shuffle_epi8(
                _mm_unpacklo_epi8(leads, conts),
                _mm_load_si128(reinterpret_cast<const __m128i*>(pairPack.shuffle[wide0]))));
        char* const second = out + pairPack.count[wide0];
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(second),
            _mm_shuffle_epi8(
                _mm_unpackhi_epi8(leads, conts),
                _mm_load_si128(reinterpret_cast<const __m128i*>(pairPack.shuffle[wide1]))));
        for (unsigned m = others; m; m &= m - 1) {
            const unsigned j = unsigned(__builtin_ctz(m)), before = high & ((1u << j) - 1);
            // Each byte above 0x7F before it took one byte more.
            std::memcpy(out + j + core::simd::leftPack.count[before & 0xFF] +
                            core::simd::leftPack.count[before >> 8],
                        m_utf8[in[i + j]], 2);
        }
        out = second + pairPack.count[wide1];
    }
    return out;
}

// shuffledUtf8 32 bytes at a time: the shuffle and the interleaving work within each half, so
// the four groups of eight come out as the low and high halves of two vectors.
__attribute__((target("avx2"))) char* Codec::wideUtf8(const unsigned char* in, qsizetype size,
                                                      qsizetype& i, char* out) const {
    const __m256i first0 = _mm256_set1_epi8(char(m_blocks.first[0])),
                  first1 = _mm256_set1_epi8(char(m_blocks.first[1])),
                  span0 = _mm256_set1_epi8(char(m_blocks.span[0])),
                  span1 = _mm256_set1_epi8(char(m_blocks.span[1])),
                  low0 = _mm256_set1_epi8(char(m_blocks.low[0])),
                  low1 = _mm256_set1_epi8(char(m_blocks.low[1])),
                  lead0 = _mm256_set1_epi8(char(m_blocks.lead[0])),
                  lead1 = _mm256_set1_epi8(char(m_blocks.lead[1]));
    const __m256i has0 = _mm256_set1_epi8(m_blocks.count > 0 ? char(-1) : 0),
                  has1 = _mm256_set1_epi8(m_blocks.count > 1 ? char(-1) : 0);
    const __m256i three = _mm256_set1_epi8(3), six = _mm256_set1_epi8(0x3F),
                  mark = _mm256_set1_epi8(char(0x80));
    const auto shuffleOf = [](unsigned wide) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(pairPack.shuffle[wide]));
    };
    for (; i + 32 <= size; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const unsigned high = unsigned(_mm256_movemask_epi8(v));
        if (high == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
            out += 32;
            continue;
        }
        const __m256i d0 = _mm256_sub_epi8(v, first0), d1 = _mm256_sub_epi8(v, first1);
        const __m256i in0 =
            _mm256_and_si256(has0, _mm256_cmpeq_epi8(_mm256_min_epu8(d0, span0), d0));
        const __m256i in1 =
            _mm256_and_si256(has1, _mm256_cmpeq_epi8(_mm256_min_epu8(d1, span1), d1));
        const unsigned others = high & ~unsigned(_mm256_movemask_epi8(_mm256_or_si256(in0, in1)));
        bool pairs = true;
        for (unsigned m = others; m; m &= m - 1)
            pairs = pairs && m_utf8[in[i + unsigned(__builtin_ctz(m))]][3] == 2;
        if (!pairs) {
            for (int k = 0; k < 32; ++k) out = utf8Char(in[i + k], out);
            continue;
        }
        const __m256i sum = _mm256_or_si256(_mm256_and_si256(in0, _mm256_add_epi8(d0, low0)),
                                            _mm256_and_si256(in1, _mm256_add_epi8(d1, low1)));
        const __m256i leadBase =
            _mm256_or_si256(_mm256_and_si256(in0, lead0), _mm256_and_si256(in1, lead1));
        const __m256i ascii = _mm256_cmpgt_epi8(v, _mm256_set1_epi8(-1));
        const __m256i leads = _mm256_or_si256(
            _mm256_and_si256(ascii, v),
            _mm256_add_epi8(leadBase, _mm256_and_si256(_mm256_srli_epi16(sum, 6), three)));
        const __m256i conts = _mm256_or_si256(_mm256_and_si256(sum, six), mark);
        const unsigned w0 = high & 0xFF, w1 = high >> 8 & 0xFF, w2 = high >> 16 & 0xFF,
                       w3 = high >> 24;
        // Bytes 0-7 and 16-23 in the one, 8-15 and 24-31 in the other.
        const __m256i lows = _mm256_shuffle_epi8(_mm256_unpacklo_epi8(leads, conts),
                                                 _mm256_set_m128i(shuffleOf(w2), shuffleOf(w0)));
        const __m256i highs = _mm256_shuffle_epi8(_mm256_unpackhi_epi8(leads, conts),
                                                  _mm256_set_m128i(shuffleOf(w3), shuffleOf(w1)));
        char* const begin = out;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(lows));
        out += pairPack.count[w0];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(highs));
        out += pairPack.count[w1];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_extracti128_si256(lows, 1));
        out += pairPack.count[w2];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_extracti128_si256(highs, 1));
        out += pairPack.count[w3];
        for (unsigned m = others; m; m &= m - 1) {
            const unsigned j = unsigned(__builtin_ctz(m)), before = high & ((1u << j) - 1);
            // Each byte above 0x7F before it took one byte more.
            std::memcpy(begin + j + core::simd::leftPack.count[before & 0xFF] +
                            core::simd::leftPack.count[before >> 8 & 0xFF] +
                            core::simd::leftPack.count[before >> 16 & 0xFF] +
                            core::simd::leftPack.count[before >> 24],
                        m_utf8[in[i + j]], 2);
        }
    }
    return out;
}

#endif

const Codec* Codec::find(int codePage) {
    static std::mutex lock;
    static std::map<int, std::unique_ptr<Codec>> codecs;  // nullptr: known to be unknown
    if (codePage <= 0) return nullptr;
    const std::lock_guard<std::mutex> guard(lock);
    auto it = codecs.find(codePage);
    if (it == codecs.end()) it = codecs.emplace(codePage, make(codePage)).first;
    return it->second.get();
}

const Codec& Codec::require(int codePage, const QString& tablePath) {
    if (const Codec* c = find(codePage)) return *c;
    throw Error(QStringLiteral("Текст таблицы '%1' записан в кодовой странице %2, которую "
                               "программа не знает; укажите кодовую страницу таблицы явно")
                    .arg(tablePath)
                    .arg(codePage));
}

UConverter* Codec::converter() const {
    thread_local ThreadConverters cache;
    for (const auto& [codec, c] : cache.list)
        if (codec == this) return c;
    UErrorCode status = U_ZERO_ERROR;
    UConverter* c = ucnv_open(m_icuName.constData(), &status);
    if (U_FAILURE(status) || !c)
        throw Error(QStringLiteral("Не удаётся открыть преобразователь кодовой страницы %1")
                        .arg(m_codePage));
    // Unassigned or malformed bytes become U+FFFD, characters the code page lacks '?'.
    setToUnicodeAction(c, toReplacement);
    status = U_ZERO_ERROR;
    ucnv_setSubstChars(c, "?", 1, &status);
    cache.list.emplace_back(this, c);
    return c;
}

QString Codec::decode(const char* data, qsizetype size) const {
    if (m_table) {
        QString result(size, Qt::Uninitialized);
        char16_t* out = reinterpret_cast<char16_t*>(result.data());
        const auto* in = reinterpret_cast<const unsigned char*>(data);
        for (qsizetype i = 0; i < size; ++i) out[i] = m_table[in[i]];
        return result;
    }
    if (size <= 0) return {};
    UConverter* c = converter();
    // A byte never gives more than two UTF-16 units (a four-byte GB 18030 sequence gives a
    // surrogate pair, a malformed byte one U+FFFD).
    QString result(2 * size + 2, Qt::Uninitialized);
    UChar* target = reinterpret_cast<UChar*>(result.data());
    UChar* const start = target;
    const char* source = data;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_resetToUnicode(c);
    // Not flushed: a character cut off at the end stays in the converter and is dropped.
    ucnv_toUnicode(c, &target, start + result.size(), &source, data + size, nullptr, false,
                   &status);
    ucnv_resetToUnicode(c);
    result.truncate(U_SUCCESS(status) ? target - start : 0);
    return result;
}

bool Codec::decodes(const char* data, qsizetype size) const {
    const auto* in = reinterpret_cast<const unsigned char*>(data);
    if (m_table) {
        for (qsizetype i = 0; i < size; ++i)
            if (m_undefined[in[i]]) return false;
        return true;
    }
    qsizetype i = 0;
    if (m_asciiDecodes)
        while (i < size && in[i] < 0x80) ++i;
    if (i >= size) return true;
    UConverter* c = converter();
    setToUnicodeAction(c, UCNV_TO_U_CALLBACK_STOP);
    UChar buffer[512];
    const char* source = data + i;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_resetToUnicode(c);
    do {
        UChar* target = buffer;
        status = U_ZERO_ERROR;
        // Not flushed, as decode: a character cut off at the end is no fault.
        ucnv_toUnicode(c, &target, buffer + std::size(buffer), &source, data + size, nullptr, false,
                       &status);
    } while (status == U_BUFFER_OVERFLOW_ERROR);
    ucnv_resetToUnicode(c);
    setToUnicodeAction(c, toReplacement);
    return U_SUCCESS(status);
}

namespace {

QString codePageText(int codePage) {
    return codePage == 65001 ? QStringLiteral("кодировке UTF-8")
                             : QStringLiteral("кодовой странице %1").arg(codePage);
}

}  // namespace

QString undecodableTextWarning(int codePage) {
    return QStringLiteral(
               "в тексте байты, которых нет в %1: текст экспортирован со знаком "
               "U+FFFD на их месте")
        .arg(codePageText(codePage));
}

QString undecodableNameNote(const QString& name, int codePage) {
    return QStringLiteral("в имени поля «%1» байты, которых нет в %2: на их месте знак U+FFFD")
        .arg(name, codePageText(codePage));
}

char Codec::encodeChar(char16_t c) const {
    if (c == 0) return 0;
    unsigned char b = m_reverse[c];
    return b ? static_cast<char>(b) : '?';
}

qsizetype Codec::encodeChars(QStringView text, char* out, qsizetype maxBytes) const {
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size() && n < maxBytes; ++i) {
        const char16_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text[i + 1].unicode())) {
            out[n++] = '?';
            ++i;
            continue;
        }
        out[n++] = encodeChar(c);
    }
    return n;
}

void Codec::encodeAppend(QStringView text, QByteArray& out) const {
    const qsizetype start = out.size();
    if (m_table) {
        out.resize(start + text.size());
        out.resize(start + encodeChars(text, out.data() + start, text.size()));
        return;
    }
    if (text.isEmpty()) return;
    UConverter* c = converter();
    const qsizetype room = text.size() * qsizetype(ucnv_getMaxCharSize(c)) + 8;
    out.resize(start + room);
    char* target = out.data() + start;
    const UChar* source = reinterpret_cast<const UChar*>(text.utf16());
    UErrorCode status = U_ZERO_ERROR;
    ucnv_resetFromUnicode(c);
    ucnv_fromUnicode(c, &target, out.data() + start + room, &source, source + text.size(), nullptr,
                     true, &status);
    out.resize(U_SUCCESS(status) ? target - out.data() : start);
}

QByteArray Codec::encode(QStringView text) const {
    QByteArray out;
    encodeAppend(text, out);
    return out;
}

QByteArray Codec::encodeFitting(QStringView text, qsizetype maxBytes) const {
    if (maxBytes <= 0) return {};
    if (m_table) return encode(text.left(maxBytes));
    if (text.isEmpty()) return {};
    UConverter* c = converter();
    const qsizetype room = text.size() * qsizetype(ucnv_getMaxCharSize(c)) + 8;
    QByteArray out(room, Qt::Uninitialized);
    std::vector<int32_t> offsets(size_t(room), 0);
    char* target = out.data();
    const UChar* source = reinterpret_cast<const UChar*>(text.utf16());
    UErrorCode status = U_ZERO_ERROR;
    ucnv_resetFromUnicode(c);
    ucnv_fromUnicode(c, &target, out.data() + room, &source, source + text.size(), offsets.data(),
                     true, &status);
    if (U_FAILURE(status)) return {};
    const qsizetype total = target - out.data();
    if (total <= maxBytes) return out.left(total);
    // Each output byte carries the index of the character it came from: cut where a new
    // character starts.
    qsizetype cut = maxBytes;
    while (cut > 0 && offsets[size_t(cut)] == offsets[size_t(cut - 1)]) --cut;
    return out.left(cut);
}

bool Codec::canEncode(QStringView text) const {
    if (m_table) {
        for (QChar c : text)
            if (c.unicode() != 0 && m_reverse[c.unicode()] == 0) return false;
        return true;
    }
    if (text.isEmpty()) return true;
    UConverter* c = converter();
    setFromUnicodeAction(c, UCNV_FROM_U_CALLBACK_STOP);
    QByteArray out(text.size() * qsizetype(ucnv_getMaxCharSize(c)) + 8, Qt::Uninitialized);
    char* target = out.data();
    const UChar* source = reinterpret_cast<const UChar*>(text.utf16());
    UErrorCode status = U_ZERO_ERROR;
    ucnv_resetFromUnicode(c);
    ucnv_fromUnicode(c, &target, out.data() + out.size(), &source, source + text.size(), nullptr,
                     true, &status);
    setFromUnicodeAction(c, UCNV_FROM_U_CALLBACK_SUBSTITUTE);
    return U_SUCCESS(status);
}

}  // namespace engine

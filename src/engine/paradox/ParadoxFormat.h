// The byte-level facts of the Paradox table format shared by the reader and the writer: field
// type codes, header offsets, the "sign-bit flipped, big-endian" number encoding of record data,
// and the mapping between sort-order names and code pages.
//
// Header control fields are little-endian; values inside records are big-endian with the top
// bit of the first byte inverted, so that an all-zero field is a blank (null) value.
#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <cstdint>
#include <cstring>

#include "core/ByteOrder.h"

namespace engine::paradox {

// Field type codes of the field-info array.
enum FieldCode : unsigned char {
    pxAlpha = 0x01,
    pxDate = 0x02,
    pxShort = 0x03,
    pxLong = 0x04,
    pxCurrency = 0x05,
    pxNumber = 0x06,
    pxLogical = 0x09,
    pxMemo = 0x0C,
    pxBlob = 0x0D,
    pxFmtMemo = 0x0E,
    pxOle = 0x0F,
    pxGraphic = 0x10,
    pxTime = 0x14,
    pxTimestamp = 0x15,
    pxAutoInc = 0x16,
    pxBcd = 0x17,
    pxBytes = 0x18,
};

// Header offsets (common part).
constexpr int hdrRecordSize = 0x00;
constexpr int hdrHeaderSize = 0x02;
constexpr int hdrFileType = 0x04;
constexpr int hdrMaxTableSize = 0x05;
constexpr int hdrNumRecords = 0x06;
constexpr int hdrNextBlock = 0x0A;
constexpr int hdrFileBlocks = 0x0C;
constexpr int hdrFirstBlock = 0x0E;
constexpr int hdrLastBlock = 0x10;
constexpr int hdrNumFields = 0x21;
constexpr int hdrPrimaryKeyFields = 0x23;
constexpr int hdrEncryption1 = 0x25;
constexpr int hdrSortOrder = 0x29;
constexpr int hdrFileVersion = 0x39;
constexpr int hdrMaxBlocks = 0x3A;
constexpr int hdrAutoInc = 0x49;
// Level 4+ data-file part.
constexpr int hdrFileVerId3 = 0x58;
constexpr int hdrEncryption2 = 0x5C;
constexpr int hdrCodePage = 0x6A;

constexpr int fieldInfoOld = 0x58;  // versions 3.0/3.5
constexpr int fieldInfoNew = 0x78;  // versions 4 and later
constexpr int blockHeaderSize = 6;  // next, previous, offset of the last record
constexpr std::uint32_t encryptionMarker = 0xFF00FF00u;

// Blob leader: `size - 10` bytes of data, then offset|index (4, LE), length (4, LE), mod (2).
constexpr int blobTrailer = 10;
constexpr int mbChunk = 4096;
// Graphic blobs carry 8 bytes of their own before the picture; the length counts them.
constexpr int graphicPrefix = 8;

// Days between the Julian day number and the Paradox day count (1 = 1 January 1 AD).
constexpr qint64 julianOffset = 1721425;
constexpr double msPerDay = 86400000.0;

inline bool allZero(const char* p, int n) {
    for (int i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// Integers of 1, 2 or 4 bytes: false when the field is blank.
inline bool decodeInt(const char* p, int n, std::int64_t& out) {
    std::uint32_t raw = 0;
    for (int i = 0; i < n; ++i) raw = raw << 8 | std::uint8_t(p[i]);
    if (raw == 0) return false;
    const std::uint32_t top = 1u << (8 * n - 1);
    raw ^= top;
    // Sign-extend the n-byte two's complement value.
    std::int64_t v = raw;
    if (raw & top) v -= std::int64_t(top) << 1;
    out = v;
    return true;
}

inline void encodeInt(char* p, int n, std::int64_t v) {
    std::uint32_t raw = std::uint32_t(v) ^ (1u << (8 * n - 1));
    for (int i = n - 1; i >= 0; --i) {
        p[i] = char(raw & 0xFF);
        raw >>= 8;
    }
}

// Doubles: positive values have the sign bit set, negative ones have every bit inverted.
inline bool decodeDouble(const char* p, double& out) {
    std::uint64_t raw = 0;
    for (int i = 0; i < 8; ++i) raw = raw << 8 | std::uint8_t(p[i]);
    if (raw == 0) return false;
    if (raw & 0x8000000000000000ull)
        raw &= 0x7FFFFFFFFFFFFFFFull;
    else
        raw = ~raw;
    std::memcpy(&out, &raw, 8);
    return true;
}

inline void encodeDouble(char* p, double v) {
    std::uint64_t raw;
    std::memcpy(&raw, &v, 8);
    if (raw & 0x8000000000000000ull)
        raw = ~raw;
    else
        raw |= 0x8000000000000000ull;
    for (int i = 7; i >= 0; --i) {
        p[i] = char(raw & 0xFF);
        raw >>= 8;
    }
}

inline QDate dateFromDays(std::int64_t days) {
    return QDate::fromJulianDay(days + julianOffset);
}
// The year, month and day of a Paradox day count, as dateFromDays gives them, for the days of
// the years 1 to 9999 (false for any other): the proleptic Gregorian calendar by arithmetic
// alone, as a date's text form needs it once per record.
inline bool civilFromDays(std::int64_t days, int& year, int& month, int& day) {
    if (days < 1 || days > 3652059) return false;  // 1 January 1 .. 31 December 9999
    // Days from 1 March of year 0, in eras of 400 years (146,097 days).
    const std::int64_t z = days + 305;
    const std::int64_t era = z / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = int(yoe + era * 400 + (month <= 2));
    return true;
}
inline std::int64_t daysFromDate(QDate d) {
    return d.toJulianDay() - julianOffset;
}

// BCD: 17 bytes = 34 nibbles. Byte 0 holds the sign (bit 7 set = positive) and the number of
// decimals (low 6 bits); nibbles 2..33 are the digits, the last `decimals` of them the
// fraction. Negative numbers store every digit nibble inverted. A first byte of 0 is a blank
// value whatever follows (pxlib reads it so); a decimals count above 32 reads all 32 digits as
// the fraction. A digit nibble above 9 ends the digits when 17 significant digits come
// before it in the fraction (stray nibbles some writers leave in the tail); anywhere else it
// makes the value undecodable (decodeBcd false).
constexpr int bcdSize = 17;
constexpr int bcdDigits = 32;
bool decodeBcd(const char* p, double& out);
// The value's every digit as text ("-", the 32 digits with a point before the decimals) into
// `text` (bcdTextSize bytes, NUL-ended); its length, or -1 when decodeBcd would be false.
constexpr int bcdTextSize = bcdDigits + 4;
int bcdText(const char* p, char* text);
// `fixed` is a number as exactDecimal writes it with `decimals` places (Value.h). False
// (nothing written) when the value has more integer digits than the field holds.
bool encodeBcd(char* p, const QByteArray& fixed, int decimals);

// Code page of a sort order's name ("cyrr" → 866, "ancyrr" → 1251, ...); 0 when unknown.
int codePageOfSortOrder(const QByteArray& name);
// The sort order a new table declares for its code page: name and header byte.
struct SortOrder {
    const char* name;
    unsigned char id;
};
SortOrder sortOrderOfCodePage(int codePage);

}  // namespace engine::paradox

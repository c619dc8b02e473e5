// Facts of the dBase family of table files shared by the reader and the writer: version bytes,
// language driver bytes, and finding companion files whatever the case of their names.
//
// Type mapping, dBase field type → TFieldType (reader):
//   C  character          → ftString(size = length; FoxPro/Clipper long strings: length + 256·dec
//                          when that stays within the record, else the length byte alone)
//   V  varchar (VFP)      → ftString(size)        Q varbinary (VFP) → ftVarBytes(size)
//   N, F numeric of more than 15 digits (the width, less the point) → ftBCD(size = decimals),
//                          each value a double where that keeps its digits, else exact: an
//                          Integer (no decimals, within 64 bits) or a Decimal (Value.h)
//   N  numeric, 0 decimals, width ≤ 9 → ftInteger (every such text fits 32 bits)
//   N  numeric otherwise  → ftFloat               F float → ftFloat
//   D  date YYYYMMDD      → ftDate                L logical → ftBoolean
//   M  memo               → ftMemo                I long → ftInteger
//   +  autoincrement      → ftAutoInc             Y currency (VFP, 8-byte /10⁴) → ftCurrency
//   T  datetime (VFP)     → ftDateTime            @ timestamp (dBase 7) → ftDateTime
//   B  double (VFP, 8 bytes) → ftFloat;  B binary memo (dBase) → ftBlob
//   O  double (dBase 7)   → ftFloat               G general/OLE memo → ftDBaseOle
//   W  blob (VFP)         → ftBlob
//   P  picture memo (FoxPro) → ftGraphic          0 _NullFlags (VFP) → hidden, gives nulls
//   any other type        → ftBytes(size = length), the raw bytes
// Binary layouts: dBase 7 keeps I and + big-endian with the sign bit inverted, O as a
// big-endian double whose bytes sort (sign bit set on positives, every bit inverted on
// negatives) and @ as a big-endian double of milliseconds with 1 January 1 as day 1; VFP's T
// (and @ in other versions) is two little-endian longs, Julian day and milliseconds; VFP's I,
// B and Y are little-endian (Y in ten-thousandths).
//
// Type mapping, TFieldType → dBase IV field type (writer):
//   a number field of a dBase source (numericWidth set, width ≤ 20) → N(width, decimals) as the
//                          source declared it, the value rounded to those decimals and written
//                          right-aligned; a value whose whole part leaves no room for them gets
//                          fewer. Otherwise, by type:
//   ftString             → C(size, 1..254; longer values are cut); M when size > 254
//   ftSmallint, ftWord   → N(6,0)              ftInteger, ftAutoInc → N(11,0)
//   ftFloat              → measured first (BatchMove walks the source once): each value at
//                          its 15 significant digits, N(20, d) with the most decimals any
//                          value needs when every value then fits 20 characters, written in
//                          those decimals; otherwise F(20, d ≤ 18), each value in the declared
//                          decimals where it fits and in exponent form ("1E+25") where it
//                          does not. Unmeasured (a sink fed directly): N(20,6), the value
//                          written with up to 15 significant digits (more decimals than
//                          declared, or exponent form, when that keeps them)
//   ftCurrency           → N(20,4)             ftBCD → N(20, scale ≤ 15)
//   ftBoolean            → L                   ftDate → D
//   ftTime               → C(12)  text "HH:mm:ss" or "HH:mm:ss.zzz"
//   ftDateTime           → C(23)  text "dd.MM.yyyy HH:mm:ss" or "... .zzz"
//   ftBytes, ftVarBytes  → C(2·size) upper-case hexadecimal while that fits 254, else M (hex)
//   ftMemo, ftFmtMemo    → M (text in the .DBT)
//   ftBlob, ftGraphic, ftTypedBinary → B (binary memo: raw bytes in the .DBT)
//   ftParadoxOle, ftDBaseOle → G (OLE memo: raw bytes in the .DBT)
//   ftUnknown, ftCursor  → refused with engine::Error before any file is written
// Read back through this reader, N(6,0) is ftInteger, N(11,0) ftFloat, N(20,d) and F(20,d) ftBCD
// (more digits than a double keeps), the text
// columns ftString, B ftBlob and G ftDBaseOle; the values (and their text forms) are the ones
// written.
#pragma once

#include <QString>

namespace engine::dbase {

// Version bytes (byte 0 of the header).
enum : unsigned char {
    kFoxBase = 0x02,
    kDBase3 = 0x03,  // dBase III, IV and 5 without memo
    kDBase7 = 0x04,
    kDBase5 = 0x05,
    kVfp = 0x30,
    kVfpAutoInc = 0x31,
    kVfpVarchar = 0x32,
    kDBase4Sql = 0x43,
    kDBase4SqlSystem = 0x63,
    kDBase4Memo7B = 0x7B,
    kDBase3Memo = 0x83,
    kDBase4Memo = 0x8B,
    kDBase7Memo = 0x8C,
    kDBase4SqlMemo = 0x8E,
    kDBase4SqlMemoCB = 0xCB,
    kFoxPro2Memo = 0xF5,
    kFoxBaseMemo = 0xFB,
};

bool isKnownVersion(unsigned char version);
bool isDBase7(unsigned char version);
bool isVisualFoxPro(unsigned char version);
bool isFoxPro(unsigned char version);  // FoxBase, FoxPro 2 and Visual FoxPro

// The table level shown for a version byte: 3 for dBase III (0x83, and 0x03 when the header
// carries neither a language driver nor an MDX flag, which dBase III never wrote), 4 for dBase IV
// (0x03 with those bytes, 0x8B, 0x7B, SQL tables), 5 for dBase 5 (0x05), 7 for dBase 7
// (0x04, 0x8C), 25 for FoxBase and FoxPro 2, 30 for Visual FoxPro.
int tableLevel(unsigned char version, unsigned char languageDriver, unsigned char mdxFlag);

// The code page of a language driver byte, 0 when the byte is 0 or unknown.
int codePageOfLanguageDriver(unsigned char ldid);
// The language driver byte the writer declares for a code page, 0 when there is none.
unsigned char languageDriverOfCodePage(int codePage);

// The companion of `tablePath` with extension `ext` (".DBT", ".mdx", ...) that exists in the
// table's directory, matched without regard to case; empty when there is none.
QString findCompanion(const QString& tablePath, const QString& ext);
// The path a companion would have: the table's base name with `ext` in the case of the table's
// own extension (upper-case ext for "X.DBF", lower-case for "x.dbf").
QString companionPath(const QString& tablePath, const QString& ext);

}  // namespace engine::dbase

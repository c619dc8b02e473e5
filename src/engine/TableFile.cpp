/*
 * Turns a field's raw bytes into numbers and Values, relays read warnings, and picks the reader
 * for a table file. A Number goes through parsed(), which tries parseShortNumber first and falls
 * back to slower, more tolerant steps; toValue() then builds the Value from the resulting kind.
 * TableFile gathers header notes while opening and hands them over in reportTo(), after which the
 * cursors' warnings go to the same object. openTableFile() trusts a known extension and otherwise
 * lets sniffTableFormat() test the header bytes.
 */
#include "engine/TableFile.h"

#include <QFile>
#include <QFileInfo>
#include <charconv>
#include <cmath>

#include "core/ByteOrder.h"
#include "core/Error.h"
#include "core/LocalPath.h"
#include "engine/Codepage.h"
#include "engine/ReadableFile.h"

namespace engine {

bool parseShortNumber(const char* text, int b, int e, bool integer, RawValue& out) {
    // An optional minus, digits, and for a field with decimals a point and digits, few enough
    // that the value is exact. A whole number of up to 15 digits over 10 to the power of the
    // decimals (both exact as doubles) is the correctly rounded quotient, as from_chars would
    // give it.
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* q = p + b;
    const unsigned char* const end = p + e;
    const bool negative = q < end && *q == '-';
    if (negative) ++q;
    // Unsigned: a run of more digits than are taken wraps harmlessly before it is refused.
    std::uint64_t m = 0;
    const unsigned char* const first = q;
    while (q < end && unsigned(*q - '0') <= 9) m = m * 10 + unsigned(*q++ - '0');
    // decimals stays -1 when there is no point, which tells "12" (accepted) from "12." (decimals
    // 0, refused below and left to parsed()).
    int digits = int(q - first), decimals = -1;
    if (q < end && (*q == '.' || *q == ',') && !integer) {
        const unsigned char* const point = ++q;
        while (q < end && unsigned(*q - '0') <= 9) m = m * 10 + unsigned(*q++ - '0');
        decimals = int(q - point);
        digits += decimals;
    }
    while (q < end && (*q == ' ' || *q == 0)) ++q;
    // Eighteen digits are at most 999999999999999999, which fits an int64, so the sum cannot have
    // wrapped once this passes. Leading zeros count as digits too. A lone minus, a leading '+' or
    // stray characters also end here, before out is touched.
    if (q != end || digits == 0 || digits > 18 || decimals == 0) return false;
    const auto whole = std::int64_t(m);
    if (integer) {
        out.kind = RawValue::Kind::Integer;
        out.integer = negative ? -whole : whole;
        return true;
    }
    // Since decimals never exceeds digits, this also keeps the index into powers within the table.
    if (digits > kDoubleDigits) return false;
    static constexpr double powers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    // For "-12,50" m is 1250 and decimals is 2, so d is 1250 / 100 = 12.5 and the sign is applied
    // afterwards.
    const double d = double(whole) / powers[decimals < 0 ? 0 : decimals];
    out.kind = RawValue::Kind::Float;
    out.real = negative ? -d : d;
    return true;
}

// Each step takes only what the one before refused: the short form, a full int64, digits a double
// would lose, then a double. The result is never a Number, which toValue() relies on.
RawValue RawValue::parsed() const {
    if (kind != Kind::Number) return *this;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const int length = size;
    int b = 0, e = length;
    while (b < e && (p[b] == ' ' || p[b] == 0)) ++b;
    while (e > b && (p[e - 1] == ' ' || p[e - 1] == 0)) --e;
    if (b == e || p[b] == '*') return RawValue::null();
    RawValue r;
    if (parseShortNumber(text, b, e, integer != 0, r)) return r;
    // from_chars takes neither a leading '+' nor a comma, so the text is rewritten into a buffer
    // first.
    char buf[256];
    int n = 0;
    for (int i = b; i < e && n < int(sizeof buf); ++i) {
        const char c = char(p[i]);
        if (c == '+' && n == 0) continue;
        buf[n++] = c == ',' ? '.' : c;
    }
    if (integer) {
        std::int64_t v = 0;
        const auto got = std::from_chars(buf, buf + n, v);
        // All the characters must be used: "12.7" stops at the point and goes on to be rounded as
        // a double, and an int64 overflow also falls through.
        if (got.ec == std::errc() && got.ptr == buf + n) {
            r.kind = RawValue::Kind::Integer;
            r.integer = v;
            return r;
        }
    }
    char digits[258];
    int significant = 0, exponent = 0;
    bool whole = false;
    // Runs before the double conversion, which would silently round the extra digits away. It
    // applies to whole-number fields as well, so an integer too long for int64 can still keep its
    // digits.
    if (e - b <= 256 && decimalText(text + b, e - b, digits, significant, exponent, whole) > 0 &&
        !doubleKeeps(significant, exponent)) {
        r.kind = RawValue::Kind::Decimal;
        // Points into the field's own bytes, not into buf, which dies with this call; the Decimal
        // therefore lives only as long as the Number's text did.
        r.text = text + b;
        r.size = e - b;
        return r;
    }
    double d = 0;
    const auto got = std::from_chars(buf, buf + n, d);
    // from_chars also reads "inf" and "nan", so the finite check is needed to make them null.
    if (got.ec != std::errc() || got.ptr != buf + n || !std::isfinite(d)) return RawValue::null();
    if (integer) {
        // The bound lies below the int64 maximum of about 9.22e18, so llround cannot overflow.
        // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
        if (!(std::fabs(d) < 9e18)) return RawValue::null();
        r.kind = RawValue::Kind::Integer;
        r.integer = std::llround(d);
        return r;
    }
    r.kind = RawValue::Kind::Float;
    r.real = d;
    return r;
}

Value RawValue::toValue(const Codec& codec) const {
    switch (kind) {
        case Kind::Number:
            // Recurses once at most, as parsed() never gives back a Number.
            return parsed().toValue(codec);
        case Kind::Decimal: {
            // parsed() makes a Decimal only from 256 bytes or fewer, the same limit it uses for
            // its own buffer of this size.
            char digits[258];
            int significant = 0, exponent = 0;
            bool whole = false;
            const int n = decimalText(text, size, digits, significant, exponent, whole);
            return n > 0 ? Value::decimal(QByteArray(digits, n)) : Value();
        }
        case Kind::Null:
        case Kind::Other:
            return {};
        case Kind::Text:
            return Value::text(codec.decode(text, size));
        case Kind::Integer:
            return Value::integer(integer);
        case Kind::Float:
            return Value::real(real);
        case Kind::Boolean:
            return Value::boolean(integer != 0);
        case Kind::Date:
            return Value::date(QDate(year, month, day));
        case Kind::Time:
            return Value::time(QTime::fromMSecsSinceStartOfDay(int(integer)));
    }
    return {};
}

// The name is stored before the notes are replayed, and later warnings use it too. Notes added
// after this call are not sent by it.
void TableFile::reportTo(std::shared_ptr<ReadWarnings> warnings, const QString& path) {
    m_warnings = std::move(warnings);
    m_warningsName = path;
    if (m_warnings)
        for (const QString& n : m_notes) m_warnings->note(path, n);
}

// Callers count fields from 0, while the report gets the number from 1.
void TableFile::warnValue(int index, qint64 record, const QString& what) const {
    if (!m_warnings || index < 0 || index >= fieldDefs().size()) return;
    m_warnings->value(m_warningsName, index + 1, fieldDefs()[index].name, record, what);
}

void TableFile::warnNote(const QString& text) const {
    if (m_warnings) m_warnings->note(m_warningsName, text);
}

void TableFile::warnUndecodable(int index, qint64 record, const Codec& codec, const char* text,
                                qsizetype size) const {
    // Testing m_warnings first spares the scan of the text when nobody listens.
    if (m_warnings && !codec.decodes(text, size))
        warnValue(index, record, undecodableTextWarning(codec.codePage()));
}

// fieldDefs() must already be filled, since the loop ends at the shorter list. The notes are only
// stored here and go out with reportTo().
void TableFile::noteUndecodableNames(const QList<QByteArray>& rawNames, const Codec& codec) {
    if (!codec.mayFail()) return;
    for (qsizetype i = 0; i < rawNames.size() && i < fieldDefs().size(); ++i)
        if (!codec.decodes(rawNames[i].constData(), rawNames[i].size()))
            addNote(undecodableNameNote(fieldDefs()[int(i)].name, codec.codePage()));
}

// A default RawValue has kind Other, which sends the caller to value().
RawValue TableCursor::raw(int) {
    return {};
}

std::string_view TableCursor::record(qint64*) const {
    return {};
}

std::unique_ptr<RecordFields> TableCursor::fields() const {
    return {};
}

qint64 TableCursor::countToEnd(const std::function<bool()>& stop) {
    qint64 n = 0;
    for (;;) {
        // Asked before records 1, 257, 513 and so on, so a stop already requested ends the count
        // before the cursor moves.
        if ((n & 255) == 0 && stop && stop()) return -1;
        if (!next()) return n;
        ++n;
    }
}

namespace {

// dBase and FoxPro: a version byte we read, then a header length that leaves room for at least
// one field descriptor and the terminator, a record length of at least the deletion flag, and
// both within the file.
bool looksLikeDBase(const unsigned char* h, qint64 got, qint64 fileSize) {
    // A failed read gives -1 and is refused here too.
    if (got < 32) return false;
    switch (h[0]) {
        case 0x02:
        case 0x03:
        case 0x04:
        case 0x05:
        case 0x30:
        case 0x31:
        case 0x32:
        case 0x43:
        case 0x63:
        case 0x7B:
        case 0x83:
        case 0x8B:
        case 0x8E:
        case 0xCB:
        case 0xE5:
        case 0xF5:
        case 0xFB:
            break;
        default:
            return false;
    }
    const unsigned month = h[2], day = h[3];
    // Only upper bounds are checked, so a date left as zeros passes.
    if (month > 12 || day > 31) return false;
    const unsigned headerLength = le16(h + 8), recordLength = le16(h + 10);
    return headerLength >= 33 && recordLength >= 1 && headerLength <= fileSize;
}

// Paradox: record size, header size (a whole number of 2 KB blocks in every version written),
// file type 0 (keyed .DB) or 2 (unkeyed .DB), a block size of 1 to 32 KB, a known version byte.
bool looksLikeParadox(const unsigned char* h, qint64 got, qint64 fileSize) {
    // The last byte looked at is 0x39, so 0x3A bytes must have been read.
    if (got < 0x3A) return false;
    const unsigned recordSize = le16(h), headerSize = le16(h + 2);
    const unsigned fileType = h[4], blockKb = h[5];
    const unsigned version = h[0x39];
    const unsigned fieldCount = le16(h + 0x21);
    // Zero is a multiple of 0x800 as well; the lower bound on the header size is what rules it
    // out.
    return recordSize >= 1 && headerSize >= 0x58 && headerSize % 0x800 == 0 &&
           headerSize <= fileSize && (fileType == 0 || fileType == 2) && blockKb >= 1 &&
           blockKb <= 32 && version >= 3 && version <= 12 && fieldCount >= 1;
}

[[noreturn]] void throwMissing(const QString& path) {
    throw Error(QStringLiteral("Файл таблицы '%1' не найден").arg(path));
}

}  // namespace

QString ShownNames::of(const QString& written, const QString& tablePath) const {
    if (table.isEmpty()) return written;
    if (written == tablePath) return table;
    // With folder "out/", a companion written as "tmp/a.dbt" is shown as "out/a.dbt"; the
    // separator must already be in folder.
    return folder + QFileInfo(written).fileName();
}

QString valueBeyondLimit(qint64 length, qint64 limit) {
    return QStringLiteral("значение длиной %1 байт больше предела длины значения (%2 байт)")
        .arg(length)
        .arg(limit);
}

TableFormat sniffTableFormat(const QString& path) {
    QFile file;
    if (!pathExists(path)) throwMissing(path);
    QString reason;
    if (!openRegularFile(file, path, reason))
        throw Error(QStringLiteral("Не удаётся открыть файл таблицы '%1': %2").arg(path, reason));
    unsigned char header[64] = {};
    const qint64 got = file.read(reinterpret_cast<char*>(header), sizeof header);
    const qint64 size = file.size();
    // The order matters: a header that passes both tests is taken as dBase.
    if (looksLikeDBase(header, got, size)) return TableFormat::DBase;
    if (looksLikeParadox(header, got, size)) return TableFormat::Paradox;
    throw Error(QStringLiteral("Файл '%1' не является таблицей Paradox или dBase").arg(path));
}

std::unique_ptr<TableFile> openTableFile(const QString& path, const CodePageSetting& setting) {
    const QFileInfo info(path);
    if (!pathExists(path)) throwMissing(path);
    const QString suffix = info.suffix().toLower();
    // A known extension is not checked against the contents here; only other suffixes, or none,
    // lead to sniffing.
    if (suffix == QLatin1String("db")) return openParadoxTable(path, setting);
    if (suffix == QLatin1String("dbf")) return openDBaseTable(path, setting);
    return sniffTableFormat(path) == TableFormat::Paradox ? openParadoxTable(path, setting)
                                                          : openDBaseTable(path, setting);
}

}  // namespace engine

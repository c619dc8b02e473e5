/*
 * Steps through the records of a dBase table in file order and turns the bytes of their fields
 * into values. next() moves through a buffer of whole records that fillChunk() reads from the
 * file, and leaves m_record pointing into that buffer for raw(), value() and record(). Fields
 * stored in the record are decoded by DBaseFields, which needs just the record's bytes and number;
 * a memo field holds a block number, which memoBytes() follows into the memo file. m_nextRecord,
 * m_chunkRecords and m_inChunk together give the position, and number() is computed from them, so
 * they have to change in step.
 */
#include "engine/dbase/DBaseCursor.h"

#include <QDateTime>
#include <QDir>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "core/ByteOrder.h"
#include "core/Error.h"
#include "engine/Codepage.h"
#include "engine/FieldBytes.h"
#include "engine/ReadableFile.h"
#include "engine/dbase/DBaseTable.h"

namespace engine::dbase {

namespace {

// The size aimed at for one read, rounded down to whole records: records of 100 bytes come 262144
// / 100 = 2621 at a time.
constexpr qint64 kChunkBytes = 256 * 1024;
constexpr qint64 kMsPerDay = 86400000;
// Julian day of 31 December 1 BC (proleptic Gregorian): dBase 7 counts days from there.
constexpr qint64 kJulianDayBeforeYear1 = 1721425;

// An invalid QDateTime is the sign of failure, which callers test with isValid(). The bound on ms
// also keeps the cast to int below within range.
QDateTime julianDateTime(qint64 day, qint64 ms) {
    if (day <= 0 || ms < 0 || ms >= kMsPerDay) return {};
    const QDate date = QDate::fromJulianDay(day);
    if (!date.isValid()) return {};
    // UTC: a wall-clock time that the local zone skips (a daylight-saving gap) must not move.
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(int(ms)), Qt::UTC);
}

// Undoes the encoding that makes doubles sort as bytes. 1.0 (0x3FF0000000000000) is stored as
// 0xBFF0000000000000, and clearing the top bit restores it; -1.0 is stored as 0x400FFFFFFFFFFFFF,
// whose top bit is clear, so inverting every bit gives 0xBFF0000000000000.
double sortableDouble(const unsigned char* p) {
    quint64 bits = be64(p);
    // Positive numbers have their sign bit set, negative ones are stored inverted.
    bits = (bits & 0x8000000000000000ull) ? (bits & 0x7FFFFFFFFFFFFFFFull) : ~bits;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

bool isDigit(unsigned char b) {
    return b >= '0' && b <= '9';
}

using field_bytes::isPad;

// Where the leading number of p[b, e) ends, read as dBase's VAL reads one: a sign, digits with
// at most one decimal point (or comma) among them, an exponent; b when it holds no digit.
int numberEnd(const unsigned char* p, int b, int e) {
    // i moves past a part only once that part is known to belong to the number, so "12.5kg" ends
    // at 4 and "12e+" at 2.
    int i = b;
    if (i < e && (p[i] == '+' || p[i] == '-')) ++i;
    int digits = 0;
    while (i < e && isDigit(p[i])) ++i, ++digits;
    if (i < e && (p[i] == '.' || p[i] == ',')) {
        int j = i + 1;
        while (j < e && isDigit(p[j])) ++j, ++digits;
        // One digit on either side of the point is enough: "5." and ".5" are taken whole, a lone
        // "." is not.
        if (digits > 0) i = j;
    }
    // A sign or point without digits is no number; returning b lets the caller tell this from a
    // number followed by other text.
    if (digits == 0) return b;
    if (i < e && (p[i] == 'e' || p[i] == 'E')) {
        int j = i + 1;
        if (j < e && (p[j] == '+' || p[j] == '-')) ++j;
        const int start = j;
        while (j < e && isDigit(p[j])) ++j;
        if (j > start) i = j;
    }
    return i;
}

// The faults a value's line names (ReadWarnings::value).
QString notNumberText() {
    return QStringLiteral(
        "не число целиком: взято начальное число, остальное отброшено (нет "
        "числа — пусто)");
}

QString notDateText() {
    return QStringLiteral("не дата: экспортированы пустыми");
}

QString dateTailText() {
    return QStringLiteral("после даты лишние знаки: взяты первые 8 цифр даты");
}

QString notDateTimeText() {
    return QStringLiteral("не дата и время: экспортированы пустыми");
}

QString notLogicalText() {
    return QStringLiteral("не логическое значение (T, F, Y, N, ?): экспортированы пустыми");
}

}  // namespace

DBaseCursor::DBaseCursor(const DBaseTable& table)
    : m_table(table), m_fields(table), m_file(table.path()) {
    QString reason;
    if (!openRegularFile(m_file, table.path(), reason))
        failTable(table.path(), QStringLiteral("не удалось открыть файл (%1)").arg(reason));
}

// With the chunk marked empty, the following next() goes to fillChunk(), which seeks back to the
// first record. An opened memo file stays open.
void DBaseCursor::rewind() {
    m_nextRecord = 0;
    m_chunkRecords = 0;
    m_inChunk = -1;
    m_record = nullptr;
}

// Loads the run of records that starts at m_nextRecord and stands on its first one. Returns false
// once the header's record count is reached; a file that ends earlier is an error, not an end.
bool DBaseCursor::fillChunk() {
    const qint64 total = m_table.recordCount();
    if (m_nextRecord >= total) return false;
    // If the header says 100 records and the file holds 80, the 80 are handed out first and the
    // failure comes when the 81st is wanted.
    if (m_nextRecord >= m_table.recordsInFile()) failShort();
    const int recordLength = m_table.recordLength();
    // A record longer than the chunk size would give 0 here, so at least one is read.
    const qint64 perChunk = std::max<qint64>(1, kChunkBytes / recordLength);
    const qint64 wanted = std::min(perChunk, total - m_nextRecord);
    // m_nextRecord is 64-bit, so the product does not overflow in files over 2 GB.
    if (!m_file.seek(m_table.headerLength() + m_nextRecord * recordLength))
        failTable(m_table.path(), QStringLiteral("ошибка чтения"));
    // Resizing and refilling the buffer ends the life of m_record and of any RawValue text that
    // points into the old chunk.
    m_chunk.resize(wanted * recordLength);
    const qint64 got = m_file.read(m_chunk.data(), m_chunk.size());
    // The division drops a record cut off at the end of a short read. m_nextRecord advances by
    // whole records, so the next fill seeks to the start of that record and reads it again.
    m_chunkRecords = got > 0 ? got / recordLength : 0;
    if (m_chunkRecords == 0) failShort();  // the file shrank since it was opened
    m_nextRecord += m_chunkRecords;
    m_inChunk = 0;
    return true;
}

void DBaseCursor::failShort() const {
    failTable(
        m_table.path(),
        QStringLiteral("в заголовке %1 записей, а в файле только %2 — файл усечён или повреждён")
            .arg(m_table.recordCount())
            .arg(m_nextRecord));
}

bool DBaseCursor::next() {
    for (;;) {
        // True before the first record, after rewind() and on the last record of a chunk.
        // fillChunk() already stands on record 0 of the new chunk, so there is no step forward in
        // this branch.
        if (m_inChunk < 0 || m_inChunk + 1 >= m_chunkRecords) {
            if (!fillChunk()) {
                m_record = nullptr;
                // Keeps the position past the chunk, so that a further next() asks fillChunk()
                // again and gets false again.
                m_inChunk = m_chunkRecords;
                return false;
            }
        } else {
            ++m_inChunk;
        }
        const auto* rec = reinterpret_cast<const unsigned char*>(m_chunk.constData()) +
                          m_inChunk * m_table.recordLength();
        // The first byte of a record is its deletion flag. Skipped records still count in
        // number(), so the numbers handed out are positions in the file and may have gaps.
        if (rec[0] != '*' || m_table.withDeleted()) {
            m_record = rec;
            return true;
        }
    }
}

RawValue DBaseCursor::raw(int index) {
    if (!m_record) failTable(m_table.path(), QStringLiteral("нет текущей записи"));
    const Column& c = m_table.columns()[size_t(index)];
    // A binary memo is not read here: DBaseFields::raw() gives Null if its null flag is set and
    // otherwise Other, which leaves it to value().
    if (c.decode == Decode::MemoText) return memoRaw(index, c);
    return m_fields.raw(reinterpret_cast<const char*>(m_record), number(), index);
}

// The view points into m_chunk and holds until the chunk is refilled. Without a current record it
// is empty and the number is left untouched.
std::string_view DBaseCursor::record(qint64* number) const {
    if (!m_record) return {};
    if (number) *number = this->number();
    return {reinterpret_cast<const char*>(m_record), size_t(m_table.recordLength())};
}

// The new object refers to the table and not to this cursor, so it can decode record bytes
// whatever the cursor's position.
std::unique_ptr<RecordFields> DBaseCursor::fields() const {
    return std::make_unique<DBaseFields>(m_table);
}

bool DBaseFields::inRecord(int index) const {
    const Decode d = m_table.columns()[size_t(index)].decode;
    return d != Decode::MemoText && d != Decode::MemoBinary;
}

// Describes fields simple enough to be read straight from their bytes. The early returns hand back
// a FieldLayout as constructed, without offset or length, and a Decode kind with no case here ends
// up there too.
FieldLayout DBaseFields::layout(int index) const {
    const Column& c = m_table.columns()[size_t(index)];
    FieldLayout l;
    // A field that may be null by its flag, or text that may not decode, is read by raw().
    if (c.nullBit >= 0 && m_table.nullFlagsOffset() >= 0) return l;
    switch (c.decode) {
        case Decode::Char:
            if (m_table.codec().mayFail()) return l;
            l.kind = FieldLayout::Kind::PaddedText;
            break;
        case Decode::NumberInteger:
        case Decode::NumberFloat:
            l.kind = FieldLayout::Kind::NumberText;
            l.whole = c.decode == Decode::NumberInteger;
            break;
        case Decode::Date:
            l.kind = FieldLayout::Kind::DigitsDate;
            break;
        case Decode::Logical:
            l.kind = FieldLayout::Kind::LogicalByte;
            break;
        default:
            return l;
    }
    l.offset = c.offset;
    l.length = c.length;
    return l;
}

// Appends the byte ranges that decide a field's value, without clearing the vector. When the null
// bit and the length bit share a byte, that byte is appended twice. For a memo the range covers
// the reference, not the memo's content.
void DBaseFields::spans(int index, std::vector<std::pair<int, int>>& spans) const {
    const Column& c = m_table.columns()[size_t(index)];
    spans.emplace_back(c.offset, c.length);
    // The flags of a Visual FoxPro field are bits of the record's _NullFlags.
    const int flagsAt = m_table.nullFlagsOffset();
    for (const int bit : {c.nullBit, c.varBit})
        if (bit >= 0 && flagsAt >= 0) spans.emplace_back(flagsAt + bit / 8, 1);
}

// Decodes without copying: the text of a Text or Number result points into `bytes` and lives as
// long as they do. Kinds with no case below come back as Other, which value() takes as its cue to
// decode them itself.
RawValue DBaseFields::raw(const char* bytes, qint64 number, int index) {
    const auto* record = reinterpret_cast<const unsigned char*>(bytes);
    // One object for every way out, so that it is built in the caller's place.
    RawValue r;
    const auto set = [&r](RawValue::Kind kind) -> RawValue& {
        r.kind = kind;
        return r;
    };
    const Column& c = m_table.columns()[size_t(index)];
    const unsigned char* p = record + c.offset;
    const int flagsAt = m_table.nullFlagsOffset();
    // Bit 10, for example, is bit 2 of the second flag byte. A column without such a bit, or a
    // table without _NullFlags, gives false.
    auto bitSet = [&](int bit) {
        return bit >= 0 && flagsAt >= 0 && (record[flagsAt + bit / 8] >> (bit % 8) & 1);
    };
    // Tested before the field is decoded, so whatever bytes a null field holds cause no warning.
    if (bitSet(c.nullBit)) {
        set(RawValue::Kind::Null);
        return r;
    }

    switch (c.decode) {
        case Decode::Char:
        case Decode::VarChar: {
            int len = c.length;
            // A set bit means the value is shorter than the field and its length is in the field's
            // last byte: "abc" in a field of 10 has 3 in p[9]. The min() caps a damaged length at
            // 9, so the length byte never becomes part of the text.
            if (c.decode == Decode::VarChar && bitSet(c.varBit))
                len = std::min<int>(p[len - 1], len - 1);
            len = field_bytes::unpaddedLength(p, len);
            // A text of padding alone is null, not an empty string.
            if (len == 0) {
                set(RawValue::Kind::Null);
                return r;
            }
            r.kind = RawValue::Kind::Text;
            r.text = reinterpret_cast<const char*>(p);
            r.size = len;
            if (m_table.codec().mayFail())
                m_table.warnUndecodable(index, number, m_table.codec(), r.text, len);
            return r;
        }
        case Decode::NumberInteger:
        case Decode::NumberFloat: {
            set(RawValue::Kind::Number).integer = c.decode == Decode::NumberInteger;
            r.text = reinterpret_cast<const char*>(p);
            r.size = c.length;
            // Anything but blanks around one number: the leading number, as dBase reads it.
            int b = 0, e = c.length;
            while (b < e && isPad(p[b])) ++b;
            while (e > b && isPad(p[e - 1])) --e;
            // A blank field is not a fault: it stays a Number over its blanks and gives no
            // warning.
            if (b == e) return r;
            const int end = numberEnd(p, b, e);
            if (end == e) return r;
            m_table.warnValue(index, number, notNumberText());
            // No leading number at all, as in "abc": the warning is given and the value is null.
            if (end == b) {
                set(RawValue::Kind::Null);
                return r;
            }
            // "  12abc " has b = 2, e = 7 and end = 4, so the text narrows to the two characters
            // "12".
            r.text = reinterpret_cast<const char*>(p + b);
            r.size = end - b;
            return r;
        }
        case Decode::Date:
            // digitsDate() fills in year, month and day itself; Tail and Valid both go on to set
            // the kind below the switch.
            switch (field_bytes::digitsDate(p, c.length, r.year, r.month, r.day)) {
                case field_bytes::DigitsDate::Empty:
                    set(RawValue::Kind::Null);
                    return r;
                case field_bytes::DigitsDate::NotDate:
                    m_table.warnValue(index, number, notDateText());
                    set(RawValue::Kind::Null);
                    return r;
                case field_bytes::DigitsDate::Tail:
                    // A wider field (some writers declare 10) holds the date in its first 8
                    // bytes.
                    m_table.warnValue(index, number, dateTailText());
                    break;
                case field_bytes::DigitsDate::Valid:
                    break;
            }
            r.kind = RawValue::Kind::Date;
            return r;
        case Decode::DeletionFlag:
            set(RawValue::Kind::Boolean).integer = p[0] == '*';
            return r;
        case Decode::Logical:
            switch (field_bytes::logicalByte(p[0])) {
                case field_bytes::Logical::True:
                    set(RawValue::Kind::Boolean).integer = 1;
                    return r;
                case field_bytes::Logical::False:
                    set(RawValue::Kind::Boolean);
                    return r;
                case field_bytes::Logical::Blank:
                    set(RawValue::Kind::Null);
                    return r;
                case field_bytes::Logical::NotLogical:
                    m_table.warnValue(index, number, notLogicalText());
                    set(RawValue::Kind::Null);
                    return r;
            }
            return r;
        case Decode::LongLE:
            set(RawValue::Kind::Integer).integer = std::int32_t(le32(p));
            return r;
        // The sign bit is stored inverted so that the bytes sort: 0x80000005 is 5 and 0x7FFFFFFF
        // is -1.
        case Decode::LongSortable:
            set(RawValue::Kind::Integer).integer = std::int32_t(be32(p) ^ 0x80000000u);
            return r;
        case Decode::CurrencyLE: {
            // The low half comes first. The high half is widened before the shift, since moving a
            // 32-bit value by 32 is undefined. A stored 12345 gives 1.2345.
            const std::int64_t v = std::int64_t(quint64(le32(p)) | quint64(le32(p + 4)) << 32);
            set(RawValue::Kind::Float).real = double(v) / 10000.0;
            return r;
        }
        case Decode::DoubleLE: {
            double v;
            // A field may start at any byte of the record, so the double is copied out instead of
            // being read through a cast pointer.
            std::memcpy(&v, p, sizeof v);
            set(RawValue::Kind::Float).real = v;
            return r;
        }
        case Decode::DoubleSortable:
            // Eight zero bytes mean no value. They cannot be confused with the number 0, which
            // this encoding stores as 0x8000000000000000.
            if (be64(p) == 0) {
                set(RawValue::Kind::Null);
                return r;
            }
            set(RawValue::Kind::Float).real = sortableDouble(p);
            return r;
        default:
            return r;
    }
}

Value DBaseCursor::value(int index) {
    if (!m_record) failTable(m_table.path(), QStringLiteral("нет текущей записи"));
    const Column& c = m_table.columns()[size_t(index)];
    if (c.decode == Decode::MemoText || c.decode == Decode::MemoBinary) return memoValue(index, c);
    return m_fields.value(reinterpret_cast<const char*>(m_record), number(), index);
}

RawValue DBaseFields::number(const char* bytes, qint64 number, int index) {
    // A number field as most hold it (blanks, an optional minus, digits and a point) straight
    // to its number, in one pass; anything else the long way, with its warnings.
    const Column& c = m_table.columns()[size_t(index)];
    // This path does not go through raw(), where the null flag is tested, so a column that has one
    // must take the long way or its nulls would come out as numbers.
    if ((c.decode == Decode::NumberInteger || c.decode == Decode::NumberFloat) &&
        (c.nullBit < 0 || m_table.nullFlagsOffset() < 0)) {
        const char* p = bytes + c.offset;
        int b = 0;
        while (b < c.length && isPad(static_cast<unsigned char>(p[b]))) ++b;
        RawValue r;
        if (parseShortNumber(p, b, c.length, c.decode == Decode::NumberInteger, r)) return r;
    }
    return RecordFields::number(bytes, number, index);
}

// raw() goes first, so null flags and the simple kinds are settled there, and the switch below
// sees just what came back as Other.
Value DBaseFields::value(const char* bytes, qint64 number, int index) {
    const RawValue r = raw(bytes, number, index);
    if (r.kind != RawValue::Kind::Other) return r.toValue(m_table.codec());
    const auto* record = reinterpret_cast<const unsigned char*>(bytes);
    const Column& c = m_table.columns()[size_t(index)];
    const unsigned char* p = record + c.offset;
    const int flagsAt = m_table.nullFlagsOffset();
    auto bitSet = [&](int bit) {
        return bit >= 0 && flagsAt >= 0 && (record[flagsAt + bit / 8] >> (bit % 8) & 1);
    };

    switch (c.decode) {
        case Decode::VarBinary: {
            int len = c.length;
            // Same length rule as for VarChar in raw(), but nothing is trimmed: trailing blanks or
            // zeros are data here.
            if (bitSet(c.varBit)) len = std::min<int>(p[len - 1], len - 1);
            return Value::bytes(QByteArray(reinterpret_cast<const char*>(p), len));
        }
        case Decode::DateTimeJulian: {
            // Zeros or blanks: no timestamp.
            bool empty = true;
            for (int i = 0; i < 8 && empty; ++i) empty = isPad(p[i]);
            if (empty) return {};
            // The day comes first, then the milliseconds: 2451545 and 43200000 are noon on 1
            // January 2000.
            const QDateTime dt = julianDateTime(le32(p), le32(p + 4));
            if (dt.isValid()) return Value::dateTime(dt);
            m_table.warnValue(index, number, notDateTimeText());
            return {};
        }
        case Decode::TimestampDBase7: {
            const quint64 bits = be64(p);
            if (bits == 0) return {};
            double ms;
            std::memcpy(&ms, &bits, sizeof ms);
            QDateTime dt;
            // The limits keep the conversion to an integer defined, and a NaN fails both
            // comparisons; dt then stays invalid and the warning below follows.
            if (ms > 0 && ms < 1e15) {
                const auto total = std::int64_t(ms + 0.5);
                // Midnight of 1 January of year 1 is stored as 86400000 ms: one day, plus 1721425,
                // is Julian day 1721426, with 0 ms left over.
                dt = julianDateTime(total / kMsPerDay + kJulianDayBeforeYear1, total % kMsPerDay);
            }
            if (dt.isValid()) return Value::dateTime(dt);
            m_table.warnValue(index, number, notDateTimeText());
            return {};
        }
        case Decode::Raw:
            return Value::bytes(QByteArray(reinterpret_cast<const char*>(p), c.length));
        default:
            return {};
    }
}

// Counts the records after the current one, which is not included, and leaves the cursor at the
// end with no current record. Returns -1 if `stop` asks to end; it is asked once per chunk, not
// per record.
qint64 DBaseCursor::countToEnd(const std::function<bool()>& stop) {
    // Only the deletion flags are looked at, chunk by chunk, as next() reads them.
    qint64 n = 0;
    const int recordLength = m_table.recordLength();
    for (;;) {
        if (stop && stop()) return -1;
        for (qint64 i = m_inChunk + 1; i < m_chunkRecords; ++i)
            n += m_table.withDeleted() || m_chunk.constData()[i * recordLength] != '*';
        m_inChunk = m_chunkRecords;
        if (!fillChunk()) {
            m_record = nullptr;
            m_inChunk = m_chunkRecords;
            return n;
        }
        // fillChunk() stands on record 0, as next() needs it, but the loop above starts one past
        // m_inChunk and would miss that record.
        m_inChunk = -1;
    }
}

// Finds the block number in the record and reads that memo into the field's own slot. The pointer
// returned stays good while other fields are read, but a new read of the same field replaces the
// bytes.
const QByteArray* DBaseCursor::memoBytes(int index, const Column& c, const unsigned char* p) {
    quint32 block = 0;
    // A field of 4 bytes holds the block number in binary; other widths hold it as decimal digits
    // padded with blanks or zero bytes.
    if (c.length == 4) {
        block = le32(p);
    } else {
        int b = 0, e = c.length;
        while (b < e && (p[b] == ' ' || p[b] == 0)) ++b;
        while (e > b && (p[e - 1] == ' ' || p[e - 1] == 0)) --e;
        if (b == e) return nullptr;
        const auto r = std::from_chars(reinterpret_cast<const char*>(p + b),
                                       reinterpret_cast<const char*>(p + e), block);
        // The digits must fill what is left after trimming: "12x" fails, and so does a number
        // above 4294967295.
        if (r.ec != std::errc() || r.ptr != reinterpret_cast<const char*>(p + e))
            failTable(m_table.path(), QStringLiteral("неверная ссылка на примечание"));
    }
    // Block 0 means no memo. Leaving before the memo file is opened lets such records be read even
    // when that file is missing.
    if (block == 0) return nullptr;
    if (!m_memo) {
        if (m_table.memoPath().isEmpty())
            throw Error(QStringLiteral("Не найден файл примечаний «%1» таблицы «%2»")
                            .arg(QDir::toNativeSeparators(m_table.missingMemoPath()),
                                 QDir::toNativeSeparators(m_table.path())));
        m_memo =
            std::make_unique<MemoFile>(m_table.memoPath(), m_table.memoLayout(), m_table.dBase3());
    }
    // Sized for all columns at once, so later calls do not move the slots that earlier pointers
    // refer to.
    if (m_memoBytes.size() <= size_t(index)) m_memoBytes.resize(m_table.columns().size());
    QByteArray& data = m_memoBytes[size_t(index)];
    data = m_memo->read(block, m_valueLimit);
    return &data;
}

RawValue DBaseCursor::memoRaw(int index, const Column& c) {
    RawValue r = m_fields.raw(reinterpret_cast<const char*>(m_record), number(), index);
    // A null-flagged memo is null without a look at its memo file.
    if (r.kind == RawValue::Kind::Null) return r;
    const QByteArray* data = memoBytes(index, c, m_record + c.offset);
    // An empty memo reads as null, just like a field with no reference.
    if (!data || data->isEmpty()) return RawValue::null();
    // A text longer than a RawValue holds is read as its value.
    if (data->size() > std::numeric_limits<int>::max()) {
        // Frees the oversized text at once; Other makes memoValue() read it again as a value.
        m_memoBytes[size_t(index)] = QByteArray();
        return RawValue();
    }
    r.kind = RawValue::Kind::Text;
    r.text = data->constData();
    r.size = int(data->size());
    if (m_table.codec().mayFail())
        m_table.warnUndecodable(index, number(), m_table.codec(), r.text, r.size);
    return r;
}

// A text memo normally comes through memoRaw(). Just the text too long for a RawValue goes on to
// the second half, together with binary memos whose null flag is not set.
Value DBaseCursor::memoValue(int index, const Column& c) {
    if (c.decode == Decode::MemoText) {
        const RawValue r = memoRaw(index, c);
        if (r.kind != RawValue::Kind::Other) return r.toValue(m_table.codec());
    } else if (m_fields.raw(reinterpret_cast<const char*>(m_record), number(), index).kind ==
               RawValue::Kind::Null) {
        return {};
    }
    const QByteArray* data = memoBytes(index, c, m_record + c.offset);
    if (!data) return {};
    // Moves the bytes out of the slot, so the cursor does not go on holding a large memo that the
    // value now owns.
    const QByteArray bytes = std::exchange(m_memoBytes[size_t(index)], QByteArray());
    // Returned before the test for emptiness: an empty binary memo is a value of no bytes, while
    // an empty text is null.
    if (c.decode == Decode::MemoBinary) return Value::bytes(bytes);
    if (bytes.isEmpty()) return {};
    if (m_table.codec().mayFail())
        m_table.warnUndecodable(index, number(), m_table.codec(), bytes.constData(), bytes.size());
    return Value::text(m_table.codec().decode(bytes));
}

}  // namespace engine::dbase

/*
 * Walks the chain of data blocks in a Paradox table, decodes the fields of the current record and
 * fetches blob values from the separate blob file. next() loads a block into m_block when the
 * previous one is used up and points m_current at a record in it; the value calls then decode from
 * that pointer. ParadoxFields decodes what the record itself holds, while ParadoxCursor adds the
 * blobs, which need an open file. m_yielded is both the count of records passed and the record
 * number in warnings. Structural damage throws, whereas a single bad value comes out empty with a
 * warning.
 */
#include "engine/paradox/ParadoxCursor.h"

#include <QFileInfo>
#include <cmath>
#include <cstring>

#include "core/Error.h"
#include "engine/Codepage.h"
#include "engine/ReadableFile.h"
#include "engine/paradox/ParadoxFormat.h"
#include "engine/paradox/ParadoxTable.h"

namespace engine::paradox {

namespace {

// Ends the read: used for faults in the block chain or record counts, after which records would be
// missing, not just one value.
[[noreturn]] void damagedTable(const QString& path, const QString& what) {
    throw Error(QStringLiteral("Таблица Paradox '%1' повреждена: %2").arg(path, what));
}

// For a seek or read that fails although the size check passed. It throws Error, not BlobFault, so
// blobValue() does not turn it into an empty value.
[[noreturn]] void unreadableBlobs(const QString& path) {
    throw Error(QStringLiteral("Файл BLOB-данных '%1' не читается").arg(path));
}

bool isTextBlob(unsigned char code) {
    return code == pxMemo || code == pxFmtMemo;
}

// A blob whose bytes are not where its field says: the value is exported empty and the fault
// reported. `what` is one text per kind of fault.
struct BlobFault {
    QString what;
};

// The faults a value's line names (ReadWarnings::value), one text per kind.
QString notDateText() {
    return QStringLiteral("не дата: экспортированы пустыми");
}

QString notTimeText() {
    return QStringLiteral("не время суток (меньше нуля или больше суток): экспортированы пустыми");
}

QString notDateTimeText() {
    return QStringLiteral("не дата и время: экспортированы пустыми");
}

QString notLogicalText() {
    return QStringLiteral("не логическое значение: экспортированы пустыми");
}

QString notBcdText() {
    return QStringLiteral("не число BCD (цифры больше 9): экспортированы пустыми");
}

QString blobLongerThanLeaderText() {
    return QStringLiteral("длина BLOB-данных больше поля: экспортированы пустыми");
}

// Takes the full path but shows just the file name.
QString blobOutsideFileText(const QString& mb) {
    return QStringLiteral("BLOB-данные за пределами файла «%1»: экспортированы пустыми")
        .arg(QFileInfo(mb).fileName());
}

QString blobNotThereText(const QString& mb) {
    return QStringLiteral(
               "в файле «%1» по указателю поля нет его BLOB-данных (другой блок, другая длина "
               "или номер): экспортированы пустыми")
        .arg(QFileInfo(mb).fileName());
}

QString noBlobFileText(const QString& mb) {
    return QStringLiteral("нет файла BLOB-данных «%1»: экспортированы пустыми")
        .arg(QFileInfo(mb).fileName());
}

// Paradox's dates run from 1 January 9999 BC to 31 December 9999: a day count outside them was
// never written by it.
constexpr std::int64_t kLastDay = 3652059;  // 31 December 9999, as civilFromDays counts

// Qt has no year 0 and counts 1 BC as year -1, so -9999 here is 9999 BC. The first day is computed
// once, on the first call.
bool isParadoxDay(std::int64_t days) {
    static const std::int64_t first = daysFromDate(QDate(-9999, 1, 1));
    return days >= first && days <= kLastDay;
}

}  // namespace

// Block numbers start at 1, so m_visited has one spare entry and is indexed by the number itself.
// m_block keeps the size of one block for the cursor's whole life.
ParadoxCursor::ParadoxCursor(const ParadoxTable& table) : m_table(table), m_fields(table) {
    QString reason;
    if (!openRegularFile(m_file, table.path(), reason, QIODevice::Unbuffered))
        throw Error(
            QStringLiteral("Не удалось открыть таблицу '%1': %2").arg(table.path(), reason));
    m_block.resize(table.blockSize());
    m_visited.assign(size_t(table.blocksInFile()) + 1, false);
}

// m_nextBlock needs no reset, because next() and countToEnd() take the first block again when
// m_started is false. The visited marks must be cleared, or a second pass would report the first
// block as a loop.
void ParadoxCursor::rewind() {
    m_started = false;
    m_atEnd = false;
    m_current = nullptr;
    m_record = -1;
    m_recordsInBlock = 0;
    m_yielded = 0;
    std::fill(m_visited.begin(), m_visited.end(), false);
}

// Returns the record count of a block and sets m_nextBlock to its successor, 0 ending the chain.
// With `whole` the block is read into m_block; without it just the header is read, into a local
// buffer, and m_fileSize must have been set by the caller. Both ways apply the same checks, so
// counting refuses the same damaged blocks as reading does.
int ParadoxCursor::readBlock(int number, bool whole) {
    if (number < 1 || number > m_table.blocksInFile())
        damagedTable(m_table.path(),
                     QStringLiteral("ссылка на блок %1 за пределами файла").arg(number));
    // A block reached twice would make the walk endless. The mark also limits a pass to as many
    // reads as the file has blocks.
    if (m_visited[size_t(number)])
        damagedTable(m_table.path(),
                     QStringLiteral("цепочка блоков зациклена на блоке %1").arg(number));
    m_visited[size_t(number)] = true;
    const qint64 at = m_table.headerSize() + qint64(number - 1) * m_table.blockSize();
    // The file's last block may be cut short after its last record: what is there is read.
    qint64 got = -1;
    char head[blockHeaderSize];
    const char* b = head;
    if (whole) {
        got = m_file.seek(at) ? m_file.read(m_block.data(), m_block.size()) : -1;
        // The buffer still holds the previous block, so the part the file did not supply is
        // cleared of its bytes.
        if (got >= blockHeaderSize)
            std::memset(m_block.data() + got, 0, size_t(m_block.size() - got));
        b = m_block.constData();
    } else if (m_file.seek(at) && m_file.read(head, blockHeaderSize) == blockHeaderSize) {
        // Works out how much of the block the file holds without reading it, so that the check for
        // a cut block below works here too.
        got = std::min<qint64>(m_block.size(), m_fileSize - at);
    }
    if (got < blockHeaderSize)
        damagedTable(m_table.path(), QStringLiteral("блок %1 не читается").arg(number));
    m_nextBlock = le16(b);
    // The header gives the offset of the last record from the start of the data, not a count, and
    // a negative one means an empty block. With 100-byte records, 300 gives 300 / 100 + 1 = 4
    // records and -100 gives 0.
    const int lastOffset = qint16(le16(b + 4));
    const int records = lastOffset < 0 ? 0 : lastOffset / m_table.recordSize() + 1;
    if (qint64(records) * m_table.recordSize() > m_block.size() - blockHeaderSize)
        damagedTable(m_table.path(),
                     QStringLiteral("в блоке %1 больше записей, чем он вмещает").arg(number));
    // Without this check the zeros filled in after a short read would pass for records of blank
    // fields.
    if (qint64(records) * m_table.recordSize() > got - blockHeaderSize)
        damagedTable(
            m_table.path(),
            QStringLiteral("блок %1 обрезан: в файле нет его последних записей").arg(number));
    return records;
}

// Moves to before the first record of the block. Failures throw, so the result is true whenever it
// returns.
bool ParadoxCursor::loadBlock(int number) {
    m_recordsInBlock = readBlock(number, true);
    m_record = -1;
    return true;
}

// Counts the records not yet given by reading block headers alone, and leaves the cursor at the
// end. Returns -1 when `stop` asks for it; the cursor is then partway along the chain with
// m_yielded unchanged, and rewind() starts it afresh.
qint64 ParadoxCursor::countToEnd(const std::function<bool()>& stop) {
    if (m_atEnd) return 0;
    if (!m_started) {
        m_started = true;
        m_recordsInBlock = 0;
        m_record = -1;
        m_nextBlock = m_table.firstBlock();
    }
    // The rest of the block already loaded: with 10 records and m_record at 3, records 4 to 9
    // remain, which is 6. Before the first block this is 0 - (-1 + 1) = 0.
    qint64 n = m_recordsInBlock - (m_record + 1);
    m_fileSize = m_file.size();
    for (int blocks = 0; m_nextBlock != 0; ++blocks) {
        // Asked before the first block and then once every 64 blocks, which keeps the cost of the
        // callback low.
        if ((blocks & 63) == 0 && stop && stop()) return -1;
        n += readBlock(m_nextBlock, false);
    }
    m_yielded += n;
    m_atEnd = true;
    m_current = nullptr;
    requireAllRecords();
    return n;
}

bool ParadoxCursor::next() {
    if (m_atEnd) return false;
    if (!m_started) {
        m_started = true;
        m_recordsInBlock = 0;
        m_record = -1;
        m_nextBlock = m_table.firstBlock();
        if (m_nextBlock == 0) {
            m_atEnd = true;
            requireAllRecords();
            return false;
        }
        loadBlock(m_nextBlock);
    }
    // A loop and not a single test, since blocks in the chain may be empty. Each loadBlock()
    // replaces m_nextBlock, so the walk advances by itself.
    while (m_record + 1 >= m_recordsInBlock) {
        if (m_nextBlock == 0) {
            // Set before the count is checked: if requireAllRecords() throws, a later next()
            // returns false and does not walk on.
            m_atEnd = true;
            m_current = nullptr;
            requireAllRecords();
            return false;
        }
        loadBlock(m_nextBlock);
    }
    ++m_record;
    ++m_yielded;
    m_current = m_block.constData() + blockHeaderSize + qint64(m_record) * m_table.recordSize();
    return true;
}

// Meaningful just at the end of the chain, when m_yielded is the total of the pass. With 100 in
// the header, 98 records throw and 103 add a note.
void ParadoxCursor::requireAllRecords() const {
    // Fewer records than the header counts: a block of the chain lost or damaged; records the
    // table holds would be missing, so the table is refused. More: every one is read, with a
    // word (the header was not brought up to date).
    if (m_yielded < m_table.recordCount())
        damagedTable(m_table.path(),
                     QStringLiteral("в заголовке %1 записей, а в блоках данных только %2")
                         .arg(m_table.recordCount())
                         .arg(m_yielded));
    if (m_yielded > m_table.recordCount())
        m_table.warnNote(ParadoxTable::moreRecordsNote(m_table.recordCount(), m_yielded));
}

void ParadoxCursor::warn(int index, const QString& what) const {
    m_table.warnValue(index, m_yielded, what);
}

// Needs a current record, so next() must have returned true. Text in the result may point into
// m_block, and is then good until another block is loaded.
RawValue ParadoxCursor::raw(int index) {
    return m_fields.raw(m_current, m_yielded, index);
}

// The view points into m_block and lasts until another block is loaded. With no current record it
// is empty and `number` is left untouched; otherwise the number counts from 1.
std::string_view ParadoxCursor::record(qint64* number) const {
    if (!m_current) return {};
    if (number) *number = m_yielded;
    return {m_current, size_t(m_table.recordSize())};
}

// Gives a decoder with BCD buffers of its own, so that using it does not overwrite texts returned
// by this cursor's raw().
std::unique_ptr<RecordFields> ParadoxCursor::fields() const {
    return std::make_unique<ParadoxFields>(m_table);
}

ParadoxFields::ParadoxFields(const ParadoxTable& table) : m_table(table) {
    // One buffer per field, so the digits of several BCD fields of a record can be held at once. A
    // text lasts until the same field is decoded again.
    m_bcdText.resize(size_t(table.layout().size()));
}

// False for the blob kinds, whose bytes may lie in the blob file; ParadoxCursor::value() sends
// those to blobValue(). A new field type stored in the record must be listed here.
bool ParadoxFields::inRecord(int index) const {
    switch (m_table.layout().at(index).code) {
        case pxAlpha:
        case pxShort:
        case pxLong:
        case pxAutoInc:
        case pxDate:
        case pxTime:
        case pxCurrency:
        case pxNumber:
        case pxLogical:
        case pxBcd:
        case pxTimestamp:
        case pxBytes:
            return true;
        default:
            return false;
    }
}

// Appends without clearing the list. For a blob field the span covers its leader and trailer, not
// the data in the blob file.
void ParadoxFields::spans(int index, std::vector<std::pair<int, int>>& spans) const {
    const FieldLayout& f = m_table.layout().at(index);
    spans.emplace_back(f.offset, f.size);
}

// Decodes without copying where it can. A result left at its initial kind tells value() to decode
// the field itself: this happens for timestamps, byte fields and BC dates.
RawValue ParadoxFields::raw(const char* record, qint64 number, int index) {
    const FieldLayout& f = m_table.layout().at(index);
    const char* p = record + f.offset;
    // One object for every way out, so that it is built in the caller's place.
    RawValue r;
    std::int64_t i;
    switch (f.code) {
        case pxAlpha: {
            // Text that fills the field has no terminating zero, hence the bounded search. In a
            // 4-byte field "AB" followed by zeros has length 2, and "ABCD" has 4.
            const void* end = std::memchr(p, 0, size_t(f.size));
            const int len = end ? int(static_cast<const char*>(end) - p) : f.size;
            if (len == 0) {
                r.kind = RawValue::Kind::Null;
                return r;
            }
            r.kind = RawValue::Kind::Text;
            r.text = p;
            r.size = len;
            if (m_table.codec().mayFail())
                m_table.warnUndecodable(index, number, m_table.codec(), p, len);
            return r;
        }
        case pxShort:
        case pxLong:
        case pxAutoInc:
            if (!decodeInt(p, f.code == pxShort ? 2 : 4, r.integer)) {
                r.kind = RawValue::Kind::Null;
                return r;
            }
            r.kind = RawValue::Kind::Integer;
            return r;
        case pxDate:
            if (!decodeInt(p, 4, i)) {
                r.kind = RawValue::Kind::Null;
                return r;
            }
            // Days from 1 January of year 1 within years 1 to 9999; BC dates through QDate.
            if (civilFromDays(i, r.year, r.month, r.day)) {
                r.kind = RawValue::Kind::Date;
            } else if (!isParadoxDay(i)) {
                m_table.warnValue(index, number, notDateText());
                r.kind = RawValue::Kind::Null;
            }
            return r;
        case pxTime:
            if (!decodeInt(p, 4, r.integer)) {
                r.kind = RawValue::Kind::Null;
                return r;
            }
            // Milliseconds since midnight: 86399999 is 23:59:59.999, and 86400000 would already be
            // the next day.
            if (r.integer < 0 || r.integer >= 86400000) {
                m_table.warnValue(index, number, notTimeText());
                r.kind = RawValue::Kind::Null;
                return r;
            }
            r.kind = RawValue::Kind::Time;
            return r;
        case pxCurrency:
        case pxNumber:
            if (!decodeDouble(p, r.real)) {
                r.kind = RawValue::Kind::Null;
                return r;
            }
            r.kind = RawValue::Kind::Float;
            return r;
        case pxLogical: {
            // 0x80 false, 0x81 true, 0 blank; any other byte is no logical value.
            const auto b = std::uint8_t(*p);
            if (b != 0x80 && b != 0x81) {
                if (b != 0) m_table.warnValue(index, number, notLogicalText());
                r.kind = RawValue::Kind::Null;
                return r;
            }
            r.kind = RawValue::Kind::Boolean;
            r.integer = b == 0x81;
            return r;
        }
        case pxBcd:
            if (std::uint8_t(p[0]) == 0) {
                r.kind = RawValue::Kind::Null;
                return r;
            }
            {
                // A double where it keeps the digits, else the digits themselves.
                char* text = m_bcdText[size_t(index)].data();
                const int n = bcdText(p, text);
                char digits[bcdTextSize + 2];
                int significant = 0, exponent = 0;
                bool whole = false;
                // Either step can reject the field: bcdText() gives a negative length,
                // decimalText() a negative result. Both end as an empty value with one warning.
                if (n < 0 || decimalText(text, n, digits, significant, exponent, whole) < 0) {
                    m_table.warnValue(index, number, notBcdText());
                    r.kind = RawValue::Kind::Null;
                    return r;
                }
                if (doubleKeeps(significant, exponent)) {
                    r.kind = RawValue::Kind::Float;
                    r.real = std::strtod(text, nullptr);
                } else {
                    r.kind = RawValue::Kind::Decimal;
                    r.text = text;
                    r.size = n;
                }
                return r;
            }
        default:
            return r;
    }
}

Value ParadoxCursor::value(int index) {
    if (m_fields.inRecord(index)) return m_fields.value(m_current, m_yielded, index);
    const FieldLayout& f = m_table.layout().at(index);
    return blobValue(index, m_current + f.offset, f.size);
}

// Handles what raw() leaves open. For a blob field it returns an empty value without a warning,
// since the blob file belongs to the cursor.
Value ParadoxFields::value(const char* record, qint64 number, int index) {
    const RawValue r = raw(record, number, index);
    if (r.kind != RawValue::Kind::Other) return r.toValue(m_table.codec());
    const FieldLayout& f = m_table.layout().at(index);
    const char* p = record + f.offset;
    std::int64_t i;
    double d;
    switch (f.code) {
        case pxDate:  // a BC date, outside the years civilFromDays takes
            return decodeInt(p, 4, i) ? Value::date(dateFromDays(i)) : Value();
        case pxTimestamp: {
            if (!decodeDouble(p, d)) return {};
            // Milliseconds from the start of day 0, within the years of Paradox's dates.
            if (!std::isfinite(d) || d < 0 || d >= (kLastDay + 1) * msPerDay) {
                m_table.warnValue(index, number, notDateTimeText());
                return {};
            }
            // Rounded to whole milliseconds before splitting, so that day and time come from one
            // number: 90000000 gives day 1 and 3600000 ms, which is 01:00 on 1 January of year 1.
            // UTC has no clock changes, so no time of day is shifted.
            const auto ms = std::int64_t(std::llround(d));
            const std::int64_t days = ms / 86400000;
            const int msOfDay = int(ms % 86400000);
            return Value::dateTime(
                QDateTime(dateFromDays(days), QTime::fromMSecsSinceStartOfDay(msOfDay), Qt::UTC));
        }
        case pxBytes:
            // All zeros is the blank value. Otherwise the full field size is returned, trailing
            // zeros included, as the record keeps no shorter length.
            if (allZero(p, f.size)) return {};
            return Value::bytes(QByteArray(p, f.size));
        default:
            return {};
    }
}

// The field is a leader followed by a trailer that begins with a 4-byte pointer and a 4-byte
// length. Depending on the pointer, the data comes from the leader or from the blob file.
Value ParadoxCursor::blobValue(int index, const char* field, int size) {
    const unsigned char code = m_table.layout().at(index).code;
    const int leader = size - blobTrailer;
    const std::uint32_t pointer = le32(field + leader);
    std::uint32_t length = le32(field + leader + 4);
    if (length == 0) return {};
    const bool graphic = code == pxGraphic;
    QByteArray data;
    // The upper 24 bits are the offset in the blob file; when they are zero there is no block to
    // go to.
    if ((pointer & 0xFFFFFF00u) == 0) {
        // The whole blob lives in the leader.
        const std::uint32_t inLeader =
            graphic ? (length > graphicPrefix ? length - graphicPrefix : 0) : length;
        // For a graphic the length counts a prefix that the leader does not hold: graphicPrefix +
        // 5 means 5 bytes here. In the blob file the prefix is stored, so it is cut off after
        // reading.
        if (inLeader > std::uint32_t(leader)) {
            warn(index, blobLongerThanLeaderText());
            return {};
        }
        if (inLeader == 0) return {};
        data = QByteArray(field, int(inLeader));
    } else {
        try {
            data = readFromBlobFile(index, pointer, length);
        } catch (const BlobFault& fault) {
            warn(index, fault.what);
            return {};
        }
        if (graphic) {
            if (data.size() <= graphicPrefix) return {};
            data.remove(0, graphicPrefix);
        }
    }
    if (isTextBlob(code)) {
        if (m_table.codec().mayFail())
            m_table.warnUndecodable(index, m_yielded, m_table.codec(), data.constData(),
                                    data.size());
        return Value::text(m_table.codec().decode(data));
    }
    return Value::bytes(std::move(data));
}

// Throws BlobFault when the file holds no such blob where the pointer says (the value is then
// empty, with a word), engine::Error when the file cannot be read at all.
QByteArray ParadoxCursor::readFromBlobFile(int index, std::uint32_t pointer, std::uint32_t length) {
    const QString& mb = m_table.blobPath();
    // Tested before anything is opened or allocated. It throws Error, so an oversized value stops
    // the read and does not come out empty; a limit of 0 or less means no limit.
    if (m_valueLimit > 0 && qint64(length) > m_valueLimit)
        throw Error(QStringLiteral("Файл BLOB-данных '%1', поле '%2': %3")
                        .arg(mb, m_table.fieldDefs().at(index).name,
                             valueBeyondLimit(length, m_valueLimit)));
    if (!m_table.hasBlobFile()) throw BlobFault{noBlobFileText(mb)};
    // Opened at the first blob that needs it and kept open for later ones. The size is taken once,
    // then.
    if (!m_blobFile.isOpen()) {
        QString reason;
        if (!openRegularFile(m_blobFile, mb, reason))
            throw Error(QStringLiteral("Не удалось открыть файл BLOB-данных '%1': %2 — значение "
                                       "поля '%3' таблицы '%4' прочитать нельзя")
                            .arg(mb, reason, m_table.fieldDefs().at(index).name, m_table.path()));
        m_blobFileSize = m_blobFile.size();
    }
    // The low byte is the entry number and the rest the block's offset: 0x1203 is entry 3 of the
    // block at 0x1200.
    const qint64 offset = pointer & 0xFFFFFF00u;
    const int slot = int(pointer & 0xFF);
    char head[12];
    if (offset + 9 > m_blobFileSize) throw BlobFault{blobOutsideFileText(mb)};
    if (!m_blobFile.seek(offset) || m_blobFile.read(head, 9) != 9) unreadableBlobs(mb);
    qint64 dataAt = 0;
    if (head[0] == 2) {
        // A block of one blob: its length after the block's type and size.
        if (slot != 0xFF || le32(head + 3) != length) throw BlobFault{blobNotThereText(mb)};
        dataAt = offset + 9;
    } else if (head[0] == 3) {
        // A block of up to 64 small blobs in 16-byte chunks, with a table of entries.
        if (slot >= 64) throw BlobFault{blobNotThereText(mb)};
        char entry[5];
        // Entries are 5 bytes each after a 12-byte head, so entry 3 starts 27 bytes into the
        // block.
        if (offset + 12 + slot * 5 + 5 > m_blobFileSize) throw BlobFault{blobOutsideFileText(mb)};
        if (!m_blobFile.seek(offset + 12 + slot * 5) || m_blobFile.read(entry, 5) != 5)
            unreadableBlobs(mb);
        const int start = std::uint8_t(entry[0]);
        const int chunks = std::uint8_t(entry[1]);
        const int tail = std::uint8_t(entry[4]);
        // The entry must agree with the length in the record. With 3 chunks and a tail of 5, the
        // blob has (3 - 1) * 16 + 5 = 37 bytes; from start 21 it lies 336 bytes into the block.
        if (start == 0 || chunks == 0 || std::uint32_t((chunks - 1) * 16 + tail) != length ||
            start * 16 + qint64(length) > mbChunk)
            throw BlobFault{blobNotThereText(mb)};
        dataAt = offset + start * 16;
    } else {
        throw BlobFault{blobNotThereText(mb)};
    }
    // Comes before the allocation, so a wrong length cannot ask for more memory than the file has
    // bytes.
    if (dataAt + qint64(length) > m_blobFileSize) throw BlobFault{blobOutsideFileText(mb)};
    QByteArray data(qsizetype(length), Qt::Uninitialized);
    if (!m_blobFile.seek(dataAt) || m_blobFile.read(data.data(), length) != qint64(length))
        unreadableBlobs(mb);
    return data;
}

}  // namespace engine::paradox

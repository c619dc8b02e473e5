/*
 * Reads a table cursor in batches and hands out its fields one row at a time in the forms SQLite
 * takes. The fill step copies whole records, encoded fields or both into a batch, and nextBatch
 * walks its rows, taking batches from a queue fed by a reader thread or filling them itself. A row
 * must be current before record or value gives anything. Fields found in the record are decoded
 * only when asked for; the others are encoded on reading. A field's error travels as a Failed
 * value, while a cursor's error ends the rows and is thrown by nextBatch.
 */
#include "sql/RowPrefetch.h"

#include <QStringEncoder>
#include <cstring>

#include "core/Error.h"
#include "engine/Codepage.h"
#include "sql/ColumnType.h"
#include "sql/Connection.h"

namespace engine::sql {

namespace {

// A batch ends at so many rows or once it holds so many bytes, whichever comes first.
constexpr int batchRows = 2048;
// Tested before each row, so the last row of a batch may carry it past this size.
constexpr qsizetype batchBytes = 256 * 1024;
// Up to 16 batches or 4 MB read ahead, whichever comes first (a batch of long values may hold
// more alone): enough for the statement's thread to go on for a while when the reader is not
// given a processor at once (a busy machine).
constexpr size_t batchesAhead = 16;
constexpr qsizetype bytesAhead = 4 * 1024 * 1024;

QString tooLong() {
    return QStringLiteral("значение длиннее %1 байт, предела длины значения").arg(maxValueBytes);
}

QString outOfMemory() {
    return QStringLiteral("недостаточно памяти для чтения таблицы");
}

// For the 8-byte numbers: no length is stored, since taggedAt knows it from the tag.
void put(QByteArray& out, RowPrefetch::Tag tag, const void* data, qsizetype n) {
    out.append(char(tag));
    out.append(static_cast<const char*>(data), n);
}

// Layout is a tag byte, a 4-byte length in native order, then the bytes: "abc" takes 8 bytes.
// taggedAt reads the same layout, so both must change together.
void putSized(QByteArray& out, RowPrefetch::Tag tag, const char* data, qsizetype n) {
    const quint32 size = quint32(n);
    out.append(char(tag));
    out.append(reinterpret_cast<const char*>(&size), 4);
    out.append(data, n);
}

void putSized(QByteArray& out, RowPrefetch::Tag tag, const QString& message) {
    const QByteArray bytes = message.toUtf8();
    putSized(out, tag, bytes.constData(), bytes.size());
}

// Encodes straight into the output, avoiding a temporary array: room for the longest possible
// result is made first, then the tag and length are filled in and the unused tail is cut off.
void putText(QByteArray& out, RowPrefetch::Tag tag, QStringView text, QStringEncoder& encoder) {
    // Every character takes at least one byte.
    if (text.size() > maxValueBytes) return putSized(out, RowPrefetch::Failed, tooLong());
    const qsizetype start = out.size();
    out.resize(start + 5 + encoder.requiredSpace(text.size()));
    // The 5 bytes skipped are the tag and the length. The pointer is taken after the resize, which
    // may move the buffer.
    char* begin = out.data() + start + 5;
    char* end = encoder.appendToBuffer(begin, text);
    if (end - begin > maxValueBytes) {
        // Drops the oversized text so that the failure stands at the very offset where the value
        // was to begin.
        out.resize(start);
        return putSized(out, RowPrefetch::Failed, tooLong());
    }
    const quint32 size = quint32(end - begin);
    out[start] = char(tag);
    std::memcpy(out.data() + start + 1, &size, 4);
    out.resize(start + 5 + size);
}

// Forms SQLite lacks are mapped here: booleans become the integers 0 and 1, dates and times become
// ISO text, and an invalid date or time breaks out of the switch to be written as a null.
void putValue(QByteArray& out, const Value& v, QStringEncoder& encoder) {
    char buf[64];
    switch (v.kind()) {
        case Value::Kind::Null:
            out.append(char(RowPrefetch::Null));
            return;
        case Value::Kind::Text:
            putText(out, RowPrefetch::Text, v.asText(), encoder);
            return;
        case Value::Kind::Integer: {
            const qint64 i = v.asInteger();
            put(out, RowPrefetch::Integer, &i, 8);
            return;
        }
        case Value::Kind::Float: {
            const double d = v.asFloat();
            put(out, RowPrefetch::Float, &d, 8);
            return;
        }
        case Value::Kind::Boolean: {
            const qint64 i = v.asBoolean() ? 1 : 0;
            put(out, RowPrefetch::Integer, &i, 8);
            return;
        }
        case Value::Kind::Date: {
            const QDate d = v.asDate();
            if (!d.isValid()) break;
            putSized(out, RowPrefetch::Text, buf, isoDate(d.year(), d.month(), d.day(), buf));
            return;
        }
        case Value::Kind::Time: {
            const QTime t = v.asTime();
            if (!t.isValid()) break;
            putSized(out, RowPrefetch::Text, buf,
                     isoTime(t.hour(), t.minute(), t.second(), t.msec(), buf));
            return;
        }
        case Value::Kind::DateTime: {
            const QDate d = v.asDateTime().date();
            const QTime t = v.asDateTime().time();
            if (!d.isValid() || !t.isValid()) break;
            // isoDate returns the length it wrote, so a date of 10 characters puts the space at
            // index 10 and starts the time at 11.
            int n = isoDate(d.year(), d.month(), d.day(), buf);
            buf[n++] = ' ';
            n += isoTime(t.hour(), t.minute(), t.second(), t.msec(), buf + n);
            putSized(out, RowPrefetch::Text, buf, n);
            return;
        }
        case Value::Kind::Bytes:
            if (v.asBytes().size() > maxValueBytes)
                return putSized(out, RowPrefetch::Failed, tooLong());
            putSized(out, RowPrefetch::Blob, v.asBytes().constData(), v.asBytes().size());
            return;
        case Value::Kind::Decimal:
            // SQLite has no exact number wider than 64 bits: its digits, as text.
            putSized(out, RowPrefetch::Text, v.asDecimal().constData(), v.asDecimal().size());
            return;
    }
    out.append(char(RowPrefetch::Null));
}

// Text of a single-byte code page as UTF-8, byte by byte through the code page's table.
void putSingleByteText(QByteArray& out, const Codec& codec, const char* data, int size) {
    const qsizetype start = out.size();
    // Room for three bytes per input byte, plus one, is made before the table writes; the last
    // resize trims it to the n bytes really written.
    out.resize(start + 5 + 3 * qsizetype(size) + 1);
    char* begin = out.data() + start + 5;
    const quint32 n = quint32(codec.utf8Chars(data, size, begin) - begin);
    out[start] = char(RowPrefetch::Text);
    std::memcpy(out.data() + start + 1, &n, 4);
    out.resize(start + 5 + n);
}

// A field as it stands in the record (text, numbers: no Value, no QString on the way), else as
// the Value `otherwise` gives; the same value either way.
template <typename Otherwise>
void putRaw(QByteArray& out, RawValue r, const Codec& codec, QStringEncoder& encoder,
            Otherwise otherwise) {
    // A number still in its raw form is parsed first, so that the switch sees the kind it turned
    // out to be.
    if (r.kind == RawValue::Kind::Number) r = r.parsed();
    switch (r.kind) {
        case RawValue::Kind::Null:
            out.append(char(RowPrefetch::Null));
            return;
        case RawValue::Kind::Integer:
            put(out, RowPrefetch::Integer, &r.integer, 8);
            return;
        case RawValue::Kind::Float:
            put(out, RowPrefetch::Float, &r.real, 8);
            return;
        case RawValue::Kind::Boolean:
            put(out, RowPrefetch::Integer, &r.integer, 8);
            return;
        case RawValue::Kind::Date: {
            char buf[32];
            putSized(out, RowPrefetch::Text, buf, isoDate(r.year, r.month, r.day, buf));
            return;
        }
        case RawValue::Kind::Text:
            // At three bytes a character, a text of this size still fits maxValueBytes, so no
            // check is needed after conversion. A longer one goes through putText, which measures
            // the actual UTF-8 length.
            if (codec.singleByte() && r.size <= maxValueBytes / 3)
                return putSingleByteText(out, codec, r.text, r.size);
            return putValue(out, r.toValue(codec), encoder);
        case RawValue::Kind::Other:
            // The callback is run only here, so the cost of building a Value is paid just for
            // fields that have no raw form.
            return putValue(out, otherwise(), encoder);
        default:
            return putValue(out, r.toValue(codec), encoder);
    }
}

}  // namespace

// A field of the cursor's current record, as the cursor finds it in the record where it can.
void RowPrefetch::putField(QByteArray& out, int column, QStringEncoder& encoder) {
    // Without a codec raw text cannot be converted, so the cursor's own Value is used.
    if (!m_codec) return putValue(out, m_cursor.value(column), encoder);
    putRaw(out, m_cursor.raw(column), *m_codec, encoder, [&] { return m_cursor.value(column); });
}

// Sorts the wanted columns into those decoded later from a copied record and those encoded during
// the read, then starts the reader. The cursor, its lock and the codec are not owned and must
// outlive this object.
RowPrefetch::RowPrefetch(TableCursor& cursor, std::mutex& cursorLock, std::vector<bool> columns,
                         bool threaded, const Codec* codec)
    : m_cursor(cursor),
      m_codec(codec),
      m_cursorLock(cursorLock),
      m_columns(std::move(columns)),
      m_columnCount(int(m_columns.size())),
      m_fromRecord(m_columns.size()),
      m_threaded(threaded) {
    std::unique_ptr<RecordFields> fields;
    {
        std::lock_guard guard(m_cursorLock);
        m_cursor.rewind();
        // Fetched under the cursor's lock, like the rewind, because others may use the same
        // cursor.
        if (m_codec) fields = m_cursor.fields();
    }
    bool anyFromRecord = false;
    for (int c = 0; fields && c < m_columnCount; ++c) {
        m_fromRecord[size_t(c)] = m_columns[size_t(c)] && fields->inRecord(c);
        anyFromRecord = anyFromRecord || m_fromRecord[size_t(c)];
    }
    // One wanted column that is not in the record is enough to make fill write offsets for the
    // rows.
    for (int c = 0; c < m_columnCount; ++c)
        m_readAhead = m_readAhead || (m_columns[size_t(c)] && !m_fromRecord[size_t(c)]);
    // With no column to take from the record, m_values stays null and fill copies no records.
    if (anyFromRecord) m_values = std::make_unique<RecordValues>(std::move(fields), *m_codec);
    // Started last: run uses the members set above without waiting for the constructor.
    if (m_threaded) m_thread = std::thread(&RowPrefetch::run, this);
}

// Either limit alone makes the queue full. Callers of this and of aheadLow hold m_lock.
bool RowPrefetch::aheadFull() const {
    return m_ready.size() >= batchesAhead || m_readyBytes >= bytesAhead;
}

// Both measures must be down to half: at most 8 batches and at most 2 MB.
bool RowPrefetch::aheadLow() const {
    return m_ready.size() <= batchesAhead / 2 && m_readyBytes <= bytesAhead / 2;
}

// The thread works on this object's members, so it has to be joined before they are destroyed.
RowPrefetch::~RowPrefetch() {
    stop();
}

void RowPrefetch::stop() {
    // Nothing is joinable in the unthreaded mode or after an earlier stop, so a repeated call does
    // nothing.
    if (!m_thread.joinable()) return;
    {
        std::lock_guard guard(m_lock);
        // Set under the lock so that the reader cannot miss it between testing its condition and
        // going to sleep.
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

// Appends rows until a limit, the end of the table or an error. Positions are kept as offsets, not
// pointers, because the data buffer may move as it grows.
void RowPrefetch::fill(Batch& batch) {
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    batch.data.reserve(
        std::min(batchBytes, batchRows * 16 * qsizetype(std::max(1, m_columnCount))));
    // Every column not read ahead points at the one null at the start.
    batch.data.append(char(Null));
    // With zero here the offsets stay empty, which is why value tests m_readAhead before it
    // indexes them.
    const int perRow = m_readAhead ? m_columnCount : 0;
    batch.offsets.reserve(size_t(batchRows) * size_t(perRow));
    if (m_values) batch.records.reserve(size_t(batchRows));
    // Held for the whole batch, so another user of the cursor waits at most for one batch at a
    // time.
    std::lock_guard guard(m_cursorLock);
    try {
        while (batch.rows < batchRows && batch.data.size() < batchBytes) {
            if (!m_cursor.next()) {
                batch.end = true;
                return;
            }
            if (m_values) {
                qint64 number = 0;
                // The view belongs to the cursor, so the bytes are copied before next is called
                // again.
                const std::string_view record = m_cursor.record(&number);
                const qsizetype at = batch.data.size();
                batch.records.push_back({quint32(at), quint32(record.size()), number});
                batch.data.resize(at + qsizetype(record.size()));
                if (!record.empty())
                    std::memcpy(batch.data.data() + at, record.data(), record.size());
            }
            // Every column gets an offset, even one not wanted, so that row * columns + column
            // finds it: with 3 columns, row 2 and column 1 use entry 7.
            for (int c = 0; c < perRow; ++c) {
                if (!m_columns[size_t(c)] || m_fromRecord[size_t(c)]) {
                    batch.offsets.push_back(0);
                    continue;
                }
                batch.offsets.push_back(quint32(batch.data.size()));
                try {
                    putField(batch.data, c, encoder);
                } catch (const Error& e) {
                    // An error in one field becomes that field's value and the row goes on; a
                    // statement that does not ask for the field never meets it.
                    const QByteArray message = e.message().toUtf8();
                    putSized(batch.data, Failed, message.constData(), message.size());
                }
            }
            // Counted only once all its fields are in, so a row broken off by an exception is not
            // among the rows kept.
            ++batch.rows;
        }
    } catch (const Error& e) {
        // The rows read so far stand; the error ends them.
        batch.cut(perRow);
        batch.end = true;
        batch.error = e.message();
    } catch (const std::bad_alloc&) {
        batch.cut(perRow);
        batch.end = true;
        batch.error = outOfMemory();
    } catch (const std::exception& e) {
        batch.cut(perRow);
        batch.end = true;
        batch.error = QString::fromLocal8Bit(e.what());
    }
}

// The reader thread's loop: fill a batch, wait for room, queue it. It ends after the batch marked
// as the end, on stop, or when memory runs out.
void RowPrefetch::run() {
    for (;;) {
        std::unique_ptr<Batch> batch;
        try {
            batch = std::make_unique<Batch>();
            // Filled without holding m_lock, so that the consumer can go on taking ready batches
            // during the read.
            fill(*batch);
        } catch (const std::bad_alloc&) {
            // Not even a batch to carry the error: the walk is told through its flag.
            {
                std::lock_guard guard(m_lock);
                m_outOfMemory = true;
            }
            m_changed.notify_all();
            return;
        }
        // Copied now because the batch is moved into the queue before the flag is needed.
        const bool end = batch->end;
        std::unique_lock guard(m_lock);
        // A full queue is let down to half before the reader goes on, so that it is woken once
        // for several batches taken, not for every one.
        if (aheadFull()) m_changed.wait(guard, [&] { return m_stop || aheadLow(); });
        // After a stop the batch just read is dropped, since nobody will take it.
        if (m_stop) return;
        m_readyBytes += batch->data.size();
        m_ready.push_back(std::move(batch));
        guard.unlock();
        m_changed.notify_all();
        if (end) return;
    }
}

// Steps to the next row, in the current batch or in the first later one that has rows. False means
// the table has ended; an error that ended the reading is thrown only after the rows before it
// were given.
bool RowPrefetch::nextBatch() {
    for (;;) {
        if (m_current && m_row + 1 < m_current->rows) {
            ++m_row;
            return true;
        }
        if (m_current && m_current->end) {
            if (!m_current->error.isEmpty()) {
                const QString error = m_current->error;
                // Cleared so that the error is thrown once; a further call returns false.
                m_current->error.clear();
                throw Error(error);
            }
            return false;
        }
        // Row -1 stands before the first row, so the next turn of the loop steps to row 0. An
        // empty last batch falls through to the end check instead.
        m_row = -1;
        if (m_threaded) {
            std::unique_lock guard(m_lock);
            m_changed.wait(guard, [&] { return !m_ready.empty() || m_outOfMemory; });
            // Queued batches are used up first, so running out of memory is reported only after
            // the rows already read.
            if (m_ready.empty()) throw Error(outOfMemory());
            const bool low = aheadLow();
            m_current = std::move(m_ready.front());
            m_ready.pop_front();
            m_readyBytes -= m_current->data.size();
            // True only when this batch takes the queue across the half mark: with small batches,
            // going from 9 to 8 wakes the reader, going from 16 to 15 does not.
            const bool wake = !low && aheadLow();  // the reader may be waiting for just this
            guard.unlock();
            if (wake) m_changed.notify_all();
        } else {
            try {
                m_current = std::make_unique<Batch>();
            } catch (const std::bad_alloc&) {
                throw Error(outOfMemory());
            }
            // Unthreaded, the batch is read here in the caller's thread, replacing the one just
            // finished.
            fill(*m_current);
        }
    }
}

// The view points into the current batch and is good until nextBatch replaces it. It is empty when
// there is no current row or records are not kept.
std::string_view RowPrefetch::record(qint64* number) const {
    if (!m_values || !m_current || m_row < 0) return {};
    const Batch::Kept& kept = m_current->records[size_t(m_row)];
    if (number) *number = kept.number;
    return {m_current->data.constData() + kept.at, kept.size};
}

RecordFields* RowPrefetch::fields() const {
    return m_values ? &m_values->fields() : nullptr;
}

// For a null, data and size are left as the caller set them. Bytes of a field read ahead last as
// long as the batch; those decoded from the record last until the next such call, which reuses the
// buffers.
RowPrefetch::Tag RowPrefetch::value(int column, const char** data, int* size) {
    if (!m_current || m_row < 0 || column < 0 || column >= m_columnCount) return Null;
    if (m_fromRecord[size_t(column)]) {
        const Batch::Kept& kept = m_current->records[size_t(m_row)];
        return m_values->value(m_current->data.constData() + kept.at, kept.number, column, data,
                               size);
    }
    // Reached for a column that was not asked for when no offsets exist; it reads as a null, just
    // as offset 0 would give.
    if (!m_readAhead) return Null;
    return taggedAt(m_current->data.constData() +
                        m_current->offsets[size_t(m_row) * size_t(m_columnCount) + size_t(column)],
                    data, size);
}

// The codec is kept by address and must outlive this object.
RecordValues::RecordValues(std::unique_ptr<RecordFields> fields, const Codec& codec)
    : m_fields(std::move(fields)),
      m_codec(&codec),
      m_encoder(std::make_unique<QStringEncoder>(QStringEncoder::Utf8,
                                                 QStringConverter::Flag::Stateless)) {}

RecordValues::~RecordValues() = default;

// Decodes one field of a copied record on demand. The result lies in m_scalar or m_decoded, both
// overwritten by later calls, so the caller must use or copy it first.
RowPrefetch::Tag RecordValues::value(const char* record, qint64 number, int column,
                                     const char** data, int* size) {
    try {
        // Numbers and dates straight from the field; the rest as the read-ahead puts them.
        const RawValue r = m_fields->number(record, number, column);
        switch (r.kind) {
            case RawValue::Kind::Null:
                return RowPrefetch::Null;
            case RawValue::Kind::Integer:
            case RawValue::Kind::Boolean:
                // Copied out of r, which is gone once the function returns.
                std::memcpy(m_scalar, &r.integer, 8);
                *data = m_scalar;
                *size = 8;
                return RowPrefetch::Integer;
            case RawValue::Kind::Float:
                std::memcpy(m_scalar, &r.real, 8);
                *data = m_scalar;
                *size = 8;
                return RowPrefetch::Float;
            case RawValue::Kind::Date:
                *size = isoDate(r.year, r.month, r.day, m_scalar);
                *data = m_scalar;
                return RowPrefetch::Text;
            default:
                // The buffer is emptied for each value, so taggedAt below finds the tag at its
                // first byte.
                m_decoded.resize(0);
                putRaw(m_decoded, r, *m_codec, *m_encoder,
                       [&] { return m_fields->value(record, number, column); });
        }
    } catch (const Error& e) {
        // Anything written before the error is discarded, and the message becomes the value, as it
        // does in fill.
        m_decoded.resize(0);
        putSized(m_decoded, RowPrefetch::Failed, e.message());
    }
    return RowPrefetch::taggedAt(m_decoded.constData(), data, size);
}

// Gives a single field the same form as the batches do, for a caller with its own buffer. The data
// points into out and is valid until out changes. Without a codec raw is ignored and value is
// called.
RowPrefetch::Tag RowPrefetch::sqliteForm(const RawValue& raw, const std::function<Value()>& value,
                                         const Codec* codec, QByteArray& out, const char** data,
                                         int* size) {
    // One encoder per thread is enough: being stateless, it carries nothing from one text to the
    // next.
    thread_local QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    out.resize(0);
    try {
        if (codec)
            putRaw(out, raw, *codec, encoder, value);
        else
            putValue(out, value(), encoder);
    } catch (const Error& e) {
        out.resize(0);
        putSized(out, Failed, e.message());
    }
    return taggedAt(out.constData(), data, size);
}

// Reads back what put and putSized wrote, without copying: data points into the buffer at p. For
// Failed the bytes are the error's message.
RowPrefetch::Tag RowPrefetch::taggedAt(const char* p, const char** data, int* size) {
    const Tag tag = Tag(*p);
    switch (tag) {
        case Integer:
        case Float:
            *data = p + 1;
            *size = 8;
            break;
        case Text:
        case Blob:
        case Failed: {
            quint32 n;
            // Values follow one another without padding, so the length may be unaligned and is
            // copied, not read through a quint32 pointer.
            std::memcpy(&n, p + 1, 4);
            *data = p + 5;
            *size = int(n);
            break;
        }
        default:
            break;
    }
    return tag;
}

}  // namespace engine::sql

/*
 * Drains an SQLite statement into length-prefixed rows and hands them back as typed values with
 * their text forms. The constructor appends rows to m_buffer, which moves to a temporary file once
 * it reaches memoryLimit; rewind has to be called before values can be read. From there takeRows
 * cuts the stored bytes into numbered batches, decodeBatch turns them into values, and loadBatch
 * passes them to the walk in number order, whichever thread finished first. While decoders run,
 * m_readLock guards the read position, and m_lock guards the finished batches, m_wanted and
 * m_stop.
 */
#include "engine/sql/QueryResult.h"

#include <sqlite3.h>

#include <QDir>
#include <cstring>

#include "engine/Error.h"
#include "engine/sql/StatementWatch.h"

namespace engine {

namespace {

// Row layout: u32 byte length of the row, then per column a tag byte and its payload:
// null; int64; double; text and blob as u32 length + bytes.
enum Tag : char { TagNull, TagInteger, TagFloat, TagText, TagBlob };

constexpr qsizetype memoryLimit = 8 * 1024 * 1024;  // rows kept in memory up to this size
constexpr qsizetype chunkSize = 4 * 1024 * 1024;    // write and read granularity of the spill
constexpr int rowsPerBatch = 1024;                  // rows decoded at a time
constexpr size_t batchesAhead = 16;
constexpr qint64 decoderThreads = 5;

// A tag and an 8-byte value; returns the position after them.
template <typename T>
char* putFixed(char* out, char tag, T v) {
    // The size sum in append and the steps in decodeBatch both count 9 bytes for such a value, so
    // a type of another size would shift everything after it.
    static_assert(sizeof v == 8);
    *out++ = tag;
    std::memcpy(out, &v, 8);
    return out + 8;
}

template <typename T>
T get(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// ok is only cleared here, not set, so one flag can gather several calls. The caller must have
// checked that n bytes are there.
int digits(const char* p, int n, bool& ok) {
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') {
            ok = false;
            return 0;
        }
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

// "HH:mm:ss" with an optional fraction.
QTime parseTime(const char* p, qsizetype n, bool& ok) {
    if (n < 8 || p[2] != ':' || p[5] != ':') {
        ok = false;
        return {};
    }
    const int h = digits(p, 2, ok), m = digits(p + 3, 2, ok), s = digits(p + 6, 2, ok);
    int ms = 0;
    if (n > 8) {
        if (p[8] != '.' || n < 10) ok = false;
        int scale = 100;
        // Each place is worth a tenth of the one before: ".25" gives 2 × 100 + 5 × 10 = 250 ms,
        // and the loop ends after three places.
        for (qsizetype i = 9; i < n && i < 12; ++i, scale /= 10) {
            if (p[i] < '0' || p[i] > '9') ok = false;
            ms += (p[i] - '0') * scale;
        }
    }
    QTime t(h, m, s, ms);
    ok = ok && t.isValid();
    return t;
}

QDate parseDate(const char* p, qsizetype n, bool& ok) {
    if (n < 10 || p[4] != '-' || p[7] != '-') {
        ok = false;
        return {};
    }
    QDate d(digits(p, 4, ok), digits(p + 5, 2, ok), digits(p + 8, 2, ok));
    ok = ok && d.isValid();
    return d;
}

// A value handed back as the field type of a table column where its text is that type's ISO
// form; anything else keeps SQLite's kind.
Value typedText(TFieldType type, const char* p, qsizetype n) {
    // A text shaped like a date that names no real day, such as 2024-02-30, fails isValid and
    // falls through to plain text, so the stored characters still reach the caller.
    bool ok = true;
    switch (type) {
        case ftDate: {
            const QDate d = n == 10 ? parseDate(p, n, ok) : QDate();
            if (ok && n == 10) return Value::date(d);
            break;
        }
        case ftTime: {
            const QTime t = parseTime(p, n, ok);
            if (ok) return Value::time(t);
            break;
        }
        case ftDateTime: {
            // Ten characters of date, a separator and at least eight of time make 19. UTC is used
            // below because it has no daylight-saving gaps that could shift a stored clock time.
            if (n >= 19 && (p[10] == ' ' || p[10] == 'T')) {
                const QDate d = parseDate(p, 10, ok);
                const QTime t = parseTime(p + 11, n - 11, ok);
                if (ok) return Value::dateTime(QDateTime(d, t, Qt::UTC));
            }
            break;
        }
        default:
            break;
    }
    return Value::text(QString::fromUtf8(p, n));
}

}  // namespace

QueryResult::QueryResult(sqlite3_stmt* stmt, const QList<TFieldType>& types, const QString& context,
                         sql::StatementWatch* watch)
    : m_types(types), m_context(context) {
    m_columns = sqlite3_column_count(stmt);
    m_types.resize(m_columns, ftUnknown);
    m_stats.resize(size_t(m_columns));
    m_columnType.resize(size_t(m_columns));
    m_columnData.resize(size_t(m_columns));
    m_buffer.reserve(chunkSize + 64 * 1024);
    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) break;
        // Tested before the return code, because a stopped statement may also fail its step, and
        // the reason held by the watch should win over SQLite's own message.
        if (watch && watch->stopped()) watch->rethrowIfStopped(context);
        if (rc != SQLITE_ROW)
            throw Error(
                QStringLiteral("Ошибка выполнения SQL-оператора (%1): %2")
                    .arg(context, QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(stmt)))));
        append(stmt);
        ++m_rows;
        // The first flush waits for 8 MiB, so smaller results never touch the disk; once the file
        // exists, 4 MiB is enough to trigger the next one.
        if (m_buffer.size() >= (m_file ? chunkSize : memoryLimit)) flushToFile();
        if (watch && watch->poll()) watch->rethrowIfStopped(context);
    }
    if (m_file) flushToFile();
}

QueryResult::~QueryResult() {
    // Destroying a std::thread that is still joinable ends the program, so the decoders are joined
    // before the members go.
    stopDecoder();
}

// A row holding integer 5, text "ab" and a null takes 4 + 9 + (5 + 2) + 1 = 21 bytes, and the
// stored length includes its own 4. The second loop must fill exactly what the first one counted.
void QueryResult::append(sqlite3_stmt* stmt) {
    // Sizes first, so that the row is written with plain copies into room made once.
    qsizetype need = 4;
    for (int i = 0; i < m_columns; ++i) {
        const int type = sqlite3_column_type(stmt, i);
        m_columnType[size_t(i)] = type;
        if (type == SQLITE_INTEGER || type == SQLITE_FLOAT)
            need += 9;
        else if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
            // The text is asked for before its byte count, so the count is that of the UTF-8 form.
            // The pointer stays valid until the statement is stepped or the column converted,
            // which lets the second loop reuse it.
            const void* p = type == SQLITE_TEXT
                                ? static_cast<const void*>(sqlite3_column_text(stmt, i))
                                : sqlite3_column_blob(stmt, i);
            m_columnData[size_t(i)] = p;
            need += 5 + sqlite3_column_bytes(stmt, i);
        } else
            need += 1;
    }
    const qsizetype start = m_buffer.size();
    if (m_buffer.capacity() < start + need)
        m_buffer.reserve(std::max(2 * m_buffer.capacity(), start + need));
    m_buffer.resize(start + need);
    char* out = m_buffer.data() + start;
    const quint32 length = quint32(need);
    std::memcpy(out, &length, 4);
    out += 4;
    for (int i = 0; i < m_columns; ++i) {
        ColumnStats& st = m_stats[size_t(i)];
        switch (m_columnType[size_t(i)]) {
            case SQLITE_INTEGER:
                out = putFixed(out, TagInteger, qint64(sqlite3_column_int64(stmt, i)));
                st.integers = true;
                break;
            case SQLITE_FLOAT:
                out = putFixed(out, TagFloat, sqlite3_column_double(stmt, i));
                st.floats = true;
                break;
            case SQLITE_TEXT:
            case SQLITE_BLOB: {
                const bool text = m_columnType[size_t(i)] == SQLITE_TEXT;
                const auto* p = static_cast<const char*>(m_columnData[size_t(i)]);
                const quint32 n = quint32(sqlite3_column_bytes(stmt, i));
                *out++ = text ? TagText : TagBlob;
                std::memcpy(out, &n, 4);
                out += 4;
                if (n) std::memcpy(out, p, n);
                out += n;
                if (text) {
                    st.texts = true;
                    // Characters, not bytes: count the bytes that start a UTF-8 sequence.
                    if (qsizetype(n) > st.maxTextChars) {
                        qsizetype chars = 0;
                        for (quint32 k = 0; k < n; ++k)
                            chars += (static_cast<unsigned char>(p[k]) & 0xC0) != 0x80;
                        st.maxTextChars = std::max(st.maxTextChars, chars);
                    }
                } else {
                    st.blobs = true;
                }
                break;
            }
            default:
                *out++ = TagNull;
                break;
        }
    }
}

void QueryResult::flushToFile() {
    if (!m_file) {
        m_file = std::make_unique<QTemporaryFile>(QDir::tempPath() +
                                                  QStringLiteral("/velloran-query-XXXXXX"));
        if (!m_file->open())
            throw Error(
                QStringLiteral("Не удаётся создать временный файл результата запроса '%1': %2")
                    .arg(m_file->fileTemplate(), m_file->errorString()));
    }
    if (m_file->write(m_buffer) != m_buffer.size())
        throw Error(QStringLiteral("Не удаётся записать временный файл результата запроса '%1': %2")
                        .arg(m_file->fileName(), m_file->errorString()));
    m_buffer.resize(0);
}

// m_stop is set under the lock so that a decoder about to wait cannot miss the wake-up. A decoder
// tests it only after decoding its current batch, so the join may take that long. With the threads
// gone, the flag and the finished batches can be reset without the lock.
void QueryResult::stopDecoder() {
    {
        std::lock_guard guard(m_lock);
        m_stop = true;
    }
    m_changed.notify_all();
    for (std::thread& t : m_decoders) t.join();
    m_decoders.clear();
    m_stop = false;
    m_ready.clear();
}

void QueryResult::rewind() {
    // Decoders use the fields reset below, so they have to be joined first.
    stopDecoder();
    m_row = 0;
    m_inBatch = 0;
    m_batch.reset();
    m_decoded = 0;
    m_nextSequence = 0;
    m_wanted = 0;
    m_windowStart = 0;
    m_fileOffset = 0;
    if (m_file) {
        m_window.clear();
        m_base = m_window.constData();
        m_windowEnd = 0;
    } else {
        m_base = m_buffer.constData();
        m_windowEnd = m_buffer.size();
    }
    // Decoding and text forms cost more than handing them out: big results get several
    // decoders, each taking the next batch of stored rows.
    m_threaded = m_rows > rowsPerBatch;
    if (m_threaded) {
        // The row count is rounded up to batches and then capped: 1025 rows make 2 batches and 2
        // threads, 10000 rows make 10 batches but 5 threads.
        const int threads =
            int(std::clamp<qint64>((m_rows + rowsPerBatch - 1) / rowsPerBatch, 1, decoderThreads));
        for (int i = 0; i < threads; ++i) m_decoders.emplace_back(&QueryResult::decodeRun, this);
    }
    if (!atEnd()) loadBatch();
}

// The read position does not move here; takeRows advances m_windowStart itself. The pointer holds
// only until the next call, which may shift or reallocate the window. For an in-memory result the
// window already spans the entire buffer, so a shortfall there means a wrong length.
const char* QueryResult::fetch(qsizetype n) {
    if (m_windowEnd - m_windowStart < n) {
        if (!m_file) throw Error(QStringLiteral("Результат запроса повреждён (%1)").arg(m_context));
        // Keep the unread tail, then fill the window from the file.
        const qsizetype tail = m_windowEnd - m_windowStart;
        const qsizetype want = std::max(chunkSize, n);
        if (m_window.size() < want) m_window.resize(want);
        std::memmove(m_window.data(), m_window.constData() + m_windowStart, size_t(tail));
        m_base = m_window.constData();
        m_windowStart = 0;
        m_windowEnd = tail;
        if (!m_file->seek(m_fileOffset))
            throw Error(
                QStringLiteral("Не удаётся прочитать временный файл результата запроса '%1'")
                    .arg(m_file->fileName()));
        // One read may return less than asked, so it repeats until n bytes are there; what arrives
        // beyond them serves later calls.
        while (m_windowEnd < n) {
            const qint64 got =
                m_file->read(m_window.data() + m_windowEnd, m_window.size() - m_windowEnd);
            if (got <= 0)
                throw Error(
                    QStringLiteral("Не удаётся прочитать временный файл результата запроса '%1'")
                        .arg(m_file->fileName()));
            m_windowEnd += got;
            m_fileOffset += got;
        }
    }
    return m_base + m_windowStart;
}

// Sequence number and row bytes are taken under one lock, so number order is row order. A read
// failure still returns true with its number, which lets the walk deliver the earlier batches
// before it throws.
bool QueryResult::takeRows(QByteArray& raw, int& rows, qint64& sequence, QString& error) {
    std::lock_guard guard(m_readLock);
    if (m_decoded >= m_rows) return false;
    rows = int(std::min<qint64>(rowsPerBatch, m_rows - m_decoded));
    sequence = m_nextSequence++;
    raw.resize(0);
    try {
        for (int r = 0; r < rows; ++r) {
            // The length counts itself and fetch(4) consumes nothing, so the second fetch starts
            // at the same byte and the entire row is copied, prefix included.
            const quint32 length = get<quint32>(fetch(4));
            raw.append(fetch(length), length);
            m_windowStart += length;
        }
    } catch (const Error& e) {
        error = e.message();
        m_decoded = m_rows;  // nothing after a damaged spill is read
        return true;
    }
    m_decoded += rows;
    return true;
}

void QueryResult::decodeBatch(const QByteArray& raw, int rows, Batch& batch) const {
    batch.values.reserve(size_t(rows) * size_t(m_columns));
    batch.texts.reserve(size_t(rows) * size_t(m_columns));
    const char* p = raw.constData();
    for (; batch.rows < rows; ++batch.rows) {
        const quint32 length = get<quint32>(p);
        const char* q = p + 4;
        for (int i = 0; i < m_columns; ++i) {
            const TFieldType type = m_types[i];
            switch (*q) {
                case TagInteger: {
                    const auto v = get<qint64>(q + 1);
                    // The column's field type decides what an SQLite integer becomes: 5 turns into
                    // true for ftBoolean, 5.0 for ftCurrency, and stays 5 for ftInteger.
                    if (type == ftBoolean)
                        batch.values.push_back(Value::boolean(v != 0));
                    else if (type == ftFloat || type == ftCurrency || type == ftBCD)
                        batch.values.push_back(Value::real(double(v)));
                    else
                        batch.values.push_back(Value::integer(v));
                    q += 9;
                    break;
                }
                case TagFloat:
                    batch.values.push_back(Value::real(get<double>(q + 1)));
                    q += 9;
                    break;
                case TagText:
                case TagBlob: {
                    const quint32 n = get<quint32>(q + 1);
                    batch.values.push_back(*q == TagText ? typedText(type, q + 5, n)
                                                         : Value::bytes(QByteArray(q + 5, n)));
                    q += 5 + n;
                    break;
                }
                default:
                    batch.values.emplace_back();
                    q += 1;
                    break;
            }
            batch.texts.push_back(textForm(batch.values.back()));
        }
        p += length;
    }
}

void QueryResult::decodeRun() {
    QByteArray raw;
    for (;;) {
        int rows = 0;
        qint64 sequence = 0;
        QString error;
        if (!takeRows(raw, rows, sequence, error)) return;
        auto batch = std::make_unique<Batch>();
        if (error.isEmpty()) decodeBatch(raw, rows, *batch);
        batch->error = error;
        std::unique_lock guard(m_lock);
        // The batch the walk is waiting for passes at once, since its number equals m_wanted, so
        // it cannot be held up by later ones. With m_wanted at 3, numbers up to 18 may be stored.
        m_changed.wait(guard, [&] { return m_stop || sequence < m_wanted + qint64(batchesAhead); });
        if (m_stop) return;
        m_ready.emplace(sequence, std::move(batch));
        guard.unlock();
        m_changed.notify_all();
    }
}

void QueryResult::loadBatch() {
    m_inBatch = 0;
    if (m_threaded) {
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [&] { return m_ready.count(m_wanted) != 0; });
        auto it = m_ready.find(m_wanted);
        m_batch = std::move(it->second);
        m_ready.erase(it);
        ++m_wanted;
        guard.unlock();
        m_changed.notify_all();
    } else {
        QByteArray raw;
        int rows = 0;
        qint64 sequence = 0;
        QString error;
        m_batch = std::make_unique<Batch>();
        if (takeRows(raw, rows, sequence, error) && error.isEmpty())
            decodeBatch(raw, rows, *m_batch);
        m_batch->error = error;
    }
    // A failed read leaves its batch without rows, as decodeBatch is skipped for it.
    if (m_batch->rows == 0) throw Error(m_batch->error);
}

void QueryResult::next() {
    if (atEnd()) return;
    ++m_row;
    if (atEnd() || ++m_inBatch < m_batch->rows) return;
    if (!m_batch->error.isEmpty()) throw Error(m_batch->error);
    loadBatch();
}

Value QueryResult::value(int column) const {
    if (atEnd() || column < 0 || column >= m_columns || !m_batch) return {};
    // Rows lie one after another: with 3 columns, row 2 of the batch and column 1 give index 2 × 3
    // + 1 = 7.
    return m_batch->values[size_t(m_inBatch) * size_t(m_columns) + size_t(column)];
}

QString QueryResult::text(int column) const {
    if (atEnd() || column < 0 || column >= m_columns || !m_batch) return {};
    return m_batch->texts[size_t(m_inBatch) * size_t(m_columns) + size_t(column)];
}

}  // namespace engine

/*
 * Serves a cursor over stored rows: seek() finds a row's bytes and loads a batch, next() moves
 * through it and loads the following one, and value() and text() read the current row from it.
 * takeRows copies raw rows and numbers the batch, decode turns them into values, and loadBatch
 * obtains the next batch either by doing both itself or from the decoder threads. Decoders may
 * finish out of order, so the walk picks batches by sequence number. m_readLock guards the reading
 * position, file and window, while m_lock guards the finished batches, their cost and the stop
 * flags. Repositioning requires the decoders to be stopped first.
 */
#include <sqlite3.h>

#include <QFile>
#include <QThread>
#include <algorithm>

#include "core/Error.h"
#include "sql/Connection.h"
#include "sql/QueryResult.h"
#include "sql/StatementRows.h"
#include "sql/StoredRows.h"

// Reading the stored rows back: batches of rows taken from the buffer or the temporary file,
// decoded into values on the walking thread or, for a long sequential walk, ahead of it on the
// decoder threads; seeks through the checkpoints. Storing them is in QueryResult.cpp.

namespace engine {

using namespace stored_rows;

namespace {

constexpr int batchRows = 1024;                     // rows decoded at a time, at most…
constexpr qint64 batchBytes = 256 * 1024;           // …and about so many stored bytes
constexpr int firstBatchRows = 128;                 // after a seek: a screenful or so
constexpr int syncLoads = 3;                        // batches decoded before read-ahead starts
constexpr qint64 aheadCostLimit = 8 * 1024 * 1024;  // decoded ahead, about
// Limits the read-ahead by number where batches are too small to reach the cost limit.
constexpr qint64 batchesAhead = 16;
constexpr int maxDecoders = 2;  // measured: more gain no time, only memory

}  // namespace

// Reads exactly n bytes or throws. The range test subtracts instead of adding, so a huge n cannot
// overflow it.
void QueryResult::readAt(qint64 offset, char* out, qint64 n) {
    const auto fail = [&] {
        throw Error(
            QStringLiteral("Не удаётся прочитать временный файл результата запроса '%1' (%2)")
                .arg(m_fileName, m_context));
    };
    if (!m_file || offset < 0 || n > m_fileBytes - offset || !m_file->seek(offset)) fail();
    // A single read may return fewer bytes than asked for, hence the loop.
    while (n > 0) {
        const qint64 got = m_file->read(out, n);
        if (got <= 0) fail();
        out += got;
        n -= got;
    }
}

// Gives a pointer to n stored bytes at `offset`, straight into m_buffer when nothing was spilled,
// else into a window of the file. The pointer holds only until the next call, which may refill the
// window.
const char* QueryResult::windowAt(qint64 offset, qint64 n) {
    if (!m_file) {
        if (offset < 0 || n > m_buffer.size() - offset)
            throw Error(QStringLiteral("Результат запроса повреждён (%1)").arg(m_context));
        return m_buffer.constData() + offset;
    }
    if (offset < m_windowOffset || offset + n > m_windowOffset + m_windowSize) {
        if (offset < 0 || n > m_fileBytes - offset)
            throw Error(QStringLiteral("Результат запроса повреждён (%1)").arg(m_context));
        // Reads a whole chunk ahead where the file has one, so that the short rows after this one
        // need no further read.
        const qint64 size = std::min(std::max(chunkSize, n), m_fileBytes - offset);
        // Marked empty until the read succeeds; a throw from readAt then leaves no window that
        // claims bytes it does not hold.
        m_windowSize = 0;
        if (m_window.size() < size) m_window.resize(qsizetype(size));
        readAt(offset, m_window.data(), size);
        m_windowOffset = offset;
        m_windowSize = size;
    }
    return m_window.constData() + (offset - m_windowOffset);
}

// The length includes its own header: a row of one integer is 4 + 9 = 13 bytes, so the next row
// starts 13 further on. The longRow mark means that an 8-byte length follows.
quint64 QueryResult::rowLength(qint64 offset) {
    const quint32 short32 = get<quint32>(windowAt(offset, 4));
    return short32 == longRow ? get<quint64>(windowAt(offset, 12) + 4) : short32;
}

// Once decoders run, the caller must hold m_readLock. The sequence number is drawn together with
// the rows, which makes number order the same as row order.
bool QueryResult::takeRows(Batch& batch, int maxRows) {
    if (m_readRow >= m_rows) return false;
    batch.first = m_readRow;
    batch.sequence = m_nextSequence++;
    batch.raw.resize(0);
    try {
        // The byte limit is tested before a row is added, so the last row may carry the batch
        // beyond it.
        while (batch.rows < maxRows && m_readRow < m_rows && batch.raw.size() < batchBytes) {
            const quint64 length = rowLength(m_readOffset);
            // A length below its own 4-byte header or beyond the stored bytes means damage; zero
            // would keep the walk on the same row. The sum fits both cases, since one of its two
            // terms is 0 once storing has ended.
            if (length < 4 || length > quint64(m_fileBytes + m_buffer.size() - m_readOffset))
                throw Error(QStringLiteral("Результат запроса повреждён (%1)").arg(m_context));
            if (qint64(length) <= chunkSize) {
                batch.raw.append(windowAt(m_readOffset, qint64(length)), qsizetype(length));
            } else {
                // A big row stands alone and is read without the window.
                if (batch.rows > 0) break;
                batch.raw.resize(qsizetype(length));
                readAt(m_readOffset, batch.raw.data(), qint64(length));
            }
            m_readOffset += qint64(length);
            ++m_readRow;
            ++batch.rows;
        }
    } catch (const Error& e) {
        // Carried in the batch instead of thrown on, because an Error leaving a decoder thread
        // would terminate the program.
        batch.error = e.message();
        m_readRow = m_rows;  // nothing after a damaged spill is read
    }
    // An estimate of the decoded size: ASCII text doubles as UTF-16, and each cell adds a Value
    // and a QString.
    batch.cost = 2 * batch.raw.size() +
                 qint64(batch.rows) * m_columns * qint64(sizeof(Value) + sizeof(QString));
    return true;
}

// Touches only the batch and the column types, so it needs no lock, provided the types stay fixed
// during the walk. Values and texts are appended row by row in step, one of each per cell, which
// value() and text() rely on for their index.
void QueryResult::decode(Batch& batch) const {
    if (auto probe = decodeProbe.load()) probe();
    batch.values.reserve(size_t(batch.rows) * size_t(m_columns));
    batch.texts.reserve(size_t(batch.rows) * size_t(m_columns));
    const char* p = batch.raw.constData();
    for (int r = 0; r < batch.rows; ++r) {
        const quint32 short32 = get<quint32>(p);
        const quint64 length = short32 == longRow ? get<quint64>(p + 4) : short32;
        const char* q = p + (short32 == longRow ? 12 : 4);
        for (int i = 0; i < m_columns; ++i) {
            const TFieldType type = m_types[i];
            switch (*q) {
                case TagInteger:
                    batch.values.push_back(sql::resultInteger(type, get<qint64>(q + 1)));
                    q += 9;
                    break;
                case TagFloat:
                    batch.values.push_back(Value::real(get<double>(q + 1)));
                    q += 9;
                    break;
                case TagText:
                case TagBlob: {
                    const quint32 n = get<quint32>(q + 1);
                    batch.values.push_back(*q == TagText ? sql::resultText(type, q + 5, n)
                                                         : Value::bytes(QByteArray(q + 5, n)));
                    // Tag, 4-byte length, then the bytes: a text of 3 bytes takes 8.
                    q += 5 + n;
                    break;
                }
                default:
                    batch.values.emplace_back();
                    q += 1;
                    break;
            }
            // A text's form is the text itself, shared; a binary value's is made when asked.
            const Value& v = batch.values.back();
            if (v.kind() == Value::Kind::Bytes)
                batch.texts.emplace_back();
            else
                batch.texts.push_back(v.kind() == Value::Kind::Text ? v.asText() : textForm(v));
        }
        p += length;
    }
    batch.raw = QByteArray();
}

// Ends the read-ahead and leaves its state ready for a new start. Called by seek() and by the
// destructor.
void QueryResult::stopDecoders() {
    {
        std::lock_guard guard(m_lock);
        // Set under the lock, so that a decoder between testing its condition and falling asleep
        // cannot miss the wake-up.
        m_stop = true;
    }
    m_changed.notify_all();
    // Joined before the shared state is cleared, as a running decoder could still add to it.
    for (std::thread& t : m_decoders) t.join();
    m_decoders.clear();
    m_stop = false;
    m_ready.clear();
    m_aheadCost = 0;
    m_decoderOutOfMemory = false;
}

void QueryResult::startDecoders() {
    // Leaves one processor to the walk: 8 processors give 2 threads, 2 give 1, and a single one
    // gives none, so loadBatch goes on decoding by itself.
    const int threads = std::min(maxDecoders, QThread::idealThreadCount() - 1);
    m_aheadCost = 0;
    try {
        for (int i = 0; i < threads; ++i) m_decoders.emplace_back(&QueryResult::decodeRun, this);
    } catch (const std::system_error&) {
        // Fewer threads than asked for (none: the walk decodes on its own thread).
    }
}

// Body of a decoder thread: wait for room, take rows under m_readLock, decode with neither lock
// held, then publish under m_lock. The two locks are not nested here.
void QueryResult::decodeRun() {
    for (;;) {
        std::unique_ptr<Batch> batch;
        try {
            {
                std::unique_lock guard(m_lock);
                // A cost of 0 admits a batch whatever its size, so one dearer than the limit
                // cannot stall the walk. Otherwise, with m_wanted at 4, batches up to number 19
                // may be taken.
                m_changed.wait(guard, [&] {
                    return m_stop || m_aheadCost == 0 ||
                           (m_aheadCost < aheadCostLimit &&
                            m_nextSequence.load() < m_wanted + batchesAhead);
                });
                if (m_stop) return;
            }
            batch = std::make_unique<Batch>();
            {
                std::lock_guard guard(m_readLock);
                if (!takeRows(*batch, batchRows)) return;
            }
            {
                std::lock_guard guard(m_lock);
                // Charged before decoding, so the other decoder already sees this batch when it
                // checks for room.
                m_aheadCost += batch->cost;
            }
            if (batch->error.isEmpty()) decode(*batch);
        } catch (const std::bad_alloc&) {
            // The walk reports it when it comes to rows this thread would have given.
            batch.reset();
            {
                std::lock_guard guard(m_lock);
                m_decoderOutOfMemory = true;
            }
            m_changed.notify_all();
            return;
        }
        {
            std::lock_guard guard(m_lock);
            if (m_stop) return;
            // Read before the move, since the order in which arguments are evaluated is
            // unspecified.
            const qint64 sequence = batch->sequence;
            m_ready.emplace(sequence, std::move(batch));
        }
        m_changed.notify_all();
    }
}

// Replaces the finished batch with the next in sequence. The old one is given up first, which lets
// waiting decoders go on.
void QueryResult::loadBatch() {
    m_inBatch = 0;
    if (m_batch) {
        // Its room goes back to the read-ahead.
        {
            std::lock_guard guard(m_lock);
            m_aheadCost -= m_batch->cost;
        }
        m_batch.reset();
        m_changed.notify_all();
    }
    ++m_loadsSinceSeek;
    // Starts threads at the fourth load after a seek at the earliest, and only with more than 1024
    // rows still unread, so short visits cost no threads.
    if (m_decoders.empty() && m_loadsSinceSeek > syncLoads && m_rows - m_readRow > batchRows)
        startDecoders();
    if (!m_decoders.empty()) {
        std::unique_lock guard(m_lock);
        // Waits for this very number, not for whichever batch is ready. If it is already there, it
        // is handed out even after a decoder ran out of memory.
        m_changed.wait(guard, [&] { return m_ready.count(m_wanted) != 0 || m_decoderOutOfMemory; });
        auto it = m_ready.find(m_wanted);
        if (it == m_ready.end()) outOfMemory();
        m_batch = std::move(it->second);
        m_ready.erase(it);
        ++m_wanted;
        guard.unlock();
        m_changed.notify_all();
    } else {
        // No decoder exists on this path, so takeRows needs no lock.
        m_batch = std::make_unique<Batch>();
        if (takeRows(*m_batch, m_loadsSinceSeek == 1 ? firstBatchRows : batchRows) &&
            m_batch->error.isEmpty())
            decode(*m_batch);
        m_batch->cost = 0;  // counts only for the decoders' read-ahead
        // Kept level with m_nextSequence: after three loads here used numbers 0 to 2, both stand
        // at 3, where the decoders begin.
        ++m_wanted;
    }
    // The walk loads only while rows remain, so an empty batch is a failure.
    if (m_batch->rows == 0) throwBatchError(*m_batch);
}

void QueryResult::throwBatchError(const Batch& batch) const {
    throw Error(batch.error.isEmpty()
                    ? QStringLiteral("Результат запроса повреждён (%1)").arg(m_context)
                    : batch.error);
}

void QueryResult::seek(qint64 row) {
    // Within the batch at hand: no reading at all.
    if (m_batch && row >= m_batch->first && row < m_batch->first + m_batch->rows && row < m_rows) {
        m_row = row;
        m_inBatch = int(row - m_batch->first);
        return;
    }
    // Must precede the changes below, as decoders use the reading position and the sequence
    // counter.
    stopDecoders();
    m_batch.reset();
    m_row = std::clamp<qint64>(row, 0, m_rows);
    m_inBatch = 0;
    m_loadsSinceSeek = 0;
    m_wanted = 0;
    m_nextSequence = 0;
    if (atEnd()) return;
    try {
        // From the last indexed row at or before `row`, row lengths lead to it.
        auto it = std::upper_bound(m_checkpoints.begin(), m_checkpoints.end(), m_row,
                                   [](qint64 r, const Checkpoint& c) { return r < c.row; });
        // Stepping back is valid because storing puts a checkpoint at row 0. With checkpoints at
        // 0, 128 and 256, row 200 starts from 128 and skips 72 rows by their lengths.
        --it;
        m_readRow = it->row;
        m_readOffset = it->offset;
        while (m_readRow < m_row) {
            m_readOffset += qint64(rowLength(m_readOffset));
            ++m_readRow;
        }
        loadBatch();
    } catch (const std::bad_alloc&) {
        m_batch.reset();
        outOfMemory();
    }
}

void QueryResult::next() {
    if (atEnd()) return;
    ++m_row;
    // At the end the last batch is kept, so a seek back into it reads nothing.
    if (atEnd() || ++m_inBatch < m_batch->rows) return;
    // After a failed read no later batch will come; waiting for one would not end.
    if (!m_batch->error.isEmpty()) throwBatchError(*m_batch);
    try {
        loadBatch();
    } catch (const std::bad_alloc&) {
        m_batch.reset();
        outOfMemory();
    }
}

Value QueryResult::value(int column) const {
    if (atEnd() || column < 0 || column >= m_columns || !m_batch) return {};
    // Cells lie row by row: with 5 columns, column 3 of the batch's row 2 is at 2 * 5 + 3 = 13.
    return m_batch->values[size_t(m_inBatch) * size_t(m_columns) + size_t(column)];
}

QString QueryResult::text(int column) const {
    if (atEnd() || column < 0 || column >= m_columns || !m_batch) return {};
    const size_t i = size_t(m_inBatch) * size_t(m_columns) + size_t(column);
    const Value& v = m_batch->values[i];
    // A binary value's text form is built anew on each call and not kept.
    return v.kind() == Value::Kind::Bytes ? textForm(v) : m_batch->texts[i];
}

}  // namespace engine

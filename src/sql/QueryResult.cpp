#include "sql/QueryResult.h"

#include <sqlite3.h>

#include <QFile>
#include <cstring>

#include "core/Error.h"
#include "core/IoError.h"
#include "sql/Connection.h"
#include "sql/StatementRows.h"
#include "sql/StatementWatch.h"
#include "sql/StoredRows.h"

// Storing the rows: the statement stepped to its end, each row appended in its stored form to
// the buffer and, past the memory limit, to the temporary file; the index of checkpoints made
// on the way. Reading them back is in QueryResultReading.cpp.

namespace engine {

using namespace stored_rows;

namespace {

constexpr qint64 memoryLimit = 4 * 1024 * 1024;  // rows kept in memory up to this size
constexpr int checkpointRows = 128;              // the index holds the place of a row
constexpr qint64 checkpointBytes = 256 * 1024;   // at least every so many rows and bytes

// A tag and an 8-byte value; returns the position after them.
template <typename T>
char* putFixed(char* out, char tag, T v) {
    static_assert(sizeof v == 8);
    *out++ = tag;
    std::memcpy(out, &v, 8);
    return out + 8;
}

// The row length at the start of a row; returns the position after it.
char* putRowLength(char* out, qint64 length, int header) {
    const quint32 short32 = header == 4 ? quint32(length) : longRow;
    std::memcpy(out, &short32, 4);
    if (header == 4) return out + 4;
    std::memcpy(out + 4, &length, 8);
    return out + 12;
}

char* putSized(char* out, char tag, quint32 n) {
    *out++ = tag;
    std::memcpy(out, &n, 4);
    return out + 4;
}

}  // namespace

QueryResult::QueryResult(sqlite3_stmt* stmt, const QList<TFieldType>& types, const QString& context,
                         sql::StatementWatch* watch, sql::TempSpace* space)
    : m_types(types), m_context(context), m_space(space) {
    m_columns = sqlite3_column_count(stmt);
    m_types.resize(m_columns, ftUnknown);
    try {
        m_stats.resize(size_t(m_columns));
        m_columnType.resize(size_t(m_columns));
        m_columnData.resize(size_t(m_columns));
        m_columnBytes.resize(size_t(m_columns));
        step(stmt, watch);
        m_space = nullptr;
    } catch (const std::bad_alloc&) {
        m_buffer = QByteArray();
        outOfMemory();
    }
}

QueryResult::~QueryResult() {
    stopDecoders();
}

void QueryResult::outOfMemory(const QString& why) const {
    sql::throwOutOfMemory(m_context, why);
}

void QueryResult::spaceExceeded() const {
    throw Error(QStringLiteral("Ошибка выполнения SQL-оператора (%1): %2")
                    .arg(m_context, m_space->exceededReason()));
}

void QueryResult::step(sqlite3_stmt* stmt, sql::StatementWatch* watch) {
    while (sql::stepRow(stmt, m_context, watch, m_space)) {
        append(stmt);
        ++m_rows;
        if (watch && watch->poll()) watch->rethrowIfStopped(m_context);
    }
    if (m_file) flushBuffer();
}

void QueryResult::append(sqlite3_stmt* stmt) {
    // Sizes first, so that the row is written with plain copies into room made once.
    qint64 need = 0;
    for (int i = 0; i < m_columns; ++i) {
        const int type = sqlite3_column_type(stmt, i);
        m_columnType[size_t(i)] = type;
        if (type == SQLITE_INTEGER || type == SQLITE_FLOAT)
            need += 9;
        else if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
            const void* p = type == SQLITE_TEXT
                                ? static_cast<const void*>(sqlite3_column_text(stmt, i))
                                : sqlite3_column_blob(stmt, i);
            // A text or blob SQLite could not make (out of memory) comes back as a null pointer.
            const qint64 n = sqlite3_column_bytes(stmt, i);
            if (!p && n > 0) outOfMemory();
            m_columnData[size_t(i)] = p;
            m_columnBytes[size_t(i)] = n;
            need += 5 + n;
        } else
            need += 1;
        // Checked as the values come, so that the rest of an oversized row is never copied.
        if (need > sql::maxRowBytes) sql::throwRowBeyondLimit(m_context);
    }
    const int header = need + 4 < qint64(longRow) ? 4 : 12;
    need += header;
    const qint64 offset = m_fileBytes + m_buffer.size();
    if (m_checkpoints.empty() || m_rows - m_checkpoints.back().row >= checkpointRows ||
        offset - m_checkpoints.back().offset >= checkpointBytes)
        m_checkpoints.push_back({m_rows, offset});

    // A big row goes to the file in pieces, its big values straight from SQLite's memory.
    const bool direct = need > chunkSize;
    char head[32];
    if (direct) {
        if (!m_file) openFile();
        flushBuffer();
        writeOut(head, putRowLength(head, need, header) - head);
    } else {
        const qsizetype start = m_buffer.size();
        if (m_buffer.capacity() < start + need)
            m_buffer.reserve(std::max<qsizetype>(
                std::min<qsizetype>(2 * m_buffer.capacity(), memoryLimit + chunkSize),
                start + need));
        m_buffer.resize(start + need);
        putRowLength(m_buffer.data() + start, need, header);
    }
    char* out = direct ? head : m_buffer.data() + m_buffer.size() - need + header;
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
                const qint64 n = m_columnBytes[size_t(i)];
                out = putSized(out, text ? TagText : TagBlob, quint32(n));
                if (direct) {
                    writeOut(head, out - head);
                    writeOut(p, n);
                    out = head;
                } else {
                    if (n) std::memcpy(out, p, size_t(n));
                    out += n;
                }
                if (text) {
                    st.texts = true;
                    // Characters, not bytes: count the bytes that start a UTF-8 sequence. Only a
                    // computed column (of no declared type) takes its size from them.
                    if (n > st.maxTextChars && m_types[i] == ftUnknown) {
                        qsizetype chars = 0;
                        for (qint64 k = 0; k < n; ++k)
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
        if (direct && out != head) {
            writeOut(head, out - head);
            out = head;
        }
    }
    if (!direct && m_buffer.size() >= (m_file ? chunkSize : memoryLimit)) {
        if (!m_file) openFile();
        flushBuffer();
    }
}

void QueryResult::openFile() {
    auto file = std::make_unique<QFile>();
    sql::TempSpace::openFile(*file, QStringLiteral("velloran-query-"),
                             QStringLiteral("Не удаётся создать временный файл результата запроса"),
                             m_fileName);
    m_file.reset(file.release());
}

void QueryResult::writeOut(const char* data, qint64 n) {
    if (m_space && !m_space->reserve(n)) spaceExceeded();
    while (n > 0) {
        const qint64 written = m_file->write(data, n);
        if (written <= 0)
            throw Error(
                QStringLiteral("Не удаётся записать временный файл результата запроса '%1': %2")
                    .arg(m_fileName, fileErrorText(*m_file)));
        data += written;
        n -= written;
        m_fileBytes += written;
    }
}

void QueryResult::flushBuffer() {
    writeOut(m_buffer.constData(), m_buffer.size());
    m_buffer.resize(0);
    if (!m_file->flush())
        throw Error(QStringLiteral("Не удаётся записать временный файл результата запроса '%1': %2")
                        .arg(m_fileName, fileErrorText(*m_file)));
}

}  // namespace engine

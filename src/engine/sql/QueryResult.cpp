#include "engine/sql/QueryResult.h"

#include <sqlite3.h>

#include <QDir>
#include <cstring>

#include "engine/Error.h"

namespace engine {

namespace {

// Row layout: u32 byte length of the row, then per column a tag byte and its payload:
// null; int64; double; text and blob as u32 length + bytes.
enum Tag : char { TagNull, TagInteger, TagFloat, TagText, TagBlob };

constexpr qsizetype memoryLimit = 8 * 1024 * 1024;  // rows kept in memory up to this size
constexpr qsizetype chunkSize = 4 * 1024 * 1024;    // write and read granularity of the spill

void put(QByteArray& out, const void* data, qsizetype n) { out.append(static_cast<const char*>(data), n); }

template <typename T>
T get(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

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

QueryResult::QueryResult(sqlite3_stmt* stmt, const QList<TFieldType>& types, const QString& context)
    : m_types(types), m_context(context) {
    m_columns = sqlite3_column_count(stmt);
    m_types.resize(m_columns, ftUnknown);
    m_stats.resize(size_t(m_columns));
    m_columnAt.resize(size_t(m_columns));
    m_buffer.reserve(64 * 1024);
    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW)
            throw Error(QStringLiteral("Ошибка выполнения SQL-оператора (%1): %2")
                            .arg(context, QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(stmt)))));
        append(stmt);
        ++m_rows;
        if (m_buffer.size() >= (m_file ? chunkSize : memoryLimit)) flushToFile();
    }
    if (m_file) flushToFile();
    rewind();
}

QueryResult::~QueryResult() = default;

void QueryResult::append(sqlite3_stmt* stmt) {
    const qsizetype start = m_buffer.size();
    const quint32 placeholder = 0;
    put(m_buffer, &placeholder, 4);
    for (int i = 0; i < m_columns; ++i) {
        ColumnStats& st = m_stats[size_t(i)];
        switch (sqlite3_column_type(stmt, i)) {
            case SQLITE_INTEGER: {
                const sqlite3_int64 v = sqlite3_column_int64(stmt, i);
                m_buffer.append(TagInteger);
                put(m_buffer, &v, 8);
                st.integers = true;
                break;
            }
            case SQLITE_FLOAT: {
                const double v = sqlite3_column_double(stmt, i);
                m_buffer.append(TagFloat);
                put(m_buffer, &v, 8);
                st.floats = true;
                break;
            }
            case SQLITE_TEXT: {
                const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                const quint32 n = quint32(sqlite3_column_bytes(stmt, i));
                m_buffer.append(TagText);
                put(m_buffer, &n, 4);
                put(m_buffer, p, n);
                st.texts = true;
                // Characters, not bytes: count the bytes that start a UTF-8 sequence.
                qsizetype chars = 0;
                for (quint32 k = 0; k < n; ++k) chars += (static_cast<unsigned char>(p[k]) & 0xC0) != 0x80;
                st.maxTextChars = std::max(st.maxTextChars, chars);
                break;
            }
            case SQLITE_BLOB: {
                const void* p = sqlite3_column_blob(stmt, i);
                const quint32 n = quint32(sqlite3_column_bytes(stmt, i));
                m_buffer.append(TagBlob);
                put(m_buffer, &n, 4);
                if (n) put(m_buffer, p, n);
                st.blobs = true;
                break;
            }
            default:
                m_buffer.append(TagNull);
                break;
        }
    }
    const quint32 length = quint32(m_buffer.size() - start);
    std::memcpy(m_buffer.data() + start, &length, 4);
}

void QueryResult::flushToFile() {
    if (!m_file) {
        m_file = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/velloran-query-XXXXXX"));
        if (!m_file->open())
            throw Error(QStringLiteral("Не удаётся создать временный файл результата запроса '%1': %2")
                            .arg(m_file->fileTemplate(), m_file->errorString()));
    }
    if (m_file->write(m_buffer) != m_buffer.size())
        throw Error(QStringLiteral("Не удаётся записать временный файл результата запроса '%1': %2")
                        .arg(m_file->fileName(), m_file->errorString()));
    m_fileSize += m_buffer.size();
    m_buffer.clear();
}

void QueryResult::rewind() {
    m_row = 0;
    m_windowStart = 0;
    if (m_file) {
        m_buffer.clear();
        m_windowEnd = 0;
        m_fileOffset = 0;
    } else {
        m_windowEnd = m_buffer.size();
    }
    if (!atEnd()) loadRow();
}

const char* QueryResult::fetch(qsizetype n) {
    if (m_windowEnd - m_windowStart < n) {
        if (!m_file) throw Error(QStringLiteral("Результат запроса повреждён (%1)").arg(m_context));
        // Keep the unread tail, then fill the buffer from the file.
        const qsizetype tail = m_windowEnd - m_windowStart;
        std::memmove(m_buffer.data(), m_buffer.constData() + m_windowStart, size_t(tail));
        const qsizetype want = std::max(chunkSize, n);
        m_buffer.resize(want);
        m_windowStart = 0;
        m_windowEnd = tail;
        if (!m_file->seek(m_fileOffset))
            throw Error(QStringLiteral("Не удаётся прочитать временный файл результата запроса '%1'")
                            .arg(m_file->fileName()));
        while (m_windowEnd < n) {
            const qint64 got = m_file->read(m_buffer.data() + m_windowEnd, want - m_windowEnd);
            if (got <= 0)
                throw Error(QStringLiteral("Не удаётся прочитать временный файл результата запроса '%1'")
                                .arg(m_file->fileName()));
            m_windowEnd += got;
            m_fileOffset += got;
        }
    }
    return m_buffer.constData() + m_windowStart;
}

void QueryResult::loadRow() {
    const quint32 length = get<quint32>(fetch(4));
    const char* p = fetch(length);
    m_current = p;
    const char* q = p + 4;
    for (int i = 0; i < m_columns; ++i) {
        m_columnAt[size_t(i)] = q;
        switch (*q) {
            case TagInteger:
            case TagFloat:
                q += 9;
                break;
            case TagText:
            case TagBlob:
                q += 5 + get<quint32>(q + 1);
                break;
            default:
                q += 1;
                break;
        }
    }
}

void QueryResult::next() {
    if (atEnd()) return;
    m_windowStart += get<quint32>(m_current);
    ++m_row;
    if (!atEnd()) loadRow();
}

Value QueryResult::value(int column) const {
    if (atEnd() || column < 0 || column >= m_columns) return {};
    const char* p = m_columnAt[size_t(column)];
    const TFieldType type = m_types[column];
    switch (*p) {
        case TagInteger: {
            const auto v = get<qint64>(p + 1);
            if (type == ftBoolean) return Value::boolean(v != 0);
            if (type == ftFloat || type == ftCurrency || type == ftBCD) return Value::real(double(v));
            return Value::integer(v);
        }
        case TagFloat:
            return Value::real(get<double>(p + 1));
        case TagText:
            return typedText(type, p + 5, get<quint32>(p + 1));
        case TagBlob:
            return Value::bytes(QByteArray(p + 5, get<quint32>(p + 1)));
        default:
            return {};
    }
}

}  // namespace engine

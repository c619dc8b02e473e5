/*
 * Walks a prepared statement's rows, turning SQLite's columns into values typed for the table
 * columns behind them. The constructor steps to the first row and next() to each later one, both
 * through stepRow, which turns failures, stops and exhausted temporary space into exceptions;
 * take() then holds the row against the size limit. The accessors read directly from the
 * statement's current row, so a column is converted anew on each call and the next step replaces
 * what they see. Text is parsed by the column's type and stays text when it does not fit that
 * type's form.
 */
#include "sql/StatementRows.h"

#include <sqlite3.h>

#include <QDate>
#include <QTime>

#include "core/Error.h"
#include "core/IoError.h"
#include "core/Utf8Text.h"
#include "engine/DataSet.h"
#include "sql/Connection.h"
#include "sql/StatementWatch.h"
#include "sql/TempSpace.h"

namespace engine::sql {

namespace {

// Clears ok on a non-digit but does not set it, so several calls can share one flag that is
// checked once at the end.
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
    // The length is tested first, so the fixed positions read here and below lie within the text.
    if (n < 8 || p[2] != ':' || p[5] != ':') {
        ok = false;
        return {};
    }
    const int h = digits(p, 2, ok), m = digits(p + 3, 2, ok), s = digits(p + 6, 2, ok);
    int ms = 0;
    if (n > 8) {
        // A point needs at least one digit after it: "12:30:45." has n = 9 and is refused.
        if (p[8] != '.' || n < 10) ok = false;
        int scale = 100;
        // The first three fraction digits weigh 100, 10 and 1, so ".5" gives 500 ms; a longer
        // fraction is cut, not rounded, and ".1239" gives 123 ms.
        for (qsizetype i = 9; i < n && i < 12; ++i, scale /= 10) {
            if (p[i] < '0' || p[i] > '9') ok = false;
            ms += (p[i] - '0') * scale;
        }
    }
    QTime t(h, m, s, ms);
    // QTime checks the ranges that the digits alone do not, such as hour 24 or second 60.
    ok = ok && t.isValid();
    return t;
}

// Looks at the first ten characters only; the caller decides what may follow them. QDate refuses
// days that do not exist, such as 2023-02-30.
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
Value textAs(TFieldType type, const char* p, qsizetype n) {
    bool ok = true;
    switch (type) {
        case ftDate: {
            // The length must be exactly ten, so a text with a time after the date stays text in a
            // date column instead of losing the time.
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
            // Nineteen is the shortest full form, "2024-03-05 12:30:45": ten characters of date, a
            // separator, eight of time. Both parts share ok, so one bad part leaves the whole
            // value as text.
            if (n >= 19 && (p[10] == ' ' || p[10] == 'T')) {
                const QDate d = parseDate(p, 10, ok);
                const QTime t = parseTime(p + 11, n - 11, ok);
                if (ok) return Value::dateTime(QDateTime(d, t, Qt::UTC));
            }
            break;
        }
        case ftFloat:
        case ftCurrency:
        case ftBCD: {
            // The digits of a number no double keeps, as the table module gives them.
            char digits[258];
            int significant = 0, exponent = 0;
            bool whole = false;
            // A text longer than 256 characters is not tried and gets -1, which leaves it as text.
            const int length =
                n <= 256 ? decimalText(p, int(n), digits, significant, exponent, whole) : -1;
            if (length > 0) return Value::decimal(QByteArray(digits, length));
            break;
        }
        default:
            break;
    }
    return Value::text(core::textFromUtf8(p, n));
}

// Whether textAs hands every text back as text for a column of this type.
bool keepsText(TFieldType type) {
    // The types listed must match the cases of textAs: appendText copies the text of all others
    // unparsed, so a type given a case there but not here would be exported in a different form
    // than text() returns.
    switch (type) {
        case ftDate:
        case ftTime:
        case ftDateTime:
        case ftFloat:
        case ftCurrency:
        case ftBCD:
            return false;
        default:
            return true;
    }
}

}  // namespace

Value resultInteger(TFieldType type, qint64 v) {
    if (type == ftBoolean) return Value::boolean(v != 0);
    // The same rule as in asSqliteGivesBack, which stands in for this path; the two must change
    // together or the same column would differ between them.
    if ((type == ftFloat || type == ftCurrency || type == ftBCD) && doubleKeeps(v))
        return Value::real(double(v));
    return Value::integer(v);
}

Value resultText(TFieldType type, const char* p, qsizetype n) {
    return textAs(type, p, n);
}

void throwOutOfMemory(const QString& context, const QString& why) {
    const QString reason = QStringLiteral("недостаточно памяти для результата запроса%1")
                               .arg(why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why));
    // The reason begins in lower case to follow the prefix below; standing alone, it gets a
    // capital first letter.
    if (context.isEmpty()) throw Error(reason.left(1).toUpper() + reason.mid(1));
    throw Error(QStringLiteral("Ошибка выполнения SQL-оператора (%1): %2").arg(context, reason));
}

void throwRowBeyondLimit(const QString& context) {
    throwOutOfMemory(context,
                     QStringLiteral("строка результата больше %1 МБ").arg(maxRowBytes >> 20));
}

bool stepRow(sqlite3_stmt* stmt, const QString& context, StatementWatch* watch, TempSpace* space) {
    const int rc = sqlite3_step(stmt);
    // The end is reported before the watch and the space are looked at, so a stop that comes once
    // the statement has finished does not fail it.
    if (rc == SQLITE_DONE) return false;
    // The watch and the space come before SQLite's own error, so that an interrupted or refused
    // step is reported by its real cause. They are also checked when the step did give a row.
    if (watch && watch->stopped()) watch->rethrowIfStopped(context);
    if (space && space->exceeded())
        throw Error(QStringLiteral("Ошибка выполнения SQL-оператора (%1): %2")
                        .arg(context, space->exceededReason()));
    if (rc == SQLITE_ROW) return true;
    QString reason = QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(stmt)));
    // The low byte is the primary code, so extended codes match too: SQLITE_IOERR_WRITE is 778,
    // and 778 & 0xFF is 10, SQLITE_IOERR.
    if ((rc & 0xFF) == SQLITE_TOOBIG)
        reason = QStringLiteral("значение длиннее %1 байт, предела длины значения (%2)")
                     .arg(maxValueBytes)
                     .arg(reason);
    else if ((rc & 0xFF) == SQLITE_NOMEM)
        throwOutOfMemory(context);
    else if ((rc & 0xFF) == SQLITE_IOERR || (rc & 0xFF) == SQLITE_FULL)
        // SQLite's text is English; the system's reason is told in Russian.
        reason = QStringLiteral("временный файл: %1 (%2)")
                     .arg(osErrorText(sqlite3_system_errno(sqlite3_db_handle(stmt))), reason);
    throw Error(QStringLiteral("Ошибка выполнения SQL-оператора (%1): %2").arg(context, reason));
}

StatementRows::StatementRows(sqlite3_stmt* stmt, const QList<TFieldType>& types,
                             const QString& context, StatementWatch* watch, TempSpace* space)
    : m_stmt(stmt), m_types(types), m_context(context), m_watch(watch), m_space(space) {
    m_columns = sqlite3_column_count(stmt);
    // Missing types become ftUnknown and surplus ones are dropped, so m_types can be indexed by
    // any column below m_columns.
    m_types.resize(m_columns, ftUnknown);
    // Stepping here makes atEnd() right from the start: an empty result is at its end at once,
    // with position 0.
    m_atEnd = !stepRow(m_stmt, m_context, m_watch, m_space);
    if (!m_atEnd) take();
}

// Measures the row just reached and keeps nothing of it.
void StatementRows::take() {
    // The stored result refuses a row it cannot hold; so does the walk, for the same output.
    qint64 bytes = 0;
    for (int i = 0; i < m_columns; ++i) {
        const int type = sqlite3_column_type(m_stmt, i);
        if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
            const void* p = type == SQLITE_TEXT
                                ? static_cast<const void*>(sqlite3_column_text(m_stmt, i))
                                : sqlite3_column_blob(m_stmt, i);
            // The length is asked after the pointer, since fetching the text may convert it and
            // the length is that of the converted form.
            const qint64 n = sqlite3_column_bytes(m_stmt, i);
            // A text or blob SQLite could not make (out of memory) comes back as a null pointer.
            if (!p && n > 0) throwOutOfMemory(m_context);
            // Each text or blob counts its bytes plus 5, any other value, null included, a flat 9:
            // an integer beside a ten-byte text makes 9 + 15 = 24.
            bytes += 5 + n;
        } else {
            bytes += 9;
        }
    }
    if (bytes > maxRowBytes) throwRowBeyondLimit(m_context);
}

void StatementRows::next() {
    // Stepping a finished statement again would make SQLite run it from the beginning.
    if (m_atEnd) return;
    // Counted before the step, so leaving the last of three rows gives position 3, the row count.
    ++m_row;
    if (m_watch && m_watch->poll()) m_watch->rethrowIfStopped(m_context);
    m_atEnd = !stepRow(m_stmt, m_context, m_watch, m_space);
    if (!m_atEnd) take();
}

Value StatementRows::value(int column) const {
    if (m_atEnd || column < 0 || column >= m_columns) return {};
    const TFieldType type = m_types[column];
    switch (sqlite3_column_type(m_stmt, column)) {
        case SQLITE_INTEGER:
            return resultInteger(type, sqlite3_column_int64(m_stmt, column));
        case SQLITE_FLOAT:
            return Value::real(sqlite3_column_double(m_stmt, column));
        case SQLITE_TEXT:
            return resultText(type,
                              reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column)),
                              sqlite3_column_bytes(m_stmt, column));
        case SQLITE_BLOB: {
            const char* p = static_cast<const char*>(sqlite3_column_blob(m_stmt, column));
            // QByteArray copies the bytes, so the value outlives the next step. SQLite gives a
            // null pointer for a zero-length blob, which becomes an empty array.
            return Value::bytes(QByteArray(p, sqlite3_column_bytes(m_stmt, column)));
        }
        default:
            return {};
    }
}

QString StatementRows::text(int column) const {
    const Value v = value(column);
    return v.kind() == Value::Kind::Text ? v.asText() : textForm(v);
}

void StatementRows::appendText(int column, const OutputEncoding& encoding, ByteBuffer& out) const {
    // Text that stays text goes from SQLite's UTF-8 into the encoding at once.
    if (!m_atEnd && column >= 0 && column < m_columns &&
        sqlite3_column_type(m_stmt, column) == SQLITE_TEXT && keepsText(m_types[column])) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return encoding.appendUtf8(p, sqlite3_column_bytes(m_stmt, column), out);
    }
    // Reached by numbers, blobs, nulls and text in columns of a parsed type; a null appends
    // nothing.
    const Value v = value(column);
    // Digits, sign, comma and exponent are ASCII, the same bytes in every output encoding.
    if (v.kind() == Value::Kind::Integer) {
        // Room for the longest form is taken first, then the end is set to where the digits
        // actually stopped.
        out.setEnd(integerChars(out.room(kMaxFormChars), v.asInteger()));
    } else if (v.kind() == Value::Kind::Float) {
        out.setEnd(floatChars(out.room(kMaxFormChars), v.asFloat()));
    } else if (v.kind() == Value::Kind::Text) {
        // Text that did not parse as its column's type, such as a word in a date column, arrives
        // here.
        encoding.append(v.asText(), out);
    } else if (v.kind() != Value::Kind::Null) {
        encoding.append(textForm(v), out);
    }
}

}  // namespace engine::sql

/*
 * Loads records into a new PostgreSQL table through libpq with a binary COPY, all inside one
 * transaction. PostgresConnection opens the session and turns failures into engine::Error texts
 * that name the server. PostgresSink::open() starts the transaction, creates the table and enters
 * COPY; write() encodes records into m_buffer, which flush() sends on; commit() ends the COPY,
 * adds the primary key and commits. Until that COMMIT succeeds, abandon(), which the destructor
 * also calls, rolls everything back, a dropped old table included. m_inTransaction and m_inCopy
 * tell it what has to be undone.
 */
#include "export/PostgresDestination.h"

#include <libpq-fe.h>

#include <QVarLengthArray>
#include <QtEndian>
#include <charconv>
#include <cstring>
#include <limits>

#include "core/Error.h"

namespace exporting {

namespace {

// COPY data goes to libpq in pieces of about this size.
constexpr qsizetype kCopyChunk = 1 << 20;

// Owns one libpq result and clears it on every way out of the scope, a throw included. PQclear
// accepts null, which PQexec can return. A copy of the guard would clear the same result twice.
struct ResultGuard {
    PGresult* result;
    ~ResultGuard() { PQclear(result); }
};

// The same for a parsed option list; PQconninfoFree accepts the null left by a failed parse.
struct OptionsGuard {
    PQconninfoOption* options;
    ~OptionsGuard() { PQconninfoFree(options); }
};

// libpq messages end in a newline and may span several lines; simplified() folds each run of white
// space into one space so that the text fits inside a sentence. A null pointer gives an empty
// string.
QString oneLine(const char* text) {
    return QString::fromUtf8(text).simplified();
}

// Leaves out each part that is empty except the host, which the caller has to supply: host "db",
// port "5432" and an empty database and user give "сервер PostgreSQL db:5432".
QString describeServer(const QString& host, const QString& port, const QString& db,
                       const QString& user) {
    QString server = QStringLiteral("сервер PostgreSQL %1").arg(host);
    if (!port.isEmpty()) server += u':' + port;
    if (!db.isEmpty()) server += QStringLiteral(", база %1").arg(db);
    if (!user.isEmpty()) server += QStringLiteral(", пользователь %1").arg(user);
    return server;
}

// COPY's binary form: the signature, no flags, no header extension; a field count of -1 ends
// the data.
constexpr char kCopyHeader[] = "PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0";
// Given as a number because the header contains zero bytes, at which a length taken by strlen
// would stop; it also leaves out the literal's own terminator.
constexpr qsizetype kCopyHeaderSize = 19;
// The LL makes the whole product 64-bit: 86,400,000,000 does not fit in an int.
constexpr qint64 kMicrosPerDay = 86400LL * 1000 * 1000;
// Julian day of 2000-01-01, PostgreSQL's day 0.
constexpr qint64 kPostgresEpochDay = 2451545;

template <typename T>
void putBig(QByteArray& out, T v) {
    // Callers name T explicitly where the width matters, since the bytes appended are exactly
    // sizeof(T) and the server reads them by position.
    const T big = qToBigEndian(v);
    out.append(reinterpret_cast<const char*>(&big), sizeof big);
}

// A field of a fixed size: its length, then its value in network byte order.
template <typename T>
void putField(QByteArray& out, T v) {
    putBig<qint32>(out, qint32(sizeof v));
    putBig<T>(out, v);
}

// numeric's binary form of a plain decimal text ("-12.50", "0.05", ".5", "007"): base-10000
// digits aligned on the point, the weight of the first one, the sign, and as display scale
// the text's own count of decimals, so that trailing zeros are kept as written (the server
// rounds to a column's declared scale and refuses a value beyond its precision). False for
// a number no numeric holds.
bool putNumeric(QByteArrayView s, QByteArray& out) {
    // The text has to be plain already: an optional minus, digits and at most one point. Digits
    // are not checked here, so an exponent or a plus sign must not reach this function.
    const bool negative = !s.isEmpty() && s[0] == '-';
    if (negative) s = s.sliced(1);
    const qsizetype point = s.indexOf('.');
    QByteArrayView whole = point < 0 ? s : s.first(point);
    const QByteArrayView fraction = point < 0 ? QByteArrayView() : s.sliced(point + 1);
    while (!whole.isEmpty() && whole[0] == '0') whole = whole.sliced(1);
    if (fraction.size() > 0x3FFF) return false;  // numeric's largest display scale
    // Both parts round up to whole groups of four. "12345.678" has 5 digits before the point, so 2
    // groups, and 3 after it, so 1 group: the padded digits are 0001 2345 6780.
    const qsizetype wholeGroups = (whole.size() + 3) / 4;
    const qsizetype groups = wholeGroups + (fraction.size() + 3) / 4;
    if (groups > 0x7FFF) return false;
    // The digits padded with zeros to whole groups: on the left of the whole part, on the
    // right of the fraction.
    QVarLengthArray<char, 128> digits(groups * 4, '0');
    // The number of padding zeros before the first digit, 3 for "12345", which keeps the last
    // whole digit right against the point.
    const qsizetype lead = wholeGroups * 4 - whole.size();
    if (!whole.isEmpty()) std::memcpy(digits.data() + lead, whole.data(), size_t(whole.size()));
    if (!fraction.isEmpty())
        std::memcpy(digits.data() + wholeGroups * 4, fraction.data(), size_t(fraction.size()));
    QVarLengthArray<quint16, 32> base;
    for (qsizetype g = 0; g < groups; ++g) {
        const char* d = digits.data() + g * 4;
        base.append(
            quint16((d[0] - '0') * 1000 + (d[1] - '0') * 100 + (d[2] - '0') * 10 + (d[3] - '0')));
    }
    // Zero groups at both ends are dropped, and the weight falls by one for each dropped in front.
    // "0.00001" gives the groups 0000 and 1000: the weight goes from -1 to -2 and the single digit
    // 1000 is left.
    qsizetype first = 0, last = base.size();
    int weight = int(wholeGroups) - 1;
    while (first < last && base[first] == 0) ++first, --weight;
    while (last > first && base[last - 1] == 0) --last;
    // A value of zero loses all its groups, so its weight is set to 0 and its minus is not sent:
    // "-0.00" goes out with no digits, a positive sign and scale 2.
    const bool zero = first == last;
    if (zero) weight = 0;
    if (weight < -0x8000 || weight > 0x7FFF) return false;
    // Every false return comes before this line, so a refused number leaves `out` untouched. The
    // length counts four two-byte header fields and two bytes per digit: "-12.50" has the digits
    // 12 and 5000, so 8 + 2 * 2 = 12.
    putBig<qint32>(out, qint32(8 + 2 * (last - first)));
    putBig<quint16>(out, quint16(last - first));
    putBig<qint16>(out, qint16(weight));
    putBig<quint16>(out, negative && !zero ? 0x4000 : 0x0000);
    putBig<quint16>(out, quint16(fraction.size()));
    for (qsizetype i = first; i < last; ++i) putBig<quint16>(out, base[i]);
    return true;
}

// A double as a decimal text's nearest, as the server reads that text.
bool doubleOfDecimal(const engine::Value& value, QByteArray& scratch, double& out) {
    // appendDecimalText() adds to what is there, so text left from an earlier value has to go
    // first.
    scratch.clear();
    if (!appendDecimalText(value, -1, scratch)) return false;
    const char* end = scratch.constData() + scratch.size();
    const auto r = std::from_chars(scratch.constData(), end, out);
    // The whole text has to be consumed and the result has to fit a double; a partly read or
    // out-of-range number counts as a failure.
    return r.ec == std::errc() && r.ptr == end;
}

// Days from 2000-01-01, negative before it: 1999-12-31 gives -1. The range check is what lets
// appendField() narrow the result to the four bytes of a date without loss.
bool dayNumber(QDate d, qint64& days) {
    if (!d.isValid()) return false;
    days = d.toJulianDay() - kPostgresEpochDay;
    return days >= std::numeric_limits<qint32>::min() && days <= std::numeric_limits<qint32>::max();
}

// QTime counts milliseconds, so the last three digits are zero here; finer fractions come only
// from texts, through isoTextMicros().
qint64 microsOfDay(QTime t) {
    return qint64(t.msecsSinceStartOfDay()) * 1000;
}

// False when the sum does not fit 64 bits. `micros` is taken by value, so a caller may pass the
// same variable as `out`: the product overwrites that variable but not the copy added afterwards.
// Day 1 and 1,000,000 give 86,401,000,000.
bool timestampMicros(qint64 days, qint64 micros, qint64& out) {
    return !__builtin_mul_overflow(days, kMicrosPerDay, &out) &&
           !__builtin_add_overflow(out, micros, &out);
}

// Reads exactly `n` digits from `at`. `ok` is only ever cleared, never set, so several calls can
// share one flag and be checked once at the end; after a failure the returned number means
// nothing. Callers ask for at most nine digits, which an int holds.
int digitsAt(QByteArrayView s, qsizetype at, qsizetype n, bool& ok) {
    int v = 0;
    if (at + n > s.size()) ok = false;
    for (qsizetype i = at; ok && i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') ok = false;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// The ISO texts the SQL layer hands over for a date it does not give as a date (a year beyond
// 1..9999: "-1-01-01" for 1 BC, "12345-03-05"): its day number. Reads the date at the start
// of `s` and leaves the rest there.
bool isoTextDays(QByteArrayView& s, qint64& days) {
    // A leading minus moves yearStart to 1, and that index later serves as the sign of the year.
    qsizetype i = s.startsWith('-') ? 1 : 0;
    const qsizetype yearStart = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - yearStart < 9) ++i;
    // Six characters have to follow the year, "-MM-DD"; the size is tested before the two hyphens
    // are read.
    if (i == yearStart || i + 6 > s.size() || s[i] != '-' || s[i + 3] != '-') return false;
    bool ok = true;
    const int year = digitsAt(s, yearStart, i - yearStart, ok) * (yearStart ? -1 : 1);
    const int month = digitsAt(s, i + 1, 2, ok), day = digitsAt(s, i + 4, 2, ok);
    // dayNumber() also rejects dates the calendar lacks, such as February 30, because QDate is
    // then invalid. `s` is shortened only after this check, so a failure leaves it whole.
    if (!ok || !dayNumber(QDate(year, month, day), days)) return false;
    s = s.sliced(i + 6);
    return true;
}

// "HH:MM:SS" with up to six decimals of the second (the server's precision), or 24:00:00:
// microseconds since midnight.
bool isoTextMicros(QByteArrayView s, qint64& micros) {
    // The length test comes first and guards the reads of s[2] and s[5]; a shorter text leaves
    // `ok` false, and digitsAt() then reads nothing.
    bool ok = s.size() >= 8 && s[2] == ':' && s[5] == ':';
    const int h = digitsAt(s, 0, 2, ok), m = digitsAt(s, 3, 2, ok), sec = digitsAt(s, 6, 2, ok);
    qint64 fraction = 0;
    if (ok && s.size() > 8) {
        // The decimals are scaled up to six places: "12:34:56.5" has n = 1, and its 5 becomes
        // 500000. A bare point at the end gives n = 0 and is refused.
        const qsizetype n = s.size() - 9;
        if (s[8] != '.' || n < 1 || n > 6) return false;
        fraction = digitsAt(s, 9, n, ok);
        for (qsizetype i = n; i < 6; ++i) fraction *= 10;
    }
    // Hour 24 passes only with everything after it zero, and a second of 60 is refused.
    if (!ok || m > 59 || sec > 59 || h > 24 || (h == 24 && (m || sec || fraction))) return false;
    micros = ((h * 60 + m) * 60 + sec) * 1000000LL + fraction;
    return true;
}

}  // namespace

// Empty means that the string cannot be parsed, which the PostgresConnection constructor relies
// on; a parsed string gives a non-empty name because the host has a last fallback. The password is
// never copied out of the options.
QString postgresServerName(const QString& conninfo) {
    char* error = nullptr;
    OptionsGuard options{PQconninfoParse(conninfo.toUtf8().constData(), &error)};
    // The parser's message is freed unread. It is null after success, which PQfreemem accepts.
    PQfreemem(error);
    if (!options.options) return {};
    QString host, hostaddr, port, db, user;
    for (PQconninfoOption* o = options.options; o->keyword; ++o) {
        // Options the string does not mention have no value here: PQconninfoParse fills in no
        // defaults.
        if (!o->val) continue;
        const QString key = QString::fromLatin1(o->keyword);
        const QString value = QString::fromUtf8(o->val);
        if (key == QLatin1String("host"))
            host = value;
        else if (key == QLatin1String("hostaddr"))
            hostaddr = value;
        else if (key == QLatin1String("port"))
            port = value;
        else if (key == QLatin1String("dbname"))
            db = value;
        else if (key == QLatin1String("user"))
            user = value;
    }
    // A host name is preferred to a numeric address, then comes the environment, then a text for
    // the local socket.
    if (host.isEmpty()) host = hostaddr;
    if (host.isEmpty()) host = qEnvironmentVariable("PGHOST");
    if (host.isEmpty()) host = QStringLiteral("(локальный сокет)");
    return describeServer(host, port, db, user);
}

PostgresConnection::PostgresConnection(const QString& conninfo) {
    m_server = postgresServerName(conninfo);
    // libpq's messages about a string it cannot parse quote pieces of it, which may hold the
    // password: such a string is refused without them.
    if (m_server.isEmpty())
        throw engine::Error(QStringLiteral(
            "Строка подключения к PostgreSQL не разобрана: проверьте её запись (сама строка не "
            "показывается — в ней может быть пароль)"));
    // Kept in a variable because `values` holds a bare pointer into it until the connection call
    // returns.
    const QByteArray info = conninfo.toUtf8();
    const char* const keys[] = {"dbname", "client_encoding", "fallback_application_name", nullptr};
    const char* const values[] = {info.constData(), "UTF8", "velloran-export", nullptr};
    // The final 1 lets libpq expand the string given as "dbname" into its separate options. Later
    // entries override earlier ones, so UTF8 wins over a client_encoding in the string, and the
    // texts passed to and from the server can be treated as UTF-8 throughout.
    m_conn = PQconnectdbParams(keys, values, 1);
    if (!m_conn) throw engine::Error(QStringLiteral("Не могу подключиться: недостаточно памяти"));
    // The server as the connection sees it (the defaults and the environment filled in).
    if (const char* host = PQhost(m_conn); host && *host)
        m_server =
            describeServer(QString::fromUtf8(host), QString::fromUtf8(PQport(m_conn)),
                           QString::fromUtf8(PQdb(m_conn)), QString::fromUtf8(PQuser(m_conn)));
    // The server's notices ("table does not exist, skipping") are not the user's business.
    PQsetNoticeProcessor(
        m_conn, [](void*, const char*) {}, nullptr);
    if (PQstatus(m_conn) != CONNECTION_OK) {
        // The destructor does not run for an object whose constructor throws: the failed
        // connection is finished here.
        const QString message =
            QStringLiteral("Не могу подключиться (%1): %2").arg(m_server, reason());
        // reason() reads text owned by the connection, so the message has to be complete before
        // this call frees it.
        PQfinish(m_conn);
        m_conn = nullptr;
        throw engine::Error(message);
    }
}

PostgresConnection::~PostgresConnection() {
    PQfinish(m_conn);
}

// Describes the latest failure on the connection, so it has to be read before another command is
// run on it.
QString PostgresConnection::reason() const {
    QString text = oneLine(PQerrorMessage(m_conn));
    return text.isEmpty() ? QStringLiteral("соединение с сервером потеряно") : text;
}

// Runs a command whose rows, if there are any, are not needed. A null result counts as a failure,
// since PQresultStatus reports it as a fatal error, and the reason then comes from the connection.
// `what` opens the message of the exception.
void PostgresConnection::exec(const QByteArray& sql, const QString& what) {
    ResultGuard r{PQexec(m_conn, sql.constData())};
    const ExecStatusType status = PQresultStatus(r.result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
    const QString message = r.result ? oneLine(PQresultErrorMessage(r.result)) : QString();
    throw engine::Error(
        QStringLiteral("%1 (%2): %3").arg(what, m_server, message.isEmpty() ? reason() : message));
}

// A given schema is returned without asking the server or checking that it exists.
QString PostgresConnection::targetSchema(const QString& schema) {
    if (!schema.isEmpty()) return schema;
    ResultGuard r{PQexec(m_conn, "SELECT current_schema()")};
    if (PQresultStatus(r.result) != PGRES_TUPLES_OK || PQntuples(r.result) != 1)
        throw engine::Error(
            QStringLiteral("Не могу узнать схему для таблиц (%1): %2").arg(m_server, reason()));
    // current_schema() is null when the search path names no existing schema.
    if (PQgetisnull(r.result, 0, 0))
        throw engine::Error(
            QStringLiteral("У соединения с %1 нет текущей схемы: укажите --schema").arg(m_server));
    return QString::fromUtf8(PQgetvalue(r.result, 0, 0));
}

// The binary form a column's values take: that of the type postgresType gives it.
PostgresSink::Wire PostgresSink::wireOf(const ExportColumn& column) {
    // Binary COPY does not convert between types, so the wire form is derived from the same type
    // text that open() puts into CREATE TABLE. A type added to postgresType() needs its line here,
    // or its values go out as raw bytes.
    const QByteArray type = postgresType(column);
    if (type == "smallint") return Wire::Int2;
    if (type == "integer") return Wire::Int4;
    if (type == "bigint") return Wire::Int8;
    if (type == "boolean") return Wire::Boolean;
    if (type == "double precision") return Wire::Float8;
    // Matched by its beginning, so that a precision and scale after the name do not matter.
    if (type.startsWith("numeric")) return Wire::Numeric;
    if (type == "date") return Wire::Date;
    if (type == "time") return Wire::Time;
    if (type == "timestamp") return Wire::Timestamp;
    if (type == "text") return Wire::Text;
    return Wire::Bytea;
}

PostgresSink::PostgresSink(PostgresConnection& connection, QString schema, DatabaseTable table,
                           bool replace)
    : m_connection(connection),
      m_schema(std::move(schema)),
      m_table(std::move(table)),
      m_replace(replace) {}

// Does nothing after a successful commit(). Otherwise it rolls back over the connection, which
// therefore has to outlive the sink.
PostgresSink::~PostgresSink() {
    abandon();
}

void PostgresSink::open(const SinkOpening& opening) {
    m_columns = opening.columns;
    m_qualified = quotedIdentifier(m_schema) + '.' + quotedIdentifier(m_table.name);
    const QString table = qualifiedName();
    const QString what = QStringLiteral("Не могу создать таблицу %1").arg(table);
    const QList<int> key = keyColumns(m_columns, m_table.sourceKeyFields);
    QByteArray create = "CREATE TABLE " + m_qualified + " (";
    for (size_t i = 0; i < m_columns.size(); ++i) {
        const ExportColumn& c = m_columns[i];
        m_wires.push_back(wireOf(c));
        if (i > 0) create += ", ";
        create += quotedIdentifier(c.name) + ' ' + postgresType(c);
    }
    create += ')';
    // Kept for commit(), which adds the key once the records are in; an empty list means a table
    // without a primary key.
    for (const int k : key) m_key.append(quotedIdentifier(m_columns[size_t(k)].name));

    PGconn* conn = m_connection.m_conn;
    m_connection.exec("BEGIN", what);
    // Set only once BEGIN has succeeded: from here on any throw leaves a transaction that
    // abandon() has to end.
    m_inTransaction = true;
    // The drop belongs to the transaction, so the old table is back if a later step fails.
    if (m_replace) m_connection.exec("DROP TABLE IF EXISTS " + m_qualified, what);
    {
        // Run directly and not through exec(), because the SQLSTATE is needed to tell a table that
        // already exists (42P07) from other failures.
        ResultGuard r{PQexec(conn, create.constData())};
        if (PQresultStatus(r.result) != PGRES_COMMAND_OK) {
            const char* state = r.result ? PQresultErrorField(r.result, PG_DIAG_SQLSTATE) : nullptr;
            if (state && qstrcmp(state, "42P07") == 0)
                throw engine::Error(QStringLiteral("Таблица %1 уже есть (%2): укажите --replace, "
                                                   "чтобы заменить её")
                                        .arg(table, m_connection.serverName()));
            const QString message = r.result ? oneLine(PQresultErrorMessage(r.result)) : QString();
            throw engine::Error(QStringLiteral("%1 (%2): %3")
                                    .arg(what, m_connection.serverName(),
                                         message.isEmpty() ? m_connection.reason() : message));
        }
    }
    // Where each column came from, as a comment the database keeps with it.
    const int codePage = opening.source.textCodePage;
    for (const ExportColumn& c : m_columns) {
        QByteArray note = sourceTypeText(c).toUtf8();
        if (codePage > 0) note += ", code page " + QByteArray::number(codePage);
        // Quotes are doubled because the note becomes an SQL string literal; a type text with a
        // quote in it would otherwise end the literal early.
        note.replace('\'', "''");
        m_connection.exec("COMMENT ON COLUMN " + m_qualified + '.' + quotedIdentifier(c.name) +
                              " IS '" + note + '\'',
                          what);
    }
    ResultGuard copy{PQexec(conn, "COPY " + m_qualified + " FROM STDIN (FORMAT binary)")};
    if (PQresultStatus(copy.result) != PGRES_COPY_IN)
        throw engine::Error(QStringLiteral("%1 (%2): %3")
                                .arg(what, m_connection.serverName(), m_connection.reason()));
    // From here the connection takes only COPY data: no other command may run until the COPY has
    // ended.
    m_inCopy = true;
    // write() flushes only after a whole record has been added, so the buffer runs past the chunk
    // size by part of a record; the margin covers small ones, and larger ones make it grow.
    m_buffer.reserve(kCopyChunk + 4096);
    m_buffer.append(kCopyHeader, kCopyHeaderSize);
}

void PostgresSink::abandon() noexcept {
    m_buffer.clear();
    if (!m_inTransaction) return;
    // Cleared before the work, so a second call, such as the destructor's, returns at once.
    m_inTransaction = false;
    PGconn* conn = m_connection.m_conn;
    if (PQstatus(conn) != CONNECTION_OK) return;  // the server ends the transaction itself
    if (m_inCopy) {
        m_inCopy = false;
        // A non-null message makes the server fail the COPY instead of keeping its rows. The
        // results are then read up to the null that ends them, which makes the connection ready
        // for ROLLBACK.
        PQputCopyEnd(conn, "export abandoned");
        while (PGresult* r = PQgetResult(conn)) PQclear(r);
    }
    PQclear(PQexec(conn, "ROLLBACK"));
}

void PostgresSink::failCopy() {
    throw engine::Error(
        QStringLiteral("Не могу загрузить таблицу %1 (%2): %3")
            .arg(qualifiedName(), m_connection.serverName(), m_connection.reason()));
}

// Pieces need not end where a record or field does, since the server sees one stream. The buffer
// is emptied only after libpq has accepted it.
void PostgresSink::flush() {
    if (m_buffer.isEmpty()) return;
    if (PQputCopyData(m_connection.m_conn, m_buffer.constData(), int(m_buffer.size())) != 1)
        failCopy();
    m_buffer.clear();
}

// Adds one field as a four-byte length and its value. It may throw with part of the field written;
// write() removes the remains.
void PostgresSink::appendField(int index, const engine::Value& value) {
    if (value.isNull()) {
        // A length of -1 with no bytes after it is COPY's null, distinct from an empty text, whose
        // length is 0.
        putBig<qint32>(m_buffer, -1);
        return;
    }
    // Throws every time, and the code after each call depends on it. m_records counts finished
    // records, so the one being encoded is number m_records + 1.
    const auto refuse = [&] {
        throw engine::Error(
            valueRefusal(qualifiedName(), m_columns[size_t(index)], m_records + 1, value));
    };
    using Kind = engine::Value::Kind;
    const Kind kind = value.kind();
    std::int64_t integer = 0;
    qint64 days = 0, micros = 0;
    QByteArray text;
    switch (m_wires[size_t(index)]) {
        case Wire::Int2:
            // Narrowing and comparing finds values out of range: 40000 becomes -25536 as a qint16,
            // differs, and is refused rather than stored wrong.
            if (!integerOf(value, integer) || integer != qint16(integer)) refuse();
            putField<qint16>(m_buffer, qint16(integer));
            return;
        case Wire::Int4:
            if (!integerOf(value, integer) || integer != qint32(integer)) refuse();
            putField<qint32>(m_buffer, qint32(integer));
            return;
        case Wire::Int8:
            if (!integerOf(value, integer)) refuse();
            putField<qint64>(m_buffer, integer);
            return;
        case Wire::Boolean:
            if (!integerOf(value, integer)) refuse();
            putField<quint8>(m_buffer, integer ? 1 : 0);
            return;
        case Wire::Float8: {
            double v = 0;
            // A float goes over bit for bit; values of other kinds pass through their decimal
            // text.
            if (kind == Kind::Float)
                v = value.asFloat();
            else if (!doubleOfDecimal(value, m_scratch, v))
                refuse();
            quint64 bits;
            std::memcpy(&bits, &v, sizeof bits);
            putField<quint64>(m_buffer, bits);
            return;
        }
        case Wire::Numeric:
            m_scratch.clear();
            if (!appendDecimalText(value, -1, m_scratch) || !putNumeric(m_scratch, m_buffer))
                refuse();
            return;
        case Wire::Date:
            if (kind == Kind::Date) {
                if (!dayNumber(value.asDate(), days)) refuse();
            } else {
                if (kind != Kind::Text) refuse();
                text = value.asText().toUtf8();
                QByteArrayView rest(text);
                // Nothing may follow the date: a text with a time after it is refused, not cut.
                if (!isoTextDays(rest, days) || !rest.isEmpty()) refuse();
            }
            putField<qint32>(m_buffer, qint32(days));
            return;
        case Wire::Time:
            if (kind == Kind::Time && value.asTime().isValid())
                micros = microsOfDay(value.asTime());
            else if (kind == Kind::DateTime && value.asDateTime().time().isValid())
                micros = microsOfDay(value.asDateTime().time());
            else if (kind != Kind::Text || !isoTextMicros(value.asText().toUtf8(), micros))
                refuse();
            putField<qint64>(m_buffer, micros);
            return;
        case Wire::Timestamp:
            // A plain date leaves `micros` at 0 and so becomes midnight.
            if (kind == Kind::Date) {
                if (!dayNumber(value.asDate(), days)) refuse();
            } else if (kind == Kind::DateTime) {
                const QTime t = value.asDateTime().time();
                if (!dayNumber(value.asDateTime().date(), days) || !t.isValid()) refuse();
                micros = microsOfDay(t);
            } else {
                if (kind != Kind::Text) refuse();
                text = value.asText().toUtf8();
                QByteArrayView rest(text);
                if (!isoTextDays(rest, days)) refuse();
                // A text may stop after the date, again meaning midnight; otherwise one space or a
                // T has to separate it from the time.
                if (!rest.isEmpty() &&
                    ((rest[0] != ' ' && rest[0] != 'T') || !isoTextMicros(rest.sliced(1), micros)))
                    refuse();
            }
            if (!timestampMicros(days, micros, micros)) refuse();
            putField<qint64>(m_buffer, micros);
            return;
        case Wire::Bytea:
            if (kind == Kind::Bytes) {
                putBig<qint32>(m_buffer, qint32(value.asBytes().size()));
                m_buffer += value.asBytes();
                return;
            }
            if (kind != Kind::Text) refuse();
            text = value.asText().toUtf8();
            putBig<qint32>(m_buffer, qint32(text.size()));
            m_buffer += text;
            return;
        case Wire::Text:
            break;
    }
    // A text column; a computed column of a statement may hold values of other kinds.
    const qsizetype length = m_buffer.size();
    // Holds the place of the length, which is known only once the value has been appended.
    putBig<qint32>(m_buffer, 0);
    switch (kind) {
        case Kind::Text:
            m_buffer += value.asText().toUtf8();
            break;
        case Kind::Integer:
        case Kind::Float:
        case Kind::Decimal:
            if (!appendDecimalText(value, -1, m_buffer)) refuse();
            break;
        case Kind::Boolean:
            m_buffer += value.asBoolean() ? "true" : "false";
            break;
        case Kind::Date:
            if (!appendIsoForm(value, ColumnForm::Date, m_buffer)) refuse();
            break;
        case Kind::Time:
            if (!appendIsoForm(value, ColumnForm::Time, m_buffer)) refuse();
            break;
        case Kind::DateTime:
            if (!appendIsoForm(value, ColumnForm::Timestamp, m_buffer)) refuse();
            break;
        case Kind::Bytes:
        // Nulls have already returned at the top; bytes have no text form here and are refused.
        case Kind::Null:
            refuse();
    }
    // `length` is an offset and not a pointer, because the buffer may have moved while growing.
    // The 4 is the length field itself: begun at offset 100, "true" ends at 108, and 108 - 100 - 4
    // = 4.
    qToBigEndian(qint32(m_buffer.size() - length - 4), m_buffer.data() + length);
}

void PostgresSink::write(const SinkRow& row) {
    const qsizetype start = m_buffer.size();
    try {
        putBig<qint16>(m_buffer, qint16(m_columns.size()));
        for (size_t i = 0; i < m_columns.size(); ++i) appendField(int(i), row.value(int(i)));
    } catch (...) {
        // Takes back the field count and the fields already encoded, so that the buffer holds only
        // whole records.
        m_buffer.truncate(start);
        throw;
    }
    ++m_records;
    if (m_buffer.size() >= kCopyChunk) flush();
}

QStringList PostgresSink::commit() {
    PGconn* conn = m_connection.m_conn;
    // A field count of -1 in place of a record ends the data, so no record may be written after
    // this.
    putBig<qint16>(m_buffer, -1);
    flush();
    if (PQputCopyEnd(conn, nullptr) != 1) failCopy();
    m_inCopy = false;
    {
        // The server's verdict on the data arrives here, so a value it refuses may surface only
        // now, long after its write().
        ResultGuard r{PQgetResult(conn)};
        if (PQresultStatus(r.result) != PGRES_COMMAND_OK)
            throw engine::Error(QStringLiteral("Не могу загрузить таблицу %1 (%2): %3")
                                    .arg(qualifiedName(), m_connection.serverName(),
                                         r.result ? oneLine(PQresultErrorMessage(r.result))
                                                  : m_connection.reason()));
        while (PGresult* rest = PQgetResult(conn)) PQclear(rest);
    }
    const QString what = QStringLiteral("Не могу загрузить таблицу %1").arg(qualifiedName());
    // Duplicate or null key values make this statement fail; the exception leaves the transaction
    // open for abandon() to roll back, loaded rows included.
    if (!m_key.isEmpty())
        m_connection.exec(
            "ALTER TABLE " + m_qualified + " ADD PRIMARY KEY (" + m_key.join(", ") + ')', what);
    m_connection.exec("COMMIT", what);
    // Cleared only after COMMIT has succeeded; a failure before that still leads to a rollback.
    // The returned list is empty because no files are made.
    m_inTransaction = false;
    return {};
}

}  // namespace exporting

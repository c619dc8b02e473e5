#include "export/PostgresDestination.h"

#include <libpq-fe.h>

#include <charconv>
#include <cmath>
#include <memory>

#include "core/Error.h"

namespace exporting {

namespace {

// COPY data goes to libpq in pieces of about this size.
constexpr qsizetype kCopyChunk = 1 << 20;

struct ResultGuard {
    PGresult* result;
    ~ResultGuard() { PQclear(result); }
};

struct OptionsGuard {
    PQconninfoOption* options;
    ~OptionsGuard() { PQconninfoFree(options); }
};

QString oneLine(const char* text) {
    return QString::fromUtf8(text).simplified();
}

QString describeServer(const QString& host, const QString& port, const QString& db,
                       const QString& user) {
    QString server = QStringLiteral("сервер PostgreSQL %1").arg(host);
    if (!port.isEmpty()) server += u':' + port;
    if (!db.isEmpty()) server += QStringLiteral(", база %1").arg(db);
    if (!user.isEmpty()) server += QStringLiteral(", пользователь %1").arg(user);
    return server;
}

// Appends text to COPY's text format: backslash, tab, line feed and carriage return escaped.
void appendCopyText(QByteArrayView utf8, QByteArray& out) {
    const char* p = utf8.data();
    const char* end = p + utf8.size();
    const char* run = p;
    for (; p < end; ++p) {
        const char c = *p;
        if (c != '\\' && c != '\t' && c != '\n' && c != '\r') continue;
        out.append(run, p - run);
        out += '\\';
        out += c == '\\' ? '\\' : c == '\t' ? 't' : c == '\n' ? 'n' : 'r';
        run = p + 1;
    }
    out.append(run, end - run);
}

void appendHexBytes(const QByteArray& bytes, QByteArray& out) {
    static const char hex[] = "0123456789abcdef";
    out += "\\\\x";  // COPY's text form of bytea's \x
    const qsizetype start = out.size();
    out.resize(start + bytes.size() * 2);
    char* o = out.data() + start;
    for (const char b : bytes) {
        *o++ = hex[(static_cast<unsigned char>(b) >> 4) & 15];
        *o++ = hex[static_cast<unsigned char>(b) & 15];
    }
}

// A double that reads back as the same double: the shortest such digits.
void appendDouble(double v, QByteArray& out) {
    if (std::isnan(v)) {
        out += "NaN";
    } else if (std::isinf(v)) {
        out += v < 0 ? "-Infinity" : "Infinity";
    } else {
        char buf[32];
        out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr - buf);
    }
}

}  // namespace

QString postgresServerName(const QString& conninfo) {
    char* error = nullptr;
    OptionsGuard options{PQconninfoParse(conninfo.toUtf8().constData(), &error)};
    PQfreemem(error);
    if (!options.options) return {};
    QString host, hostaddr, port, db, user;
    for (PQconninfoOption* o = options.options; o->keyword; ++o) {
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
    const QByteArray info = conninfo.toUtf8();
    const char* const keys[] = {"dbname", "client_encoding", "fallback_application_name", nullptr};
    const char* const values[] = {info.constData(), "UTF8", "velloran-export", nullptr};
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
    if (PQstatus(m_conn) != CONNECTION_OK)
        throw engine::Error(
            QStringLiteral("Не могу подключиться к %1: %2").arg(m_server, reason()));
}

PostgresConnection::~PostgresConnection() {
    PQfinish(m_conn);
}

QString PostgresConnection::reason() const {
    QString text = oneLine(PQerrorMessage(m_conn));
    return text.isEmpty() ? QStringLiteral("соединение с сервером потеряно") : text;
}

void PostgresConnection::exec(const QByteArray& sql, const QString& what) {
    ResultGuard r{PQexec(m_conn, sql.constData())};
    const ExecStatusType status = PQresultStatus(r.result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
    const QString message = r.result ? oneLine(PQresultErrorMessage(r.result)) : QString();
    throw engine::Error(
        QStringLiteral("%1 (%2): %3").arg(what, m_server, message.isEmpty() ? reason() : message));
}

QString PostgresConnection::targetSchema(const QString& schema) {
    if (!schema.isEmpty()) return schema;
    ResultGuard r{PQexec(m_conn, "SELECT current_schema()")};
    if (PQresultStatus(r.result) != PGRES_TUPLES_OK || PQntuples(r.result) != 1)
        throw engine::Error(
            QStringLiteral("Не могу узнать схему для таблиц (%1): %2").arg(m_server, reason()));
    if (PQgetisnull(r.result, 0, 0))
        throw engine::Error(
            QStringLiteral("У соединения с %1 нет текущей схемы: укажите --schema").arg(m_server));
    return QString::fromUtf8(PQgetvalue(r.result, 0, 0));
}

PostgresSink::PostgresSink(PostgresConnection& connection, QString schema, DatabaseTable table,
                           bool replace)
    : m_connection(connection),
      m_schema(std::move(schema)),
      m_table(std::move(table)),
      m_replace(replace) {}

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
        m_forms.push_back(columnForm(c));
        if (i > 0) create += ", ";
        create += quotedIdentifier(c.name) + ' ' + postgresType(c);
    }
    create += ')';
    for (const int k : key) m_key.append(quotedIdentifier(m_columns[size_t(k)].name));

    PGconn* conn = m_connection.m_conn;
    m_connection.exec("BEGIN", what);
    m_inTransaction = true;
    if (m_replace) m_connection.exec("DROP TABLE IF EXISTS " + m_qualified, what);
    {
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
        note.replace('\'', "''");
        m_connection.exec("COMMENT ON COLUMN " + m_qualified + '.' + quotedIdentifier(c.name) +
                              " IS '" + note + '\'',
                          what);
    }
    ResultGuard copy{PQexec(conn, "COPY " + m_qualified + " FROM STDIN")};
    if (PQresultStatus(copy.result) != PGRES_COPY_IN)
        throw engine::Error(QStringLiteral("%1 (%2): %3")
                                .arg(what, m_connection.serverName(), m_connection.reason()));
    m_inCopy = true;
    m_buffer.reserve(kCopyChunk + 4096);
}

void PostgresSink::abandon() noexcept {
    m_buffer.clear();
    if (!m_inTransaction) return;
    m_inTransaction = false;
    PGconn* conn = m_connection.m_conn;
    if (PQstatus(conn) != CONNECTION_OK) return;  // the server ends the transaction itself
    if (m_inCopy) {
        m_inCopy = false;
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

void PostgresSink::flush() {
    if (m_buffer.isEmpty()) return;
    if (PQputCopyData(m_connection.m_conn, m_buffer.constData(), int(m_buffer.size())) != 1)
        failCopy();
    m_buffer.clear();
}

void PostgresSink::appendField(int index, const engine::Value& value) {
    if (value.isNull()) {
        m_buffer += "\\N";
        return;
    }
    const auto refuse = [&] {
        throw engine::Error(
            valueRefusal(qualifiedName(), m_columns[size_t(index)], m_records + 1, value));
    };
    using Kind = engine::Value::Kind;
    std::int64_t integer = 0;
    switch (m_forms[size_t(index)]) {
        case ColumnForm::Integer:
            if (!integerOf(value, integer)) refuse();
            {
                char buf[24];
                m_buffer.append(buf, std::to_chars(buf, buf + sizeof buf, integer).ptr - buf);
            }
            return;
        case ColumnForm::Boolean:
            if (!integerOf(value, integer)) refuse();
            m_buffer += integer ? 't' : 'f';
            return;
        case ColumnForm::Double:
            if (value.kind() == Kind::Float) {
                appendDouble(value.asFloat(), m_buffer);
                return;
            }
            [[fallthrough]];
        case ColumnForm::Decimal:
            if (!appendDecimalText(value, -1, m_buffer)) refuse();
            return;
        case ColumnForm::Date:
        case ColumnForm::Time:
        case ColumnForm::Timestamp:
            if (value.kind() == Kind::Text) {
                // A date the SQL layer hands over as its ISO text (years beyond 0..9999): the
                // server checks it.
                appendCopyText(value.asText().toUtf8(), m_buffer);
                return;
            }
            if (!appendIsoForm(value, m_forms[size_t(index)], m_buffer)) refuse();
            return;
        case ColumnForm::Bytes:
            if (value.kind() == Kind::Bytes) {
                appendHexBytes(value.asBytes(), m_buffer);
                return;
            }
            if (value.kind() != Kind::Text) refuse();
            appendHexBytes(value.asText().toUtf8(), m_buffer);
            return;
        case ColumnForm::Text:
            break;
    }
    // A text column; a computed column of a statement may hold values of other kinds.
    switch (value.kind()) {
        case Kind::Text:
            appendCopyText(value.asText().toUtf8(), m_buffer);
            return;
        case Kind::Integer:
        case Kind::Float:
        case Kind::Decimal:
            if (!appendDecimalText(value, -1, m_buffer)) refuse();
            return;
        case Kind::Boolean:
            m_buffer += value.asBoolean() ? "true" : "false";
            return;
        case Kind::Date:
            if (!appendIsoForm(value, ColumnForm::Date, m_buffer)) refuse();
            return;
        case Kind::Time:
            if (!appendIsoForm(value, ColumnForm::Time, m_buffer)) refuse();
            return;
        case Kind::DateTime:
            if (!appendIsoForm(value, ColumnForm::Timestamp, m_buffer)) refuse();
            return;
        case Kind::Bytes:
        case Kind::Null:
            break;
    }
    refuse();
}

void PostgresSink::write(const SinkRow& row) {
    const qsizetype start = m_buffer.size();
    try {
        for (size_t i = 0; i < m_columns.size(); ++i) {
            if (i > 0) m_buffer += '\t';
            appendField(int(i), row.value(int(i)));
        }
    } catch (...) {
        m_buffer.truncate(start);
        throw;
    }
    m_buffer += '\n';
    ++m_records;
    if (m_buffer.size() >= kCopyChunk) flush();
}

QStringList PostgresSink::commit() {
    PGconn* conn = m_connection.m_conn;
    flush();
    if (PQputCopyEnd(conn, nullptr) != 1) failCopy();
    m_inCopy = false;
    {
        ResultGuard r{PQgetResult(conn)};
        if (PQresultStatus(r.result) != PGRES_COMMAND_OK)
            throw engine::Error(QStringLiteral("Не могу загрузить таблицу %1 (%2): %3")
                                    .arg(qualifiedName(), m_connection.serverName(),
                                         r.result ? oneLine(PQresultErrorMessage(r.result))
                                                  : m_connection.reason()));
        while (PGresult* rest = PQgetResult(conn)) PQclear(rest);
    }
    const QString what = QStringLiteral("Не могу загрузить таблицу %1").arg(qualifiedName());
    if (!m_key.isEmpty())
        m_connection.exec(
            "ALTER TABLE " + m_qualified + " ADD PRIMARY KEY (" + m_key.join(", ") + ')', what);
    m_connection.exec("COMMIT", what);
    m_inTransaction = false;
    return {};
}

}  // namespace exporting

// A PostgreSQL server as a destination: each table of the export created in one schema with
// the types of DatabaseColumns.h and filled through COPY in its binary form (each value in its
// type's own send format), all in one transaction, so that a table is on the server whole or
// not at all.
//
// The connection string (key=value pairs or a postgresql:// URI) is handed to libpq as it is;
// a password comes from it, from PGPASSWORD or from ~/.pgpass, as libpq finds it. No message
// shows the connection string: they name the server by host, port, database and user.
#pragma once

#include <QList>
#include <QString>

#include "engine/Value.h"
#include "export/DatabaseColumns.h"

struct pg_conn;

namespace exporting {

// "сервер PostgreSQL localhost:5432, база sales, пользователь ivan": the server of a connection
// string for messages, without its password; the local socket folder stands for the host when
// the string names none. Empty when the string cannot be parsed.
QString postgresServerName(const QString& conninfo);

class PostgresConnection {
public:
    // Connects. Throws engine::Error naming the server (postgresServerName) with the server's
    // or libpq's reason; a string libpq cannot parse is refused without being shown.
    explicit PostgresConnection(const QString& conninfo);
    ~PostgresConnection();
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    const QString& serverName() const { return m_server; }
    // The schema new tables go to: `schema` when given, else the connection's current schema.
    QString targetSchema(const QString& schema);

private:
    friend class PostgresSink;
    // Runs one command; throws engine::Error (what failed, the server, its message).
    void exec(const QByteArray& sql, const QString& what);
    // The error text of the connection, one line.
    QString reason() const;

    pg_conn* m_conn = nullptr;
    QString m_server;
};

// One table loaded in a transaction of its own. open() starts it and creates "schema"."name"
// (after dropping a table of that name when `replace`; without it, an existing table is
// refused, naming it); rows go through binary COPY; commit() ends the COPY, adds the primary key
// and commits. abandon() rolls back, leaving the server as it was. A connection loads one table at
// a time.
class PostgresSink : public ExportSink {
public:
    PostgresSink(PostgresConnection& connection, QString schema, DatabaseTable table, bool replace);
    ~PostgresSink() override;

    void open(const SinkOpening& opening) override;
    // Throws engine::Error naming the table, the column and the record for a value its column
    // cannot hold, or the server's refusal.
    void write(const SinkRow& row) override;
    // Nothing: no file is made.
    QStringList commit() override;
    void abandon() noexcept override;

    // The table as messages name it: "schema"."name".
    QString qualifiedName() const { return QString::fromUtf8(m_qualified); }

private:
    // The binary send format of a column's PostgreSQL type.
    enum class Wire {
        Int2,
        Int4,
        Int8,
        Boolean,
        Float8,
        Numeric,
        Date,
        Time,
        Timestamp,
        Text,
        Bytea
    };
    static Wire wireOf(const ExportColumn& column);
    void appendField(int index, const engine::Value& value);
    void flush();
    [[noreturn]] void failCopy();

    PostgresConnection& m_connection;
    QString m_schema;
    DatabaseTable m_table;
    bool m_replace;
    QByteArray m_qualified;
    ExportColumns m_columns;
    std::vector<Wire> m_wires;
    QList<QByteArray> m_key;
    QByteArray m_buffer;   // COPY data not yet sent
    QByteArray m_scratch;  // a number's decimal text on its way to binary
    qint64 m_records = 0;
    bool m_inTransaction = false;
    bool m_inCopy = false;
};

}  // namespace exporting

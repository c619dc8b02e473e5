/*
 * Runs one SELECT and walks its rows from one of three sources: a direct walk of the table, a
 * statement stepped as the caller advances, or a fully stored result. Open tries them in that
 * order, the first only for a composed plan and the second only when streaming was asked for, then
 * publishes the field definitions and the tables read. The walking and value methods forward to
 * whichever source is set, and Close drops it. Tables report inexact reads into a shared list,
 * which strict mode turns into an error at the end of the walk.
 */
#include "query/Query.h"

#include <sqlite3.h>

#include <QDir>
#include <QFileInfo>

#include "core/Error.h"
#include "sql/ColumnType.h"
#include "sql/Connection.h"
#include "sql/QueryResult.h"
#include "sql/StatementRows.h"
#include "sql/StatementWatch.h"

namespace engine {

namespace {

// The field type of a computed column, from the values it held.
FieldDef computedDef(const QueryResult::ColumnStats& st) {
    FieldDef def;
    // Text wins over everything, and blobs mixed with numbers also become text, since no single
    // binary or numeric type holds both. A longest text of 255 characters gives ftString of size
    // 255, one of 256 gives ftMemo with size 0, and a column of empty texts still gets size 1.
    if (st.texts || (st.blobs && (st.integers || st.floats))) {
        def.type = st.maxTextChars > 255 ? ftMemo : ftString;
        def.size = def.type == ftString ? int(std::max<qsizetype>(st.maxTextChars, 1)) : 0;
    } else if (st.blobs) {
        def.type = ftBlob;
    } else if (st.floats) {
        // Floats are tested before integers, so a column holding both 1 and 2.5 becomes ftFloat
        // and no fraction is lost.
        def.type = ftFloat;
    } else if (st.integers) {
        def.type = ftInteger;
    } else {
        def.type = ftString;  // only nulls
        def.size = 1;
    }
    return def;
}

// The columns of `stmt`, each of the type its table column declares; ftUnknown for a computed
// one.
FieldDefList declaredDefs(sqlite3_stmt* stmt) {
    FieldDefList defs;
    const int columns = sqlite3_column_count(stmt);
    for (int i = 0; i < columns; ++i) {
        FieldDef def;
        def.number = i + 1;
        def.name = QString::fromUtf8(sqlite3_column_name(stmt, i));
        // SQLite gives no declared type for an expression, so such a column keeps the default type
        // that the callers test for.
        if (const auto declared = sql::parseDeclaredType(sqlite3_column_decltype(stmt, i))) {
            def.type = declared->type;
            def.size = declared->size;
        }
        defs.append(def);
    }
    return defs;
}

// Finalizes the statement on every way out of run(). It must be declared after the connection, so
// that the statement goes before the connection does.
struct StatementGuard {
    sqlite3_stmt* stmt;
    ~StatementGuard() { sqlite3_finalize(stmt); }
};

}  // namespace

// What a streamed walk needs after Open has returned. The rows use the statement and the statement
// belongs to the connection, so the destructor drops the rows, then finalizes the statement, and
// only then do the members go, the connection last because it is declared first.
struct Query::Stream {
    Stream(const QString& directory, sql::TableOpener opener, const std::atomic<bool>& interrupt,
           const std::function<void()>& hook)
        : connection(directory, std::move(opener)), watch(interrupt, hook) {}
    ~Stream() {
        rows.reset();
        sqlite3_finalize(stmt);
    }
    sql::Connection connection;
    sql::StatementWatch watch;
    sqlite3_stmt* stmt = nullptr;
    std::unique_ptr<sql::StatementRows> rows;
    bool failed = false;
};

// The constructor and destructor are defined here because the header only forward-declares
// QueryResult and Stream, and a unique_ptr needs the complete type to delete it.
Query::Query() = default;

Query::~Query() = default;

// An open query is left as it is: Close must come first for a changed statement to run.
void Query::Open() {
    if (m_active) return;
    try {
        run();
    } catch (const std::bad_alloc&) {
        throw Error(
            QStringLiteral("Ошибка выполнения SQL-оператора (каталог '%1'): недостаточно памяти")
                .arg(m_databaseName));
    }
}

void Query::run() {
    // Whichever way Open ends, the interrupt request is used up.
    struct InterruptReset {
        std::atomic<bool>& flag;
        ~InterruptReset() { flag.store(false, std::memory_order_relaxed); }
    } interruptReset{m_interrupt};
    const QString context = ErrorContext();
    sql::StatementWatch watch(m_interrupt, m_progressHook);
    // The opener captures a copy of the setting and shares ownership of the warnings, because a
    // streamed connection keeps the opener after this method has returned.
    const CodePageSetting setting = m_sourceCodePage;
    m_warnings->clear();
    const auto opener = [setting, warnings = m_warnings](const QString& path) {
        auto file = openTableFile(path, setting);
        file->reportTo(warnings, path);
        return file;
    };
    // The composed statement names its table by file name in the database directory.
    if (m_plan &&
        QFileInfo(m_plan->tablePath).absolutePath() == QDir(m_databaseName).absolutePath()) {
        // A null scan means the table cannot be walked directly with the same result; control then
        // falls through to SQLite, for which m_sql holds the same statement.
        if (auto scan =
                TableScan::open(*m_plan, opener, &watch, context, m_tempSpaceLimit, &m_interrupt)) {
            m_scan = std::move(scan);
            m_tablesRead = {QFileInfo(m_plan->tablePath).absoluteFilePath()};
            m_fieldDefs = m_scan->fieldDefs();
            bindFields(m_fieldDefs);
            m_active = true;
            return;
        }
    }
    if (m_streamed) {
        if (runStreamed(opener, context)) return;
        m_warnings->clear();  // the stored run opens the tables anew
    }
    sql::Connection connection(m_databaseName, opener);
    connection.tempSpace().setLimit(m_tempSpaceLimit);
    // Attached before the statement is prepared, so that a stop request already counts while
    // tables are being opened.
    watch.attach(connection.handle());
    StatementGuard guard{nullptr};
    try {
        guard.stmt = connection.prepareSelect(m_sql.join(u'\n'));
    } catch (const Error&) {
        // A stop during preparation surfaces as an ordinary SQLite error; this replaces it with
        // the error that tells of the stop.
        watch.rethrowIfStopped(context);
        throw;
    }
    sqlite3_stmt* stmt = guard.stmt;

    FieldDefList defs = declaredDefs(stmt);
    const int columns = int(defs.size());
    QList<TFieldType> types;
    QList<bool> direct;
    for (const FieldDef& def : defs) {
        types.append(def.type);
        direct.append(def.type != ftUnknown);
    }
    auto result =
        std::make_unique<QueryResult>(stmt, types, context, &watch, &connection.tempSpace());
    // Computed columns can be typed only now, because the statistics cover the values of all
    // stored rows. Declared columns keep their type whatever they held.
    for (int i = 0; i < columns; ++i) {
        if (direct[i]) continue;
        const FieldDef computed = computedDef(result->stats(i));
        defs[i].type = computed.type;
        defs[i].size = computed.size;
        result->setColumnType(i, computed.type);
    }
    result->rewind();
    m_result = std::move(result);
    m_tablesRead = connection.tablesOpened();
    m_fieldDefs = defs;
    bindFields(m_fieldDefs);
    m_active = true;
}

bool Query::runStreamed(const sql::TableOpener& opener, const QString& context) {
    // The stream has its own connection and watch, since those local to run() end with Open while
    // this walk goes on.
    auto stream = std::make_unique<Stream>(m_databaseName, opener, m_interrupt, m_progressHook);
    stream->connection.tempSpace().setLimit(m_tempSpaceLimit);
    stream->watch.attach(stream->connection.handle());
    try {
        stream->stmt = stream->connection.prepareSelect(m_sql.join(u'\n'));
    } catch (const Error&) {
        stream->watch.rethrowIfStopped(context);
        throw;
    }
    FieldDefList defs = declaredDefs(stream->stmt);
    QList<TFieldType> types;
    for (const FieldDef& def : defs) types.append(def.type);
    // Leaving here destroys the stream before any member of the query has been set, so run() can
    // start over with a stored result.
    if (m_streamsOnlyDeclared && types.contains(ftUnknown)) return false;
    stream->rows = std::make_unique<sql::StatementRows>(
        stream->stmt, types, context, &stream->watch, &stream->connection.tempSpace());
    m_tablesRead = stream->connection.tablesOpened();
    m_stream = std::move(stream);
    m_fieldDefs = defs;
    bindFields(m_fieldDefs);
    m_active = true;
    return true;
}

void Query::Close() {
    m_stream.reset();
    m_result.reset();
    m_scan.reset();
    m_tablesRead.clear();
    m_fieldDefs.clear();
    unbindFields();
    m_active = false;
}

static void requireOpen(bool active) {
    if (!active) throw Error(QStringLiteral("Запрос не открыт"));
}

void Query::failIfWarnedAtEnd() const {
    // Eof is part of the test because later rows may still add warnings; before the end the walk
    // goes on even when the list is not empty.
    if (!m_strict || !Eof() || m_warnings->isEmpty()) return;
    throw Error(QStringLiteral("Таблица прочитана не точно, экспорт не выполнен:\n%1")
                    .arg(m_warnings->lines().join(u'\n')));
}

namespace {

// The text forms of a streamed statement's current row, made from SQLite's values.
class StreamTextForms : public TextForms {
public:
    // Holds references only: the rows and the encoding must outlive this object, so it may not be
    // used after Close.
    StreamTextForms(const sql::StatementRows& rows, const OutputEncoding& encoding)
        : m_rows(rows), m_encoding(encoding) {}
    void append(int index, ByteBuffer& out) override { m_rows.appendText(index, m_encoding, out); }

private:
    const sql::StatementRows& m_rows;
    const OutputEncoding& m_encoding;
};

[[noreturn]] void walkedOnce() {
    throw Error(QStringLiteral("Результат запроса читается только один раз, по порядку"));
}

}  // namespace

void Query::First() {
    requireOpen(m_active);
    if (m_scan)
        m_scan->rewind();
    else if (m_stream) {
        // A stream cannot go back, so First moves nothing and is accepted only at position 0;
        // after one Next the position is 1 and it throws.
        if (m_stream->rows->position() != 0) walkedOnce();
    } else
        m_result->rewind();
    failIfWarnedAtEnd();
}

void Query::Next() {
    requireOpen(m_active);
    if (m_scan)
        m_scan->next();
    else if (m_stream) {
        try {
            m_stream->rows->next();
        } catch (...) {
            // The mark lives in the stream, so StreamFailed answers true until Close. The
            // interrupt flag has to be cleared here because the reset in run() ended with Open;
            // left set, it would stop the next Open at once.
            m_stream->failed = true;
            // The request that stopped the walk is used up.
            if (m_stream->watch.stopped()) m_interrupt.store(false, std::memory_order_relaxed);
            throw;
        }
    } else
        m_result->next();
    failIfWarnedAtEnd();
}

void Query::Seek(qint64 row) {
    requireOpen(m_active);
    if (m_scan) return m_scan->seek(row);
    if (m_stream) {
        // Seek(5) at row 5 is a harmless no-op; any other row would need stepping back or
        // skipping.
        if (row != m_stream->rows->position()) walkedOnce();
        return;
    }
    m_result->seek(row);
}

qint64 Query::RecNo() const {
    requireOpen(m_active);
    if (m_stream) return m_stream->rows->position();
    return m_scan ? m_scan->position() : m_result->position();
}

bool Query::StreamFailed() const {
    return m_stream && m_stream->failed;
}

qint64 Query::TempSpaceUsed() const {
    // Only a stored result is counted: a table walk and a stream answer 0, as does a closed query.
    return m_active && m_result ? m_result->spilledBytes() : 0;
}

bool Query::Eof() const {
    if (m_active && m_stream) return m_stream->rows->atEnd();
    // A closed query is at its end, so a loop that runs until Eof does nothing instead of reaching
    // for a missing source.
    return !m_active || (m_scan ? m_scan->atEnd() : m_result->atEnd());
}

qint64 Query::RecordCount() const {
    requireOpen(m_active);
    if (m_stream) return -1;
    return m_scan ? m_scan->recordCount() : m_result->rowCount();
}

Value Query::CurrentValue(int index) const {
    // Unlike the walking methods, reading a value from a closed query gives an empty one and does
    // not throw.
    if (!m_active) return {};
    if (m_stream) return m_stream->rows->value(index);
    return m_scan ? m_scan->value(index) : m_result->value(index);
}

QString Query::CurrentText(int index) const {
    if (!m_active) return {};
    if (m_stream) return m_stream->rows->text(index);
    return m_scan ? textForm(m_scan->value(index)) : m_result->text(index);
}

std::unique_ptr<TextForms> Query::MakeTextForms(const OutputEncoding& encoding) {
    requireOpen(m_active);
    if (m_scan) return m_scan->textForms(encoding);
    if (m_stream) return std::make_unique<StreamTextForms>(*m_stream->rows, encoding);
    return DataSet::MakeTextForms(encoding);
}

}  // namespace engine

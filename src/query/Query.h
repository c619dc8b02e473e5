// The query component: runs one read-only SELECT in SQLite over the table files of its
// database directory (each Paradox and dBase table visible under its file name, matched
// without regard to case) and walks its result.
#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "engine/DataSet.h"
#include "engine/ReadWarnings.h"
#include "engine/TextCodePage.h"
#include "query/TableScan.h"

namespace engine {

class QueryResult;  // engine/sql

namespace sql {
class Connection;
class StatementRows;
class StatementWatch;
}  // namespace sql

class Query : public DataSet {
public:
    Query();
    ~Query() override;

    void SetDatabaseName(const QString& dir) { m_databaseName = dir; }
    const QString& DatabaseName() const { return m_databaseName; }
    // How the query's errors name it: "каталог '…'" with DatabaseName.
    QString ErrorContext() const { return QStringLiteral("каталог '%1'").arg(m_databaseName); }
    // The statement's lines, set and cleared as a whole: a statement of the user's own, which
    // runs in SQLite.
    void SetSQL(const QStringList& lines) {
        m_sql = lines;
        m_plan.reset();
    }
    const QStringList& SQL() const { return m_sql; }
    void ClearSQL() { SetSQL({}); }
    // The code page the text of every table the statement reads is in, when the alias or the
    // command names one; 0 lets each table's header and text decide (TextCodePage.h).
    void SetSourceCodePage(const CodePageSetting& setting) { m_sourceCodePage = setting; }
    // The statement the program composes for a plain walk of one table: SQL() becomes
    // composedStatement(plan), and Open walks the table itself (TableScan.h), with the very
    // result SQLite would give, or runs the statement in SQLite where the walk could differ.
    // Holds until SetSQL or ClearSQL.
    void SetComposedScan(const ScanPlan& plan) {
        m_sql = composedStatement(plan);
        m_plan = plan;
    }
    const std::optional<ScanPlan>& ComposedScan() const { return m_plan; }
    // Whether the open query walks the table itself.
    bool WalksTable() const { return bool(m_scan); }
    // When set before Open, a statement SQLite runs is not stepped to its end and stored:
    // Open steps it to its first row, and the walk steps on as it goes, for a writer that
    // takes each row once, in order. Then RecordCount is -1, First may only be called before
    // the first Next, Seek only to the current row, a computed column's type stays ftUnknown
    // (its values keep SQLite's kinds, with the text forms a stored result gives), and the
    // errors of later rows come from Next. The walk of the table itself is not affected.
    // Unset by default.
    void SetStreamed(bool streamed) { m_streamed = streamed; }
    bool Streamed() const { return m_streamed; }
    // With SetStreamed: a statement with a computed column is stored after all (its column
    // then typed from its values, as without SetStreamed), for a writer that declares every
    // column's type before the first row. Decided once the statement is prepared, before it
    // runs. Unset by default.
    void SetStreamsOnlyDeclared(bool only) { m_streamsOnlyDeclared = only; }
    // Whether a streamed statement failed during the walk (Next threw its error).
    bool StreamFailed() const;
    // Whether the open query walks a statement's rows as they come (opened with SetStreamed
    // on a statement SQLite runs).
    bool WalksStream() const { return bool(m_stream); }

    // Runs the statement. Refuses anything but one SELECT (or WITH ... SELECT); errors
    // (syntax, missing table or column, unreadable table file, empty statement, a value longer
    // than sql::maxValueBytes, the temporary space limit reached, memory running out) throw
    // engine::Error with the reason, and the query stays closed. RecordCount is known when Open
    // returns. The walk afterwards (First, Next, Seek) throws engine::Error too when the stored
    // rows cannot be read back or memory runs out.
    void Open() override;
    // Asks a running Open to stop: it ends soon (milliseconds; a big sort first closes its
    // temporary files) by throwing engine::Error
    // "Ошибка выполнения SQL-оператора (каталог '…'): выполнение запроса прервано пользователем"
    // and the query stays closed. Safe from any thread and from a signal handler (it only sets
    // an atomic flag). A request made before Open starts stops that Open at once; each request
    // is used up when the Open it stopped, or the next one, ends. A streamed statement's walk
    // stops the same way, its Next throwing that error, and uses the request up.
    void Interrupt() noexcept { m_interrupt.store(true, std::memory_order_relaxed); }
    // A function Open calls on its own thread while the statement runs and its result is
    // stored, at most every 40 ms (sql::StatementWatch::hookInterval) — for a window to
    // process its paint events meanwhile. It must not use this query. An exception it throws
    // stops the statement and comes out of Open. Empty (the default): nothing is called.
    void SetProgressHook(std::function<void()> hook) { m_progressHook = std::move(hook); }
    // What the tables of the last Open could not read exactly, from Open on through the walk
    // (ReadWarnings.h); emptied by the next Open.
    const ReadWarnings& Warnings() const { return *m_warnings; }
    // When set, a walk that reaches the end (Next, or First on an empty result) with any
    // warning throws engine::Error listing them instead, so that a writer that walks to the
    // end writes nothing. Unset by default.
    void SetStrict(bool strict) { m_strict = strict; }
    void Close() override;
    void First() override;
    void Next() override;
    bool Eof() const override;
    qint64 RecordCount() const override;

    // Random access, for the result viewer: moves the cursor to record `row` (0-based;
    // RecordCount() or more: Eof) at about the same cost at any row of any result — the stored
    // rows are found through an index of their places, and only a batch of rows from there is
    // held in memory. Next walks on from there; First starts again.
    void Seek(qint64 row) override;
    // The 0-based number of the current record (RecordCount() at Eof). Requires Active().
    qint64 RecNo() const;

    // The most the statement may take in the temporary folder, in bytes: its stored rows and
    // SQLite's own temporary files (sort runs, DISTINCT and GROUP BY tables) together; a
    // statement that would take more ends with an engine::Error saying so. 0 (the default):
    // the free space of the temporary folder (and of SQLite's, when it is another) less an
    // eighth and at least 256 MB, looked at again every 256 MB (sql::TempSpace).
    void SetTempSpaceLimit(qint64 bytes) { m_tempSpaceLimit = bytes; }
    // What the open result takes in the temporary folder (0 while it fits in memory).
    qint64 TempSpaceUsed() const;
    // The table files the open query read (the walked table, or every one the statement
    // opened), full paths; empty while closed.
    const QStringList& TablesRead() const { return m_tablesRead; }
    const FieldDefList& FieldDefs() const override { return m_fieldDefs; }
    Value CurrentValue(int index) const override;
    QString CurrentText(int index) const override;
    std::unique_ptr<TextForms> MakeTextForms(const OutputEncoding& encoding) override;

private:
    void run();
    // False, with nothing opened, when it leaves the statement to the stored run
    // (SetStreamsOnlyDeclared).
    bool runStreamed(const std::function<std::unique_ptr<TableFile>(const QString&)>& opener,
                     const QString& context);
    void failIfWarnedAtEnd() const;
    QString m_databaseName;
    QStringList m_sql;
    CodePageSetting m_sourceCodePage;
    FieldDefList m_fieldDefs;
    std::unique_ptr<QueryResult> m_result;
    // A streamed statement: its connection, its watch and the walk of its rows.
    struct Stream;
    std::unique_ptr<Stream> m_stream;
    bool m_streamed = false;
    bool m_streamsOnlyDeclared = false;
    std::optional<ScanPlan> m_plan;
    std::unique_ptr<TableScan> m_scan;
    QStringList m_tablesRead;
    std::atomic<bool> m_interrupt{false};
    static_assert(std::atomic<bool>::is_always_lock_free,
                  "Interrupt is called from signal handlers");
    std::function<void()> m_progressHook;
    qint64 m_tempSpaceLimit = 0;
    std::shared_ptr<ReadWarnings> m_warnings = std::make_shared<ReadWarnings>();
    bool m_strict = false;
};

}  // namespace engine

// The walk behind the statement the program composes itself,
//     SELECT S."A", S."B" FROM "T.db" S [ORDER BY S."A" [DESC]]
// made straight over the table's cursor instead of through SQLite: the same field definitions,
// the same values (as SQLite would hand them back), the same order, with the record count
// from the table and nothing stored but, when sorting, the rows to be put in order. Query uses
// it when its statement is exactly the one composed for the plan.
#pragma once

#include <QString>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/DataSet.h"
#include "engine/TableFile.h"

namespace engine {

namespace sql {
class SortedRecords;
class StatementWatch;
}  // namespace sql

struct ScanPlan {
    QString tablePath;   // the table file, as the statement names it in its directory
    QStringList fields;  // the chosen field names, in the statement's order
    QString sortField;   // one of fields; empty for the table's own order
    bool descending = false;

    bool operator==(const ScanPlan&) const = default;
};

// The correlation name of the composed statement: the first character of the table's file
// name, as it is when it is a letter ("Sales.db" → S, "Продажи.db" → П), else between double
// quotes ("3dpoints.dbf" → "3", "$x.dbf" → "$"), so that the statement runs for every name.
QString correlationName(const QString& tableFileName);

// The statement a plan stands for, as the program composes and shows it:
//     SELECT
//          S."Client",
//          S."Amount"
//     FROM "Sales.db" S
//     ORDER BY S."Amount" DESC
// The correlation name is correlationName of the table's file name; the names go between the
// double quotes as they are (a double quote doubled), and there is no ORDER BY line without a
// sort field.
QStringList composedStatement(const ScanPlan& plan);
// The plan whose composed statement `lines` is, word for word (the blanks and line breaks
// between the words aside), its table in `directory`; none for any other statement.
std::optional<ScanPlan> composedPlanOf(const QStringList& lines, const QString& directory);

class TableScan {
public:
    // Opens the table and counts its records (with a sort, puts them in order). nullptr when
    // the walk could differ from what SQLite makes of the statement (a field name the table
    // lacks or holds twice, another file answering to the table's name), or when the table
    // cannot be opened or read: the statement then runs in SQLite, which reports the problem
    // in its own words.
    // `opener` opens the table file as the statement's modules would. `watch` (when given) is
    // polled while the records are read and put in order; what stopped the walk is thrown,
    // naming `context`.
    // A sort beyond its memory budget writes its runs to temporary files within
    // `tempSpaceLimit` (as TempSpace takes it); reading them back, the walk looks at `interrupt`
    // (which must outlive it) and throws the stop error when it is set. Failures of the runs are
    // thrown, not left to SQLite.
    using Opener = std::function<std::unique_ptr<TableFile>(const QString& path)>;
    static std::unique_ptr<TableScan> open(const ScanPlan& plan, const Opener& opener,
                                           sql::StatementWatch* watch = nullptr,
                                           const QString& context = {}, qint64 tempSpaceLimit = 0,
                                           const std::atomic<bool>* interrupt = nullptr);
    ~TableScan();

    // The memory a sorted walk may hold (256 MB unless changed); beyond it the records are
    // sorted in runs on temporary files and merged. Returns the former budget.
    static qint64 setSortMemoryBudget(qint64 bytes);

    const FieldDefList& fieldDefs() const { return m_defs; }
    qint64 recordCount() const { return m_count; }
    // The runs a sorted walk wrote to temporary files; 0 when it sorted in memory.
    qint64 sortRuns() const;
    // Back to the first record.
    void rewind();
    bool atEnd() const { return m_row >= m_count; }
    // Throws engine::Error when the table (or a sort's run) cannot be read further, or when a
    // merge of runs is interrupted.
    void next();
    // To record `row` of the walk (0-based; recordCount() or more: the end). In the table's
    // order a step back starts the walk again from the first record; in sorted order any row
    // is at hand.
    void seek(qint64 row);
    qint64 position() const { return std::min(m_row, m_count); }
    // Lasts until the walk moves.
    const Value& value(int column) const;
    // The text forms of the walk's records in `encoding` (DataSet::MakeTextForms): in the
    // table's order made from the record's bytes, with no Value or string on the way. From
    // then on the walk decodes a field only when its value is asked for.
    std::unique_ptr<TextForms> textForms(const OutputEncoding& encoding);

private:
    class Texts;
    TableScan() = default;
    void readCurrent();
    void advance();

    QString m_path;
    std::unique_ptr<TableFile> m_file;
    std::unique_ptr<TableCursor> m_cursor;
    std::unique_ptr<sql::SortedRecords> m_sorted;
    FieldDefList m_defs;
    std::vector<int> m_tableColumn;       // of each column
    mutable std::vector<Value> m_values;  // of the current record
    // In the table's order, once text forms are made: m_values[c] is the current record's when
    // m_madeAt[c] is m_step, the number of the walk's moves.
    bool m_lazy = false;
    quint64 m_step = 0;
    mutable std::vector<quint64> m_madeAt;
    qint64 m_count = 0;
    qint64 m_row = 0;
};

}  // namespace engine

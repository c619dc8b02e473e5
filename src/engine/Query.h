// The query component: runs one read-only SELECT in SQLite over the table files of its
// database directory (each Paradox and dBase table visible under its file name, matched
// without regard to case) and walks its result.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "engine/DataSet.h"

namespace engine {

class QueryResult;  // engine/sql

class Query : public DataSet {
public:
    Query();
    ~Query() override;

    void SetDatabaseName(const QString& dir) { m_databaseName = dir; }
    const QString& DatabaseName() const { return m_databaseName; }
    // The statement's lines, set and cleared as a whole.
    void SetSQL(const QStringList& lines) { m_sql = lines; }
    const QStringList& SQL() const { return m_sql; }
    void ClearSQL() { m_sql.clear(); }

    // Runs the statement. Refuses anything but one SELECT (or WITH ... SELECT); errors
    // (syntax, missing table or column, unreadable table file, empty statement) throw
    // engine::Error with SQLite's reason, and the query stays closed. RecordCount is known
    // when Open returns.
    void Open() override;
    void Close() override;
    void First() override;
    void Next() override;
    bool Eof() const override;
    qint64 RecordCount() const override;
    const FieldDefList& FieldDefs() const override { return m_fieldDefs; }
    Value CurrentValue(int index) const override;
    QString CurrentText(int index) const override;

private:
    QString m_databaseName;
    QStringList m_sql;
    FieldDefList m_fieldDefs;
    std::unique_ptr<QueryResult> m_result;
};

}  // namespace engine

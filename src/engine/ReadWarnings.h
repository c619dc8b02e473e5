// What the readers of a walk read but not exactly as written: a value taken in part or left
// empty because its bytes are no value of its type, a header that disagrees with its file and
// was read by the file. The walk goes on and the export succeeds; the lines are shown to the
// user afterwards (or, when the export is strict, make it fail before anything is written).
//
// One collector serves every table and cursor of a query, from any thread. A value is counted
// once per record however often it is read, so the counts do not depend on how the statement
// reads its tables.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <mutex>
#include <vector>

namespace engine {

class ReadWarnings {
public:
    // Field `fieldNumber` (from 1, for the order of the lines; its name `fieldName`) of record
    // `record` (from 1, as the table file numbers its records, deleted ones counted) of the
    // table file `table` was not read as written: `what` says how ("не дата, экспортированы
    // пустыми"), one text per kind of fault.
    void value(const QString& table, int fieldNumber, const QString& fieldName, qint64 record,
               const QString& what);
    // Something about table `table` as a whole, once per text.
    void note(const QString& table, const QString& text);

    bool isEmpty() const;
    // One line per note, then one per field and fault, in the order of the tables' first
    // report and of the fields:
    //   таблица «T.DBF»: в заголовке 3 записей, в файле 5
    //   таблица «T.DBF», поле «PRICE»: значений 3 (записи 2, 5, 9): <what>
    // at most kShownRecords record numbers, "…" after them when there are more.
    QStringList lines() const;
    void clear();

    static constexpr int kShownRecords = 5;

private:
    struct Field {
        QString table;
        int number = 0;
        QString name;
        QString what;
        std::vector<quint64> seen;  // a bit per record number
        qint64 count = 0;
    };
    int tableOrder(const QString& table);  // requires m_mutex

    mutable std::mutex m_mutex;
    QStringList m_tables;  // in the order of their first report
    QList<QPair<QString, QString>> m_notes;
    QHash<QString, int> m_fieldIndex;  // table, number and what → index in m_fields
    std::vector<Field> m_fields;
};

}  // namespace engine

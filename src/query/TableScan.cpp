/*
 * Walks one table's records in place of a SQLite statement, either in table order through a cursor
 * or in the order held by a SortedRecords. Opening checks the plan against the directory and the
 * table's fields, counts or sorts the records, and stands on the first one; a nullptr leaves the
 * statement to SQLite. From there m_row is the position and m_step counts the moves, which is how
 * values decoded on demand are known to belong to the current record. Both orders share the same
 * moves and value access, branching on m_sorted.
 */
#include "query/TableScan.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <atomic>

#include "core/Error.h"
#include "core/LocalPath.h"
#include "engine/Codepage.h"
#include "engine/Collation.h"
#include "sql/ColumnType.h"
#include "sql/SortedRecords.h"
#include "sql/SqliteValues.h"
#include "sql/StatementWatch.h"

namespace engine {

using sql::asSqliteGivesBack;
using sql::isFloatType;
using sql::SortedRecords;

namespace {

// Names as SQLite matches identifiers: ASCII letters without regard to case, others exactly.
QString asciiUpper(const QString& name) {
    // Only a to z change: "имяa" becomes "имяA", its Cyrillic letters keeping their case.
    QString folded = name;
    for (QChar& ch : folded)
        if (ch >= u'a' && ch <= u'z') ch = QChar(ch.unicode() - 32);
    return folded;
}

}  // namespace

// Defined here because the header only forward-declares SortedRecords, and destroying its
// unique_ptr needs the complete type.
TableScan::~TableScan() = default;

std::unique_ptr<TableScan> TableScan::open(const ScanPlan& plan, const Opener& opener,
                                           sql::StatementWatch* watch, const QString& context,
                                           qint64 tempSpaceLimit,
                                           const std::atomic<bool>* interrupt) {
    const QFileInfo info(plan.tablePath);
    if (plan.fields.isEmpty() || !isRegularFile(plan.tablePath)) return nullptr;
    // A double quote in a name would end it early in the statement's text.
    if (info.fileName().contains(u'"')) return nullptr;
    for (const QString& f : plan.fields)
        if (f.contains(u'"')) return nullptr;
    // The statement's table is the one file of the directory answering to its name.
    const QString folded = asciiUpper(info.fileName());
    // Where file names are case-sensitive, "Sales.db" and "SALES.DB" can lie side by side; the
    // count is then 2 and the walk is refused.
    int answering = 0;
    for (const QString& name : filesIn(info.path()))
        answering += asciiUpper(name) == folded ? 1 : 0;
    if (answering != 1) return nullptr;

    bool stopped = false;
    auto scan = std::unique_ptr<TableScan>(new TableScan);
    scan->m_path = plan.tablePath;
    try {
        scan->m_file = opener(plan.tablePath);
        const FieldDefs& defs = scan->m_file->fieldDefs();
        // Field names that stand apart under any folding, so that SQLite finds each where we do.
        QList<QString> upper;
        for (const FieldDef& d : defs) {
            // toUpper folds all letters, more than asciiUpper does, so a table with both "Имя" and
            // "имя" is refused. It also leaves at most one match for the field search below.
            if (upper.contains(d.name.toUpper())) return nullptr;
            upper.append(d.name.toUpper());
        }
        int sortColumn = -1;
        for (qsizetype i = 0; i < plan.fields.size(); ++i) {
            int found = -1;
            for (int j = 0; j < int(defs.size()); ++j)
                if (asciiUpper(defs[j].name) == asciiUpper(plan.fields[i])) found = j;
            if (found < 0) return nullptr;
            FieldDef def;
            def.number = int(i) + 1;
            def.name = plan.fields[i];
            // The type and size are those read back from the SQL declaration, not the table's own,
            // so values are converted by the type the statement's column would have.
            const auto declared =
                sql::parseDeclaredType(sql::declaredType(defs[found]).constData());
            if (!declared) return nullptr;
            def.type = declared->type;
            def.size = declared->size;
            scan->m_defs.append(def);
            scan->m_tableColumn.push_back(found);
            if (!plan.sortField.isEmpty() &&
                asciiUpper(plan.sortField) == asciiUpper(plan.fields[i]))
                sortColumn = int(i);
        }
        if (!plan.sortField.isEmpty() && sortColumn < 0) return nullptr;
        scan->m_values.resize(size_t(plan.fields.size()));
        // No record has been decoded yet: m_step starts at 0, so the largest quint64 matches no
        // step.
        scan->m_madeAt.assign(size_t(plan.fields.size()), ~quint64(0));
        scan->m_cursor = scan->m_file->openCursor();

        if (sortColumn >= 0) {
            const FieldDef& source = defs[scan->m_tableColumn[size_t(sortColumn)]];
            // Judged by the table's own field type, not by the one parsed from the declaration.
            const bool collated = source.type == ftString || source.type == ftMemo;
            SortedRecords::Layout layout;
            layout.collation =
                collated ? sql::collationForCodePage(scan->m_file->textCodePage()) : nullptr;
            layout.sortColumn = sortColumn;
            layout.tableColumn = scan->m_tableColumn;
            for (const FieldDef& def : scan->m_defs) layout.types.push_back(def.type);
            layout.codec = Codec::find(scan->m_file->textCodePage());
            SortedRecords::Limits limits;
            limits.memory = SortedRecords::memoryBudget();
            limits.tempSpace = tempSpaceLimit;
            limits.context = context;
            limits.interrupt = interrupt;
            scan->m_sorted = SortedRecords::read(
                *scan->m_file, layout, plan.descending, limits,
                [watch] { return watch && watch->poll(); }, stopped);
            if (!scan->m_sorted && !stopped) return nullptr;
            if (scan->m_sorted) scan->m_count = scan->m_sorted->count();
        } else {
            // Counting runs the cursor to the end, so the rewind below is needed before any value
            // is read.
            scan->m_count =
                scan->m_cursor->countToEnd([&] { return stopped = watch && watch->poll(); });
        }
    } catch (const SortedRecords::Failure&) {
        // Caught ahead of the Error handler, so a failure of the sort's runs reaches the caller
        // instead of turning into nullptr.
        throw;
    } catch (const Error&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (stopped) {
        watch->rethrowIfStopped(context);
        return nullptr;
    }
    scan->rewind();
    return scan;
}

qint64 TableScan::sortRuns() const {
    return m_sorted ? m_sorted->runs() : 0;
}

qint64 TableScan::setSortMemoryBudget(qint64 bytes) {
    return SortedRecords::setMemoryBudget(bytes);
}

void TableScan::readCurrent() {
    for (size_t c = 0; c < m_values.size(); ++c)
        m_values[c] = asSqliteGivesBack(m_cursor->value(m_tableColumn[c]), m_defs[int(c)].type);
}

void TableScan::rewind() {
    m_row = 0;
    // An empty table has no first record, and advance would throw for it.
    if (m_count == 0) return;
    if (m_sorted) {
        m_sorted->select(0);
        ++m_step;
        return;
    }
    m_cursor->rewind();
    advance();
}

void TableScan::next() {
    if (atEnd()) return;
    // With 3 records, the move from row 2 sets m_row to 3 and returns without touching the cursor;
    // atEnd is then true.
    if (++m_row >= m_count) return;
    if (m_sorted) {
        m_sorted->select(m_row);
        ++m_step;
        return;
    }
    advance();
}

void TableScan::advance() {
    // Called only while m_row is below the count, so a cursor that ends here holds fewer records
    // than were counted.
    if (!m_cursor->next())
        throw Error(QStringLiteral("Таблица '%1' прочитана не полностью: в ней меньше записей, "
                                   "чем при открытии")
                        .arg(m_path));
    ++m_step;
    if (!m_lazy) readCurrent();
}

void TableScan::seek(qint64 row) {
    // Negative rows become 0 and rows past the end become m_count, the end position, where nothing
    // is selected.
    row = std::clamp<qint64>(row, 0, m_count);
    if (m_sorted) {
        m_row = row;
        if (row < m_count) m_sorted->select(row);
        ++m_step;
        return;
    }
    // The cursor only steps forward: from row 5, seek(3) rewinds and takes three steps, while
    // seek(8) just takes three.
    if (row < m_row) rewind();
    while (m_row < row) next();
}

const Value& TableScan::value(int column) const {
    // Static because a reference is returned, which must outlive the call.
    static const Value none;
    if (atEnd() || column < 0 || column >= int(m_values.size())) return none;
    const auto c = size_t(column);
    // Decodes a field at most once per move. In table order before text forms are made, advance
    // has already filled m_values, so neither condition applies.
    if ((m_lazy || m_sorted) && m_madeAt[c] != m_step) {
        m_values[c] =
            m_sorted ? m_sorted->value(column)
                     : asSqliteGivesBack(m_cursor->value(m_tableColumn[c]), m_defs[column].type);
        m_madeAt[c] = m_step;
    }
    return m_values[c];
}

}  // namespace engine

#include "sql/TableModule.h"

#include <sqlite3.h>

#include <QDir>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "core/Error.h"
#include "core/LocalPath.h"
#include "engine/Codepage.h"
#include "engine/Collation.h"
#include "sql/ColumnIndex.h"
#include "sql/ColumnType.h"
#include "sql/Connection.h"
#include "sql/RowFilter.h"
#include "sql/RowPrefetch.h"
#include "sql/SortedRecords.h"
#include "sql/StatementWatch.h"

namespace engine::sql {

namespace {

thread_local int declaring = 0;

struct VTable;

// The tables a connection (one statement) has opened, for the cost of an index of one of them.
struct Tables {
    std::vector<const VTable*> open;
};

struct ModuleAux {
    QString path;
    TableOpener opener;
    TempSpace* space;
    std::shared_ptr<Tables> tables;
    QStringList* opened;  // the connection's list of the files its statements opened
};

// Tables of more records than this are read ahead on a thread of their own.
constexpr qint64 threadedFrom = 4096;

// What the rows of an index may take in memory before the rest goes to a temporary file.
std::atomic<qint64> indexMemoryBudget{64 * 1024 * 1024};
std::atomic<bool> indexLookups{true};
std::atomic<bool> indexOnFirstUse{false};
std::atomic<bool> rowTests{true};
std::atomic<bool> sortedWalks{true};
std::atomic<qint64> built{0}, spilled{0}, tooBig{0}, passedOver{0}, walksSorted{0};

// A lookup on a column, for the columns one plan reads: the first ones are answered by scans
// (that keep only the matching rows of an equality: a lone `WHERE col = value` reads the table
// once and keeps nothing); the later ones by the index, built then (indexFor). An index whose keys
// would pass the memory budget is given up: its lookups stay scans.
struct IndexUse {
    int filters = 0;
    bool tooBig = false;
    std::shared_ptr<ColumnIndex> index;
};

// A test of the rows (RowFilter) as a plan names it: its operator, kind, column and argument
// (from 1; 0 for none).
struct PlannedTest {
    RowFilter::Op op;
    RowFilter::Kind kind;
    int column;
    int argument;
};

// A plan of xBestIndex as xFilter reads it from idxStr: "<columns read, hex>" for a full scan
// or an equality, "<columns read, hex>:<collation>:<L or H for each argument>" for a range
// (L a lower bound, H an upper one); for a full scan in the order of a column, "#", the column
// and A or D (ascending, descending); then, for the tests of the rows, "/" and for each test its
// operator and kind (RowFilter's letters), column and argument: "=d3,2;Na5,0".
struct Plan {
    unsigned long long used = ~0ULL;
    QString collation;
    std::string bounds;
    int sortColumn = -1;
    bool descending = false;
    std::string indexKey;  // which IndexUse answers it
    std::vector<PlannedTest> tests;
};

enum Op { lower, upper, other };
Op opOf(unsigned char op) {
    switch (op) {
        case SQLITE_INDEX_CONSTRAINT_GT:
        case SQLITE_INDEX_CONSTRAINT_GE:
            return lower;
        case SQLITE_INDEX_CONSTRAINT_LT:
        case SQLITE_INDEX_CONSTRAINT_LE:
            return upper;
        default:
            return other;
    }
}

struct VTable : sqlite3_vtab {
    sqlite3* db = nullptr;
    std::unique_ptr<TableFile> file;
    int columnCount = 0;
    qint64 recordCount = -1;
    const Codec* codec = nullptr;      // of the table's text (none: values only through Value)
    std::vector<bool> textColumns;     // declared with text affinity
    std::vector<bool> numericColumns;  // with integer or real affinity
    TempSpace* space = nullptr;
    std::shared_ptr<Tables> tables;
    std::mutex cursorLock;  // the cursors of one statement on this file take turns
    std::unique_ptr<KeyMaker> keys;
    std::map<std::string, IndexUse> indexes;  // by kind, column, collation and columns read
    std::map<int, double> rowsPerKey;         // what the indexes built so far found
    // The collations' orders of the row tests, made when a test first needs one.
    std::unique_ptr<TextOrder> ruOrder, unicodeOrder;
    const TextOrder* orderFor(RowFilter::Kind kind) {
        if (kind != RowFilter::Kind::Ru && kind != RowFilter::Kind::Unicode) return nullptr;
        auto& order = kind == RowFilter::Kind::Ru ? ruOrder : unicodeOrder;
        if (!order)
            order = std::make_unique<TextOrder>(kind == RowFilter::Kind::Ru ? "RU" : "UNICODE");
        return order.get();
    }
};

struct VCursor : sqlite3_vtab_cursor {
    std::unique_ptr<TableCursor> cursor;
    std::unique_ptr<RowPrefetch> rows;
    bool eof = true;
    sqlite3_int64 row = 0;
    // A scan for one key: only rows of the column `keyColumn` whose key is one of these.
    int keyColumn = -1;
    std::vector<quint64> probes;
    // A walk through the hits of an index.
    std::shared_ptr<ColumnIndex> index;
    std::vector<quint64> hits;
    size_t hit = 0;
    ColumnIndex::Row indexRow;
    // The plan of the last xFilter, parsed once for all the lookups of a join.
    std::string planText;
    const char* planPointer = nullptr;  // SQLite passes the same idxStr for every filter of a plan
    int planNum = 0;
    Plan plan;
    IndexUse* use = nullptr;
    RowFilter filter;  // of this filter's arguments
    // A walk in the plan's order: the records sorted, and the place in them; each column's
    // place in the sorted records' layout (-1: not read).
    std::unique_ptr<SortedRecords> sorted;
    qint64 sortedRow = -1;
    std::vector<int> sortedColumn;
    QByteArray sortedValue;  // the last value handed out
};

void setError(sqlite3_vtab* vtab, const QString& message) {
    sqlite3_free(vtab->zErrMsg);
    vtab->zErrMsg = sqlite3_mprintf("%s", message.toUtf8().constData());
}

QByteArray quoted(const QString& name) {
    QByteArray q = name.toUtf8();
    q.replace('"', "\"\"");
    return '"' + q + '"';
}

int xConnect(sqlite3* db, void* auxPtr, int, const char* const*, sqlite3_vtab** out, char** err) {
    const auto* aux = static_cast<const ModuleAux*>(auxPtr);
    auto vtab = std::make_unique<VTable>();
    if (aux->opened && !aux->opened->contains(aux->path)) aux->opened->append(aux->path);
    try {
        vtab->file = aux->opener ? aux->opener(aux->path) : openTableFile(aux->path);
    } catch (const Error& e) {
        *err = sqlite3_mprintf("%s", e.message().toUtf8().constData());
        return SQLITE_ERROR;
    } catch (const std::exception& e) {
        *err = sqlite3_mprintf("%s: %s", aux->path.toUtf8().constData(), e.what());
        return SQLITE_ERROR;
    }
    const FieldDefs& defs = vtab->file->fieldDefs();
    const char* collation = collationForCodePage(vtab->file->textCodePage());
    QByteArray schema = "CREATE TABLE x(";
    QSet<QString> seen;
    for (int i = 0; i < defs.size(); ++i) {
        if (i) schema += ", ";
        // A repeated name would make the declaration fail; the later field gets a suffix.
        QString name = defs[i].name;
        while (seen.contains(name.toUpper())) name += u'_';
        seen.insert(name.toUpper());
        schema += quoted(name) + ' ' + declaredType(defs[i]);
        if (defs[i].type == ftString || defs[i].type == ftMemo)
            schema += QByteArray(" COLLATE ") + collation;
    }
    if (defs.isEmpty()) schema += "\"\" BLOB";
    schema += ')';
    ++declaring;
    const int rc = sqlite3_declare_vtab(db, schema.constData());
    --declaring;
    if (rc != SQLITE_OK) {
        *err = sqlite3_mprintf("%s: %s", aux->path.toUtf8().constData(), sqlite3_errmsg(db));
        return rc;
    }
    vtab->db = db;
    vtab->columnCount = int(defs.size());
    vtab->recordCount = vtab->file->recordCount();
    vtab->codec = Codec::find(vtab->file->textCodePage());
    vtab->space = aux->space;
    vtab->tables = aux->tables;
    for (const FieldDef& def : defs) {
        const QByteArray type = declaredType(def);
        vtab->textColumns.push_back(type.startsWith("TEXT"));
        vtab->numericColumns.push_back(type.startsWith("INTEGER") || type.startsWith("REAL") ||
                                       type.startsWith("NUMERIC"));
    }
    vtab->keys = std::make_unique<KeyMaker>(db);
    if (vtab->tables) vtab->tables->open.push_back(vtab.get());
    *out = vtab.release();
    return SQLITE_OK;
}

int xDisconnect(sqlite3_vtab* vtab) {
    sqlite3_free(vtab->zErrMsg);
    auto* table = static_cast<VTable*>(vtab);
    if (table->tables) std::erase(table->tables->open, table);
    delete table;
    return SQLITE_OK;
}

// Whether a range constraint on a column can be answered by an order index, and by which
// collation: any on a numeric column, whose values compare as numbers; on a text column only a
// constant text (a number or an expression may bring an affinity that makes numbers of the
// column's values) compared by a collation the index has keys for.
bool rangeUsable(VTable* vtab, sqlite3_index_info* info, int i, QString* collation) {
    const int column = info->aConstraint[i].iColumn;
    if (vtab->numericColumns[size_t(column)]) {
        *collation = QStringLiteral("BINARY");
        return true;
    }
    if (!vtab->textColumns[size_t(column)]) return false;
    const QString name = QString::fromUtf8(sqlite3_vtab_collation(info, i)).toUpper();
    if (name != u"BINARY" && name != u"RU" && name != u"UNICODE") return false;
    sqlite3_value* rhs = nullptr;
    if (sqlite3_vtab_rhs_value(info, i, &rhs) != SQLITE_OK || !rhs ||
        sqlite3_value_type(rhs) != SQLITE_TEXT)
        return false;
    *collation = name;
    return true;
}

// The tests of the rows a plan makes (RowFilter.h says which constraints are tested, and how),
// as idxStr spells them; a constant the test needs is given as one more argument, unless it is
// given already.
QByteArray plannedTests(VTable* vtab, sqlite3_index_info* info) {
    QByteArray tests;
    int arguments = 0;
    for (int i = 0; i < info->nConstraint; ++i)
        arguments = std::max(arguments, info->aConstraintUsage[i].argvIndex);
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& c = info->aConstraint[i];
        if (!c.usable || c.iColumn < 0 || c.iColumn >= vtab->columnCount) continue;
        using Op = RowFilter::Op;
        using Kind = RowFilter::Kind;
        Op op;
        switch (c.op) {
            case SQLITE_INDEX_CONSTRAINT_ISNULL:
                op = Op::IsNull;
                break;
            case SQLITE_INDEX_CONSTRAINT_ISNOTNULL:
                op = Op::NotNull;
                break;
            case SQLITE_INDEX_CONSTRAINT_EQ:
                op = Op::Equal;
                break;
            case SQLITE_INDEX_CONSTRAINT_LT:
                op = Op::Less;
                break;
            case SQLITE_INDEX_CONSTRAINT_LE:
                op = Op::LessEqual;
                break;
            case SQLITE_INDEX_CONSTRAINT_GT:
                op = Op::Greater;
                break;
            case SQLITE_INDEX_CONSTRAINT_GE:
                op = Op::GreaterEqual;
                break;
            case SQLITE_INDEX_CONSTRAINT_LIKE:
                op = Op::Like;
                break;
            default:
                continue;
        }
        Kind kind = Kind::Any;
        if (op != Op::IsNull && op != Op::NotNull) {
            // Only a constant: an expression or another table's column may bring an affinity
            // of its own.
            sqlite3_value* rhs = nullptr;
            if (sqlite3_vtab_rhs_value(info, i, &rhs) != SQLITE_OK || !rhs) continue;
            const int type = sqlite3_value_type(rhs);
            const QString collation = QString::fromUtf8(sqlite3_vtab_collation(info, i)).toUpper();
            if (vtab->numericColumns[size_t(c.iColumn)] && op != Op::Like &&
                (type == SQLITE_INTEGER || type == SQLITE_FLOAT)) {
                kind = Kind::Number;
            } else if (vtab->textColumns[size_t(c.iColumn)] && type == SQLITE_TEXT) {
                if (op == Op::Like) {
                    // A pattern SQLite's limit refuses is to fail the statement, not the rows.
                    if (sqlite3_value_bytes(rhs) >
                        sqlite3_limit(vtab->db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1))
                        continue;
                    kind = Kind::Text;
                } else if (collation == u"BINARY") {
                    kind = Kind::Text;
                } else if (collation == u"RU" || collation == u"UNICODE") {
                    // = holds under them only where the bytes are equal.
                    kind = op == Op::Equal      ? Kind::Text
                           : collation == u"RU" ? Kind::Ru
                                                : Kind::Unicode;
                } else {
                    continue;
                }
            } else {
                continue;
            }
        }
        int argument = 0;
        if (kind != Kind::Any) {
            if (info->aConstraintUsage[i].argvIndex == 0)
                info->aConstraintUsage[i].argvIndex = ++arguments;
            argument = info->aConstraintUsage[i].argvIndex;
        }
        if (!tests.isEmpty()) tests += ';';
        tests += char(op);
        tests += char(kind);
        tests += QByteArray::number(c.iColumn) + ',' + QByteArray::number(argument);
    }
    return tests;
}

// A full scan walks the records in the statement's order when it orders by one column, ties by
// the rowid ascending at most: the sort (SortedRecords) orders as SQLite does, by the column's
// own collation with the nulls first, and keeps equal values in table order, the rowid's.
// SQLite gives the ORDER BY only where each term orders by its column's declared collation and
// puts the nulls where SQLite does by default; for GROUP BY or DISTINCT (sqlite3_vtab_distinct)
// the order groups the equal values too. The plan's part for it, or nothing.
QByteArray sortedOrder(VTable* vtab, sqlite3_index_info* info) {
    if (!sortedWalks || info->nOrderBy < 1) return {};
    const auto& first = info->aOrderBy[0];
    const bool tiesByRowid =
        info->nOrderBy == 1 || (info->aOrderBy[1].iColumn < 0 && !info->aOrderBy[1].desc);
    if (first.iColumn < 0 || first.iColumn >= vtab->columnCount || !tiesByRowid) return {};
    info->orderByConsumed = 1;
    return '#' + QByteArray::number(first.iColumn) + (first.desc ? 'D' : 'A');
}

int xBestIndex(sqlite3_vtab* vtabPtr, sqlite3_index_info* info) {
    auto* vtab = static_cast<VTable*>(vtabPtr);
    const qint64 count = vtab->recordCount;
    const double rows = count >= 0 ? double(count) : 1e6;
    // SQLite multiplies the cost of a lookup by the rows of the loops outside it and has no
    // place for a cost paid once, such as building the index (about two reads of the table). So
    // each lookup is given a share of it as if the biggest other table of the statement drove
    // the lookups, and never more than a scan: SQLite then indexes the smaller table of a join
    // and walks the bigger one once, even where a WHERE leaves few rows of the smaller, and a
    // lookup still beats a scan for every row of an outer loop.
    double others = 0;
    if (vtab->tables)
        for (const VTable* t : vtab->tables->open)
            if (t != vtab)
                others = std::max(others, t->recordCount >= 0 ? double(t->recordCount) : 1e6);
    if (others < 1) others = std::max(rows, 1.0);
    const double buildShare = 2 * rows * rows / others;
    auto lookupCost = [&](double found) {
        return std::min(std::log2(rows + 2) + found + buildShare, 0.9 * (rows + 1));
    };
    const auto used = static_cast<unsigned long long>(info->colUsed);
    // An equality on a column is looked up; one already indexed in this statement first.
    int chosen = -1;
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& c = info->aConstraint[i];
        if (!indexLookups || !c.usable || c.op != SQLITE_INDEX_CONSTRAINT_EQ || c.iColumn < 0 ||
            c.iColumn >= vtab->columnCount)
            continue;
        if (chosen < 0 || (vtab->rowsPerKey.count(c.iColumn) &&
                           !vtab->rowsPerKey.count(info->aConstraint[chosen].iColumn)))
            chosen = i;
    }
    // The columns the statement reads, for xFilter: bit 63 stands for every column from 63 on.
    QByteArray plan = QByteArray::number(used, 16);
    if (chosen >= 0) {
        const int column = info->aConstraint[chosen].iColumn;
        // SQLite checks the equality again on every row given (omit stays 0), with the
        // statement's collation and affinity; the lookup only has to miss none.
        info->aConstraintUsage[chosen].argvIndex = 1;
        info->idxNum = column + 1;
        const auto known = vtab->rowsPerKey.find(column);
        const double perKey =
            known != vtab->rowsPerKey.end() ? known->second : std::min(rows, 10.0);
        info->estimatedRows = sqlite3_int64(std::ceil(perKey));
        info->estimatedCost = lookupCost(perKey);
    } else {
        // Else the bounds of a range on one column: both bounds of the first column that has
        // them, or the bounds of the first column that has any.
        int column = -1;
        QString collation;
        bool both = false;
        for (int i = 0; indexLookups && i < info->nConstraint; ++i) {
            const auto& c = info->aConstraint[i];
            QString name;
            if (!c.usable || opOf(c.op) == other || c.iColumn < 0 ||
                c.iColumn >= vtab->columnCount || !rangeUsable(vtab, info, i, &name))
                continue;
            bool lowSeen = false, highSeen = false;
            for (int j = 0; j < info->nConstraint; ++j) {
                const auto& d = info->aConstraint[j];
                QString other;
                if (d.usable && d.iColumn == c.iColumn && opOf(d.op) != Op::other &&
                    rangeUsable(vtab, info, j, &other) && other == name)
                    (opOf(d.op) == lower ? lowSeen : highSeen) = true;
            }
            if (column < 0 || (!both && lowSeen && highSeen)) {
                column = c.iColumn;
                collation = name;
                both = lowSeen && highSeen;
            }
        }
        if (column >= 0) {
            std::string bounds;
            for (int i = 0; i < info->nConstraint; ++i) {
                const auto& c = info->aConstraint[i];
                QString name;
                if (!c.usable || c.iColumn != column || opOf(c.op) == other ||
                    !rangeUsable(vtab, info, i, &name) || name != collation)
                    continue;
                bounds += opOf(c.op) == lower ? 'L' : 'H';
                info->aConstraintUsage[i].argvIndex = int(bounds.size());
            }
            info->idxNum = -(column + 1);
            plan += ':' + collation.toLatin1() + ':' + QByteArray::fromStdString(bounds);
            // SQLite's own guesses for a range of an index it has no statistics of.
            const double found = both ? rows / 64 : rows / 4;
            info->estimatedRows = sqlite3_int64(std::ceil(found)) + 1;
            info->estimatedCost = lookupCost(found);
        } else {
            info->estimatedCost = rows + 1;
            info->estimatedRows = sqlite3_int64(rows) + 1;
            plan += sortedOrder(vtab, info);
        }
    }
    if (rowTests) plan += '/' + plannedTests(vtab, info);
    info->idxStr = sqlite3_mprintf("%s", plan.constData());
    info->needToFreeIdxStr = 1;
    return SQLITE_OK;
}

int xOpen(sqlite3_vtab* vtab, sqlite3_vtab_cursor** out) {
    auto cursor = std::make_unique<VCursor>();
    try {
        auto* table = static_cast<VTable*>(vtab);
        std::lock_guard guard(table->cursorLock);  // another cursor's reader may be at work
        cursor->cursor = table->file->openCursor();
        cursor->cursor->setValueLimit(maxValueBytes);
    } catch (const Error& e) {
        setError(vtab, e.message());
        return SQLITE_ERROR;
    }
    *out = cursor.release();
    return SQLITE_OK;
}

int xClose(sqlite3_vtab_cursor* cursor) {
    auto* c = static_cast<VCursor*>(cursor);
    c->rows.reset();  // the reader thread ends before its cursor goes
    delete c;
    return SQLITE_OK;
}

int fail(VCursor* c, const QString& message) {
    c->eof = true;
    setError(c->pVtab, message);
    return SQLITE_ERROR;
}

int advance(VCursor* c) {
    // Rows that cannot match are passed over here; after a run of them one is given to SQLite
    // anyway (it checks the constraints itself), so that a statement can still be interrupted
    // while a big table yields nothing.
    constexpr int longestRun = 4096;
    int skipped = 0, rejected = 0;
    try {
        if (c->sorted) {
            // The row tests were asked before the sort.
            c->eof = ++c->sortedRow >= c->sorted->count();
            if (!c->eof) c->sorted->select(c->sortedRow);
        } else if (c->index) {
            for (;; ++skipped) {
                c->eof = c->hit >= c->hits.size();
                if (c->eof) break;
                c->index->load(c->hits[c->hit++], c->indexRow);
                if (skipped == longestRun || c->filter.empty() ||
                    c->filter.admits([&](int column, const char** data, int* size) {
                        return c->indexRow.value(column, data, size);
                    }))
                    break;
                ++rejected;
            }
        } else {
            auto* keys = static_cast<VTable*>(c->pVtab)->keys.get();
            for (;; ++skipped) {
                c->eof = !c->rows->next();
                ++c->row;
                if (c->eof || skipped == longestRun) break;
                if (c->keyColumn >= 0) {
                    const char* data = nullptr;
                    int size = 0;
                    const RowPrefetch::Tag tag = c->rows->value(c->keyColumn, &data, &size);
                    if (tag == RowPrefetch::Failed) return fail(c, QString::fromUtf8(data, size));
                    const auto key = keys->stored(tag, data, size);
                    if (!key ||
                        std::find(c->probes.begin(), c->probes.end(), *key) == c->probes.end())
                        continue;
                }
                if (c->filter.empty() ||
                    c->filter.admits([&](int column, const char** data, int* size) {
                        return c->rows->value(column, data, size);
                    }))
                    break;
                ++rejected;
            }
        }
    } catch (const Error& e) {
        return fail(c, e.message());
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    }
    if (rejected) passedOver += rejected;
    return SQLITE_OK;
}

// The columns a plan reads (bit 63 of `used` stands for every column from 63 on), and `key`.
std::vector<bool> columnsRead(const VTable* vtab, unsigned long long used, int key) {
    std::vector<bool> columns(size_t(vtab->columnCount));
    for (int i = 0; i < vtab->columnCount; ++i)
        columns[size_t(i)] = i == key || ((used >> std::min(i, 63)) & 1);
    return columns;
}

// The index the lookup of the cursor's plan takes: built once the scans of its first uses have
// cost about what building it does (at once, for tests); none while it is a scan. `ordered`: an
// index of order keys by the plan's collation, else of equality keys.
std::shared_ptr<ColumnIndex> indexFor(VCursor* c, int column, bool ordered, bool* stopped) {
    auto* vtab = static_cast<VTable*>(c->pVtab);
    IndexUse& use = *c->use;
    if (use.index || use.tooBig) return use.index;
    // Scans until they have cost about what the index costs to build: two for equality keys and
    // numbers, four for text in a collation (a collation key is made for every record).
    const bool collated = ordered && vtab->textColumns[size_t(column)] &&
                          c->plan.collation.compare(QLatin1String("BINARY")) != 0;
    if (use.filters++ < (collated ? 4 : 2) && !indexOnFirstUse) return {};
    std::unique_ptr<OrderKeyMaker> order;
    if (ordered)
        order = std::make_unique<OrderKeyMaker>(*vtab->keys, vtab->textColumns[size_t(column)],
                                                c->plan.collation);
    std::vector<bool> columns = columnsRead(vtab, c->plan.used, column);
    for (const PlannedTest& t : c->plan.tests) columns[size_t(t.column)] = true;
    std::vector<int> stored;
    for (int i = 0; i < vtab->columnCount; ++i)
        if (columns[size_t(i)]) stored.push_back(i);
    auto index =
        std::make_shared<ColumnIndex>(column, std::move(stored), vtab->columnCount,
                                      indexMemoryBudget.load(), vtab->space, std::move(order));
    const qint64 count = vtab->recordCount;
    index->reserve(count);
    RowPrefetch reader(*c->cursor, vtab->cursorLock, columns, count < 0 || count >= threadedFrom,
                       vtab->codec);
    switch (index->build(reader, *vtab->keys, pollCurrentStatement)) {
        case ColumnIndex::Stopped:
            *stopped = true;
            return {};
        case ColumnIndex::TooBig:
            use.tooBig = true;
            ++tooBig;
            return {};
        case ColumnIndex::Built:
            break;
    }
    use.index = std::move(index);
    ++built;
    if (use.index->spilled()) ++spilled;
    if (!use.index->ordered()) vtab->rowsPerKey[column] = use.index->rowsPerKey();
    return use.index;
}

// Sorts the table's records in the order of the cursor's plan, those the row tests admit, each
// with the columns the plan reads; false when memory runs out. Throws SortedRecords::Failure
// (an engine::Error) with the reason when the table cannot be read or the runs cannot be
// written.
bool sortRecords(VCursor* c, bool& stopped) {
    auto* vtab = static_cast<VTable*>(c->pVtab);
    const FieldDefs& defs = vtab->file->fieldDefs();
    const int sortColumn = c->plan.sortColumn;
    const std::vector<bool> columns = columnsRead(vtab, c->plan.used, sortColumn);
    SortedRecords::Layout layout;
    c->sortedColumn.assign(size_t(vtab->columnCount), -1);
    for (int i = 0; i < vtab->columnCount; ++i)
        if (columns[size_t(i)]) {
            c->sortedColumn[size_t(i)] = int(layout.tableColumn.size());
            layout.tableColumn.push_back(i);
            layout.types.push_back(defs[i].type);
        }
    layout.sortColumn = c->sortedColumn[size_t(sortColumn)];
    const TFieldType type = defs[sortColumn].type;
    if (type == ftString || type == ftMemo)
        layout.collation = collationForCodePage(vtab->file->textCodePage());
    layout.codec = vtab->codec;
    layout.cursorValues = true;
    const Codec* codec = vtab->codec;
    if (!c->filter.empty())
        layout.admits = [c, codec](TableCursor& record) {
            thread_local QByteArray value;
            return c->filter.admits([&](int column, const char** data, int* size) {
                // A field the cursor cannot read fails value() too, which keeps the error.
                RawValue raw;
                try {
                    if (codec) raw = record.raw(column);
                } catch (const Error&) {
                }
                return RowPrefetch::sqliteForm(
                    raw, [&] { return record.value(column); }, codec, value, data, size);
            });
        };
    SortedRecords::Limits limits;
    limits.memory = SortedRecords::memoryBudget();
    limits.space = vtab->space;
    limits.valueLimit = maxValueBytes;
    std::lock_guard guard(vtab->cursorLock);  // another cursor's reader may be at work
    c->sorted = SortedRecords::read(*vtab->file, layout, c->plan.descending, limits,
                                    pollCurrentStatement, stopped);
    c->sortedRow = -1;
    ++walksSorted;
    return c->sorted || stopped;
}

// The cursor walks `index`, reading the record bytes it keeps with a reader of its own.
void walk(VCursor* c, std::shared_ptr<ColumnIndex> index) {
    auto* vtab = static_cast<VTable*>(c->pVtab);
    if (index->keepsRecords() && !c->indexRow.readsRecords()) {
        std::lock_guard guard(vtab->cursorLock);
        c->indexRow.readWith(std::make_unique<RecordValues>(c->cursor->fields(), *vtab->codec));
    }
    c->index = std::move(index);
}

int xFilter(sqlite3_vtab_cursor* cursor, int idxNum, const char* idxStr, int argc,
            sqlite3_value** argv) {
    auto* c = static_cast<VCursor*>(cursor);
    auto* vtab = static_cast<VTable*>(c->pVtab);
    const int column = idxNum > 0 ? idxNum - 1 : idxNum < 0 ? -idxNum - 1 : -1;
    if (!idxStr) idxStr = "";
    if (idxNum != c->planNum || (idxStr != c->planPointer && (!c->use || c->planText != idxStr))) {
        // A join filters once per outer row with the same plan: it is read the first time.
        c->planText = idxStr;
        c->planNum = idxNum;
        const QByteArray text(idxStr);
        const qsizetype slash = text.indexOf('/');
        QByteArray head = text.left(slash < 0 ? text.size() : slash);
        c->plan.sortColumn = -1;
        if (const qsizetype hash = head.indexOf('#'); hash >= 0) {
            const QByteArray order = head.mid(hash + 1);
            bool sortOk = false;
            const int sortColumn = order.left(order.size() - 1).toInt(&sortOk);
            if (sortOk && sortColumn >= 0 && sortColumn < vtab->columnCount) {
                c->plan.sortColumn = sortColumn;
                c->plan.descending = order.endsWith('D');
            }
            head.truncate(hash);
        }
        const QList<QByteArray> parts = head.split(':');
        c->plan.tests.clear();
        if (slash >= 0)
            for (const QByteArray& test : text.mid(slash + 1).split(';')) {
                const qsizetype comma = test.indexOf(',');
                if (test.size() < 3 || comma < 3) continue;
                bool columnOk = false, argumentOk = false;
                const int testColumn = test.mid(2, comma - 2).toInt(&columnOk);
                const int argument = test.mid(comma + 1).toInt(&argumentOk);
                if (columnOk && argumentOk && testColumn >= 0 && testColumn < vtab->columnCount)
                    c->plan.tests.push_back(
                        {RowFilter::Op(test[0]), RowFilter::Kind(test[1]), testColumn, argument});
            }
        bool ok = false;
        c->plan.used = parts[0].toULongLong(&ok, 16);
        if (!ok) c->plan.used = ~0ULL;
        c->plan.collation = parts.size() > 1 ? QString::fromLatin1(parts[1]) : QString();
        c->plan.bounds = parts.size() > 2 ? parts[2].toStdString() : std::string();
        const QByteArray key = QByteArray(idxNum < 0 ? "r" : "e") + QByteArray::number(column) +
                               ':' + parts[0] + ':' + c->plan.collation.toLatin1();
        c->plan.indexKey = key.toStdString();
        c->use = &vtab->indexes[c->plan.indexKey];
    }
    c->planPointer = idxStr;
    c->filter.clear();
    try {
        for (const PlannedTest& t : c->plan.tests) {
            if (t.argument > argc) continue;
            c->filter.add(t.column, t.op, t.kind, t.argument > 0 ? argv[t.argument - 1] : nullptr,
                          vtab->orderFor(t.kind));
        }
    } catch (const Error& e) {
        return fail(c, e.message());
    }
    c->rows.reset();  // stops the reader of an earlier scan before the cursor is rewound
    c->sorted.reset();
    c->hits.clear();
    c->hit = 0;
    c->keyColumn = -1;
    c->row = 0;
    const qint64 count = vtab->recordCount;
    const bool threaded = count < 0 || count >= threadedFrom;
    bool stopped = false;
    try {
        if (idxNum > 0 && argc >= 1) {
            vtab->keys->probes(argv[0], vtab->textColumns[size_t(column)], c->probes);
            if (c->probes.empty()) {  // a null equals nothing
                c->index.reset();
                c->eof = true;
                return SQLITE_OK;
            }
            // The index of the last filter, when it is this plan's, is taken as it is (a join
            // looks up for every outer row).
            const bool kept = c->index && c->use->index == c->index;
            auto index = kept ? nullptr : indexFor(c, column, false, &stopped);
            if (kept || index) {
                if (!kept) walk(c, std::move(index));
                c->index->lookup(c->probes, c->hits);
                return advance(c);
            }
            if (!stopped) c->keyColumn = column;
        } else if (idxNum < 0 && argc >= int(c->plan.bounds.size())) {
            auto index = indexFor(c, column, true, &stopped);
            if (index) {
                // The narrowest bounds of those given; a null bound admits no row.
                std::string key, low, high;
                bool hasLow = false, hasHigh = false, all = false;
                for (int i = 0; i < int(c->plan.bounds.size()); ++i) {
                    key.clear();
                    const auto kind = index->orderKeys().bound(argv[i], key);
                    if (kind == OrderKeyMaker::None) {
                        c->index.reset();
                        c->eof = true;
                        return SQLITE_OK;
                    }
                    if (kind == OrderKeyMaker::Foreign) {
                        all = true;
                    } else if (c->plan.bounds[size_t(i)] == 'L') {
                        if (!hasLow || key > low) low = key;
                        hasLow = true;
                    } else {
                        if (!hasHigh || key < high) high = key;
                        hasHigh = true;
                    }
                }
                if (c->index != index) walk(c, std::move(index));
                c->index->range(hasLow ? &low : nullptr, hasHigh ? &high : nullptr, all, c->hits);
                return advance(c);
            }
        }
        if (idxNum == 0 && c->plan.sortColumn >= 0) {
            c->index.reset();
            if (!sortRecords(c, stopped)) return SQLITE_NOMEM;
        }
        if (stopped) {
            setError(c->pVtab, QStringLiteral("прервано"));
            c->eof = true;
            return SQLITE_INTERRUPT;
        }
        if (c->sorted) return advance(c);
        c->index.reset();
        std::vector<bool> columns = columnsRead(vtab, c->plan.used, c->keyColumn);
        for (const PlannedTest& t : c->plan.tests) columns[size_t(t.column)] = true;
        c->rows = std::make_unique<RowPrefetch>(*c->cursor, vtab->cursorLock, std::move(columns),
                                                threaded, vtab->codec);
    } catch (const Error& e) {
        return fail(c, e.message());
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    }
    return advance(c);
}

int xNext(sqlite3_vtab_cursor* cursor) {
    return advance(static_cast<VCursor*>(cursor));
}

int xEof(sqlite3_vtab_cursor* cursor) {
    return static_cast<VCursor*>(cursor)->eof;
}

int xColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* ctx, int column) {
    auto* c = static_cast<VCursor*>(cursor);
    const char* data = nullptr;
    int size = 0;
    RowPrefetch::Tag tag = RowPrefetch::Null;
    if (c->sorted) {
        const int kept = column >= 0 && column < int(c->sortedColumn.size())
                             ? c->sortedColumn[size_t(column)]
                             : -1;
        if (kept >= 0)
            tag = RowPrefetch::sqliteForm(
                c->sorted->raw(kept), [&] { return c->sorted->value(kept); },
                static_cast<VTable*>(c->pVtab)->codec, c->sortedValue, &data, &size);
    } else {
        tag = c->index  ? c->indexRow.value(column, &data, &size)
              : c->rows ? c->rows->value(column, &data, &size)
                        : RowPrefetch::Null;
    }
    switch (tag) {
        case RowPrefetch::Integer: {
            sqlite3_int64 v;
            std::memcpy(&v, data, 8);
            sqlite3_result_int64(ctx, v);
            break;
        }
        case RowPrefetch::Float: {
            double v;
            std::memcpy(&v, data, 8);
            sqlite3_result_double(ctx, v);
            break;
        }
        case RowPrefetch::Text:
            sqlite3_result_text(ctx, data, size, SQLITE_TRANSIENT);
            break;
        case RowPrefetch::Blob:
            sqlite3_result_blob(ctx, data, size, SQLITE_TRANSIENT);
            break;
        case RowPrefetch::Failed:
            sqlite3_result_error(ctx, data, size);
            return SQLITE_ERROR;
        default:
            sqlite3_result_null(ctx);
            break;
    }
    return SQLITE_OK;
}

int xRowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
    const auto* c = static_cast<VCursor*>(cursor);
    *rowid = c->sorted  ? sqlite3_int64(c->sorted->tableIndex()) + 1
             : c->index ? sqlite3_int64(c->indexRow.number()) + 1
                        : c->row;
    return SQLITE_OK;
}

sqlite3_module makeModule() {
    sqlite3_module m{};
    m.iVersion = 1;
    m.xCreate = nullptr;  // eponymous-only: the table exists as soon as the module does
    m.xConnect = xConnect;
    m.xBestIndex = xBestIndex;
    m.xDisconnect = xDisconnect;
    m.xDestroy = xDisconnect;
    m.xOpen = xOpen;
    m.xClose = xClose;
    m.xFilter = xFilter;
    m.xNext = xNext;
    m.xEof = xEof;
    m.xColumn = xColumn;
    m.xRowid = xRowid;
    return m;
}

const sqlite3_module tableModule = makeModule();

void destroyAux(void* aux) {
    delete static_cast<ModuleAux*>(aux);
}

// The spellings a statement may use for a name; SQLite itself folds only ASCII letters.
QStringList spellings(const QString& name) {
    QStringList names{name};
    bool ascii = true;
    for (QChar ch : name) ascii = ascii && ch.unicode() < 0x80;
    if (ascii) return names;
    const QString lower = name.toLower();
    QString capitalised = lower;
    if (!capitalised.isEmpty()) capitalised[0] = capitalised[0].toUpper();
    for (const QString& s : {lower, name.toUpper(), capitalised})
        if (!names.contains(s)) names.append(s);
    return names;
}

}  // namespace

QString asciiFolded(const QString& name) {
    QString folded = name;
    for (QChar& ch : folded)
        if (ch >= u'a' && ch <= u'z') ch = QChar(ch.unicode() - 32);
    return folded;
}

bool declaringTable() {
    return declaring > 0;
}

qint64 setIndexMemoryBudget(qint64 bytes) {
    return indexMemoryBudget.exchange(bytes);
}
bool setIndexLookups(bool on) {
    return indexLookups.exchange(on);
}
qint64 indexesBuilt() {
    return built;
}
qint64 indexesSpilled() {
    return spilled;
}
qint64 indexesGivenUp() {
    return tooBig;
}
bool setIndexOnFirstUse(bool on) {
    return indexOnFirstUse.exchange(on);
}
bool setRowTests(bool on) {
    return rowTests.exchange(on);
}
bool setSortedWalks(bool on) {
    return sortedWalks.exchange(on);
}
qint64 sortedWalksMade() {
    return walksSorted;
}
qint64 rowsPassedOver() {
    return passedOver;
}

QSet<QString> registerTableModules(sqlite3* db, const QString& directory, TableOpener opener,
                                   TempSpace* space, QStringList* opened) {
    auto tables = std::make_shared<Tables>();
    const QDir dir(directory);
    QStringList entries = filesIn(directory);
    std::sort(entries.begin(), entries.end());
    QSet<QString> taken;  // names already registered, as SQLite compares them
    // Exact names first, so that another file's variant spelling never hides a real name.
    QList<std::pair<QString, QString>> registrations;  // name, path
    // Every file, whatever its extension: a table opened by its contents (T.TXT that is a
    // dBase table) is a table of the statement too, and a file that is no table fails only the
    // statement that names it, with the reason.
    for (const QString& entry : entries) {
        if (taken.contains(asciiFolded(entry))) continue;
        taken.insert(asciiFolded(entry));
        registrations.append({entry, dir.absoluteFilePath(entry)});
    }
    const qsizetype exact = registrations.size();
    for (qsizetype i = 0; i < exact; ++i) {
        const auto [name, path] = registrations[i];
        for (const QString& spelling : spellings(name).mid(1)) {
            if (taken.contains(asciiFolded(spelling))) continue;
            taken.insert(asciiFolded(spelling));
            registrations.append({spelling, path});
        }
    }
    for (const auto& [name, path] : registrations) {
        auto* aux = new ModuleAux{path, opener, space, tables, opened};
        if (sqlite3_create_module_v2(db, name.toUtf8().constData(), &tableModule, aux,
                                     destroyAux) != SQLITE_OK)
            throw Error(QStringLiteral("Не удаётся подключить таблицу '%1': %2")
                            .arg(path, QString::fromUtf8(sqlite3_errmsg(db))));
    }
    return taken;
}

}  // namespace engine::sql

#include "engine/TableScan.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numeric>

#include "engine/Error.h"
#include "engine/sql/Collation.h"
#include "engine/sql/ColumnType.h"
#include "engine/sql/StatementWatch.h"

namespace engine {

namespace {

// What a sorted walk may hold in memory before the statement is left to SQLite.
std::atomic<qint64> g_sortMemoryBudget{256LL << 20};

// Names as SQLite matches identifiers: ASCII letters without regard to case, others exactly.
QString asciiUpper(const QString& name) {
    QString folded = name;
    for (QChar& ch : folded)
        if (ch >= u'a' && ch <= u'z') ch = QChar(ch.unicode() - 32);
    return folded;
}

QString isoText(const char* buf, int n) {
    return QString::fromLatin1(buf, n);
}

bool plainYear(QDate d) {
    return d.year() >= 1 && d.year() <= 9999;
}

// A value as the table module hands it to SQLite and the query's result hands it back for a
// column of `type` (see ColumnType.h): Booleans and integers as SQLite integers, taken back as
// the column's kind; NaN as null; dates and times as ISO text, taken back as dates and times
// in a column of their own type and as that text in any other.
Value asSqliteGivesBack(Value v, TFieldType type) {
    char buf[64];
    switch (v.kind()) {
        case Value::Kind::Null:
        case Value::Kind::Text:
        case Value::Kind::Bytes:
            return v;
        case Value::Kind::Integer:
        case Value::Kind::Boolean: {
            const qint64 i =
                v.kind() == Value::Kind::Boolean ? (v.asBoolean() ? 1 : 0) : v.asInteger();
            if (type == ftBoolean) return Value::boolean(i != 0);
            if (type == ftFloat || type == ftCurrency || type == ftBCD)
                return Value::real(double(i));
            return Value::integer(i);
        }
        case Value::Kind::Float:
            return std::isnan(v.asFloat()) ? Value() : v;
        case Value::Kind::Date: {
            const QDate d = v.asDate();
            if (!d.isValid()) return {};
            if (type == ftDate && plainYear(d)) return v;
            return Value::text(isoText(buf, sql::isoDate(d.year(), d.month(), d.day(), buf)));
        }
        case Value::Kind::Time: {
            const QTime t = v.asTime();
            if (!t.isValid()) return {};
            if (type == ftTime) return v;
            return Value::text(
                isoText(buf, sql::isoTime(t.hour(), t.minute(), t.second(), t.msec(), buf)));
        }
        case Value::Kind::DateTime: {
            const QDate d = v.asDateTime().date();
            const QTime t = v.asDateTime().time();
            if (!d.isValid() || !t.isValid()) return {};
            if (type == ftDateTime && plainYear(d))
                return Value::dateTime(QDateTime(d, t, Qt::UTC));
            int n = sql::isoDate(d.year(), d.month(), d.day(), buf);
            buf[n++] = ' ';
            n += sql::isoTime(t.hour(), t.minute(), t.second(), t.msec(), buf + n);
            return Value::text(isoText(buf, n));
        }
    }
    return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Sorting: SQLite's order of the sort column's values (nulls, then numbers by value, then text
// by the column's collation, then blobs by their bytes; DESC the reverse), records of equal
// values in table order, as SQLite's sorter leaves them. Each record's sort value is turned
// once into a class, a number or a byte key (the collation's sort key, the ISO text of a date,
// a blob's bytes), and the sort compares those; the records themselves are kept, packed,
// until they are walked in order.
class TableScan::Sorted {
public:
    Sorted(const char* collation, int columns) : m_columns(columns) {
        if (collation) m_keys = std::make_unique<sql::SortKeyMaker>(collation);
    }

    void add(const std::vector<Value>& row, const Value& sortValue) {
        Entry e;
        e.index = quint32(m_entries.size());
        e.keyAt = m_keyBytes.size();
        switch (sortValue.kind()) {
            case Value::Kind::Null:
                e.rank = 0;
                break;
            case Value::Kind::Integer:
            case Value::Kind::Boolean:
                e.rank = 1;
                e.isInteger = true;
                e.integer = sortValue.kind() == Value::Kind::Boolean ? sortValue.asBoolean()
                                                                     : sortValue.asInteger();
                break;
            case Value::Kind::Float:
                e.rank = 1;
                e.real = sortValue.asFloat();
                break;
            case Value::Kind::Text:
                e.rank = 2;
                if (m_keys) {
                    m_keys->append(sortValue.asText(), m_keyBytes);
                } else {
                    const QByteArray utf8 = sortValue.asText().toUtf8();
                    m_keyBytes.append(utf8.constData(), size_t(utf8.size()));
                }
                break;
            case Value::Kind::Bytes:
                e.rank = 3;
                m_keyBytes.append(sortValue.asBytes().constData(),
                                  size_t(sortValue.asBytes().size()));
                break;
            default:  // dates and times: SQLite compares their ISO text by bytes
                e.rank = 2;
                {
                    const QByteArray iso = textOfIso(sortValue).toUtf8();
                    m_keyBytes.append(iso.constData(), size_t(iso.size()));
                }
                break;
        }
        e.keyLength = m_keyBytes.size() - e.keyAt;
        m_entries.push_back(e);
        m_rowAt.push_back(m_rows.size());
        for (const Value& v : row) pack(v);
    }

    // Numbers and nulls by a comparison; texts and blobs eight key bytes at a time (most
    // records part within the first few chunks however long their common start), each run of
    // equal chunks sorted on by the next. Equal values keep their table order, also in DESC.
    void sort(bool descending) {
        m_keys.reset();
        const char* keys = m_keyBytes.data();
        std::sort(m_entries.begin(), m_entries.end(), [&](const Entry& a, const Entry& b) {
            if (a.rank != b.rank) return a.rank < b.rank;
            const int c = a.rank == 1 ? compare(a, b, keys) : 0;
            return c != 0 ? c < 0 : a.index < b.index;
        });
        for (auto first = m_entries.begin(); first != m_entries.end();) {
            auto last = std::find_if(first, m_entries.end(),
                                     [&](const Entry& e) { return e.rank != first->rank; });
            if (first->rank >= 2) sortByKey(first, last, 0, keys);
            first = last;
        }
        if (descending) {
            std::reverse(m_entries.begin(), m_entries.end());
            for (auto first = m_entries.begin(); first != m_entries.end();) {
                auto last = first + 1;
                while (last != m_entries.end() && compare(*first, *last, keys) == 0) ++last;
                std::reverse(first, last);
                first = last;
            }
        }
        m_keyBytes = std::string();
    }

    qint64 count() const { return qint64(m_entries.size()); }
    // What the rows, their keys and their places hold in memory.
    qint64 bytes() const {
        return qint64(m_rows.size() + m_keyBytes.size() + m_entries.size() * sizeof(Entry) +
                      m_rowAt.size() * sizeof(size_t));
    }

    // The values of the record at position `row` of the order.
    void read(qint64 row, std::vector<Value>& out) const {
        const char* p = m_rows.data() + m_rowAt[m_entries[size_t(row)].index];
        for (int c = 0; c < m_columns; ++c) out[size_t(c)] = unpack(p);
    }

private:
    struct Entry {
        quint32 index = 0;
        quint8 rank = 0;
        bool isInteger = false;
        qint64 integer = 0;
        double real = 0;
        quint64 prefix = 0;  // the key's chunk being sorted on
        size_t keyAt = 0, keyLength = 0;
    };

    static QString textOfIso(const Value& v) {
        // The ISO text SQLite holds for a date or time (asSqliteGivesBack, for a text column).
        return asSqliteGivesBack(v, ftString).asText();
    }

    using Iterator = std::vector<Entry>::iterator;

    // The eight key bytes from `depth`, big-endian, zeros after the key's end.
    static quint64 chunkAt(const Entry& e, size_t depth, const char* keys) {
        unsigned char bytes[8] = {};
        if (e.keyLength > depth)
            std::memcpy(bytes, keys + e.keyAt + depth, std::min<size_t>(8, e.keyLength - depth));
        quint64 v = 0;
        for (unsigned char b : bytes) v = (v << 8) | b;
        return v;
    }

    // Sorts [first, last), whose keys agree in their first `depth` bytes and which stand in
    // table order.
    static void sortByKey(Iterator first, Iterator last, size_t depth, const char* keys) {
        constexpr size_t kChunkedDepth = 256;  // past it, one comparison of the rest
        if (last - first < 2) return;
        if (depth >= kChunkedDepth) {
            std::sort(first, last, [&](const Entry& a, const Entry& b) {
                const int c = compare(a, b, keys);
                return c != 0 ? c < 0 : a.index < b.index;
            });
            return;
        }
        for (auto it = first; it != last; ++it) it->prefix = chunkAt(*it, depth, keys);
        const size_t end = depth + 8;
        // A key that ends within the chunk comes before the keys it begins, shorter first.
        std::sort(first, last, [&](const Entry& a, const Entry& b) {
            if (a.prefix != b.prefix) return a.prefix < b.prefix;
            const bool endsA = a.keyLength <= end, endsB = b.keyLength <= end;
            if (endsA != endsB) return endsA;
            if (endsA && a.keyLength != b.keyLength) return a.keyLength < b.keyLength;
            return a.index < b.index;
        });
        for (auto run = first; run != last;) {
            auto next = run + 1;
            while (next != last && next->prefix == run->prefix) ++next;
            auto longer =
                std::find_if(run, next, [&](const Entry& e) { return e.keyLength > end; });
            sortByKey(longer, next, end, keys);
            run = next;
        }
    }

    static int compare(const Entry& a, const Entry& b, const char* keys) {
        if (a.rank != b.rank) return a.rank < b.rank ? -1 : 1;
        if (a.rank == 1) {
            if (a.isInteger && b.isInteger)
                return a.integer < b.integer ? -1 : a.integer > b.integer ? 1 : 0;
            const long double x = a.isInteger ? (long double)a.integer : a.real;
            const long double y = b.isInteger ? (long double)b.integer : b.real;
            return x < y ? -1 : x > y ? 1 : 0;
        }
        if (a.rank == 0) return 0;
        const int c =
            std::memcmp(keys + a.keyAt, keys + b.keyAt, std::min(a.keyLength, b.keyLength));
        if (c != 0) return c;
        return a.keyLength < b.keyLength ? -1 : a.keyLength > b.keyLength ? 1 : 0;
    }

    enum Tag : char { Null, Text, Integer, Float, Boolean, Date, Time, DateTime, Bytes };

    template <typename T>
    void put(const T& v) {
        m_rows.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    template <typename T>
    static T get(const char*& p) {
        T v;
        std::memcpy(&v, p, sizeof v);
        p += sizeof v;
        return v;
    }

    void pack(const Value& v) {
        m_rows.push_back(char(v.kind()));
        switch (v.kind()) {
            case Value::Kind::Null:
                break;
            case Value::Kind::Text:
                put(quint32(v.asText().size()));
                m_rows.append(reinterpret_cast<const char*>(v.asText().utf16()),
                              2 * size_t(v.asText().size()));
                break;
            case Value::Kind::Integer:
                put(v.asInteger());
                break;
            case Value::Kind::Float:
                put(v.asFloat());
                break;
            case Value::Kind::Boolean:
                put(v.asBoolean());
                break;
            case Value::Kind::Date:
                put(v.asDate().toJulianDay());
                break;
            case Value::Kind::Time:
                put(v.asTime().msecsSinceStartOfDay());
                break;
            case Value::Kind::DateTime:
                put(v.asDateTime().date().toJulianDay());
                put(v.asDateTime().time().msecsSinceStartOfDay());
                break;
            case Value::Kind::Bytes:
                put(quint32(v.asBytes().size()));
                m_rows.append(v.asBytes().constData(), size_t(v.asBytes().size()));
                break;
        }
    }

    static Value unpack(const char*& p) {
        switch (Value::Kind(*p++)) {
            case Value::Kind::Null:
                return {};
            case Value::Kind::Text: {
                const auto n = get<quint32>(p);
                QString s(qsizetype(n), Qt::Uninitialized);
                std::memcpy(s.data(), p, 2 * size_t(n));
                p += 2 * size_t(n);
                return Value::text(std::move(s));
            }
            case Value::Kind::Integer:
                return Value::integer(get<qint64>(p));
            case Value::Kind::Float:
                return Value::real(get<double>(p));
            case Value::Kind::Boolean:
                return Value::boolean(get<bool>(p));
            case Value::Kind::Date:
                return Value::date(QDate::fromJulianDay(get<qint64>(p)));
            case Value::Kind::Time:
                return Value::time(QTime::fromMSecsSinceStartOfDay(get<int>(p)));
            case Value::Kind::DateTime: {
                const QDate d = QDate::fromJulianDay(get<qint64>(p));
                const QTime t = QTime::fromMSecsSinceStartOfDay(get<int>(p));
                return Value::dateTime(QDateTime(d, t, Qt::UTC));
            }
            case Value::Kind::Bytes: {
                const auto n = get<quint32>(p);
                QByteArray b(p, qsizetype(n));
                p += n;
                return Value::bytes(std::move(b));
            }
        }
        return {};
    }

    int m_columns;
    std::unique_ptr<sql::SortKeyMaker> m_keys;
    std::vector<Entry> m_entries;
    std::string m_keyBytes;
    std::string m_rows;
    std::vector<size_t> m_rowAt;
};

// ---------------------------------------------------------------------------------------------

TableScan::~TableScan() = default;

std::unique_ptr<TableScan> TableScan::open(const ScanPlan& plan, const Opener& opener,
                                           sql::StatementWatch* watch, const QString& context) {
    const QFileInfo info(plan.tablePath);
    if (plan.fields.isEmpty() || !info.isFile()) return nullptr;
    // A double quote in a name would end it early in the statement's text.
    if (info.fileName().contains(u'"')) return nullptr;
    for (const QString& f : plan.fields)
        if (f.contains(u'"')) return nullptr;
    // The statement's table is the one file of the directory answering to its name.
    const QString folded = asciiUpper(info.fileName());
    int answering = 0;
    for (const QString& name : info.dir().entryList(QDir::Files | QDir::Hidden))
        answering += asciiUpper(name) == folded ? 1 : 0;
    if (answering != 1) return nullptr;

    bool stopped = false;
    const auto due = [&](qint64 n) {
        stopped = (n & 255) == 0 && watch && watch->poll();
        return stopped;
    };
    auto scan = std::unique_ptr<TableScan>(new TableScan);
    scan->m_path = plan.tablePath;
    try {
        scan->m_file = opener(plan.tablePath);
        const FieldDefs& defs = scan->m_file->fieldDefs();
        // Field names that stand apart under any folding, so that SQLite finds each where we do.
        QList<QString> upper;
        for (const FieldDef& d : defs) {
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
        scan->m_cursor = scan->m_file->openCursor();

        if (sortColumn >= 0) {
            const FieldDef& source = defs[scan->m_tableColumn[size_t(sortColumn)]];
            const bool collated = source.type == ftString || source.type == ftMemo;
            scan->m_sorted = std::make_unique<Sorted>(
                collated ? sql::collationForCodePage(scan->m_file->textCodePage()) : nullptr,
                int(plan.fields.size()));
            // Beyond the budget SQLite sorts instead, spilling its runs to temporary files.
            const qint64 budget = g_sortMemoryBudget.load();
            while (!due(scan->m_sorted->count()) && scan->m_cursor->next()) {
                scan->readCurrent();
                scan->m_sorted->add(scan->m_values, scan->m_values[size_t(sortColumn)]);
                if (scan->m_sorted->bytes() > budget) return nullptr;
            }
            scan->m_sorted->sort(plan.descending);
            scan->m_count = scan->m_sorted->count();
        } else {
            while (!due(scan->m_count) && scan->m_cursor->next()) ++scan->m_count;
        }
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

qint64 TableScan::setSortMemoryBudget(qint64 bytes) {
    return g_sortMemoryBudget.exchange(bytes);
}

void TableScan::readCurrent() {
    for (size_t c = 0; c < m_values.size(); ++c)
        m_values[c] = asSqliteGivesBack(m_cursor->value(m_tableColumn[c]), m_defs[int(c)].type);
}

void TableScan::rewind() {
    m_row = 0;
    if (m_count == 0) return;
    if (m_sorted) {
        m_sorted->read(0, m_values);
        return;
    }
    m_cursor->rewind();
    advance();
}

void TableScan::next() {
    if (atEnd()) return;
    if (++m_row >= m_count) return;
    if (m_sorted) {
        m_sorted->read(m_row, m_values);
        return;
    }
    advance();
}

void TableScan::advance() {
    if (!m_cursor->next())
        throw Error(QStringLiteral("Таблица '%1' прочитана не полностью: в ней меньше записей, "
                                   "чем при открытии")
                        .arg(m_path));
    readCurrent();
}

void TableScan::seek(qint64 row) {
    row = std::clamp<qint64>(row, 0, m_count);
    if (m_sorted) {
        m_row = row;
        if (row < m_count) m_sorted->read(row, m_values);
        return;
    }
    if (row < m_row) rewind();
    while (m_row < row) next();
}

const Value& TableScan::value(int column) const {
    static const Value none;
    if (atEnd() || column < 0 || column >= int(m_values.size())) return none;
    return m_values[size_t(column)];
}

}  // namespace engine

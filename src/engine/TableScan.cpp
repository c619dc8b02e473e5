#include "engine/TableScan.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <numeric>
#include <thread>

#include "engine/Codepage.h"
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
// values in table order, as SQLite's sorter leaves them. The records are read in parts, each
// part a stretch of the table read by a thread of its own through a cursor of its own; each
// record's values are packed (the sort column's first) and its sort value turned once into a
// class, a number or a byte key: for text the collation's key (from its table of common
// characters when every text of the column is made of them, else ICU's for all), the UTF-8
// bytes without a collation, the ISO text of a date, a blob's bytes. The keys are then put in
// order bucket by bucket (their class and first two bytes), the buckets on several threads,
// and the packed records walked in that order.
class TableScan::Sorted {
public:
    struct Layout {
        const char* collation = nullptr;  // of a text sort column
        int sortColumn = 0;
        std::vector<int> tableColumn;  // of each column
        std::vector<TFieldType> types;
    };

    // Reads every record of `file`, putting them in order; nullptr when they need more memory
    // than `budget`, when the table cannot be read (SQLite then reports it in its own words), or
    // when `watch` stops the walk (`stopped` is then set).
    static std::unique_ptr<Sorted> read(const TableFile& file, const Layout& layout,
                                        bool descending, qint64 budget, sql::StatementWatch* watch,
                                        bool& stopped) {
        auto sorted = std::unique_ptr<Sorted>(new Sorted(layout));
        const qint64 expected = file.recordCount();
        const int parts =
            expected <= 0
                ? 1
                : int(std::clamp<qint64>(expected / kRecordsPerPart + 1, 1, threadCount()));
        std::vector<std::unique_ptr<Part>> shares;
        for (int i = 0; i < parts; ++i) {
            auto part = std::make_unique<Part>();
            // Part i reads the live records from the i-th share of the header's count on, the
            // last one to the end: together every record once, in table order.
            part->first = expected <= 0 ? 0 : expected * i / parts;
            part->take = i + 1 == parts ? -1 : expected * (i + 1) / parts - part->first;
            part->cursor = file.openCursor();
            if (layout.collation)
                part->keys = std::make_unique<sql::SortKeyMaker>(layout.collation);
            shares.push_back(std::move(part));
        }
        Shared shared;
        shared.budget = budget;
        runAll(shares.size(), watch, shared.stop, stopped,
               [&](size_t i) { sorted->fill(*shares[i], shared); });
        qint64 bytes = 0;
        for (const auto& part : shares) bytes += part->bytes();
        if (stopped || shared.failed || shared.overBudget || bytes > budget) return nullptr;
        for (auto& part : shares) part->cursor.reset();
        if (shared.icuKeys.load()) {
            runAll(shares.size(), nullptr, shared.stop, stopped,
                   [&](size_t i) { sorted->icuKeys(*shares[i], shared); });
            if (shared.failed) return nullptr;
        }
        sorted->order(shares, descending);  // the keys go with the parts
        return sorted;
    }

    qint64 count() const { return qint64(m_entries.size()); }

    // The values of the record at position `row` of the order.
    void read(qint64 row, std::vector<Value>& out) const {
        const char* p = m_entries[size_t(row)].row;
        out[size_t(m_layout.sortColumn)] = unpack(p);
        for (size_t c = 0; c < out.size(); ++c)
            if (int(c) != m_layout.sortColumn) out[c] = unpack(p);
    }

private:
    static constexpr qint64 kRecordsPerPart = 32768;

    static qint64 threadCount() {
        return std::clamp<qint64>(qint64(std::thread::hardware_concurrency()), 1, 8);
    }

    struct Entry {
        quint64 prefix = 0;  // a number's bits; of a key, the chunk being sorted on
        const char* key = nullptr;
        const char* row = nullptr;
        quint32 index = 0;  // in table order
        quint32 keyLength = 0;
        quint8 rank = 0;  // null, number, text, blob
        bool isInteger = false;
        bool byText = false;  // equal keys are ordered by the texts' code points
    };

    // Memory handed out in blocks, so that what is given stays where it is and nothing is
    // copied as it grows.
    class Arena {
    public:
        char* allocate(size_t n) {
            if (m_room < n) {
                const size_t size = std::max(kBlock, n);
                m_blocks.emplace_back(new char[size]);
                m_next = m_blocks.back().get();
                m_room = size;
                m_bytes += qint64(size);
            }
            char* p = m_next;
            m_next += n;
            m_room -= n;
            return p;
        }
        const char* copy(const char* data, size_t n) {
            char* p = allocate(n);
            if (n) std::memcpy(p, data, n);
            return p;
        }
        qint64 bytes() const { return m_bytes; }

    private:
        static constexpr size_t kBlock = size_t(1) << 20;
        std::vector<std::unique_ptr<char[]>> m_blocks;
        char* m_next = nullptr;
        size_t m_room = 0;
        qint64 m_bytes = 0;
    };

    struct Part {
        qint64 first = 0, take = -1;
        std::unique_ptr<TableCursor> cursor;
        std::unique_ptr<sql::SortKeyMaker> keys;
        std::vector<Entry> entries;
        std::unique_ptr<Arena> keyBytes = std::make_unique<Arena>();
        std::unique_ptr<Arena> rows = std::make_unique<Arena>();
        // Rows, keys and the entries (twice: they are gathered into one list to be sorted).
        qint64 bytes() const {
            return rows->bytes() + keyBytes->bytes() + 2 * qint64(entries.size() * sizeof(Entry));
        }
    };

    struct Shared {
        qint64 budget = 0;
        std::atomic<qint64> bytes{0};
        std::atomic<bool> stop{false}, failed{false}, overBudget{false};
        std::atomic<bool> icuKeys{false};  // a text the collation's table lacks was met
    };

    explicit Sorted(const Layout& layout) : m_layout(layout) {}

    // Runs job(0..n-1) on threads of their own; the calling thread polls `watch` meanwhile and
    // on a stop request sets `stop`, which the jobs look at now and then.
    static void runAll(size_t n, sql::StatementWatch* watch, std::atomic<bool>& stop, bool& stopped,
                       const std::function<void(size_t)>& job) {
        std::mutex mutex;
        std::condition_variable done;
        size_t running = n;
        std::vector<std::thread> threads;
        threads.reserve(n);
        for (size_t i = 0; i < n; ++i)
            threads.emplace_back([&, i] {
                job(i);
                const std::lock_guard<std::mutex> lock(mutex);
                if (--running == 0) done.notify_all();
            });
        {
            std::unique_lock<std::mutex> lock(mutex);
            while (running > 0) {
                done.wait_for(lock, std::chrono::milliseconds(5));
                if (watch && !stopped) {
                    lock.unlock();
                    if (watch->poll()) {
                        stopped = true;
                        stop.store(true);
                    }
                    lock.lock();
                }
            }
        }
        for (std::thread& t : threads) t.join();
    }

    void fill(Part& part, Shared& shared) {
        try {
            TableCursor& cursor = *part.cursor;
            for (qint64 skipped = 0; skipped < part.first; ++skipped) {
                if ((skipped & 4095) == 0 && shared.stop.load(std::memory_order_relaxed)) return;
                if (!cursor.next()) return;
            }
            std::vector<Value> values(m_layout.types.size());
            std::string packed, key;
            qint64 counted = 0;
            for (qint64 n = 0; part.take < 0 || n < part.take; ++n) {
                if ((n & 255) == 0) {
                    if (shared.stop.load(std::memory_order_relaxed)) return;
                    const qint64 bytes = part.bytes();
                    if (shared.bytes.fetch_add(bytes - counted) + bytes - counted > shared.budget) {
                        shared.overBudget = true;
                        shared.stop = true;
                        return;
                    }
                    counted = bytes;
                }
                if (!cursor.next()) break;
                for (size_t c = 0; c < values.size(); ++c)
                    values[c] =
                        asSqliteGivesBack(cursor.value(m_layout.tableColumn[c]), m_layout.types[c]);
                add(part, values, quint32(part.first + n), packed, key, shared);
            }
        } catch (const Error&) {
            shared.failed = true;
            shared.stop = true;
        } catch (const std::bad_alloc&) {
            shared.failed = true;
            shared.stop = true;
        }
    }

    void add(Part& part, const std::vector<Value>& row, quint32 index, std::string& packed,
             std::string& key, Shared& shared) {
        const Value& sortValue = row[size_t(m_layout.sortColumn)];
        packed.clear();
        pack(sortValue, packed);
        for (size_t c = 0; c < row.size(); ++c)
            if (int(c) != m_layout.sortColumn) pack(row[c], packed);
        Entry e;
        e.index = index;
        e.row = part.rows->copy(packed.data(), packed.size());
        key.clear();
        switch (sortValue.kind()) {
            case Value::Kind::Null:
                e.rank = 0;
                break;
            case Value::Kind::Integer:
            case Value::Kind::Boolean: {
                e.rank = 1;
                e.isInteger = true;
                const qint64 i = sortValue.kind() == Value::Kind::Boolean ? sortValue.asBoolean()
                                                                          : sortValue.asInteger();
                std::memcpy(&e.prefix, &i, sizeof i);
                break;
            }
            case Value::Kind::Float: {
                e.rank = 1;
                const double d = sortValue.asFloat();
                std::memcpy(&e.prefix, &d, sizeof d);
                break;
            }
            case Value::Kind::Text:
                e.rank = 2;
                if (part.keys) {
                    e.byText = true;
                    // Keys of one kind only: once a text the table lacks is met, every key is
                    // ICU's, made afterwards from the packed texts.
                    if (!shared.icuKeys.load(std::memory_order_relaxed) &&
                        !part.keys->appendFromTable(sortValue.asText(), key))
                        shared.icuKeys = true;
                } else {
                    const QByteArray utf8 = sortValue.asText().toUtf8();
                    key.assign(utf8.constData(), size_t(utf8.size()));
                }
                break;
            case Value::Kind::Bytes:
                e.rank = 3;
                key.assign(sortValue.asBytes().constData(), size_t(sortValue.asBytes().size()));
                break;
            default:  // dates and times: SQLite compares their ISO text by bytes
                e.rank = 2;
                {
                    const QByteArray iso = asSqliteGivesBack(sortValue, ftString).asText().toUtf8();
                    key.assign(iso.constData(), size_t(iso.size()));
                }
                break;
        }
        e.key = part.keyBytes->copy(key.data(), key.size());
        e.keyLength = quint32(key.size());
        part.entries.push_back(e);
    }

    // Makes ICU's keys for the texts of the part, in place of the table's.
    void icuKeys(Part& part, Shared& shared) {
        try {
            auto keyBytes = std::make_unique<Arena>();
            std::string key;
            for (Entry& e : part.entries) {
                if (!e.byText) continue;
                const char* p = e.row;
                const Value text = unpack(p);
                key.clear();
                part.keys->append(text.asText(), key);
                e.key = keyBytes->copy(key.data(), key.size());
                e.keyLength = quint32(key.size());
            }
            part.keyBytes = std::move(keyBytes);
        } catch (const std::bad_alloc&) {
            shared.failed = true;
        }
    }

    // The bucket of an entry: nulls, numbers, then texts and blobs by their first two bytes.
    static size_t bucketOf(const Entry& e, const char* keyStart) {
        if (e.rank < 2) return e.rank;
        const auto* k = reinterpret_cast<const unsigned char*>(keyStart);
        const size_t two = e.keyLength >= 2   ? (size_t(k[0]) << 8 | k[1])
                           : e.keyLength == 1 ? size_t(k[0]) << 8
                                              : 0;
        return 2 + (e.rank == 3 ? 65536 : 0) + two;
    }

    void order(std::vector<std::unique_ptr<Part>>& parts, bool descending) {
        constexpr size_t kBuckets = 2 + 2 * 65536;
        std::vector<size_t> start(kBuckets + 1, 0);
        size_t total = 0;
        for (const auto& part : parts) {
            total += part->entries.size();
            for (const Entry& e : part->entries) ++start[bucketOf(e, e.key)];
        }
        // DESC: the buckets from the last to the first.
        size_t at = 0;
        for (size_t i = 0; i < kBuckets; ++i) {
            const size_t b = descending ? kBuckets - 1 - i : i;
            const size_t n = start[b];
            start[b] = at;
            at += n;
        }
        std::vector<size_t> next(start.begin(), start.end() - 1);
        m_entries.resize(total);
        for (auto& part : parts) {
            for (const Entry& e : part->entries) m_entries[next[bucketOf(e, e.key)]++] = e;
            part->entries = std::vector<Entry>();
            m_rows.push_back(std::move(part->rows));
        }
        // The buckets still to sort, the largest first, on several threads.
        std::vector<std::pair<size_t, size_t>> ranges;
        for (size_t b = 1; b < kBuckets; ++b) {
            const size_t first = start[b], last = next[b];
            if (last - first > 1) ranges.emplace_back(first, last);
        }
        std::sort(ranges.begin(), ranges.end(), [](const auto& x, const auto& y) {
            return x.second - x.first > y.second - y.first;
        });
        std::atomic<size_t> taken{0};
        std::atomic<bool> unused{false};
        bool notStopped = false;
        const size_t threads =
            std::min<size_t>(size_t(threadCount()), std::max<size_t>(1, total / kRecordsPerPart));
        runAll(threads, nullptr, unused, notStopped, [&](size_t) {
            for (size_t i; (i = taken.fetch_add(1)) < ranges.size();) {
                const auto first = m_entries.begin() + long(ranges[i].first);
                const auto last = m_entries.begin() + long(ranges[i].second);
                if (first->rank == 1)
                    std::sort(first, last, [&](const Entry& a, const Entry& b) {
                        const int c = compare(a, b);
                        return c != 0 ? (c < 0) != descending : a.index < b.index;
                    });
                else
                    sortByKey(first, last, 0, descending);
            }
        });
    }

    using Iterator = std::vector<Entry>::iterator;

    // The eight key bytes from `depth`, big-endian, zeros after the key's end.
    static quint64 chunkAt(const Entry& e, size_t depth) {
        unsigned char bytes[8] = {};
        if (e.keyLength > depth)
            std::memcpy(bytes, e.key + depth, std::min<size_t>(8, e.keyLength - depth));
        quint64 v = 0;
        for (unsigned char b : bytes) v = (v << 8) | b;
        return v;
    }

    // Sorts [first, last), whose keys agree in their first `depth` bytes, eight key bytes at a
    // time (most records part within the first few chunks however long their common start),
    // each run of equal chunks sorted on by the next; equal values in table order.
    static void sortByKey(Iterator first, Iterator last, size_t depth, bool descending) {
        constexpr size_t kChunkedDepth = 256;  // past it, one comparison of the rest
        if (last - first < 2) return;
        if (depth >= kChunkedDepth) {
            std::sort(first, last, [&](const Entry& a, const Entry& b) {
                const int c = compare(a, b);
                return c != 0 ? (c < 0) != descending : a.index < b.index;
            });
            return;
        }
        for (auto it = first; it != last; ++it) it->prefix = chunkAt(*it, depth);
        const size_t end = depth + 8;
        // A key that ends within the chunk comes before the keys it begins, shorter first;
        // equal keys by their texts where the collation leaves it to them.
        std::sort(first, last, [&](const Entry& a, const Entry& b) {
            if (a.prefix != b.prefix) return (a.prefix < b.prefix) != descending;
            const bool endsA = a.keyLength <= end, endsB = b.keyLength <= end;
            if (endsA != endsB) return endsA != descending;
            if (endsA) {
                if (a.keyLength != b.keyLength) return (a.keyLength < b.keyLength) != descending;
                const int t = textOrder(a, b);
                if (t != 0) return (t < 0) != descending;
            }
            return a.index < b.index;
        });
        const auto goesOn = [&](const Entry& e) { return e.keyLength > end; };
        for (auto run = first; run != last;) {
            auto next = run + 1;
            while (next != last && next->prefix == run->prefix) ++next;
            if (descending)
                sortByKey(run, std::find_if_not(run, next, goesOn), end, descending);
            else
                sortByKey(std::find_if(run, next, goesOn), next, end, descending);
            run = next;
        }
    }

    // Texts whose keys are equal: by their code points (the order of their UTF-8 bytes).
    static int textOrder(const Entry& a, const Entry& b) {
        if (!a.byText || !b.byText) return 0;
        const char *pa = a.row + 1, *pb = b.row + 1;
        const auto na = get<quint32>(pa), nb = get<quint32>(pb);
        for (quint32 i = 0; i < std::min(na, nb); ++i) {
            char16_t x, y;
            std::memcpy(&x, pa + 2 * i, 2);
            std::memcpy(&y, pb + 2 * i, 2);
            if (x == y) continue;
            // Surrogates (beyond U+FFFF) above the rest of the first plane.
            if (x >= 0xD800 && y >= 0xD800) {
                x = char16_t(x >= 0xE000 ? x - 0x800 : x + 0x2000);
                y = char16_t(y >= 0xE000 ? y - 0x800 : y + 0x2000);
            }
            return x < y ? -1 : 1;
        }
        return na < nb ? -1 : na > nb ? 1 : 0;
    }

    static int compare(const Entry& a, const Entry& b) {
        if (a.rank != b.rank) return a.rank < b.rank ? -1 : 1;
        if (a.rank == 1) {
            qint64 ia, ib;
            double ra, rb;
            std::memcpy(&ia, &a.prefix, 8);
            std::memcpy(&ib, &b.prefix, 8);
            std::memcpy(&ra, &a.prefix, 8);
            std::memcpy(&rb, &b.prefix, 8);
            if (a.isInteger && b.isInteger) return ia < ib ? -1 : ia > ib ? 1 : 0;
            const long double x = a.isInteger ? (long double)ia : ra;
            const long double y = b.isInteger ? (long double)ib : rb;
            return x < y ? -1 : x > y ? 1 : 0;
        }
        if (a.rank == 0) return 0;
        const int c = std::memcmp(a.key, b.key, std::min(a.keyLength, b.keyLength));
        if (c != 0) return c;
        if (a.keyLength != b.keyLength) return a.keyLength < b.keyLength ? -1 : 1;
        return textOrder(a, b);
    }

    template <typename T>
    static void put(const T& v, std::string& out) {
        out.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    template <typename T>
    static T get(const char*& p) {
        T v;
        std::memcpy(&v, p, sizeof v);
        p += sizeof v;
        return v;
    }

    static void pack(const Value& v, std::string& out) {
        out.push_back(char(v.kind()));
        switch (v.kind()) {
            case Value::Kind::Null:
                break;
            case Value::Kind::Text:
                put(quint32(v.asText().size()), out);
                out.append(reinterpret_cast<const char*>(v.asText().utf16()),
                           2 * size_t(v.asText().size()));
                break;
            case Value::Kind::Integer:
                put(v.asInteger(), out);
                break;
            case Value::Kind::Float:
                put(v.asFloat(), out);
                break;
            case Value::Kind::Boolean:
                put(v.asBoolean(), out);
                break;
            case Value::Kind::Date:
                put(v.asDate().toJulianDay(), out);
                break;
            case Value::Kind::Time:
                put(v.asTime().msecsSinceStartOfDay(), out);
                break;
            case Value::Kind::DateTime:
                put(v.asDateTime().date().toJulianDay(), out);
                put(v.asDateTime().time().msecsSinceStartOfDay(), out);
                break;
            case Value::Kind::Bytes:
                put(quint32(v.asBytes().size()), out);
                out.append(v.asBytes().constData(), size_t(v.asBytes().size()));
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

    Layout m_layout;
    std::vector<Entry> m_entries;
    // The parts' rows, kept while the walk goes on.
    std::vector<std::unique_ptr<Arena>> m_rows;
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
        scan->m_madeAt.assign(size_t(plan.fields.size()), ~quint64(0));
        scan->m_cursor = scan->m_file->openCursor();

        if (sortColumn >= 0) {
            const FieldDef& source = defs[scan->m_tableColumn[size_t(sortColumn)]];
            const bool collated = source.type == ftString || source.type == ftMemo;
            Sorted::Layout layout;
            layout.collation =
                collated ? sql::collationForCodePage(scan->m_file->textCodePage()) : nullptr;
            layout.sortColumn = sortColumn;
            layout.tableColumn = scan->m_tableColumn;
            for (const FieldDef& def : scan->m_defs) layout.types.push_back(def.type);
            // Beyond the budget SQLite sorts instead, spilling its runs to temporary files.
            scan->m_sorted = Sorted::read(*scan->m_file, layout, plan.descending,
                                          g_sortMemoryBudget.load(), watch, stopped);
            if (!scan->m_sorted && !stopped) return nullptr;
            if (scan->m_sorted) scan->m_count = scan->m_sorted->count();
        } else {
            scan->m_count =
                scan->m_cursor->countToEnd([&] { return stopped = watch && watch->poll(); });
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
    ++m_step;
    if (!m_lazy) readCurrent();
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
    const auto c = size_t(column);
    if (m_lazy && !m_sorted && m_madeAt[c] != m_step) {
        m_values[c] = asSqliteGivesBack(m_cursor->value(m_tableColumn[c]), m_defs[column].type);
        m_madeAt[c] = m_step;
    }
    return m_values[c];
}

// ---------------------------------------------------------------------------------------------
// Text forms from the record's bytes: what textForm makes of the value asSqliteGivesBack would
// hand out, written as the encoding writes it. Numbers, dates and times are ASCII, which every
// encoding keeps as it is; text bytes go through a table from each byte of the table's code
// page to its bytes in the encoding, made once. Anything else, and the sorted walk, takes the
// way through the value.
class TableScan::Texts : public TextForms {
public:
    Texts(TableScan& scan, const OutputEncoding& encoding) : m_scan(scan), m_encoding(encoding) {
        char ascii[0x60];
        for (int c = 0x20; c < 0x80; ++c) ascii[c - 0x20] = char(c);
        QByteArray encoded;
        encoding.append(QString::fromLatin1(ascii, sizeof ascii), encoded);
        m_asciiAsIs = encoded == QByteArray(ascii, sizeof ascii);
        m_codec = Codec::find(scan.m_file->textCodePage());
        if (m_codec && m_codec->singleByte()) buildByteTable();
    }

    void append(int column, QByteArray& out) override {
        TableScan& s = m_scan;
        if (s.atEnd() || column < 0 || column >= int(s.m_values.size())) return;
        if (s.m_sorted) return throughValue(column, out);
        const RawValue r = s.m_cursor->raw(s.m_tableColumn[size_t(column)]);
        const TFieldType type = s.m_defs[column].type;
        char buf[kMaxFormChars];
        char* end = buf;
        switch (r.kind) {
            case RawValue::Kind::Null:
                return;
            case RawValue::Kind::Other:
                return throughValue(column, out);
            case RawValue::Kind::Text:
                if (m_longest == 0) return throughValue(column, out);
                return appendText(r.text, r.size, out);
            case RawValue::Kind::Integer:
            case RawValue::Kind::Boolean:
                if (type == ftBoolean)
                    end = put(buf, r.integer != 0 ? "True" : "False");
                else if (type == ftFloat || type == ftCurrency || type == ftBCD)
                    end = floatChars(buf, double(r.integer));
                else
                    end = integerChars(buf, r.integer);
                break;
            case RawValue::Kind::Float:
                if (std::isnan(r.real)) return;
                end = floatChars(buf, r.real);
                break;
            case RawValue::Kind::Date:
                if (type == ftDate && r.year >= 1 && r.year <= 9999)
                    end = dateChars(buf, r.year, r.month, r.day);
                else
                    end = buf + sql::isoDate(r.year, r.month, r.day, buf);
                break;
            case RawValue::Kind::Time: {
                const int ms = int(r.integer);
                if (type == ftTime)
                    end = timeChars(buf, ms);
                else
                    end = buf + sql::isoTime(ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                                             ms % 1000, buf);
                break;
            }
        }
        if (m_asciiAsIs)
            out.append(buf, end - buf);
        else
            m_encoding.append(QString::fromLatin1(buf, end - buf), out);
    }

private:
    static char* put(char* out, const char* s) {
        while (*s) *out++ = *s++;
        return out;
    }

    void throughValue(int column, QByteArray& out) {
        m_encoding.append(textForm(m_scan.value(column)), out);
    }

    // Each byte's bytes in the encoding; one byte each in the single-byte encodings. Not made
    // when a byte decodes to half a surrogate pair, whose encoding depends on its neighbour.
    void buildByteTable() {
        int longest = 0;
        for (int b = 0; b < 256; ++b) {
            const char16_t ch = m_codec->charOf(static_cast<unsigned char>(b));
            if (ch >= 0xD800 && ch <= 0xDFFF) return;
            QByteArray bytes;
            m_encoding.append(QStringView(&ch, 1), bytes);
            if (bytes.size() > 4) return;
            m_length[b] = static_cast<unsigned char>(bytes.size());
            std::memcpy(m_bytes[b], bytes.constData(), size_t(bytes.size()));
            longest = std::max(longest, int(bytes.size()));
        }
        m_longest = longest;
        m_oneEach = std::all_of(m_length, m_length + 256, [](unsigned char n) { return n == 1; });
    }

    void appendText(const char* text, int size, QByteArray& out) {
        const auto* in = reinterpret_cast<const unsigned char*>(text);
        const qsizetype at = out.size();
        // Room for four bytes past the last character's: each is copied as four.
        out.resize(at + qsizetype(size) * m_longest + 4);
        char* o = out.data() + at;
        if (m_oneEach) {
            for (int i = 0; i < size; ++i) o[i] = m_bytes[in[i]][0];
            o += size;
        } else {
            for (int i = 0; i < size; ++i) {
                const unsigned char n = m_length[in[i]];
                std::memcpy(o, m_bytes[in[i]], 4);
                o += n;
            }
        }
        out.truncate(o - out.constData());
    }

    TableScan& m_scan;
    const OutputEncoding& m_encoding;
    const Codec* m_codec = nullptr;
    bool m_asciiAsIs = false;
    int m_longest = 0;  // 0: no byte table
    bool m_oneEach = false;
    unsigned char m_length[256] = {};
    char m_bytes[256][4] = {};
};

std::unique_ptr<TextForms> TableScan::textForms(const OutputEncoding& encoding) {
    m_lazy = true;
    return std::make_unique<Texts>(*this, encoding);
}

}  // namespace engine

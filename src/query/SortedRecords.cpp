#include "query/SortedRecords.h"

#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/Codepage.h"
#include "engine/Collation.h"
#include "query/SqliteValues.h"
#include "sql/StatementWatch.h"

namespace engine {

class SortedRecords::Impl {
public:
    using Layout = SortedRecords::Layout;

    // Reads every record of `file`, putting them in order; nullptr when they need more memory
    // than `budget`, when the table cannot be read (SQLite then reports it in its own words), or
    // when `watch` stops the walk (`stopped` is then set).
    static std::unique_ptr<Impl> read(const TableFile& file, const Layout& layout,
                                        bool descending, qint64 budget, sql::StatementWatch* watch,
                                        bool& stopped) {
        auto sorted = std::unique_ptr<Impl>(new Impl(layout));
        const qint64 expected = file.recordCount();
        if (expected < 0 || expected > qint64(std::numeric_limits<quint32>::max()) ||
            expected * qint64(sizeof(Entry)) > budget)
            return nullptr;
        const int parts = int(std::clamp<qint64>(expected / kRecordsPerPart + 1, 1, threadCount()));
        // Every record has its place in the list of entries by its place in the table.
        sorted->m_entries.resize(size_t(expected));
        std::vector<std::unique_ptr<Part>> shares;
        for (int i = 0; i < parts; ++i) {
            auto part = std::make_unique<Part>();
            // Part i reads the live records from the i-th share of the header's count on, the
            // last one to the end: together every record once, in table order.
            part->first = expected * i / parts;
            part->take = i + 1 == parts ? -1 : expected * (i + 1) / parts - part->first;
            part->cursor = file.openCursor();
            shares.push_back(std::move(part));
        }
        Shared shared;
        shared.budget = budget;
        shared.bytes = expected * qint64(sizeof(Entry));
        runAll(shares.size(), watch, shared.stop, stopped,
               [&](size_t i) { sorted->fill(*shares[i], shared); });
        qint64 bytes = qint64(sorted->m_entries.size() * sizeof(Entry));
        for (const auto& part : shares) bytes += part->bytes();
        if (stopped || shared.failed || shared.overBudget || bytes > budget) return nullptr;
        for (auto& part : shares) part->cursor.reset();
        if (shared.icuKeys.load()) {
            runAll(shares.size(), nullptr, shared.stop, stopped,
                   [&](size_t i) { sorted->icuKeys(*shares[i], shared); });
            if (shared.failed) return nullptr;
        }
        // The records read, with those beyond the header's count (a table may hold more).
        size_t count = 0;
        for (const auto& part : shares)
            if (part->got > 0)
                count = std::min(sorted->m_entries.size(), size_t(part->first + part->got));
        sorted->m_entries.resize(count);
        for (auto& part : shares)
            sorted->m_entries.insert(sorted->m_entries.end(), part->beyond.begin(),
                                     part->beyond.end());
        for (auto& part : shares) sorted->m_data.push_back(std::move(part->data));
        sorted->order(descending);
        return sorted;
    }

    qint64 count() const { return qint64(m_entries.size()); }

    // To the record at position `row` of the order.
    void select(qint64 row) {
        // The records lie anywhere in memory: the ones a few places on are fetched meanwhile.
        constexpr size_t kAhead = 8;
        if (size_t(row) + kAhead < m_entries.size()) {
            const char* ahead = m_entries[size_t(row) + kAhead].row;
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 64);
        }
        const char* p = m_entries[size_t(row)].row;
        m_at[size_t(m_layout.sortColumn)] = p;
        skip(p);
        for (size_t c = 0; c < m_at.size(); ++c)
            if (int(c) != m_layout.sortColumn) {
                m_at[c] = p;
                skip(p);
            }
    }

    // Field `column` of the selected record as the cursor gave it (Other: kept as its value).
    RawValue raw(int column) const {
        const char* p = m_at[size_t(column)];
        return isRaw(p) ? unpackRaw(p) : RawValue();
    }

    // Field `column` of the selected record as the walk hands it out.
    Value value(int column) const {
        const char* p = m_at[size_t(column)];
        return decode(p, column);
    }

private:
    static constexpr qint64 kRecordsPerPart = 32768;
    static constexpr size_t kLongestKey = size_t(1) << 28;

    // The processors this process may run on (a program pinned to one core sorts on one thread),
    // at most eight.
    static qint64 threadCount() {
        return std::clamp<qint64>(qint64(QThread::idealThreadCount()), 1, 8);
    }

    // A record's key lies just before its packed values.
    struct Entry {
        quint64 prefix = 0;  // a number's bits; of a key, the chunk being sorted on
        const char* row = nullptr;
        quint32 index = 0;  // in table order
        quint32 keyLength : 28 = 0;
        quint32 rank : 2 = 0;  // null, number, text, blob
        quint32 isInteger : 1 = 0;
        quint32 byText : 1 = 0;  // equal keys are ordered by the texts' code points
        const char* key() const { return row - keyLength; }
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
        qint64 bytes() const { return m_bytes; }

    private:
        static constexpr size_t kBlock = size_t(1) << 20;
        std::vector<std::unique_ptr<char[]>> m_blocks;
        char* m_next = nullptr;
        size_t m_room = 0;
        qint64 m_bytes = 0;
    };

    struct Part {
        qint64 first = 0, take = -1, got = 0;
        std::unique_ptr<TableCursor> cursor;
        std::unique_ptr<sql::SortKeyMaker> keys;
        std::unique_ptr<Arena> data = std::make_unique<Arena>();  // keys and packed records
        std::vector<Entry> beyond;  // of records past the header's count
        qint64 bytes() const { return data->bytes() + qint64(beyond.size() * sizeof(Entry)); }
    };

    struct Shared {
        qint64 budget = 0;
        std::atomic<qint64> bytes{0};
        std::atomic<bool> stop{false}, failed{false}, overBudget{false};
        std::atomic<bool> icuKeys{false};  // a text the collation's table lacks was met
    };

    explicit Impl(const Layout& layout) : m_layout(layout), m_at(layout.types.size()) {}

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
            // Each part's own collator, opened on its own thread.
            if (m_layout.collation)
                part.keys = std::make_unique<sql::SortKeyMaker>(m_layout.collation);
            std::string packed, key;
            qint64 counted = 0;
            for (; part.take < 0 || part.got < part.take; ++part.got) {
                if ((part.got & 255) == 0) {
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
                const qint64 index = part.first + part.got;
                if (index > qint64(std::numeric_limits<quint32>::max())) throw std::bad_alloc();
                Entry& e = size_t(index) < m_entries.size() ? m_entries[size_t(index)]
                                                            : part.beyond.emplace_back();
                add(part, cursor, quint32(index), packed, key, shared, e);
            }
        } catch (...) {
            // The table cannot be read (engine::Error) or memory ran out: the statement goes to
            // SQLite, which reports it in its own words. Nothing leaves the thread.
            shared.failed = true;
            shared.stop = true;
        }
    }

    // Keeps the key and the packed record together: the key, then the record.
    static void keep(Arena& data, Entry& e, const std::string& key, const char* row, size_t n) {
        if (key.size() >= kLongestKey) throw std::bad_alloc();  // SQLite sorts such a table
        char* p = data.allocate(key.size() + n);
        if (!key.empty()) std::memcpy(p, key.data(), key.size());
        std::memcpy(p + key.size(), row, n);
        e.row = p + key.size();
        e.keyLength = quint32(key.size());
        e.prefix = e.rank >= 2 ? chunkAt(e, 0) : e.prefix;
    }

    // Packs field `column` of the cursor's record: as the cursor finds it where it can, else as
    // its value.
    void packField(TableCursor& cursor, int column, std::string& out) const {
        const int field = m_layout.tableColumn[size_t(column)];
        if (m_layout.codec) {
            const RawValue r = cursor.raw(field);
            if (r.kind != RawValue::Kind::Other) return packRaw(r, out);
        }
        pack(asSqliteGivesBack(cursor.value(field), m_layout.types[size_t(column)]), out);
    }

    void add(Part& part, TableCursor& cursor, quint32 index, std::string& packed, std::string& key,
             Shared& shared, Entry& e) {
        const int sortField = m_layout.tableColumn[size_t(m_layout.sortColumn)];
        const Value sortValue =
            asSqliteGivesBack(cursor.value(sortField), m_layout.types[size_t(m_layout.sortColumn)]);
        packed.clear();
        packField(cursor, m_layout.sortColumn, packed);
        for (size_t c = 0; c < m_layout.types.size(); ++c)
            if (int(c) != m_layout.sortColumn) packField(cursor, int(c), packed);
        e = Entry();
        e.index = index;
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
        keep(*part.data, e, key, packed.data(), packed.size());
    }

    // Makes ICU's keys for the texts of the part's records, in place of the table's: every
    // record moves to a new block beside its new key, or its old one.
    void icuKeys(Part& part, Shared& shared) {
        try {
            auto data = std::make_unique<Arena>();
            std::string key;
            const auto rekey = [&](Entry& e) {
                const char* end = e.row;
                const Value first = decode(end, m_layout.sortColumn);
                for (size_t c = 1; c < m_layout.types.size(); ++c) skip(end);
                if (e.byText) {
                    key.clear();
                    part.keys->append(first.asText(), key);
                } else {
                    key.assign(e.key(), e.keyLength);
                }
                keep(*data, e, key, e.row, size_t(end - e.row));
            };
            const size_t last = std::min(m_entries.size(), size_t(part.first + part.got));
            for (size_t i = size_t(part.first); i < last; ++i) rekey(m_entries[i]);
            for (Entry& e : part.beyond) rekey(e);
            part.data = std::move(data);
        } catch (...) {
            shared.failed = true;
        }
    }

    // The bucket of an entry: nulls, numbers, then texts and blobs by their first two bytes.
    static size_t bucketOf(const Entry& e) {
        if (e.rank < 2) return e.rank;
        return 2 + (e.rank == 3 ? 65536 : 0) + size_t(e.prefix >> 48);
    }

    void order(bool descending) {
        constexpr size_t kBuckets = 2 + 2 * 65536;
        std::vector<size_t> start(kBuckets, 0), end(kBuckets);
        for (const Entry& e : m_entries) ++start[bucketOf(e)];
        // DESC: the buckets from the last to the first.
        std::vector<size_t> byPlace(kBuckets);
        size_t at = 0;
        for (size_t i = 0; i < kBuckets; ++i) {
            const size_t b = descending ? kBuckets - 1 - i : i;
            byPlace[i] = b;
            end[b] = at + start[b];
            start[b] = at;
            at = end[b];
        }
        // Each entry moved into its bucket, in place.
        std::vector<size_t> next = start;
        for (const size_t b : byPlace)
            while (next[b] < end[b]) {
                const size_t target = bucketOf(m_entries[next[b]]);
                if (target == b)
                    ++next[b];
                else
                    std::swap(m_entries[next[b]], m_entries[next[target]++]);
            }
        // The buckets sorted, the largest first, on several threads; nulls back in table order.
        std::vector<std::pair<size_t, size_t>> ranges;
        for (size_t b = 0; b < kBuckets; ++b)
            if (end[b] - start[b] > 1) ranges.emplace_back(start[b], end[b]);
        std::sort(ranges.begin(), ranges.end(), [](const auto& x, const auto& y) {
            return x.second - x.first > y.second - y.first;
        });
        std::atomic<size_t> taken{0};
        std::atomic<bool> unused{false};
        bool notStopped = false;
        const size_t threads = std::min<size_t>(
            size_t(threadCount()), std::max<size_t>(1, m_entries.size() / kRecordsPerPart));
        runAll(threads, nullptr, unused, notStopped, [&](size_t) {
            for (size_t i; (i = taken.fetch_add(1)) < ranges.size();) {
                const auto first = m_entries.begin() + long(ranges[i].first);
                const auto last = m_entries.begin() + long(ranges[i].second);
                if (first->rank == 0)
                    std::sort(first, last,
                              [](const Entry& a, const Entry& b) { return a.index < b.index; });
                else if (first->rank == 1)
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
            std::memcpy(bytes, e.key() + depth, std::min<size_t>(8, e.keyLength - depth));
        quint64 v = 0;
        for (unsigned char b : bytes) v = (v << 8) | b;
        return v;
    }

    // Sorts [first, last), whose keys agree in their first `depth` bytes, eight key bytes at a
    // time (most records part within the first few chunks however long their common start),
    // each run of equal chunks sorted on by the next; equal values in table order. The chunk
    // at depth 0 is the one the entries were made with.
    void sortByKey(Iterator first, Iterator last, size_t depth, bool descending) const {
        constexpr size_t kChunkedDepth = 256;  // past it, one comparison of the rest
        if (last - first < 2) return;
        if (depth >= kChunkedDepth) {
            std::sort(first, last, [&](const Entry& a, const Entry& b) {
                const int c = compare(a, b);
                return c != 0 ? (c < 0) != descending : a.index < b.index;
            });
            return;
        }
        if (depth > 0)
            for (auto it = first; it != last; ++it) it->prefix = chunkAt(*it, depth);
        const size_t end = depth + 8;
        const auto goesOn = [&](const Entry& e) { return e.keyLength > end; };
        // Keys alike in this chunk and going on past it (a long common start): nothing to sort
        // here.
        if (std::all_of(first, last,
                        [&](const Entry& e) { return e.prefix == first->prefix && goesOn(e); }))
            return sortByKey(first, last, end, descending);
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
    int textOrder(const Entry& a, const Entry& b) const {
        if (!a.byText || !b.byText) return 0;
        const char *pa = a.row, *pb = b.row;
        const Value va = decode(pa, m_layout.sortColumn), vb = decode(pb, m_layout.sortColumn);
        const QString &x = va.asText(), &y = vb.asText();
        for (qsizetype i = 0; i < std::min(x.size(), y.size()); ++i) {
            char16_t u = x[i].unicode(), v = y[i].unicode();
            if (u == v) continue;
            // Surrogates (beyond U+FFFF) above the rest of the first plane.
            if (u >= 0xD800 && v >= 0xD800) {
                u = char16_t(u >= 0xE000 ? u - 0x800 : u + 0x2000);
                v = char16_t(v >= 0xE000 ? v - 0x800 : v + 0x2000);
            }
            return u < v ? -1 : 1;
        }
        return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
    }

    int compare(const Entry& a, const Entry& b) const {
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
        const int c = std::memcmp(a.key(), b.key(), std::min(a.keyLength, b.keyLength));
        if (c != 0) return c;
        if (a.keyLength != b.keyLength) return a.keyLength < b.keyLength ? -1 : 1;
        return textOrder(a, b);
    }

    // The packed form of a value: a tag, then what the value needs, numbers as variable-length
    // integers. A text is kept in bytes where it can be: its characters below U+0080 as they
    // are, those of one block of 127 (its first character beyond ASCII decides which) as one
    // byte from 0x80, any other after an escape byte 0xFF as its UTF-16 unit; else in UTF-16.
    enum Tag : quint8 {
        Null,
        Text16,
        Text8,
        Integer,
        Float,
        False,
        True,
        Date,
        Time,
        DateTime,
        Bytes,
        Decimal
    };

    static void putVarint(quint64 v, std::string& out) {
        while (v >= 0x80) {
            out.push_back(char(v | 0x80));
            v >>= 7;
        }
        out.push_back(char(v));
    }
    static quint64 getVarint(const char*& p) {
        quint64 v = 0;
        for (int shift = 0;; shift += 7) {
            const auto b = quint8(*p++);
            v |= quint64(b & 0x7F) << shift;
            if (b < 0x80) return v;
        }
    }
    static void putSigned(qint64 v, std::string& out) {
        putVarint((quint64(v) << 1) ^ quint64(v >> 63), out);
    }
    static qint64 getSigned(const char*& p) {
        const quint64 v = getVarint(p);
        return qint64(v >> 1) ^ -qint64(v & 1);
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

    static void packText(const QString& text, std::string& out) {
        const char16_t* s = reinterpret_cast<const char16_t*>(text.utf16());
        const qsizetype n = text.size();
        char16_t block = 0;
        const auto inBlock = [&](char16_t c) { return unsigned(int(c) - int(block)) < 0x7F; };
        qsizetype escaped = 0;
        for (qsizetype i = 0; i < n; ++i) {
            if (s[i] < 0x80) continue;
            if (block == 0) block = char16_t(s[i] & 0xFF80);
            if (!inBlock(s[i])) ++escaped;
        }
        if (2 * escaped >= n && n > 0) {
            out.push_back(Text16);
            putVarint(quint64(n), out);
            out.append(reinterpret_cast<const char*>(s), 2 * size_t(n));
            return;
        }
        out.push_back(Text8);
        putVarint(block >> 7, out);
        putVarint(quint64(n), out);
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t c = s[i];
            if (c < 0x80) {
                out.push_back(char(c));
            } else if (inBlock(c)) {
                out.push_back(char(0x80 + (c - block)));
            } else {
                out.push_back('\xFF');
                put(c, out);
            }
        }
    }

    static void pack(const Value& v, std::string& out) {
        switch (v.kind()) {
            case Value::Kind::Null:
                out.push_back(Null);
                break;
            case Value::Kind::Text:
                packText(v.asText(), out);
                break;
            case Value::Kind::Integer:
                out.push_back(Integer);
                putSigned(v.asInteger(), out);
                break;
            case Value::Kind::Float:
                out.push_back(Float);
                put(v.asFloat(), out);
                break;
            case Value::Kind::Boolean:
                out.push_back(v.asBoolean() ? True : False);
                break;
            case Value::Kind::Date:
                out.push_back(Date);
                putSigned(v.asDate().toJulianDay(), out);
                break;
            case Value::Kind::Time:
                out.push_back(Time);
                putVarint(quint64(v.asTime().msecsSinceStartOfDay()), out);
                break;
            case Value::Kind::DateTime:
                out.push_back(DateTime);
                putSigned(v.asDateTime().date().toJulianDay(), out);
                putVarint(quint64(v.asDateTime().time().msecsSinceStartOfDay()), out);
                break;
            case Value::Kind::Bytes:
            case Value::Kind::Decimal: {
                const QByteArray& b = v.kind() == Value::Kind::Bytes ? v.asBytes() : v.asDecimal();
                out.push_back(v.kind() == Value::Kind::Bytes ? Bytes : Decimal);
                putVarint(quint64(b.size()), out);
                out.append(b.constData(), size_t(b.size()));
                break;
            }
        }
    }

    // A field kept as the cursor found it: one byte from kRawTag on, its kind and which of its
    // members are set (four bits each), then those members. The tags of values are below.
    static constexpr quint8 kRawTag = 0x10;
    static_assert(sizeof(RawValue) == 56, "every member of RawValue must be packed");
    static_assert(int(RawValue::Kind::Other) <= 14, "a kind must fit in the tag");
    static bool isRaw(const char* p) { return quint8(*p) >= kRawTag; }
    static_assert(Decimal < kRawTag);

    static void packRaw(const RawValue& r, std::string& out) {
        quint64 realBits;
        std::memcpy(&realBits, &r.real, sizeof realBits);
        const bool hasDate = r.year != 0 || r.month != 0 || r.day != 0;
        const int has = (r.text ? 1 : 0) | (r.integer != 0 ? 2 : 0) | (realBits != 0 ? 4 : 0) |
                        (hasDate ? 8 : 0);
        out.push_back(char(kRawTag + (int(r.kind) << 4 | has)));
        if (r.text) {
            // A number's text without the blanks around it, which every reading of it drops.
            int b = 0, e = r.size;
            if (r.kind == RawValue::Kind::Number) {
                const auto blank = [&](int i) { return r.text[i] == ' ' || r.text[i] == 0; };
                while (e > 1 && blank(e - 1)) --e;
                while (b + 1 < e && blank(b)) ++b;
            }
            putVarint(quint64(e - b), out);
            out.append(r.text + b, size_t(e - b));
        }
        if (r.integer != 0) putSigned(r.integer, out);
        if (realBits != 0) put(r.real, out);
        if (hasDate) {
            putSigned(r.year, out);
            putSigned(r.month, out);
            putSigned(r.day, out);
        }
    }

    static RawValue unpackRaw(const char*& p) {
        RawValue r;
        const int tag = quint8(*p++) - kRawTag;
        r.kind = RawValue::Kind(tag >> 4);
        const int has = tag & 15;
        if (has & 1) {
            r.size = int(getVarint(p));
            r.text = p;
            p += r.size;
        }
        if (has & 2) r.integer = getSigned(p);
        if (has & 4) r.real = get<double>(p);
        if (has & 8) {
            r.year = int(getSigned(p));
            r.month = int(getSigned(p));
            r.day = int(getSigned(p));
        }
        return r;
    }

    // The value of field `column` packed at p, as the walk hands it out; moves p past it.
    Value decode(const char*& p, int column) const {
        if (!isRaw(p)) return unpack(p);
        return asSqliteGivesBack(unpackRaw(p).toValue(*m_layout.codec),
                                 m_layout.types[size_t(column)]);
    }

    static void skip(const char*& p) {
        if (isRaw(p))
            unpackRaw(p);
        else
            unpack(p);
    }

    static Value unpack(const char*& p) {
        switch (Tag(quint8(*p++))) {
            case Null:
                return {};
            case Text16: {
                const auto n = qsizetype(getVarint(p));
                QString s(n, Qt::Uninitialized);
                std::memcpy(s.data(), p, 2 * size_t(n));
                p += 2 * size_t(n);
                return Value::text(std::move(s));
            }
            case Text8: {
                const auto block = char16_t(getVarint(p) << 7);
                const auto n = qsizetype(getVarint(p));
                QString s(n, Qt::Uninitialized);
                auto* out = reinterpret_cast<char16_t*>(s.data());
                for (qsizetype i = 0; i < n; ++i) {
                    const auto b = quint8(*p++);
                    if (b < 0x80)
                        out[i] = b;
                    else if (b != 0xFF)
                        out[i] = char16_t(block + (b - 0x80));
                    else
                        out[i] = get<char16_t>(p);
                }
                return Value::text(std::move(s));
            }
            case Integer:
                return Value::integer(getSigned(p));
            case Float:
                return Value::real(get<double>(p));
            case False:
                return Value::boolean(false);
            case True:
                return Value::boolean(true);
            case Date:
                return Value::date(QDate::fromJulianDay(getSigned(p)));
            case Time:
                return Value::time(QTime::fromMSecsSinceStartOfDay(int(getVarint(p))));
            case DateTime: {
                const QDate d = QDate::fromJulianDay(getSigned(p));
                const QTime t = QTime::fromMSecsSinceStartOfDay(int(getVarint(p)));
                return Value::dateTime(QDateTime(d, t, Qt::UTC));
            }
            case Bytes:
            case Decimal: {
                const bool bytes = p[-1] == char(Bytes);
                const auto n = qsizetype(getVarint(p));
                QByteArray b(p, n);
                p += n;
                return bytes ? Value::bytes(std::move(b)) : Value::decimal(std::move(b));
            }
        }
        return {};
    }

    Layout m_layout;
    std::vector<Entry> m_entries;
    std::vector<const char*> m_at;               // each field of the selected record
    std::vector<std::unique_ptr<Arena>> m_data;  // the parts' keys and packed records
};

SortedRecords::SortedRecords(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
SortedRecords::~SortedRecords() = default;

std::unique_ptr<SortedRecords> SortedRecords::read(const TableFile& file, const Layout& layout,
                                                   bool descending, qint64 budget,
                                                   sql::StatementWatch* watch, bool& stopped) {
    auto impl = Impl::read(file, layout, descending, budget, watch, stopped);
    if (!impl) return nullptr;
    return std::unique_ptr<SortedRecords>(new SortedRecords(std::move(impl)));
}

qint64 SortedRecords::count() const {
    return m_impl->count();
}

void SortedRecords::select(qint64 row) {
    m_impl->select(row);
}

RawValue SortedRecords::raw(int column) const {
    return m_impl->raw(column);
}

Value SortedRecords::value(int column) const {
    return m_impl->value(column);
}

}  // namespace engine

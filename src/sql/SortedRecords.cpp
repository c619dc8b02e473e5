#include "sql/SortedRecords.h"

#include <QDir>
#include <QFile>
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

#include "core/IoError.h"
#include "engine/Codepage.h"
#include "engine/Collation.h"
#include "sql/SqliteValues.h"
#include "sql/StatementWatch.h"
#include "sql/TempSpace.h"

namespace engine::sql {

namespace {

// What a sort may hold in memory before it sorts in runs on temporary files.
std::atomic<qint64> g_memoryBudget{256LL << 20};

}  // namespace

class SortedRecords::Impl {
public:
    using Layout = SortedRecords::Layout;

    // As SortedRecords::read.
    static std::unique_ptr<Impl> read(const TableFile& file, const Layout& layout, bool descending,
                                      const Limits& given, const std::function<bool()>& poll,
                                      bool& stopped) {
        const qint64 expected = file.recordCount();
        if (expected < 0 || expected > qint64(std::numeric_limits<quint32>::max())) return nullptr;
        Limits limits = given;
        limits.memory = workingMemory(file, given.memory, expected);
        auto sorted = std::unique_ptr<Impl>(new Impl(layout, limits, descending));
        const qint64 budget = limits.memory;
        const int parts = int(std::clamp<qint64>(expected / kRecordsPerPart + 1, 1, threadCount()));
        // In memory when the entries take at most half the budget and the records the rest.
        const bool inMemory = expected * qint64(sizeof(Entry)) <= budget / 2;
        // Every record has its place in the list of entries by its place in the table.
        if (inMemory) sorted->m_entries.resize(size_t(expected));
        std::vector<std::unique_ptr<Part>> shares;
        for (int i = 0; i < parts; ++i) {
            auto part = std::make_unique<Part>();
            // Part i reads the live records from the i-th share of the header's count on, the
            // last one to the end: together every record once, in table order.
            part->first = expected * i / parts;
            part->take = i + 1 == parts ? -1 : expected * (i + 1) / parts - part->first;
            part->cursor = file.openCursor();
            part->cursor->setValueLimit(limits.valueLimit);
            shares.push_back(std::move(part));
        }
        Shared shared;
        shared.budget = budget;
        // A part's share of the budget, less what putting a batch in order takes besides.
        shared.share = std::max<qint64>(1, budget / parts);
        if (shared.share > 4 * kOrderScratch) shared.share -= kOrderScratch;
        if (inMemory) {
            shared.bytes = expected * qint64(sizeof(Entry));
            runAll(shares.size(), poll, shared.stop, stopped,
                   [&](size_t i) { sorted->fill(*shares[i], shared); });
            qint64 bytes = qint64(sorted->m_entries.size() * sizeof(Entry));
            for (const auto& part : shares) bytes += part->bytes();
            if (shared.error && !stopped) std::rethrow_exception(shared.error);
            if (stopped || shared.failed) return nullptr;
            if (!shared.overBudget && bytes <= budget) {
                sorted->keepInMemory(shares, shared, descending);
                return shared.failed ? nullptr : std::move(sorted);
            }
        }
        // Past the budget: what each part holds becomes a run, the entries go, and each part
        // reads on in runs of its share of the budget.
        if (!limits.space) sorted->m_ownSpace = std::make_unique<sql::TempSpace>(limits.tempSpace);
        sorted->m_space = limits.space ? limits.space : sorted->m_ownSpace.get();
        shared.stop = false;
        if (inMemory) {
            runAll(shares.size(), poll, shared.stop, stopped,
                   [&](size_t i) { sorted->spillHeld(*shares[i], shared); });
            sorted->m_entries = {};
        }
        if (!stopped && !shared.failed && !shared.error)
            runAll(shares.size(), poll, shared.stop, stopped,
                   [&](size_t i) { sorted->spillRest(*shares[i], shared); });
        if (shared.error) std::rethrow_exception(shared.error);
        if (stopped || shared.failed) return nullptr;
        for (auto& part : shares) {
            part->cursor.reset();
            for (auto& run : part->runs) sorted->m_runs.push_back(std::move(run));
        }
        shares.clear();
        sorted->m_runsWritten = qint64(sorted->m_runs.size());
        sorted->m_icuKeys = shared.icuKeys.load() && layout.collation;
        sorted->mergeDown(poll, stopped);
        if (stopped) return nullptr;
        return sorted;
    }

    qint64 count() const { return m_runs.empty() ? qint64(m_entries.size()) : m_total; }
    qint64 runsWritten() const { return m_runsWritten; }

    // To the record at position `row` of the order.
    void select(qint64 row) {
        if (!m_runs.empty()) return selectMerged(row);
        m_index = m_entries[size_t(row)].index;
        // The records lie anywhere in memory: the ones a few places on are fetched meanwhile.
        constexpr size_t kAhead = 8;
        if (size_t(row) + kAhead < m_entries.size()) {
            const char* ahead = m_entries[size_t(row) + kAhead].row;
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 64);
        }
        at(m_entries[size_t(row)].row);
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

    qint64 tableIndex() const { return m_index; }

private:
    static constexpr qint64 kRecordsPerPart = 32768;
    static constexpr size_t kBuckets = 2 + 2 * 65536;  // of order()
    static constexpr qint64 kOrderScratch = 6 * kBuckets * sizeof(size_t);
    static constexpr size_t kLongestKey = size_t(1) << 28;

    // What a sort takes of its budget: what its records need to be sorted in about 48 runs, so
    // in one merge (the whole budget for a table of several gigabytes), but at least an eighth
    // of the budget, within which a table of some 200,000 records is sorted in memory. The less
    // is held at once the smaller the process, for a little more time in runs.
    static qint64 workingMemory(const TableFile& file, qint64 budget, qint64 expected) {
        // A record packed takes about what the file gives it, and its key and entry besides.
        const qint64 perRecord =
            qint64(sizeof(Entry)) + 32 + std::max(0, file.properties().recordSize);
        const qint64 wanted = expected > budget / perRecord * 6 ? budget : expected * perRecord / 6;
        return std::clamp(wanted, budget / 8, budget);
    }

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
    using Iterator = std::vector<Entry>::iterator;

    // Memory handed out in blocks, so that what is given stays where it is and nothing is
    // copied as it grows.
    class Arena {
    public:
        explicit Arena(size_t block = size_t(1) << 20) : m_block(block) {}
        char* allocate(size_t n) {
            if (m_room < n) {
                const size_t size = std::max(m_block, n);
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
        size_t m_block;
        std::vector<std::unique_ptr<char[]>> m_blocks;
        char* m_next = nullptr;
        size_t m_room = 0;
        qint64 m_bytes = 0;
    };

    // A sorted run in the statement's temporary space, its file unlinked as soon as it is made:
    // its records one after another, each a head (kHead bytes), its key and its packed values.
    struct Run {
        QFile file;
        QString name;  // the name it had, for messages
        sql::TempSpace* space = nullptr;
        qint64 size = 0, reserved = 0, records = 0;
        bool tableKeys = false;  // its texts' keys are from the collation's table
        ~Run() {
            // A run of gigabytes takes the kernel a while to free at its last close; that is
            // left to a process of its own, so that a stopped sort ends at once.
            sql::TempSpace::closeDeleted(file);
            if (space) space->release(reserved);
        }
    };
    static constexpr size_t kHead = 20;

    struct Part {
        qint64 first = 0, take = -1, got = 0;
        qint64 skipped = 0;  // of the records before the part
        bool ended = false;  // the cursor is past the table's last record
        std::unique_ptr<TableCursor> cursor;
        std::unique_ptr<sql::SortKeyMaker> keys;
        std::unique_ptr<Arena> data = std::make_unique<Arena>();  // keys and packed records
        std::vector<Entry> beyond;  // of records past the header's count
        std::vector<Entry> batch;   // sorted in runs: those not yet written
        std::vector<std::unique_ptr<Run>> runs;
        qint64 bytes() const { return data->bytes() + qint64(beyond.size() * sizeof(Entry)); }
    };

    struct Shared {
        qint64 budget = 0;
        qint64 share = 0;  // of a part, sorted in runs
        std::atomic<qint64> bytes{0};
        std::atomic<bool> stop{false}, failed{false}, overBudget{false};
        std::atomic<bool> icuKeys{false};  // a text the collation's table lacks was met
        std::mutex lock;                   // of error
        std::exception_ptr error;          // a Failure of a run
    };

    // Reads a run back through a buffer of its own; its entry lasts until it moves on.
    struct Reader {
        Run* run = nullptr;
        qint64 offset = 0;  // of the file's bytes not yet in the buffer
        qint64 left = 0;    // records not yet taken
        std::vector<char> buffer;
        size_t begin = 0, end = 0;  // the buffer's bytes not yet taken
        bool rekey = false;         // its texts' keys are made anew, as ICU's
        std::string rekeyed;        // the new key and the record
        Entry entry;
        size_t rowLength = 0;  // of the entry's packed values
    };

    // The runs merged: a heap of the readers with a record, the least on top.
    struct Merge {
        std::vector<Reader> readers;
        std::vector<size_t> heap;
        std::unique_ptr<sql::SortKeyMaker> icu;
    };

    // The last merge, on a thread of its own ahead of the walk: it hands over blocks of the
    // merged records' packed values, at most kBlocksAhead of them waiting, so that the merge goes
    // on while the walk hands out the values of the block before. A failure of the merge (a run
    // that cannot be read back, the interrupt) comes after the records merged before it.
    struct Block {
        std::vector<char> rows;                           // packed values, one record after another
        std::vector<std::pair<size_t, quint32>> records;  // each one's offset and table index
        std::exception_ptr error;                         // with the last block
        bool last = false;
    };
    struct Feed {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<std::unique_ptr<Block>> ready;  // in order, the first taken first
        bool cancel = false;                        // the walk no longer wants them
        std::thread thread;
    };
    static constexpr size_t kBlocksAhead = 2;

    Impl(const Layout& layout, const Limits& limits, bool descending)
        : m_layout(layout), m_at(layout.types.size()), m_limits(limits), m_descending(descending) {}

public:
    ~Impl() { endFeed(); }

private:
    // Runs job(0..n-1) on threads of their own; the calling thread polls `poll` meanwhile and
    // on a stop request sets `stop`, which the jobs look at now and then.
    static void runAll(size_t n, const std::function<bool()>& poll, std::atomic<bool>& stop,
                       bool& stopped, const std::function<void(size_t)>& job) {
        std::mutex mutex;
        std::condition_variable done;
        // Atomic besides the mutex: the waits below are bounded, and a thread that ends just
        // before one is seen at the next look.
        std::atomic<size_t> running{n};
        std::vector<std::thread> threads;
        threads.reserve(n);
        for (size_t i = 0; i < n; ++i)
            threads.emplace_back([&, i] {
                job(i);
                const std::lock_guard<std::mutex> lock(mutex);
                if (running.fetch_sub(1) == 1) done.notify_all();
            });
        {
            // Polled at least once, so that a stop asked for before is seen however soon the
            // jobs end.
            std::unique_lock<std::mutex> lock(mutex);
            for (;;) {
                if (poll && !stopped) {
                    lock.unlock();
                    if (poll()) {
                        stopped = true;
                        stop.store(true);
                    }
                    lock.lock();
                }
                if (running.load() == 0) break;
                done.wait_for(lock, std::chrono::milliseconds(5));
            }
        }
        for (std::thread& t : threads) t.join();
    }

    // Moves the part's cursor to just before its first record; false when stopped first or the
    // table ends before it.
    static bool position(Part& part, const Shared& shared) {
        for (; part.skipped < part.first; ++part.skipped) {
            if ((part.skipped & 4095) == 0 && shared.stop.load(std::memory_order_relaxed))
                return false;
            if (!part.cursor->next()) {
                part.ended = true;
                return false;
            }
        }
        return !part.ended;
    }

    void fill(Part& part, Shared& shared) {
        guarded(shared, [&] {
            TableCursor& cursor = *part.cursor;
            if (!position(part, shared)) return;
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
                if (!cursor.next()) {
                    part.ended = true;
                    break;
                }
                const qint64 index = part.first + part.got;
                if (index > qint64(std::numeric_limits<quint32>::max())) throw std::bad_alloc();
                // A record not admitted leaves its entry empty (no row), dropped before the sort.
                if (m_layout.admits && !m_layout.admits(cursor)) continue;
                Entry& e = size_t(index) < m_entries.size() ? m_entries[size_t(index)]
                                                            : part.beyond.emplace_back();
                add(part, cursor, quint32(index), packed, key, shared, e);
            }
        });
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
        if (m_layout.cursorValues) {
            const size_t start = out.size();
            try {
                if (m_layout.codec) {
                    const RawValue r = cursor.raw(field);
                    if (r.kind != RawValue::Kind::Other) return packRaw(r, out);
                }
                return pack(cursor.value(field), out);
            } catch (const Error& e) {
                out.resize(start);
                const QByteArray message = e.message().toUtf8();
                out.push_back(Unreadable);
                putVarint(quint64(message.size()), out);
                out.append(message.constData(), size_t(message.size()));
                return;
            }
        }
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
            const auto [first, last] = held(part);
            rekeyAll(part, first, last, *data);
            rekeyAll(part, part.beyond.begin(), part.beyond.end(), *data);
            part.data = std::move(data);
        } catch (...) {
            shared.failed = true;
        }
    }

    void rekeyAll(Part& part, Iterator first, Iterator last, Arena& into) const {
        std::string key;
        for (auto it = first; it != last; ++it) {
            Entry& e = *it;
            if (!e.row) continue;  // not admitted
            const char* end = e.row;
            const Value value = decode(end, m_layout.sortColumn);
            for (size_t c = 1; c < m_layout.types.size(); ++c) skip(end);
            if (e.byText) {
                key.clear();
                part.keys->append(value.asText(), key);
            } else {
                key.assign(e.key(), e.keyLength);
            }
            keep(into, e, key, e.row, size_t(end - e.row));
        }
    }

    // The entries of the part's records within the header's count.
    std::pair<Iterator, Iterator> held(const Part& part) {
        const size_t first = std::min(m_entries.size(), size_t(part.first));
        const size_t last = std::min(m_entries.size(), size_t(part.first + part.got));
        return {m_entries.begin() + long(first), m_entries.begin() + long(last)};
    }

    // Sorted in memory: the entries of every part in one list, put in order.
    void keepInMemory(std::vector<std::unique_ptr<Part>>& shares, Shared& shared, bool descending) {
        bool stopped = false;
        for (auto& part : shares) part->cursor.reset();
        if (shared.icuKeys.load()) {
            runAll(shares.size(), nullptr, shared.stop, stopped,
                   [&](size_t i) { icuKeys(*shares[i], shared); });
            if (shared.failed) return;
        }
        // The records read, with those beyond the header's count (a table may hold more).
        size_t count = 0;
        for (const auto& part : shares)
            if (part->got > 0) count = std::min(m_entries.size(), size_t(part->first + part->got));
        m_entries.resize(count);
        if (m_layout.admits) std::erase_if(m_entries, [](const Entry& e) { return !e.row; });
        for (auto& part : shares)
            m_entries.insert(m_entries.end(), part->beyond.begin(), part->beyond.end());
        for (auto& part : shares) m_data.push_back(std::move(part->data));
        order(m_entries.begin(), m_entries.end(), descending, size_t(threadCount()));
    }

    // ---- Sorting in runs

    static size_t blockFor(qint64 share) {
        return size_t(std::clamp<qint64>(share / 8, 4096, qint64(1) << 20));
    }

    void keepError(Shared& shared, std::exception_ptr error = std::current_exception()) const {
        const std::lock_guard<std::mutex> lock(shared.lock);
        if (!shared.error) shared.error = std::move(error);
        shared.stop = true;
    }

    // Called in a part's catch: a Failure is kept to be thrown, and so is, with cursorValues, a
    // record that cannot be read (as a Failure of its reason); anything else (the table cannot
    // be read, memory ran out) leaves the statement to SQLite, which reports it in its own words.
    void keepFailure(Shared& shared) const {
        try {
            throw;
        } catch (const Failure&) {
            keepError(shared);
        } catch (const Error& e) {
            if (!m_layout.cursorValues) {
                shared.failed = true;
                shared.stop = true;
                return;
            }
            keepError(shared, std::make_exception_ptr(Failure(e.message())));
        } catch (...) {
            shared.failed = true;
            shared.stop = true;
        }
    }

    // Runs a part's job in runs, its failures kept as keepFailure says.
    template <typename Job>
    void guarded(Shared& shared, const Job& job) const {
        try {
            job();
        } catch (...) {
            keepFailure(shared);
        }
    }

    // What a part read in memory before the budget was passed, written as runs.
    void spillHeld(Part& part, Shared& shared) {
        guarded(shared, [&] {
            auto [first, last] = held(part);
            // The records not admitted hold no entry.
            if (m_layout.admits)
                last = std::partition(first, last, [](const Entry& e) { return e.row != nullptr; });
            const bool icu = shared.icuKeys.load();
            if (icu && part.keys) {
                auto data = std::make_unique<Arena>(blockFor(shared.share));
                rekeyAll(part, first, last, *data);
                rekeyAll(part, part.beyond.begin(), part.beyond.end(), *data);
                part.data = std::move(data);
            }
            writeRun(part, first, last, part.keys && !icu, shared.share);
            writeRun(part, part.beyond.begin(), part.beyond.end(), part.keys && !icu, shared.share);
            part.beyond = {};
            part.data = std::make_unique<Arena>(blockFor(shared.share));
        });
    }

    // The rest of a part's records, written as runs each time its share of the budget is full.
    void spillRest(Part& part, Shared& shared) {
        guarded(shared, [&] {
            TableCursor& cursor = *part.cursor;
            if (!position(part, shared)) return;
            if (m_layout.collation && !part.keys)
                part.keys = std::make_unique<sql::SortKeyMaker>(m_layout.collation);
            part.data = std::make_unique<Arena>(blockFor(shared.share));
            const auto full = [&](size_t entries) {
                return part.data->bytes() + qint64(entries * sizeof(Entry)) > shared.share;
            };
            std::string packed, key;
            for (; part.take < 0 || part.got < part.take; ++part.got) {
                if ((part.got & 63) == 0 && shared.stop.load(std::memory_order_relaxed)) return;
                if (!cursor.next()) {
                    part.ended = true;
                    break;
                }
                const qint64 index = part.first + part.got;
                if (index > qint64(std::numeric_limits<quint32>::max())) throw std::bad_alloc();
                if (m_layout.admits && !m_layout.admits(cursor)) continue;
                if (part.batch.size() == part.batch.capacity() && !part.batch.empty() &&
                    full(2 * part.batch.capacity()))
                    flushBatch(part, shared);
                Entry& e = part.batch.emplace_back();
                add(part, cursor, quint32(index), packed, key, shared, e);
                if (full(part.batch.capacity())) flushBatch(part, shared);
            }
            flushBatch(part, shared);
        });
    }

    void flushBatch(Part& part, Shared& shared) {
        if (part.batch.empty()) return;
        // Once a text the table lacks is met every key is ICU's; a run sorted before on the
        // table's keys is read back with ICU's.
        const bool icu = shared.icuKeys.load();
        if (icu && part.keys) {
            auto data = std::make_unique<Arena>(blockFor(shared.share));
            rekeyAll(part, part.batch.begin(), part.batch.end(), *data);
            part.data = std::move(data);
        }
        writeRun(part, part.batch.begin(), part.batch.end(), part.keys && !icu, shared.share);
        part.batch.clear();
        part.data = std::make_unique<Arena>(blockFor(shared.share));
    }

    void writeRun(Part& part, Iterator first, Iterator last, bool tableKeys, qint64 share) {
        if (first == last) return;
        order(first, last, m_descending, 1);
        auto run = makeRun();
        run->tableKeys = tableKeys;
        const size_t chunk = blockFor(share);
        std::string bytes;
        for (auto it = first; it != last; ++it) {
            appendRecord(*it, bytes);
            if (bytes.size() >= chunk) {
                append(*run, bytes);
                bytes.clear();
            }
        }
        if (!bytes.empty()) append(*run, bytes);
        run->records = last - first;
        part.runs.push_back(std::move(run));
    }

    [[noreturn]] void fail(const QString& reason) const {
        if (m_limits.context.isEmpty()) throw Failure(reason);
        throw Failure(QStringLiteral("Ошибка выполнения SQL-оператора (%1): %2")
                          .arg(m_limits.context, reason));
    }

    std::unique_ptr<Run> makeRun() const {
        auto run = std::make_unique<Run>();
        run->space = m_space;
        try {
            sql::TempSpace::openFile(run->file, QStringLiteral("velloran-sort-"),
                                     QStringLiteral("не удаётся создать временный файл сортировки"),
                                     run->name);
        } catch (const Error& e) {
            fail(e.message());
        }
        return run;
    }

    void append(Run& run, const std::string& bytes) const {
        const auto n = qint64(bytes.size());
        if (!m_space->reserve(n)) fail(m_space->exceededReason());
        run.reserved += n;
        if (!run.file.seek(run.size) || run.file.write(bytes.data(), n) != n)
            fail(QStringLiteral("не удаётся записать временный файл сортировки '%1': %2")
                     .arg(QDir::toNativeSeparators(run.name), fileErrorText(run.file)));
        run.size += n;
    }

    // A record of a run: its place in the table, key length and class, the length of its packed
    // values and a number's bits, then the key and the values.
    void appendRecord(const Entry& e, std::string& out) const {
        const char* end = e.row;
        for (size_t c = 0; c < m_layout.types.size(); ++c) skip(end);
        const quint32 key = quint32(e.keyLength) | quint32(e.rank) << 28 |
                            quint32(e.isInteger) << 30 | quint32(e.byText) << 31;
        const auto rowLength = quint32(end - e.row);
        char head[kHead];
        std::memcpy(head, &e.prefix, 8);
        std::memcpy(head + 8, &e.index, 4);
        std::memcpy(head + 12, &key, 4);
        std::memcpy(head + 16, &rowLength, 4);
        out.append(head, kHead);
        out.append(e.key(), e.keyLength);
        out.append(e.row, rowLength);
    }

    // Makes `n` bytes of the run at hand in the reader's buffer, reading a block; throws when
    // `stop` is set then.
    void ensure(Reader& r, size_t n, const std::atomic<bool>* stop) const {
        const size_t held = r.end - r.begin;
        if (held >= n) return;
        if (stop && stop->load(std::memory_order_relaxed))
            sql::StatementWatch::throwStopped(m_limits.context);
        if (held > 0 && r.begin > 0) std::memmove(r.buffer.data(), r.buffer.data() + r.begin, held);
        r.begin = 0;
        r.end = held;
        if (r.buffer.size() < n) r.buffer.resize(n);
        const qint64 want = std::min(qint64(r.buffer.size() - held), r.run->size - r.offset);
        if (want < qint64(n - held) || !r.run->file.seek(r.offset) ||
            r.run->file.read(r.buffer.data() + held, want) != want)
            fail(QStringLiteral("не удаётся прочитать временный файл сортировки '%1': %2")
                     .arg(QDir::toNativeSeparators(r.run->name), fileErrorText(r.run->file)));
        r.offset += want;
        r.end += size_t(want);
    }

    // The reader's next record as its entry; false when none is left.
    bool load(Reader& r, sql::SortKeyMaker* icu, const std::atomic<bool>* stop) const {
        if (r.left == 0) return false;
        ensure(r, kHead, stop);
        quint64 prefix;
        quint32 index, key, rowLength;
        const char* head = r.buffer.data() + r.begin;
        std::memcpy(&prefix, head, 8);
        std::memcpy(&index, head + 8, 4);
        std::memcpy(&key, head + 12, 4);
        std::memcpy(&rowLength, head + 16, 4);
        const size_t keyLength = key & ((1u << 28) - 1);
        const size_t total = kHead + keyLength + rowLength;
        ensure(r, total, stop);
        Entry& e = r.entry;
        e = Entry();
        e.index = index;
        e.keyLength = quint32(keyLength);
        e.rank = (key >> 28) & 3;
        e.isInteger = (key >> 30) & 1;
        e.byText = key >> 31;
        e.row = r.buffer.data() + r.begin + kHead + keyLength;
        e.prefix = prefix;
        r.rowLength = rowLength;
        r.begin += total;
        --r.left;
        if (r.rekey && e.byText) {
            const char* p = e.row;
            const Value text = decode(p, m_layout.sortColumn);
            r.rekeyed.clear();
            icu->append(text.asText(), r.rekeyed);
            if (r.rekeyed.size() >= kLongestKey) throw std::bad_alloc();
            const size_t newKey = r.rekeyed.size();
            r.rekeyed.append(e.row, rowLength);
            e.row = r.rekeyed.data() + newKey;
            e.keyLength = quint32(newKey);
        }
        if (e.rank >= 2) e.prefix = chunkAt(e, 0);
        return true;
    }

    // The order of the sort, equal values by their place in the table.
    bool before(const Entry& a, const Entry& b) const {
        const int c = compare(a, b);
        return c != 0 ? (c < 0) != m_descending : a.index < b.index;
    }

    void siftDown(Merge& m, size_t i) const {
        const size_t n = m.heap.size();
        const auto less = [&](size_t x, size_t y) {
            return before(m.readers[m.heap[x]].entry, m.readers[m.heap[y]].entry);
        };
        for (;;) {
            size_t least = i;
            const size_t left = 2 * i + 1, right = left + 1;
            if (left < n && less(left, least)) least = left;
            if (right < n && less(right, least)) least = right;
            if (least == i) return;
            std::swap(m.heap[i], m.heap[least]);
            i = least;
        }
    }

    void startMerge(Merge& m, const std::vector<Run*>& runs, size_t buffer,
                    const std::atomic<bool>* stop) const {
        m.readers.assign(runs.size(), Reader());
        m.heap.clear();
        for (size_t i = 0; i < runs.size(); ++i) {
            Reader& r = m.readers[i];
            r.run = runs[i];
            r.left = runs[i]->records;
            r.buffer.resize(buffer);
            r.rekey = m_icuKeys && runs[i]->tableKeys;
            if (r.rekey && !m.icu) m.icu = std::make_unique<sql::SortKeyMaker>(m_layout.collation);
            if (load(r, m.icu.get(), stop)) m.heap.push_back(i);
        }
        for (size_t i = m.heap.size() / 2; i-- > 0;) siftDown(m, i);
    }

    // The reader of the least record moves on.
    void advance(Merge& m, const std::atomic<bool>* stop) const {
        if (!load(m.readers[m.heap[0]], m.icu.get(), stop)) {
            m.heap[0] = m.heap.back();
            m.heap.pop_back();
        }
        if (!m.heap.empty()) siftDown(m, 0);
    }

    static const Entry& least(const Merge& m) { return m.readers[m.heap[0]].entry; }

    std::unique_ptr<Run> mergeRuns(const std::vector<Run*>& runs, size_t buffer,
                                   const std::atomic<bool>* stop) const {
        Merge m;
        startMerge(m, runs, buffer, stop);
        auto out = makeRun();
        out->tableKeys = m_layout.collation && !m_icuKeys;
        std::string bytes;
        while (!m.heap.empty()) {
            appendRecord(least(m), bytes);
            ++out->records;
            if (bytes.size() >= buffer) {
                append(*out, bytes);
                bytes.clear();
            }
            advance(m, stop);
        }
        if (!bytes.empty()) append(*out, bytes);
        return out;
    }

    // Merges the runs, at most a fan-in of them at a time on the parts' threads, until the
    // walk can merge what is left with a buffer for each run within the budget.
    void mergeDown(const std::function<bool()>& poll, bool& stopped) {
        constexpr qint64 kLeastBuffer = 64 * 1024;
        m_total = 0;
        for (const auto& run : m_runs) m_total += run->records;
        const auto fanIn = size_t(std::clamp<qint64>(m_limits.memory / kLeastBuffer, 2, 128));
        while (m_runs.size() > fanIn) {
            const size_t groups = (m_runs.size() + fanIn - 1) / fanIn;
            const size_t threads = std::min(groups, size_t(threadCount()));
            const auto buffer =
                size_t(std::max<qint64>(4096, m_limits.memory / qint64(threads * (fanIn + 1))));
            std::vector<std::unique_ptr<Run>> merged(groups);
            std::atomic<size_t> taken{0};
            Shared shared;
            runAll(threads, poll, shared.stop, stopped, [&](size_t) {
                for (size_t g; (g = taken.fetch_add(1)) < groups;) {
                    try {
                        std::vector<Run*> runs;
                        for (size_t i = g * fanIn; i < std::min(m_runs.size(), (g + 1) * fanIn);
                             ++i)
                            runs.push_back(m_runs[i].get());
                        merged[g] = mergeRuns(runs, buffer, &shared.stop);
                    } catch (...) {
                        // A stop asked for ends the merges with errors of no account.
                        if (!shared.stop.load()) keepError(shared);
                    }
                }
            });
            if (stopped) return;
            if (shared.error) std::rethrow_exception(shared.error);
            m_runs = std::move(merged);
        }
        m_readBuffer = size_t(std::clamp<qint64>(
            m_limits.memory / qint64(2 * std::max<size_t>(1, m_runs.size())), 4096, 4 << 20));
    }

    // Merges the runs into blocks for the walk until they are all handed over or it is
    // cancelled.
    void feed(Feed& f, size_t blockBytes) const {
        std::vector<Run*> runs;
        for (const auto& run : m_runs) runs.push_back(run.get());
        auto block = std::make_unique<Block>();
        block->rows.reserve(blockBytes + blockBytes / 4);
        const auto handOver = [&](bool last) {
            block->last = last;
            const size_t records = block->records.size();
            {
                std::unique_lock<std::mutex> lock(f.lock);
                f.changed.wait(lock, [&] { return f.cancel || f.ready.size() < kBlocksAhead; });
                if (f.cancel) return false;
                f.ready.push_back(std::move(block));
                f.changed.notify_all();
            }
            if (last) return true;
            // The next one as big as the one before, so that neither grows as it fills.
            block = std::make_unique<Block>();
            block->rows.reserve(blockBytes + blockBytes / 4);
            block->records.reserve(records + records / 4);
            return true;
        };
        try {
            Merge m;
            startMerge(m, runs, m_readBuffer, m_limits.interrupt);
            while (!m.heap.empty()) {
                const Reader& r = m.readers[m.heap[0]];
                block->records.emplace_back(block->rows.size(), r.entry.index);
                block->rows.insert(block->rows.end(), r.entry.row, r.entry.row + r.rowLength);
                if (block->rows.size() >= blockBytes && !handOver(false)) return;
                advance(m, m_limits.interrupt);
            }
        } catch (...) {
            block->error = std::current_exception();
        }
        handOver(true);
    }

    // Ends the merge ahead of the walk, if one runs, and drops what it handed over.
    void endFeed() {
        if (!m_feed) return;
        {
            const std::lock_guard<std::mutex> lock(m_feed->lock);
            m_feed->cancel = true;
            m_feed->changed.notify_all();
        }
        m_feed->thread.join();
        m_feed.reset();
        m_block.reset();
    }

    // The next block from the merge ahead; false past the last record.
    bool nextBlock() {
        if (m_block && m_block->last) {
            const std::exception_ptr error = m_block->error;
            if (!error) return false;
            // The walk starts again from the first record if it is asked for more.
            endFeed();
            std::rethrow_exception(error);
        }
        {
            std::unique_lock<std::mutex> lock(m_feed->lock);
            m_feed->changed.wait(lock, [&] { return !m_feed->ready.empty(); });
            m_block = std::move(m_feed->ready.front());
            m_feed->ready.erase(m_feed->ready.begin());
            m_feed->changed.notify_all();
        }
        m_item = 0;
        return true;
    }

    // To the next block while the one at hand is walked to its end; false past the last record.
    bool settle() {
        while (m_block && m_item >= m_block->records.size())
            if (!nextBlock()) m_block.reset();
        return m_block != nullptr;
    }

    void selectMerged(qint64 row) {
        if (!m_feed || row < m_position) {
            endFeed();
            const auto blockBytes = size_t(std::clamp<qint64>(m_limits.memory / 64, 4096, 1 << 20));
            m_feed = std::make_unique<Feed>();
            m_feed->thread =
                std::thread([this, blockBytes, f = m_feed.get()] { feed(*f, blockBytes); });
            m_position = 0;
            if (!nextBlock()) return;
        }
        if (!settle()) return;
        for (; m_position < row; ++m_position) {
            ++m_item;
            if (!settle()) return;
        }
        at(m_block->rows.data() + m_block->records[m_item].first);
        m_index = m_block->records[m_item].second;
    }

    // The fields of the record whose packed values begin at p.
    void at(const char* p) {
        m_at[size_t(m_layout.sortColumn)] = p;
        skip(p);
        for (size_t c = 0; c < m_at.size(); ++c)
            if (int(c) != m_layout.sortColumn) {
                m_at[c] = p;
                skip(p);
            }
    }

    // The bucket of an entry: nulls, numbers, then texts and blobs by their first two bytes.
    static size_t bucketOf(const Entry& e) {
        if (e.rank < 2) return e.rank;
        return 2 + (e.rank == 3 ? 65536 : 0) + size_t(e.prefix >> 48);
    }

    // Puts [from, to) in order, on up to `maxThreads` threads.
    void order(Iterator from, Iterator to, bool descending, size_t maxThreads) {
        if (to - from < 2) return;
        if (maxThreads == 1 && to - from < 4096) {
            std::sort(from, to, [&](const Entry& a, const Entry& b) { return before(a, b); });
            return;
        }
        Entry* const entries = &*from;
        std::vector<size_t> start(kBuckets, 0), end(kBuckets);
        for (auto it = from; it != to; ++it) ++start[bucketOf(*it)];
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
                const size_t target = bucketOf(entries[next[b]]);
                if (target == b)
                    ++next[b];
                else
                    std::swap(entries[next[b]], entries[next[target]++]);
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
        const size_t threads =
            std::min<size_t>(maxThreads, std::max<size_t>(1, size_t(to - from) / kRecordsPerPart));
        runAll(threads, nullptr, unused, notStopped, [&](size_t) {
            for (size_t i; (i = taken.fetch_add(1)) < ranges.size();) {
                const auto first = from + long(ranges[i].first);
                const auto last = from + long(ranges[i].second);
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
        Decimal,
        Unreadable  // a field the cursor could not read: its error's message, in UTF-8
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
    static_assert(Unreadable < kRawTag);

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
        if (isRaw(p)) {
            unpackRaw(p);
        } else if (quint8(*p) == Unreadable) {
            ++p;
            p += getVarint(p);
        } else {
            unpack(p);
        }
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
            case Unreadable: {
                const auto n = qsizetype(getVarint(p));
                throw Error(QString::fromUtf8(p, n));
            }
        }
        return {};
    }

    Layout m_layout;
    std::vector<Entry> m_entries;
    std::vector<const char*> m_at;               // each field of the selected record
    std::vector<std::unique_ptr<Arena>> m_data;  // the parts' keys and packed records
    Limits m_limits;
    bool m_descending = false;
    qint64 m_index = 0;  // of the selected record, in table order
    // Sorted in runs:
    std::unique_ptr<sql::TempSpace> m_ownSpace;  // outlives the runs, which take from it
    sql::TempSpace* m_space = nullptr;           // it, or the statement's
    std::vector<std::unique_ptr<Run>> m_runs;
    qint64 m_runsWritten = 0;
    qint64 m_total = 0;      // of their records
    bool m_icuKeys = false;  // the texts' keys are ICU's
    size_t m_readBuffer = 0;
    std::unique_ptr<Feed> m_feed;    // the last merge, ahead of the walk
    std::unique_ptr<Block> m_block;  // the one being walked
    size_t m_item = 0;               // its record at hand
    qint64 m_position = 0;           // of that record in the order
};

SortedRecords::SortedRecords(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
SortedRecords::~SortedRecords() = default;

std::unique_ptr<SortedRecords> SortedRecords::read(const TableFile& file, const Layout& layout,
                                                   bool descending, const Limits& limits,
                                                   const std::function<bool()>& poll,
                                                   bool& stopped) {
    auto impl = Impl::read(file, layout, descending, limits, poll, stopped);
    if (!impl) return nullptr;
    return std::unique_ptr<SortedRecords>(new SortedRecords(std::move(impl)));
}

qint64 SortedRecords::count() const {
    return m_impl->count();
}

qint64 SortedRecords::runs() const {
    return m_impl->runsWritten();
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

qint64 SortedRecords::tableIndex() const {
    return m_impl->tableIndex();
}

qint64 SortedRecords::setMemoryBudget(qint64 bytes) {
    return g_memoryBudget.exchange(bytes);
}

qint64 SortedRecords::memoryBudget() {
    return g_memoryBudget.load();
}

}  // namespace engine::sql

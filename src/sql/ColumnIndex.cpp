/*
 * Indexes one column of a row source and finds the rows that may match an equality or a range. The
 * build reads the rows once, puts the kept columns of each into a row store and pairs its offset
 * there with a key: a hash for equality or, when an order key maker is given, a sortable key for
 * ranges. Once sorted, the keys turn probes or bounds into offsets, from which a row is loaded and
 * its columns read. Unequal values can share a key, so hits are candidates; equal values must
 * share one, so stored and searched values have to be keyed alike.
 */
#include "sql/ColumnIndex.h"

#include <sqlite3.h>

#include <QUtf8StringView>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Error.h"
#include "core/Utf8Text.h"
#include "engine/Collation.h"

namespace engine::sql {

namespace {

// SQLite's own idea of white space around a number.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Hashes byte by byte, then done() stirs the result. The stirring matters because finishEqual
// takes buckets from the top bits of a key and filter positions from its low bits, so both ends
// have to depend on the whole input.
struct Hash {
    quint64 h = 0xcbf29ce484222325ULL;
    void add(unsigned char c) { h = (h ^ c) * 0x100000001b3ULL; }
    void add(const char* p, size_t n) {
        for (size_t i = 0; i < n; ++i) add(static_cast<unsigned char>(p[i]));
    }
    quint64 done() const {
        quint64 x = h;
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ULL;
        return x ^ (x >> 33);
    }
};

// Integers, reals and texts that read as numbers all come through here as doubles, so 1, 1.0 and
// "1" get one key. Integers beyond 2^53 may be rounded on the way: 9007199254740992 and
// 9007199254740993 share a key.
quint64 numberKey(double d) {
    if (d == 0) d = 0;  // -0 equals 0
    quint64 x;
    std::memcpy(&x, &d, 8);
    // One mix of the bits (splitmix64's finalizer) instead of a hash of bytes: a join looks up
    // a number for every outer row.
    x ^= 0x4e554d4245520000ULL;
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// The kind goes in first, so a blob and a text of the same bytes start their hashes differently.
quint64 bytesKey(char kind, const char* p, size_t n) {
    Hash h;
    h.add(static_cast<unsigned char>(kind));
    h.add(p, n);
    return h.done();
}

}  // namespace

// The statement is prepared only when numberOfText first needs it; finalizing a null one does
// nothing.
KeyMaker::~KeyMaker() {
    sqlite3_finalize(m_convert);
}

// Returns nothing unless the whole text is a number: " 12 " gives 12, while "", ".", "1e" and
// "12x" give nothing. Short whole numbers are computed here, and the rest go through a prepared
// statement kept for later calls.
std::optional<double> KeyMaker::numberOfText(std::string_view s) {
    // The grammar SQLite's numeric affinity takes: blanks, a sign, digits with an optional
    // point, an optional exponent, blanks.
    size_t i = 0;
    const size_t n = s.size();
    while (i < n && isSpace(s[i])) ++i;
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const size_t digitsFrom = i;
    while (i < n && isDigit(s[i])) ++i;
    const size_t digitsTo = i;
    // Digits on both sides of the point count together, so "5." and ".5" pass with one digit each
    // and a lone "." fails below.
    size_t digits = digitsTo - digitsFrom;
    bool plain = true;
    if (i < n && s[i] == '.') {
        plain = false;
        for (++i; i < n && isDigit(s[i]); ++i) ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        plain = false;
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        const size_t from = i;
        while (i < n && isDigit(s[i])) ++i;
        if (i == from) return std::nullopt;
    }
    while (i < n && isSpace(s[i])) ++i;
    if (i != n) return std::nullopt;
    // The largest such value, 999999999999999, is below 2^53, so each step of the loop is exact.
    // Leading zeros count as digits too, which merely sends a long run of them down the slower
    // path.
    if (plain && digits <= 15) {  // exact in a double: no need to ask
        double v = 0;
        for (size_t k = digitsFrom; k < digitsTo; ++k) v = v * 10 + (s[k] - '0');
        return negative ? -v : v;
    }
    // Long or fractional: the very number SQLite makes of it.
    if (!m_convert && sqlite3_prepare_v2(m_db, "SELECT ?1", -1, &m_convert, nullptr) != SQLITE_OK)
        throw Error(QStringLiteral("Не удаётся построить индекс запроса: %1")
                        .arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
    // SQLite doesn't copy a static text, so s has to stay alive until the step is done. The
    // statement keeps the stale pointer after the reset, which is why a new text is bound before
    // each step.
    sqlite3_bind_text(m_convert, 1, s.data(), int(n), SQLITE_STATIC);
    std::optional<double> result;
    if (sqlite3_step(m_convert) == SQLITE_ROW) {
        // A column's value is an unprotected one, and sqlite3_value_numeric_type may convert its
        // argument in place, so it's given a copy that this function owns and frees.
        sqlite3_value* v = sqlite3_value_dup(sqlite3_column_value(m_convert, 0));
        if (!v) {
            sqlite3_reset(m_convert);
            throw std::bad_alloc();
        }
        switch (sqlite3_value_numeric_type(v)) {
            case SQLITE_INTEGER:
                result = double(sqlite3_value_int64(v));
                break;
            case SQLITE_FLOAT:
                result = sqlite3_value_double(v);
                break;
            default:
                break;
        }
        sqlite3_value_free(v);
    }
    sqlite3_reset(m_convert);
    return result;
}

// Folds together what different collations may hold equal: numeric texts go by their number,
// trailing blanks are dropped and ASCII capitals become small letters. "Abc  " and "abc" share a
// key, as do "1.0" and "1". Other letters keep their case.
quint64 KeyMaker::textKey(std::string_view text) {
    if (const auto number = numberOfText(text)) return numberKey(*number);
    size_t n = text.size();
    while (n > 0 && text[n - 1] == ' ') --n;
    Hash h;
    h.add('T');
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        h.add(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    return h.done();
}

// Keys a value as the row source hands it over. Numbers are copied out with memcpy because the
// bytes needn't be aligned. A null gets no key, so equality never finds its row.
std::optional<quint64> KeyMaker::stored(RowPrefetch::Tag tag, const char* data, int size) {
    switch (tag) {
        case RowPrefetch::Integer: {
            qint64 v;
            std::memcpy(&v, data, 8);
            return numberKey(double(v));
        }
        case RowPrefetch::Float: {
            double v;
            std::memcpy(&v, data, 8);
            return numberKey(v);
        }
        case RowPrefetch::Text:
            return textKey(std::string_view(data, size_t(size)));
        case RowPrefetch::Blob:
            return bytesKey('B', data, size_t(size));
        default:
            return std::nullopt;
    }
}

// Makes the keys to look up for a searched value, replacing what was in the vector. A null leaves
// it empty, so lookup finds nothing; a number against a text column can give two keys.
void KeyMaker::probes(sqlite3_value* value, bool textColumn, std::vector<quint64>& keys) {
    keys.clear();
    const int type = sqlite3_value_type(value);
    switch (type) {
        case SQLITE_INTEGER:
        case SQLITE_FLOAT: {
            keys.push_back(numberKey(type == SQLITE_INTEGER ? double(sqlite3_value_int64(value))
                                                            : sqlite3_value_double(value)));
            if (textColumn) {
                // The column's text affinity may make text of the number ("0.3" of
                // 0.30000000000000004); that text's key finds what it equals.
                sqlite3_value* copy = sqlite3_value_dup(value);
                if (!copy) throw std::bad_alloc();
                const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(copy));
                if (text) {
                    const quint64 k =
                        textKey(std::string_view(text, size_t(sqlite3_value_bytes(copy))));
                    // Usually the text reads back as the same number, and a second equal probe
                    // would only find the same rows again.
                    if (k != keys.front()) keys.push_back(k);
                }
                sqlite3_value_free(copy);
            }
            break;
        }
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
            keys.push_back(
                textKey(std::string_view(text ? text : "", size_t(sqlite3_value_bytes(value)))));
            break;
        }
        case SQLITE_BLOB: {
            const auto* blob = static_cast<const char*>(sqlite3_value_blob(value));
            keys.push_back(bytesKey('B', blob ? blob : "", size_t(sqlite3_value_bytes(value))));
            break;
        }
        default:
            break;
    }
}

namespace {

// The first byte of an order key. It settles comparisons between kinds before the value's own
// bytes count: numbers below texts, texts below blobs.
enum OrderClass : char { numberClass = 0x10, textClass = 0x20, blobClass = 0x30 };

// A double as 8 bytes that compare as the numbers do.
void appendNumber(double d, std::string& out) {
    // Negative zero would otherwise have its bits inverted below and sort just under zero, though
    // the two are equal.
    if (d == 0) d = 0;
    quint64 x;
    std::memcpy(&x, &d, 8);
    // Positive numbers get the top bit set and negative ones have all bits inverted, so larger
    // magnitudes sort lower. -2 becomes 3FFFFFFFFFFFFFFF, -1 becomes 400FFFFFFFFFFFFF and 1
    // becomes BFF0000000000000, which are in the right order.
    x = (x >> 63) ? ~x : x | (quint64(1) << 63);
    out.push_back(numberClass);
    // The highest byte goes first, since keys are compared from their first byte on.
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(char((x >> shift) & 0xFF));
}

}  // namespace

OrderKeyMaker::OrderKeyMaker(KeyMaker& numbers, bool textColumn, const QString& collation)
    : m_numbers(numbers), m_textColumn(textColumn) {
    // Under BINARY the UTF-8 bytes already compare as the texts do, so no sort key maker is needed
    // and text() appends them as they are.
    if (textColumn && collation.compare(QLatin1String("BINARY"), Qt::CaseInsensitive) != 0)
        m_sortKeys = std::make_unique<SortKeyMaker>(collation.toUpper().toLatin1().constData());
}

OrderKeyMaker::~OrderKeyMaker() = default;

void OrderKeyMaker::text(const char* data, int size, std::string& out) {
    out.push_back(textClass);
    if (m_sortKeys)
        m_sortKeys->append(core::textFromUtf8(data, size), out);
    else
        out.append(data, size_t(size));
}

// Appends the order key of a column's value and says what came of it. Key means out holds one,
// None means the value is null and belongs to no range, and Foreign means the value doesn't fit
// the column's type, such as a number in a text column, a text in a numeric one or malformed
// UTF-8. Nothing is appended for None or Foreign.
OrderKeyMaker::Kind OrderKeyMaker::stored(RowPrefetch::Tag tag, const char* data, int size,
                                          std::string& out) {
    switch (tag) {
        case RowPrefetch::Integer:
        case RowPrefetch::Float: {
            if (m_textColumn) return Foreign;
            double d;
            if (tag == RowPrefetch::Integer) {
                qint64 v;
                std::memcpy(&v, data, 8);
                d = double(v);
            } else {
                std::memcpy(&d, data, 8);
                if (std::isnan(d)) return None;  // SQLite takes a NaN for a null
            }
            appendNumber(d, out);
            return Key;
        }
        case RowPrefetch::Text:
            if (!m_textColumn || !QUtf8StringView(data, size).isValidUtf8()) return Foreign;
            text(data, size, out);
            return Key;
        case RowPrefetch::Null:
            return None;
        default:
            return Foreign;
    }
}

// Makes the key of a range's end in the same form as stored() makes those of the column's values,
// so the two can be compared. Foreign means the value can't be expressed as such a key.
OrderKeyMaker::Kind OrderKeyMaker::bound(sqlite3_value* value, std::string& out) {
    const int type = sqlite3_value_type(value);
    if (type == SQLITE_NULL) return None;
    if (type == SQLITE_BLOB) {  // above every number and text, whatever the affinity
        const auto* blob = static_cast<const char*>(sqlite3_value_blob(value));
        out.push_back(blobClass);
        if (blob) out.append(blob, size_t(sqlite3_value_bytes(value)));
        return Key;
    }
    if (m_textColumn) {
        // Only a text is compared with the column's text as it stands: a number may come with
        // an affinity that makes numbers of the column's values instead.
        if (type != SQLITE_TEXT) return Foreign;
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(value));
        const int n = sqlite3_value_bytes(value);
        if (!p || !QUtf8StringView(p, n).isValidUtf8()) return Foreign;
        text(p, n, out);
        return Key;
    }
    // A numeric column's affinity makes a number of a text that reads as one; any other text is
    // above every number.
    if (type == SQLITE_TEXT) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(value));
        const auto number = m_numbers.numberOfText(
            std::string_view(p ? p : "", size_t(sqlite3_value_bytes(value))));
        if (!number) {
            // The class byte alone is enough: it's above all number keys, which start with 0x10,
            // and below blob keys at 0x30. Texts stored in a numeric column are Foreign, so they
            // have no keys to be compared with it.
            out.push_back(textClass);
            return Key;
        }
        appendNumber(*number, out);
        return Key;
    }
    appendNumber(
        type == SQLITE_INTEGER ? double(sqlite3_value_int64(value)) : sqlite3_value_double(value),
        out);
    return Key;
}

// Having an order key maker makes this an index for ranges, filling m_ordered; without one it
// serves equality through m_keys. columnCount must be greater than each column number in stored,
// because plan() uses those as positions in m_slotOf. Columns stay marked as not stored until
// plan() runs.
ColumnIndex::ColumnIndex(int keyColumn, std::vector<int> stored, int columnCount,
                         qint64 memoryBudget, TempSpace* space,
                         std::unique_ptr<OrderKeyMaker> order)
    : m_keyColumn(keyColumn),
      m_stored(std::move(stored)),
      m_slotOf(size_t(columnCount), notStored),
      m_budget(memoryBudget),
      m_store(memoryBudget, space),
      m_order(std::move(order)) {}

ColumnIndex::~ColumnIndex() = default;

// Only saves regrowth. When the expected rows wouldn't fit the budget nothing is set aside, and
// build() decides by the real size.
void ColumnIndex::reserve(qint64 rows) {
    if (rows <= 0) return;
    if (m_order) {
        if (rows * qint64(sizeof(Ordered)) <= m_budget) m_ordered.reserve(size_t(rows));
    } else if (rows * qint64(sizeof(m_keys[0])) <= m_budget) {
        m_keys.reserve(size_t(rows));
    }
}

// Counts capacity rather than size, since that is the memory the vectors hold, slack from growth
// included.
qint64 ColumnIndex::keyBytes() const {
    return qint64(m_keys.capacity() * sizeof(m_keys[0]) + m_buckets.capacity() * sizeof(quint32) +
                  m_filter.capacity() * sizeof(quint64) + m_ordered.capacity() * sizeof(Ordered));
}

// Which stored columns are read from the kept record bytes, and which of those bytes to keep.
void ColumnIndex::plan(const RowPrefetch& rows) {
    m_valueColumns.clear();
    std::vector<std::pair<int, int>> spans;
    for (const int column : m_stored) {
        if (rows.fields() && rows.fromRecord(column)) {
            m_slotOf[size_t(column)] = fromRecord;
            rows.fields()->spans(column, spans);
        } else {
            m_slotOf[size_t(column)] = int(m_valueColumns.size());
            m_valueColumns.push_back(column);
        }
    }
    // Sorted by offset, spans that overlap or touch can be joined in one pass: (0,4), (4,2),
    // (10,3) become (0,6), (10,3), and the record length needed is 13. Bytes shared by several
    // columns are thus kept once.
    std::sort(spans.begin(), spans.end());
    m_spans.clear();
    for (const auto& [offset, length] : spans) {
        if (!m_spans.empty() && offset <= m_spans.back().first + m_spans.back().second)
            m_spans.back().second =
                std::max(m_spans.back().second, offset + length - m_spans.back().first);
        else
            m_spans.emplace_back(offset, length);
    }
    m_recordLength = m_spans.empty() ? 0 : m_spans.back().first + m_spans.back().second;
}

// A row: its number among the rows (4 bytes); where it keeps record bytes, how many records of
// the file stand before it that are not rows (4 bytes) and the bytes of its spans; then each
// column kept as a value as its tag and, for numbers, 8 bytes, for text, blobs and errors their
// length (4 bytes) and bytes.
ColumnIndex::Outcome ColumnIndex::build(RowPrefetch& rows, KeyMaker& keys,
                                        const std::function<bool()>& stop) {
    QByteArray row;
    quint32 number = 0;
    std::string orderKey;
    bool planned = false;
    while (rows.next()) {
        // The checks run on the first row and then on every 4096th. After Stopped or TooBig the
        // keys may be unsorted and the filter and buckets missing, so only an index that came out
        // Built may be searched.
        if (number % 4096 == 0) {
            if (stop()) return Stopped;
            if (keyBytes() > m_budget) return TooBig;
        }
        if (!planned) {
            plan(rows);
            planned = true;
        }
        row.resize(0);
        row.append(reinterpret_cast<const char*>(&number), 4);
        if (!m_spans.empty()) {
            qint64 recordNumber = 0;
            const std::string_view record = rows.record(&recordNumber);
            // Record numbers start at 1 and row numbers at 0. For row 2 in record 5 this gives 5 -
            // 1 - 2 = 2 records skipped, and load() gets 5 back as 2 + 1 + 2.
            const qint64 before = recordNumber - 1 - qint64(number);
            if (before < 0 || before > qint64(0xFFFFFFFFu) ||
                record.size() < size_t(m_recordLength))
                throw Error(QStringLiteral("Таблица слишком велика для индекса запроса"));
            const auto skipped = quint32(before);
            row.append(reinterpret_cast<const char*>(&skipped), 4);
            for (const auto& [offset, length] : m_spans) row.append(record.data() + offset, length);
        }
        for (const int column : m_valueColumns) {
            const char* data = nullptr;
            int size = 0;
            const RowPrefetch::Tag tag = rows.value(column, &data, &size);
            // A failed value in a kept column doesn't end the build: its message is stored as a
            // text would be, and Row::value returns it when that column is read. Failure of the
            // key column does throw, as the row couldn't be placed.
            row.append(char(tag));
            if (tag == RowPrefetch::Integer || tag == RowPrefetch::Float) {
                row.append(data, 8);
            } else if (tag != RowPrefetch::Null) {
                const quint32 n = quint32(size);
                row.append(reinterpret_cast<const char*>(&n), 4);
                row.append(data, size);
            }
        }
        // The key, from the key's field alone.
        const char* data = nullptr;
        int size = 0;
        const RowPrefetch::Tag tag = rows.value(m_keyColumn, &data, &size);
        if (tag == RowPrefetch::Failed) throw Error(QString::fromUtf8(data, size));
        std::optional<quint64> key;
        OrderKeyMaker::Kind order = OrderKeyMaker::None;
        // stored() appends to the string, so the previous row's key has to go first.
        orderKey.clear();
        if (m_order)
            order = m_order->stored(tag, data, size, orderKey);
        else
            key = keys.stored(tag, data, size);
        const quint64 offset = m_store.append(row, keyBytes());
        // Rows with a null key are still written to the store but get no entry here or in
        // m_ordered, so no search returns them.
        if (key) m_keys.emplace_back(*key, offset);
        if (order == OrderKeyMaker::Foreign) {
            m_foreign = true;
            orderKey.assign(1, char(0x7F));  // a key of its own; ranges then take every row
        }
        if (order != OrderKeyMaker::None) {
            m_ordered.push_back(cut(orderKey, offset));
        }
        // Keeps row numbers in their 4 bytes and, with at most one key per row, key positions in
        // the quint32 buckets.
        if (++number == 0xFFFFFFFFu)
            throw Error(QStringLiteral("Таблица слишком велика для индекса запроса"));
    }
    if (keyBytes() > m_budget) return TooBig;
    if (m_order)
        finishOrdered();
    else
        finishEqual();
    // Checked again because finishing an equality index adds the buckets and the filter.
    return keyBytes() > m_budget ? TooBig : Built;
}

void ColumnIndex::finishEqual() {
    // Pairs sort by key and then by offset, so the rows of one key stand together with rising
    // offsets. lookup() relies on that when it merges.
    std::sort(m_keys.begin(), m_keys.end());
    // About one bucket per key: 2^bits buckets for the top `bits` bits of the keys.
    int bits = 0;
    while (bits < 24 && (size_t(1) << bits) < m_keys.size()) ++bits;
    // For 1000 keys bits is 10, giving 1024 buckets and a shift of 54. With at most one key bits
    // is 0 and the shift 64, which is undefined on a 64-bit number; the loop below and lookup()
    // both avoid it.
    m_shift = 64 - bits;
    // One extra entry marks the end, so bucket b always runs from m_buckets[b] to m_buckets[b +
    // 1]. An empty bucket has both equal.
    m_buckets.assign((size_t(1) << bits) + 1, 0);
    size_t at = 0;
    for (size_t b = 0; b < m_buckets.size() - 1; ++b) {
        m_buckets[b] = quint32(at);
        while (at < m_keys.size() && (bits == 0 || (m_keys[at].first >> m_shift) == b)) ++at;
    }
    m_buckets.back() = quint32(m_keys.size());
    // A bit for each value of the keys' low bits, about eight per key: most lookups that find
    // nothing (the outer rows of a join without a partner) stop at this small, often-read table
    // instead of going to the buckets and the keys.
    int filterBits = 6;
    while (filterBits < 23 && (size_t(1) << filterBits) < 8 * m_keys.size()) ++filterBits;
    // 1000 keys give 13 filter bits, that is 8192 positions in 128 words. The low 6 bits of a key
    // choose the bit and the masked bits above them the word; lookup() must split a probe the same
    // way. A set bit may belong to another key, but a clear one proves the key absent.
    m_filterMask = (quint64(1) << filterBits) - 1;
    m_filter.assign(size_t(1) << (filterBits - 6), 0);
    for (const auto& [key, offset] : m_keys)
        m_filter[(key & m_filterMask) >> 6] |= quint64(1) << (key & 63);
    // Equal keys are neighbours after the sort, so counting changes counts the distinct ones. Six
    // entries with three different keys give 2 rows per key; an empty index reports 1.
    size_t distinct = 0;
    for (size_t i = 0; i < m_keys.size(); ++i)
        distinct += i == 0 || m_keys[i].first != m_keys[i - 1].first;
    m_rowsPerKey = distinct ? double(m_keys.size()) / double(distinct) : 1;
}

// Keeps the first 16 bytes of a key, padded with zeros, as two numbers with the first byte
// highest, so comparing the numbers compares the bytes. The bytes 20 61 62 give high
// 2061620000000000 and low 0. Longer keys that agree in 16 bytes become equal but never change
// places, so a range may take too many rows and not too few.
ColumnIndex::Ordered ColumnIndex::cut(std::string_view key, quint64 row) {
    unsigned char bytes[16] = {};
    std::memcpy(bytes, key.data(), std::min<size_t>(16, key.size()));
    quint64 high = 0, low = 0;
    for (int i = 0; i < 8; ++i) {
        high = high << 8 | bytes[i];
        low = low << 8 | bytes[8 + i];
    }
    return {high, low, row};
}

void ColumnIndex::finishOrdered() {
    std::sort(m_ordered.begin(), m_ordered.end());
    size_t distinct = 0;
    for (size_t i = 0; i < m_ordered.size(); ++i)
        distinct += i == 0 || m_ordered[i].high != m_ordered[i - 1].high ||
                    m_ordered[i].low != m_ordered[i - 1].low;
    m_rowsPerKey = distinct ? double(m_ordered.size()) / double(distinct) : 1;
}

// Gives the offsets of rows whose key equals one of the probes, rising and without repeats.
void ColumnIndex::lookup(const std::vector<quint64>& probes, std::vector<quint64>& hits) const {
    hits.clear();
    // Also keeps an index without keys from reading a filter or buckets that may not have been
    // made.
    if (m_keys.empty()) return;
    for (const quint64 probe : probes) {
        if (!((m_filter[(probe & m_filterMask) >> 6] >> (probe & 63)) & 1)) continue;
        const size_t bucket = m_shift >= 64 ? 0 : size_t(probe >> m_shift);
        const size_t before = hits.size();
        for (size_t i = m_buckets[bucket]; i < m_buckets[bucket + 1]; ++i)
            if (m_keys[i].first == probe) hits.push_back(m_keys[i].second);
        // Each probe's hits are already in rising order, so merging keeps the whole list sorted:
        // 40, 200 and then 96 become 40, 96, 200. The unique below works only on such a list.
        if (before) std::inplace_merge(hits.begin(), hits.begin() + qsizetype(before), hits.end());
    }
    if (probes.size() > 1) hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
}

// A null bound leaves that side open. Both ends are taken in, and cut keys blur them further, so
// the hits can include rows just outside the range. With all set, or after a Foreign value, every
// entry is returned.
void ColumnIndex::range(const std::string* low, const std::string* high, bool all,
                        std::vector<quint64>& hits) const {
    hits.clear();
    auto from = m_ordered.begin();
    auto to = m_ordered.end();
    if (!all && !m_foreign) {
        // From the first entry of the low bound's cut key to the last of the high one's.
        if (low) from = std::lower_bound(from, to, cut(*low, 0));
        // Row 0 for the low end and the largest number for the high end take in all rows whose cut
        // key equals a bound's. Searching from the first result on makes a high bound below the
        // low one give an empty range.
        if (high) to = std::upper_bound(from, to, cut(*high, ~quint64(0)));
    }
    hits.reserve(size_t(std::max<std::ptrdiff_t>(0, to - from)));
    for (auto it = from; it < to; ++it) hits.push_back(it->row);
    std::sort(hits.begin(), hits.end());  // the file's order, as a scan gives it
}

ColumnIndex::Row::Row() = default;
ColumnIndex::Row::~Row() = default;

// Takes ownership of the reader for columns kept as record bytes. Without it Row::value answers
// Failed for them.
void ColumnIndex::Row::readWith(std::unique_ptr<RecordValues> values) {
    m_values = std::move(values);
}

// The offset must be one that lookup() or range() gave. Only the positions of the values are
// worked out here; the record is put together later, if a column asks for it. A row that wasn't
// copied points into the store, so the index has to outlive it.
void ColumnIndex::load(quint64 offset, Row& row) {
    const std::string_view bytes = m_store.row(offset);
    row.m_index = this;
    if (m_store.spilled()) {
        // A copy: the store's window moves on with the next row read, perhaps by another
        // cursor. Rows in memory stay where they are.
        row.m_copy.resize(qsizetype(bytes.size()));
        if (!bytes.empty()) std::memcpy(row.m_copy.data(), bytes.data(), bytes.size());
        row.m_bytes = std::string_view(row.m_copy.constData(), size_t(row.m_copy.size()));
    } else {
        row.m_bytes = bytes;
    }
    // m_record still holds the bytes of the row loaded before.
    row.m_recordMade = false;
    row.m_slots.resize(m_valueColumns.size());
    const char* base = row.m_bytes.data();
    const char* p = base;
    std::memcpy(&row.m_number, p, 4);
    p += 4;
    if (!m_spans.empty()) {
        quint32 skipped;
        std::memcpy(&skipped, p, 4);
        row.m_recordNumber = qint64(row.m_number) + 1 + qint64(skipped);
        p += 4;
        for (const auto& span : m_spans) p += span.second;
    }
    for (Row::Slot& slot : row.m_slots) {
        slot.tag = RowPrefetch::Tag(*p++);
        slot.size = 0;
        if (slot.tag == RowPrefetch::Integer || slot.tag == RowPrefetch::Float) {
            slot.size = 8;
        } else if (slot.tag != RowPrefetch::Null) {
            quint32 n;
            std::memcpy(&n, p, 4);
            slot.size = int(n);
            p += 4;
        }
        // Positions are kept relative to the start of the row's bytes, and Row::value adds them to
        // m_bytes again.
        slot.at = p - base;
        p += slot.size;
    }
}

// Columns that don't exist or aren't kept read as Null, as does a row not yet loaded; data and
// size are then left as they were. Pointers to kept values lead into the row's bytes, so they
// should be used before the next load().
RowPrefetch::Tag ColumnIndex::Row::value(int column, const char** data, int* size) {
    if (!m_index || column < 0 || size_t(column) >= m_index->m_slotOf.size())
        return RowPrefetch::Null;
    const int slot = m_index->m_slotOf[size_t(column)];
    if (slot == fromRecord) {
        if (!m_values) {
            static const char unread[] = "поле записи индекса не прочитано";
            *data = unread;
            *size = int(sizeof unread - 1);
            return RowPrefetch::Failed;
        }
        if (!m_recordMade) {
            // The kept bytes in their places in the record; the rest is never read.
            m_record.resize(m_index->m_recordLength);
            // The spans start after the row number and the skipped count, 4 bytes each. Both are
            // there whenever a column is read from the record, as build() writes the count along
            // with the spans.
            const char* p = m_bytes.data() + 8;
            for (const auto& [offset, length] : m_index->m_spans) {
                std::memcpy(m_record.data() + offset, p, size_t(length));
                p += length;
            }
            m_recordMade = true;
        }
        return m_values->value(m_record.constData(), m_recordNumber, column, data, size);
    }
    if (slot < 0) return RowPrefetch::Null;
    const Slot& s = m_slots[size_t(slot)];
    *data = m_bytes.data() + s.at;
    *size = s.size;
    return s.tag;
}

}  // namespace engine::sql

/*
 * Keeps constraint operands in a form ready to compare and tries each row's fields against them.
 * Calls of add fill a list of tests, converting the sqlite3_value operands once. For a row, admits
 * fetches each test's field as a tag with bytes and hands it to passes, stopping at the first
 * false. There a comparison is reduced to the sign of one number, which the operator then reads.
 * Without tests every row is admitted.
 */
#include "sql/RowFilter.h"

#include <sqlite3.h>

#include <QString>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Utf8Text.h"
#include "engine/Collation.h"
#include "sql/Like.h"

namespace engine::sql {

// Whole parts are compared first and exactly, as integers; only on a tie does the fraction decide.
// For 3 against 3.5 the cast gives 3, a tie, then 3.0 < 3.5 gives -1; for -3 against -3.5 the cast
// gives -3 and the result is 1.
int compareIntegerReal(qint64 i, double r) {
    // SQLite's own way, without a wider floating type.
    if (r < -9223372036854775808.0) return 1;
    // This bound is inclusive because 2^63 is a double but not a qint64, and casting it would be
    // undefined.
    if (r >= 9223372036854775808.0) return -1;
    const auto y = qint64(r);
    if (i < y) return -1;
    if (i > y) return 1;
    const auto s = double(i);
    return s < r ? -1 : s > r ? 1 : 0;
}

bool mayStartWithFolded(const char* text, int size, const std::u16string& prefix) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const auto* end = p + size;
    for (const char16_t want : prefix) {
        if (p == end) return false;
        const int c = foldedUnit(p, end);
        if (c < 0) return true;  // a character that may fold otherwise
        if (char16_t(c) != want) return false;
    }
    return true;
}

void RowFilter::add(int column, Op op, Kind kind, sqlite3_value* operand, const TextOrder* order) {
    Test t;
    t.column = column;
    t.op = op;
    t.kind = kind;
    if (op != Op::IsNull && op != Op::NotNull) {
        // Leaving without a push_back drops the test, which can only let more rows through.
        if (!operand) return;
        const int type = sqlite3_value_type(operand);
        if (kind == Kind::Number) {
            if (type == SQLITE_INTEGER) {
                t.integer = true;
                t.i = sqlite3_value_int64(operand);
            } else if (type == SQLITE_FLOAT) {
                t.d = sqlite3_value_double(operand);
                if (std::isnan(t.d)) return;
            } else {
                return;
            }
        } else if ((kind == Kind::Text ||
                    ((kind == Kind::Ru || kind == Kind::Unicode) && order && op != Op::Like)) &&
                   type == SQLITE_TEXT) {
            if (kind != Kind::Text) t.order = order;
            const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(operand));
            t.text = QByteArray(p, sqlite3_value_bytes(operand));
            if (op == Op::Like) {
                const QString folded = core::textFromUtf8(t.text).toCaseFolded();
                qsizetype n = 0;
                while (n < folded.size() && folded[n] != u'%' && folded[n] != u'_') ++n;
                // A pattern such as %abc has no constant prefix, so there is nothing to test.
                if (n == 0) return;
                t.prefix.assign(reinterpret_cast<const char16_t*>(folded.utf16()), size_t(n));
            }
        } else {
            return;
        }
    }
    m_tests.push_back(std::move(t));
}

bool RowFilter::passes(const Test& t, RowPrefetch::Tag tag, const char* data, int size) {
    if (tag == RowPrefetch::Failed) return true;  // SQLite is to see the error
    double d = 0;
    qint64 i = 0;
    if (tag == RowPrefetch::Float) std::memcpy(&d, data, 8);
    if (tag == RowPrefetch::Integer) std::memcpy(&i, data, 8);
    const bool null = tag == RowPrefetch::Null || (tag == RowPrefetch::Float && std::isnan(d));
    if (t.op == Op::IsNull) return null;
    if (t.op == Op::NotNull) return !null;
    if (null) return false;
    int order = 0;
    if (t.kind == Kind::Number) {
        // compareIntegerReal takes the integer first, so a real field against an integer operand
        // has its sign turned round.
        if (tag == RowPrefetch::Integer)
            order = t.integer ? (i < t.i ? -1 : i > t.i ? 1 : 0) : compareIntegerReal(i, t.d);
        else if (tag == RowPrefetch::Float)
            order = t.integer ? -compareIntegerReal(t.i, d) : (d < t.d ? -1 : d > t.d ? 1 : 0);
        else
            return true;
    } else {
        if (tag != RowPrefetch::Text) return true;
        if (t.op == Op::Like) return mayStartWithFolded(data, size, t.prefix);
        if (t.order) {
            order = t.order->compare(data, size, t.text.constData(), int(t.text.size()));
        } else {
            const int common = std::min(size, int(t.text.size()));
            // The sign of memcmp decides, and on a tie the length does: "ab" against "abc" shares
            // 2 equal bytes, and 2 < 3 gives -1.
            order = common ? std::memcmp(data, t.text.constData(), size_t(common)) : 0;
            if (order == 0) order = size < t.text.size() ? -1 : size > t.text.size() ? 1 : 0;
        }
    }
    switch (t.op) {
        case Op::Equal:
            return order == 0;
        case Op::Less:
            return order < 0;
        case Op::LessEqual:
            return order <= 0;
        case Op::Greater:
            return order > 0;
        case Op::GreaterEqual:
            return order >= 0;
        default:
            return true;
    }
}

}  // namespace engine::sql

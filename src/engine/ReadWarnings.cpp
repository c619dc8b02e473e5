/*
 * Collects what was not read as written and turns it into lines for the user. Reports of values
 * are grouped by table, field number and fault, each group with a bitmap of the records already
 * counted; notes are kept as distinct pairs of table and text. The public methods take the same
 * mutex, so reports may come from several threads while another asks for the lines.
 */
#include "engine/ReadWarnings.h"

#include <QFileInfo>
#include <algorithm>
#include <bit>

namespace engine {

namespace {

QString shownName(const QString& table) {
    return QFileInfo(table).fileName();
}

}  // namespace

// Registers the table on its first report; its place in m_tables later decides the order of the
// lines. The caller holds the mutex, which is not recursive.
int ReadWarnings::tableOrder(const QString& table) {
    const qsizetype at = m_tables.indexOf(table);
    if (at >= 0) return int(at);
    m_tables.append(table);
    return int(m_tables.size() - 1);
}

void ReadWarnings::value(const QString& table, int fieldNumber, const QString& fieldName,
                         qint64 record, const QString& what) {
    if (record < 1) return;
    // NUL characters part the key, so that field 1 with a fault text starting with 2 cannot be
    // confused with field 12.
    const QString key = table + QChar(0) + QString::number(fieldNumber) + QChar(0) + what;
    const std::lock_guard lock(m_mutex);
    tableOrder(table);
    auto found = m_fieldIndex.constFind(key);
    int index;
    if (found == m_fieldIndex.constEnd()) {
        index = int(m_fields.size());
        m_fields.push_back(Field{table, fieldNumber, fieldName, what, {}, 0});
        m_fieldIndex.insert(key, index);
    } else {
        index = *found;
    }
    Field& f = m_fields[size_t(index)];
    const auto word = size_t(record / 64);
    // Doubling keeps repeated growth cheap when records come in ascending order; the new words are
    // zero, meaning not seen.
    if (word >= f.seen.size()) f.seen.resize(std::max(word + 1, f.seen.size() * 2));
    // Record 70 is bit 6 of word 1. A bit already set means the value was read again and is not
    // counted twice.
    const quint64 bit = quint64(1) << (record % 64);
    if (f.seen[word] & bit) return;
    f.seen[word] |= bit;
    ++f.count;
}

void ReadWarnings::note(const QString& table, const QString& text) {
    const std::lock_guard lock(m_mutex);
    tableOrder(table);
    const QPair<QString, QString> n{table, text};
    if (!m_notes.contains(n)) m_notes.append(n);
}

bool ReadWarnings::isEmpty() const {
    const std::lock_guard lock(m_mutex);
    return m_notes.isEmpty() && m_fields.empty();
}

QStringList ReadWarnings::lines() const {
    const std::lock_guard lock(m_mutex);
    QStringList out;
    for (const QString& table : m_tables)
        for (const auto& n : m_notes)
            if (n.first == table)
                out.append(QStringLiteral("таблица «%1»: %2").arg(shownName(table), n.second));
    std::vector<const Field*> fields;
    for (const Field& f : m_fields) fields.push_back(&f);
    // Different faults of one field compare equal, and the stable sort leaves them in the order of
    // their first report.
    std::stable_sort(fields.begin(), fields.end(), [this](const Field* a, const Field* b) {
        const qsizetype ta = m_tables.indexOf(a->table), tb = m_tables.indexOf(b->table);
        return ta != tb ? ta < tb : a->number < b->number;
    });
    for (const Field* f : fields) {
        QStringList records;
        // Gathers one number more than is shown: a sixth only tells that the ellipsis is needed.
        for (size_t w = 0; w < f->seen.size() && records.size() <= kShownRecords; ++w) {
            quint64 bits = f->seen[w];
            while (bits && records.size() <= kShownRecords) {
                const int b = std::countr_zero(bits);
                // Clears the lowest set bit, so the records come out in ascending order.
                bits &= bits - 1;
                records.append(QString::number(qint64(w) * 64 + b));
            }
        }
        if (records.size() > kShownRecords) {
            records.resize(kShownRecords);
            records.append(QStringLiteral("…"));
        }
        out.append(QStringLiteral("таблица «%1», поле «%2»: значений %3 (%4 %5): %6")
                       .arg(shownName(f->table), f->name)
                       .arg(f->count)
                       .arg(f->count == 1 ? QStringLiteral("запись") : QStringLiteral("записи"),
                            records.join(QStringLiteral(", ")), f->what));
    }
    return out;
}

// The index holds positions in m_fields, so both have to be emptied together.
void ReadWarnings::clear() {
    const std::lock_guard lock(m_mutex);
    m_tables.clear();
    m_notes.clear();
    m_fieldIndex.clear();
    m_fields.clear();
}

}  // namespace engine

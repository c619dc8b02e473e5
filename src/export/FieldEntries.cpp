/*
 * Builds list entries from field numbers and names and takes them apart again, both through one
 * shared separator.
 */
#include "export/FieldEntries.h"

namespace {
const QString kSeparator = QStringLiteral(" - ");

int digitCount(int number) {
    return int(QString::number(number).size());
}
}  // namespace

QString RepeatChar(QChar c, int count) {
    return count > 0 ? QString(count, c) : QString();
}

int FieldNoOf(const QString& entry) {
    const qsizetype at = entry.indexOf(kSeparator);
    bool ok = false;
    // An entry without the separator is read whole, so "12" gives 12.
    const int number = entry.left(at < 0 ? entry.size() : at).toInt(&ok, 10);
    return ok ? number : 0;
}

QString FieldNameOf(const QString& entry) {
    // Only the first separator splits, so a name may contain one: "3 - A - B" gives "A - B".
    const qsizetype at = entry.indexOf(kSeparator);
    return at < 0 ? QString() : entry.mid(at + kSeparator.size());
}

QString FieldEntry(int number, int lastNumber, const QString& name) {
    // With lastNumber 120, number 7 gets two zeros; a number longer than lastNumber makes the
    // count negative, which adds none.
    return RepeatChar(QLatin1Char('0'), digitCount(lastNumber) - digitCount(number)) +
           QString::number(number) + kSeparator + name;
}

QStringList FieldEntries(const engine::FieldDefList& defs) {
    QStringList entries;
    // constLast() below requires a non-empty list.
    if (defs.isEmpty()) return entries;
    const int last = defs.constLast().number;
    for (const engine::FieldDef& def : defs) entries << FieldEntry(def.number, last, def.name);
    return entries;
}

// Blobs, memos and graphics are refused here yet pass IsWritableType; a type not listed is
// accepted by both.
bool IsRefusedType(engine::TFieldType type) {
    switch (type) {
        case engine::ftUnknown:
        case engine::ftBlob:
        case engine::ftMemo:
        case engine::ftGraphic:
        case engine::ftCursor:
            return true;
        default:
            return false;
    }
}

bool IsWritableType(engine::TFieldType type) {
    return type != engine::ftUnknown && type != engine::ftCursor;
}

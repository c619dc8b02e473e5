/*
 * Spells field types as their enumerators and renames repeated field names in a definition list,
 * so that no two are equal without regard to case.
 */
#include "engine/FieldType.h"

#include <QSet>
#include <algorithm>

namespace engine {

QString fieldTypeName(TFieldType type) {
    static const char* const names[] = {
        "ftUnknown", "ftString",     "ftSmallint", "ftInteger",     "ftWord",  "ftBoolean",
        "ftFloat",   "ftCurrency",   "ftBCD",      "ftDate",        "ftTime",  "ftDateTime",
        "ftBytes",   "ftVarBytes",   "ftAutoInc",  "ftBlob",        "ftMemo",  "ftGraphic",
        "ftFmtMemo", "ftParadoxOle", "ftDBaseOle", "ftTypedBinary", "ftCursor"};
    const int i = static_cast<int>(type);
    // The names stand in the enumeration's order; a number outside 0 to 22 reads as ftUnknown.
    return (i >= 0 && i <= ftCursor) ? QString::fromLatin1(names[i]) : QStringLiteral("ftUnknown");
}

void makeFieldNamesUnique(FieldDefs& defs, int maxLength) {
    QSet<QString> taken;
    // Names of later fields count as taken too: A, A, A1 becomes A, A2, A1, and the third field
    // keeps its name.
    for (const FieldDef& def : defs) taken.insert(def.name.toUpper());
    QSet<QString> seen;
    for (FieldDef& def : defs) {
        if (!seen.contains(def.name.toUpper())) {
            seen.insert(def.name.toUpper());
            continue;
        }
        QString name;
        for (int n = 1;; ++n) {
            const QString tail = QString::number(n);
            // The cut makes room for the number: with maxLength 10, CUSTOMERNO becomes CUSTOMERN1.
            name = def.name.left(std::max<qsizetype>(0, maxLength - tail.size())) + tail;
            if (!taken.contains(name.toUpper())) break;
        }
        taken.insert(name.toUpper());
        seen.insert(name.toUpper());
        def.name = name;
    }
}

}  // namespace engine

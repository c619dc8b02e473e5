/*
 * Converts between a field definition and the column type text declared to SQLite, and formats
 * dates and times as ISO text. declaredType writes an affinity word, a blank, the field type's
 * name and the size in parentheses; parseDeclaredType skips the affinity word and recovers the
 * other two, so both must change together.
 */
#include "engine/sql/ColumnType.h"

#include <cstdio>
#include <cstring>

namespace engine::sql {

namespace {

const char* affinity(TFieldType type) {
    switch (type) {
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftBoolean:
        case ftAutoInc:
            return "INTEGER";
        case ftFloat:
        case ftCurrency:
        case ftBCD:
            return "REAL";
        case ftString:
        case ftMemo:
        case ftDate:
        case ftTime:
        case ftDateTime:
            return "TEXT";
        default:
            return "BLOB";
    }
}

}  // namespace

QByteArray declaredType(const FieldDef& def) {
    QByteArray decl = affinity(def.type);
    decl += ' ';
    decl += fieldTypeName(def.type).toLatin1();
    decl += '(';
    decl += QByteArray::number(def.size);
    decl += ')';
    return decl;
}

// The name between the first blank and the next '(' is compared, case included, with fieldTypeName
// for the values from ftUnknown to ftCursor. A bare INTEGER has no blank and gives nullopt.
std::optional<ColumnType> parseDeclaredType(const char* decl) {
    if (!decl) return std::nullopt;
    const char* blank = std::strchr(decl, ' ');
    if (!blank) return std::nullopt;
    const char* name = blank + 1;
    const char* paren = std::strchr(name, '(');
    if (!paren) return std::nullopt;
    const QString typeName = QString::fromLatin1(name, paren - name);
    for (int t = ftUnknown; t <= ftCursor; ++t) {
        if (fieldTypeName(TFieldType(t)) != typeName) continue;
        int size = 0;
        if (std::sscanf(paren, "(%d)", &size) != 1) return std::nullopt;
        return ColumnType{TFieldType(t), size};
    }
    return std::nullopt;
}

int isoDate(int year, int month, int day, char* out) {
    // Padding keeps text order equal to date order: year 812 becomes 0812. out needs room for 32
    // bytes.
    return std::snprintf(out, 32, year >= 0 && year <= 9999 ? "%04d-%02d-%02d" : "%d-%02d-%02d",
                         year, month, day);
}

int isoTime(int hour, int minute, int second, int msec, char* out) {
    return msec ? std::snprintf(out, 32, "%02d:%02d:%02d.%03d", hour, minute, second, msec)
                : std::snprintf(out, 32, "%02d:%02d:%02d", hour, minute, second);
}

}  // namespace engine::sql

#include "sql/ColumnType.h"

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
            return "REAL";
        case ftBCD:
            // Exact values wider than a double come as integers (or digits): REAL affinity
            // would round an integer to a double wherever SQLite applies it (an IN list of
            // three values or more, a subquery), so that such a value would compare unequal
            // there to itself, while = and the lookups compare it exactly. NUMERIC keeps
            // integers whole and makes numbers of digits just as REAL does.
            return "NUMERIC";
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

static char* twoDigits(char* out, int v) {
    out[0] = char('0' + v / 10);
    out[1] = char('0' + v % 10);
    return out + 2;
}

int isoDate(int year, int month, int day, char* out) {
    if (year < 0 || year > 9999) return std::snprintf(out, 32, "%d-%02d-%02d", year, month, day);
    char* p = twoDigits(out, year / 100);
    p = twoDigits(p, year % 100);
    *p++ = '-';
    p = twoDigits(p, month);
    *p++ = '-';
    p = twoDigits(p, day);
    return int(p - out);
}

int isoTime(int hour, int minute, int second, int msec, char* out) {
    char* p = twoDigits(out, hour);
    *p++ = ':';
    p = twoDigits(p, minute);
    *p++ = ':';
    p = twoDigits(p, second);
    if (msec) {
        *p++ = '.';
        *p++ = char('0' + msec / 100);
        p = twoDigits(p, msec % 100);
    }
    return int(p - out);
}

}  // namespace engine::sql

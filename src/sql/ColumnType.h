// How a table column's field type travels through SQLite. The modules declare each column as
// "<affinity> <field type>(<size>)", e.g. "TEXT ftString(20)" or "REAL ftCurrency"; SQLite
// takes the affinity from the first word and hands the whole declaration back as the declared
// type of a result column that is a table column, which gives the query its field definition.
//
// Values reach SQLite as: text in UTF-8; integers; doubles (Float, Currency, BCD), or the
// digits as text of a number no double keeps (Value::Kind::Decimal); dates, times
// and timestamps as ISO-8601 text ("2024-03-05", "07:08:09", "2024-03-05 07:08:09", with
// ".zzz" when the milliseconds are not zero); Booleans as 0/1; binary kinds as BLOB; null as NULL.
#pragma once

#include <QByteArray>
#include <optional>

#include "engine/FieldType.h"

namespace engine::sql {

QByteArray declaredType(const FieldDef& def);

struct ColumnType {
    TFieldType type = ftUnknown;
    int size = 0;
};
// The field type and size of a declaration made by declaredType; nullopt for any other.
std::optional<ColumnType> parseDeclaredType(const char* decl);

// ISO-8601 forms of dates and times, written into out (at least 32 bytes); returns the length.
int isoDate(int year, int month, int day, char* out);
int isoTime(int hour, int minute, int second, int msec, char* out);

}  // namespace engine::sql

// A field's value as the table module hands it to SQLite and a statement's result hands it back,
// for the walks over a table that stand in for the composed statement.
#pragma once

#include "engine/TableFile.h"
#include "engine/Value.h"

namespace engine::sql {

bool isFloatType(TFieldType type);

// A value as the table module hands it to SQLite and the query's result hands it back for a
// column of `type` (see ColumnType.h): Booleans and integers as SQLite integers, taken back as
// the column's kind (an integer no double keeps stays one); NaN as null; a decimal's digits as
// text, taken back as the decimal in a column of a number type; dates and times as ISO text,
// taken back as dates and times in a column of their own type and as that text in any other.
Value asSqliteGivesBack(Value v, TFieldType type);

}  // namespace engine::sql

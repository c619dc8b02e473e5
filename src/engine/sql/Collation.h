// Dictionary order for the text of queries. The text columns of the table modules are declared
// with the collation of their table's code page, so that comparisons, ORDER BY, GROUP BY, MIN
// and MAX of those columns follow the alphabet of the table's users: "RU" (Russian, for the
// Cyrillic code pages) or "UNICODE" (the common Unicode order, for the others). Strings the
// collator finds equal but that differ in their bytes are ordered by their bytes, so that
// distinct values stay distinct.
#pragma once

#include <QString>

struct sqlite3;

namespace engine::sql {

// Registers "RU" and "UNICODE" on a connection; throws engine::Error when ICU has no collator.
void registerCollations(sqlite3* db);

// The collation a table's text columns are declared with, by the table's code page.
const char* collationForCodePage(int codePage);

}  // namespace engine::sql

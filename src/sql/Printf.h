// printf() and format() of statements as SQLite has them, with one difference: a result longer
// than the connection's length limit fails the statement with SQLite's "string or blob too big",
// as zeroblob() and every other function do, instead of coming out as NULL. A result whose
// widths and precisions alone pass the limit (printf('%.*c', 2e9, 'x')) fails before anything is
// built, so that such a call neither takes memory nor runs for seconds where it cannot be
// interrupted. Every other call is made by SQLite's own printf.
#pragma once

#include <cstdint>

struct sqlite3;
struct sqlite3_value;

namespace engine::sql {

void registerPrintf(sqlite3* db);

// The fewest bytes printf(format, args...) gives, as its widths and precisions demand (the
// conversions whose precision is a least length: integers, %c, and floating point up to SQLite's
// precision cap); plain characters counted too.
std::int64_t printfLeastLength(const char* format, int argc, sqlite3_value** args);

}  // namespace engine::sql

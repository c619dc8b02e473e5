// LIKE without regard to case for every alphabet: SQLite's own LIKE folds only ASCII letters,
// so that "иван%" would miss "Иванов". Registered for like(X, Y) and like(X, Y, ESCAPE). A
// pattern longer than the connection's SQLITE_LIMIT_LIKE_PATTERN_LENGTH fails the statement.
#pragma once

struct sqlite3;

namespace engine::sql {

void registerLike(sqlite3* db);

// The LIKE test itself: `pattern` with % (any run) and _ (one character), `escape` (0 for
// none) making the next character literal; both sides compared case-folded.
bool likeMatches(const char16_t* pattern, int patternLength, const char16_t* text, int textLength,
                 char16_t escape);

// The next character of the UTF-8 text at `p` (before `end`) case folded as
// QString::toCaseFolded folds it, where it is one that folds to one UTF-16 unit: ASCII, Latin-1
// but ß, Cyrillic (U+0400 to U+052F), the symbols of U+2000 to U+2BFF. Then `p` moves past it;
// -1 for any other character (`p` then stays).
int foldedUnit(const unsigned char*& p, const unsigned char* end);

}  // namespace engine::sql

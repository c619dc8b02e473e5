/*
 * Gives SQLite a LIKE that ignores case beyond ASCII, Cyrillic included. A call first turns away
 * nulls and overlong patterns, then folds pattern and text to UTF-16 and walks the two together.
 * Folding goes character by character, and starts the whole argument again through QString at the
 * first character that path can't take. The folded pattern is kept with the statement between
 * rows, while the text is folded anew on each call into a buffer of the thread.
 */
#include "sql/Like.h"

#include <sqlite3.h>

#include <QString>
#include <memory>
#include <string>

#include "core/Utf8Text.h"

namespace engine::sql {

// Units are compared exactly, so both strings and `escape` must already be folded; an `escape` of
// 0 means there is none.
bool likeMatches(const char16_t* p, int pn, const char16_t* s, int sn, char16_t escape) {
    // Greedy walk with one backtracking point: the last % seen and where the text stood.
    int pi = 0, si = 0, starP = -1, starS = 0;
    while (si < sn) {
        if (pi < pn && p[pi] == u'%') {
            starP = ++pi;
            starS = si;
            continue;
        }
        if (pi < pn) {
            bool literal = false;
            char16_t c = p[pi];
            int step = 1;
            // An escape that ends the pattern has nothing to quote and is compared as an ordinary
            // character.
            if (escape && c == escape && pi + 1 < pn) {
                c = p[pi + 1];
                step = 2;
                literal = true;
            }
            if ((!literal && c == u'_') || c == s[si]) {
                pi += step;
                ++si;
                continue;
            }
        }
        if (starP < 0) return false;
        // Lets the last % take one more unit and retries what follows it: "%ab" on "aab" fails at
        // the second "a", restarts with `si` at 1 and matches.
        pi = starP;
        si = ++starS;
    }
    while (pi < pn && p[pi] == u'%') ++pi;
    return pi == pn;
}

// Needs `p` before `end`. Moves `p` past the character only on success; -1 leaves it in place and
// means the caller must fold by other means.
int foldedUnit(const unsigned char*& p, const unsigned char* end) {
    char32_t c;
    if (p[0] < 0x80) {
        c = p[0];
        ++p;
        return c >= 'A' && c <= 'Z' ? int(c + ('a' - 'A')) : int(c);
    }
    if ((p[0] & 0xE0) == 0xC0 && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
        c = char32_t(p[0] & 0x1F) << 6 | char32_t(p[1] & 0x3F);
        // The bytes D0 A0 give 0x420, which folds to 0x440. 0xDF is left out because its full
        // folding is two letters, which one returned unit can't hold.
        if (!((c >= 0xA0 && c < 0x100 && c != 0xDF) || (c >= 0x400 && c < 0x530))) return -1;
        p += 2;
    } else if ((p[0] & 0xF0) == 0xE0 && end - p >= 3 && (p[1] & 0xC0) == 0x80 &&
               (p[2] & 0xC0) == 0x80) {
        c = char32_t(p[0] & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | char32_t(p[2] & 0x3F);
        if (c < 0x2000 || c >= 0x2C00) return -1;
        p += 3;
    } else {
        return -1;
    }
    return int(QChar::toCaseFolded(c));
}

namespace {

// An argument case folded, into `out`: character by character where foldedUnit folds them all,
// else through QString.
void foldedArg(sqlite3_value* v, std::u16string& out) {
    // The text is asked for before its size, because the conversion to UTF-8 may change the byte
    // count.
    const auto* text = reinterpret_cast<const unsigned char*>(sqlite3_value_text(v));
    const int size = sqlite3_value_bytes(v);
    out.clear();
    const unsigned char* p = text;
    const unsigned char* end = text ? text + size : text;
    while (p != end) {
        const int c = foldedUnit(p, end);
        if (c < 0) break;
        out.push_back(char16_t(c));
    }
    if (p == end) return;
    const QString folded =
        core::textFromUtf8(reinterpret_cast<const char*>(text), size).toCaseFolded();
    // Overwrites whatever the loop had gathered before it stopped.
    out.assign(reinterpret_cast<const char16_t*>(folded.utf16()), size_t(folded.size()));
}

void like(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    for (int i = 0; i < argc; ++i)
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    // The pattern's length is limited as SQLite limits its own LIKE and GLOB patterns, in bytes.
    const int limit =
        sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
    if (sqlite3_value_bytes(argv[0]) > limit) {
        const QByteArray message =
            QStringLiteral("шаблон LIKE длиннее допустимых %1 байт (%2 байт)")
                .arg(limit)
                .arg(sqlite3_value_bytes(argv[0]))
                .toUtf8();
        return sqlite3_result_error(ctx, message.constData(), int(message.size()));
    }
    // like(X, Y) is "Y LIKE X". The folded pattern is kept while the statement's pattern stays.
    auto* kept = static_cast<std::u16string*>(sqlite3_get_auxdata(ctx, 0));
    std::unique_ptr<std::u16string> made;
    if (!kept) {
        made = std::make_unique<std::u16string>();
        foldedArg(argv[0], *made);
    }
    const std::u16string& pattern = kept ? *kept : *made;
    thread_local std::u16string text;
    foldedArg(argv[1], text);
    char16_t escape = 0;
    if (argc == 3) {
        const QString e =
            core::textFromUtf8(reinterpret_cast<const char*>(sqlite3_value_text(argv[2])),
                               sqlite3_value_bytes(argv[2]));
        if (e.size() != 1)
            return sqlite3_result_error(ctx, "ESCAPE expression must be a single character", -1);
        // Folded because the pattern is: ESCAPE 'X' has to meet the "x" that the folded pattern
        // now holds.
        escape = e.toCaseFolded()[0].unicode();
    }
    // The match must come before the pattern is handed over below, since `pattern` may refer to a
    // string that SQLite then deletes.
    sqlite3_result_int(ctx, likeMatches(pattern.data(), int(pattern.size()), text.data(),
                                        int(text.size()), escape));
    // SQLite keeps it only while argument 0 stays the same (and frees it at once otherwise).
    if (made)
        sqlite3_set_auxdata(ctx, 0, made.release(),
                            [](void* p) { delete static_cast<std::u16string*>(p); });
}

}  // namespace

void registerLike(sqlite3* db) {
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    // The LIKE operator calls these functions by name, with the third argument when ESCAPE is
    // given.
    sqlite3_create_function(db, "like", 2, flags, nullptr, like, nullptr, nullptr);
    sqlite3_create_function(db, "like", 3, flags, nullptr, like, nullptr, nullptr);
}

}  // namespace engine::sql

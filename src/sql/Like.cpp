#include "sql/Like.h"

#include <sqlite3.h>

#include <QString>

namespace engine::sql {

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
        pi = starP;
        si = ++starS;
    }
    while (pi < pn && p[pi] == u'%') ++pi;
    return pi == pn;
}

namespace {

QString foldedArg(sqlite3_value* v) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return QString::fromUtf8(text, sqlite3_value_bytes(v)).toCaseFolded();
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
    // like(X, Y) is "Y LIKE X".
    const QString pattern = foldedArg(argv[0]);
    const QString text = foldedArg(argv[1]);
    char16_t escape = 0;
    if (argc == 3) {
        const QString e =
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_value_text(argv[2])));
        if (e.size() != 1)
            return sqlite3_result_error(ctx, "ESCAPE expression must be a single character", -1);
        escape = e.toCaseFolded()[0].unicode();
    }
    sqlite3_result_int(
        ctx,
        likeMatches(reinterpret_cast<const char16_t*>(pattern.utf16()), int(pattern.size()),
                    reinterpret_cast<const char16_t*>(text.utf16()), int(text.size()), escape));
}

}  // namespace

void registerLike(sqlite3* db) {
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    sqlite3_create_function(db, "like", 2, flags, nullptr, like, nullptr, nullptr);
    sqlite3_create_function(db, "like", 3, flags, nullptr, like, nullptr, nullptr);
}

}  // namespace engine::sql

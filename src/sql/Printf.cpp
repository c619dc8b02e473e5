/*
 * Measures each printf() or format() call first, then lets an untouched copy of SQLite's function
 * do the formatting. printfLeastLength walks the format without building any text, and a call
 * whose lower bound passes the owner's length limit ends there. Otherwise the arguments are bound
 * to a cached SELECT on a private in-memory connection, and its single value becomes the result.
 * Both names share one Builtin as user data, so each call must leave its statement reset for the
 * next one.
 */
#include "sql/Printf.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace engine::sql {

namespace {

// SQLite's cap on the precision of a floating-point conversion.
constexpr std::int64_t floatPrecisionCap = 100000000;

// SQLite reads a '*' argument as an int.
int intArgument(int& used, int argc, sqlite3_value** args) {
    // A '*' with no argument left counts as 0 and does not advance `used`.
    if (used >= argc) return 0;
    // Keeps the low 32 bits, so 4294967297 is read as 1.
    return int(sqlite3_value_int64(args[used++]));
}

// The connection's own printf is no longer reachable once ours has its name: the calls are
// made by a private connection, its statements kept per argument count.
struct Builtin {
    sqlite3* db = nullptr;
    std::vector<sqlite3_stmt*> statements;
    // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
    // ones. Null slots and a null db are harmless to both calls.
    ~Builtin() {
        for (sqlite3_stmt* s : statements) sqlite3_finalize(s);
        sqlite3_close(db);
    }
    // Opens the connection on first use and prepares one statement per argument count, giving null
    // when either fails. The owner's limit is read with -1, which leaves it unchanged.
    sqlite3_stmt* statement(sqlite3* owner, int argc) {
        if (!db) {
            if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY,
                                nullptr) != SQLITE_OK)
                return nullptr;
            sqlite3_limit(db, SQLITE_LIMIT_LENGTH, sqlite3_limit(owner, SQLITE_LIMIT_LENGTH, -1));
        }
        if (statements.size() <= size_t(argc)) statements.resize(size_t(argc) + 1, nullptr);
        // A reference into the vector, so that the prepared statement lands in its cache slot. For
        // argc = 2 the slot is 2 and the text is SELECT printf(?1,?2).
        sqlite3_stmt*& s = statements[size_t(argc)];
        if (!s) {
            std::string sql = "SELECT printf(";
            for (int i = 1; i <= argc; ++i) sql += (i > 1 ? ",?" : "?") + std::to_string(i);
            sql += ")";
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) s = nullptr;
        }
        return s;
    }
};

void printfFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
    const unsigned char* format = argc >= 1 ? sqlite3_value_text(argv[0]) : nullptr;
    if (!format) return;  // NULL, as SQLite gives
    sqlite3* owner = sqlite3_context_db_handle(context);
    // The format itself is not among the arguments measured. A least length equal to the limit
    // still goes through.
    if (printfLeastLength(reinterpret_cast<const char*>(format), argc - 1, argv + 1) >
        sqlite3_limit(owner, SQLITE_LIMIT_LENGTH, -1))
        return sqlite3_result_error_toobig(context);
    auto* builtin = static_cast<Builtin*>(sqlite3_user_data(context));
    sqlite3_stmt* s = builtin->statement(owner, argc);
    if (!s) return sqlite3_result_error_nomem(context);
    for (int i = 0; i < argc; ++i) sqlite3_bind_value(s, i + 1, argv[i]);
    const int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW) {
        sqlite3_result_error(context, sqlite3_errmsg(builtin->db), -1);
        // The code is set after the message because sqlite3_result_error puts it back to
        // SQLITE_ERROR.
        sqlite3_result_error_code(context, sqlite3_errcode(builtin->db));
    } else if (sqlite3_column_type(s, 0) == SQLITE_NULL) {
        // A format that is not NULL gives NULL only when the result could not be built.
        sqlite3_result_error_toobig(context);
    } else {
        sqlite3_result_value(context, sqlite3_column_value(s, 0));
    }
    // Resetting invalidates the column value, so this waits until the result has been handed over.
    // Clearing the bindings then releases the arguments, which the cached statement would
    // otherwise hold until its next call.
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
}

}  // namespace

std::int64_t printfLeastLength(const char* format, int argc, sqlite3_value** args) {
    // Follows the parse of SQLite's printf (flags, width, precision, size, conversion), and how
    // its conversions take their arguments.
    std::int64_t least = 0;
    // Index of the next argument. Conversions advance it even past argc, which intArgument
    // tolerates, and a later '*' thus reads the argument SQLite would read.
    int used = 0;
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            ++least;
            continue;
        }
        char c = *++p;
        if (!c) break;
        // A precision of -1 means none was given.
        std::int64_t width = 0, precision = -1;
        bool done = false;
        // Each pass takes one flag or one part of the conversion; `done` is set once c holds the
        // conversion character itself.
        do {
            switch (c) {
                case '-':
                case '+':
                case ' ':
                case '#':
                case '!':
                case '0':
                case ',':
                    break;
                case 'l':
                    c = *++p;
                    if (c == 'l') c = *++p;
                    done = true;
                    break;
                case '1':
                case '2':
                case '3':
                case '4':
                case '5':
                case '6':
                case '7':
                case '8':
                case '9': {
                    // Unsigned arithmetic wraps instead of overflowing, and the mask then keeps 31
                    // bits: 4294967301 becomes 5.
                    unsigned wx = unsigned(c - '0');
                    while ((c = *++p) >= '0' && c <= '9') wx = wx * 10 + unsigned(c - '0');
                    width = wx & 0x7fffffff;
                    if (c != '.' && c != 'l')
                        done = true;
                    else
                        --p;
                    break;
                }
                case '*': {
                    const int w = intArgument(used, argc, args);
                    // A negative width means left alignment with the same size, so -5 counts as 5.
                    // The smallest int has no positive counterpart and counts as 0.
                    width = w < 0 ? (w >= -2147483647 ? -std::int64_t(w) : 0) : w;
                    // Looks ahead without moving: '.' and 'l' have cases of their own, reached by
                    // the loop's own step.
                    if ((c = p[1]) != '.' && c != 'l') {
                        c = *++p;
                        done = true;
                    }
                    break;
                }
                case '.': {
                    c = *++p;
                    if (c == '*') {
                        const int v = intArgument(used, argc, args);
                        precision = v < 0 ? (v >= -2147483647 ? -std::int64_t(v) : -1) : v;
                        c = *++p;
                    } else {
                        unsigned px = 0;
                        while (c >= '0' && c <= '9') {
                            px = px * 10 + unsigned(c - '0');
                            c = *++p;
                        }
                        precision = px & 0x7fffffff;
                    }
                    // Steps back so that the loop's advance meets the 'l' again and its case
                    // handles it.
                    if (c == 'l')
                        --p;
                    else
                        done = true;
                    break;
                }
                default:
                    done = true;
                    break;
            }
        } while (!done && (c = *++p) != 0);
        // The format ended inside a conversion. Leaving here keeps the outer loop's ++p from
        // stepping past the terminator.
        if (!c) break;
        std::int64_t length = 0;
        switch (c) {
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X':
            case 'o':
            case 'c':
                // Precision is the least number of digits, or the repeat count for %c, and at
                // least one byte comes out in either case.
                length = std::max<std::int64_t>(precision, 1);
                ++used;
                break;
            case 'f':
            case 'e':
            case 'E':
            case 'g':
            case 'G':
                length = std::min(std::max<std::int64_t>(precision, 0), floatPrecisionCap);
                ++used;
                break;
            case 's':
            case 'z':
            case 'q':
            case 'Q':
            case 'w':
            case 'p':
                // Precision does not lengthen a string, so only the width counts here.
                ++used;
                break;
            case '%':
            case 'n':
                break;
            default:
                return least;  // SQLite stops at a conversion it does not know
        }
        // Padding fills up to the width and is not added to the length: '%5.8d' counts 8, and
        // 'ab%10d' counts 2 + 10 = 12.
        least += std::max(width, length);
    }
    return least;
}

void registerPrintf(sqlite3* db) {
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    // Owned by the "printf" registration: SQLite calls `destroy` when that function is replaced or
    // the connection closes.
    auto* builtin = new Builtin;
    auto destroy = [](void* p) { delete static_cast<Builtin*>(p); };
    // One Builtin serves both names: the second registration gets no destructor of its own.
    sqlite3_create_function_v2(db, "printf", -1, flags, builtin, printfFunction, nullptr, nullptr,
                               destroy);
    sqlite3_create_function_v2(db, "format", -1, flags, builtin, printfFunction, nullptr, nullptr,
                               nullptr);
}

}  // namespace engine::sql

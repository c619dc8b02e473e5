#include "sql/Connection.h"

#include <sqlite3.h>

#include <QDir>
#include <cctype>
#include <cstring>

#include "core/Error.h"
#include "core/LocalPath.h"
#include "engine/Collation.h"
#include "sql/Like.h"
#include "sql/Printf.h"

namespace engine::sql {

namespace {

// Skips blanks and comments; returns the first character of SQL text after them.
const char* skipBlanks(const char* p) {
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
        if (p[0] == '-' && p[1] == '-') {
            while (*p && *p != '\n') ++p;
        } else if (p[0] == '/' && p[1] == '*') {
            const char* end = std::strstr(p + 2, "*/");
            p = end ? end + 2 : p + std::strlen(p);
        } else {
            return p;
        }
    }
}

bool startsWithKeyword(const char* p, const char* keyword) {
    const size_t n = std::strlen(keyword);
    if (qstrnicmp(p, keyword, uint(n)) != 0) return false;
    const char c = p[n];
    return !(std::isalnum(static_cast<unsigned char>(c)) || c == '_');
}

QString actionName(int action) {
    switch (action) {
        case SQLITE_ATTACH:
            return QStringLiteral("ATTACH");
        case SQLITE_DETACH:
            return QStringLiteral("DETACH");
        case SQLITE_INSERT:
            return QStringLiteral("INSERT");
        case SQLITE_UPDATE:
            return QStringLiteral("UPDATE");
        case SQLITE_DELETE:
            return QStringLiteral("DELETE");
        case SQLITE_TRANSACTION:
            return QStringLiteral("BEGIN/COMMIT");
        case SQLITE_SAVEPOINT:
            return QStringLiteral("SAVEPOINT");
        default:
            return QStringLiteral("изменение базы данных");
    }
}

}  // namespace

Connection::Connection(const QString& directoryName, TableOpener opener)
    : m_directory(directoryName) {
    QString directory = directoryName;
#ifndef Q_OS_WIN
    if (directory.size() > 1 && directory.endsWith(u'\\'))
        directory.chop(1);  // see Table::FilePath
#endif
    if (directory.isEmpty() || !isDirectory(directory))
        throw Error(QStringLiteral("Каталог базы данных '%1' не найден").arg(directory));
    if (sqlite3_open_v2(":memory:", &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY | SQLITE_OPEN_NOMUTEX,
                        m_space.vfsName()) != SQLITE_OK) {
        const QString reason = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString();
        sqlite3_close(m_db);
        m_db = nullptr;
        throw Error(QStringLiteral("Не удаётся запустить SQL для каталога '%1': %2")
                        .arg(directory, reason));
    }
    try {
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        sqlite3_limit(m_db, SQLITE_LIMIT_ATTACHED, 0);
        sqlite3_limit(m_db, SQLITE_LIMIT_LENGTH, maxValueBytes);
        // A larger sort area than the default spills big ORDER BYs to fewer temporary runs and
        // lets worker threads sort them; the total stays well inside the memory bound.
        sqlite3_exec(m_db, "PRAGMA cache_size=-4096", nullptr, nullptr, nullptr);
        sqlite3_limit(m_db, SQLITE_LIMIT_WORKER_THREADS, 6);
        registerCollations(m_db);
        registerLike(m_db);
        registerPrintf(m_db);
        // Longer LIKE patterns than this are refused, as SQLite refuses them for GLOB: their
        // cost grows with the pattern times the text.
        sqlite3_limit(m_db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 10000);
        m_tables = registerTableModules(m_db, directory, std::move(opener), &m_space, &m_opened);
        sqlite3_set_authorizer(m_db, &Connection::authorize, this);
    } catch (...) {
        sqlite3_close(m_db);
        throw;
    }
}

Connection::~Connection() {
    sqlite3_close(m_db);
}

namespace {

// Functions a statement may not call, and why: what they give or do has nothing to do with
// reading tables, and each would hand the statement a part of the program itself.
const char* refusedFunction(const char* name) {
    struct Refused {
        const char* name;
        const char* reason;
    };
    static const Refused refused[] = {
        {"load_extension", "функция загружает в программу внешний код (расширения SQLite)"},
        {"fts3_tokenizer", "функция выдаёт адреса памяти программы"},
        {"fts5", "функция выдаёт указатель на внутренний интерфейс SQLite"},
        {"rtreenode", "отладочная функция R-дерева, читает произвольные байты как его узел"},
        {"rtreedepth", "отладочная функция R-дерева, читает произвольные байты как его узел"},
    };
    for (const Refused& r : refused)
        if (qstricmp(name, r.name) == 0) return r.reason;
    return nullptr;
}

const char* const pragmaReason = "служебные команды SQLite (PRAGMA) не входят в запросы к таблицам";

}  // namespace

int Connection::authorize(void* selfPtr, int action, const char* a, const char* b, const char*,
                          const char*) {
    auto* self = static_cast<Connection*>(selfPtr);
    // A module declaring its columns writes the schema of its own table; that is not the
    // statement's doing.
    if (declaringTable()) return SQLITE_OK;
    switch (action) {
        case SQLITE_SELECT:
        case SQLITE_RECURSIVE:
            return SQLITE_OK;
        case SQLITE_READ:
            // A pragma used as a table (pragma_table_info(...)) is the pragma, and refused as
            // one; a table file may still be named so.
            if (a && qstrnicmp(a, "pragma_", 7) == 0 && !self->m_tables.contains(asciiFolded(a))) {
                self->m_refused =
                    QStringLiteral("PRAGMA %1: %2")
                        .arg(QString::fromUtf8(a + 7), QString::fromUtf8(pragmaReason));
                return SQLITE_DENY;
            }
            return SQLITE_OK;
        case SQLITE_UPDATE:
            // SQLite enters a table-valued function (json_each, a pragma) into the schema as it
            // first meets it; a statement itself cannot write the schema (it must be a
            // read-only SELECT, and the connection is defensive).
            if (a && qstricmp(a, "sqlite_master") == 0) return SQLITE_OK;
            break;
        case SQLITE_PRAGMA:
            self->m_refused =
                QStringLiteral("PRAGMA %1: %2")
                    .arg(QString::fromUtf8(a ? a : ""), QString::fromUtf8(pragmaReason));
            return SQLITE_DENY;
        case SQLITE_FUNCTION:
            if (!b) break;
            if (const char* reason = refusedFunction(b)) {
                self->m_refused =
                    QStringLiteral("%1(): %2").arg(QString::fromUtf8(b), QString::fromUtf8(reason));
                return SQLITE_DENY;
            }
            return SQLITE_OK;
        default:
            break;
    }
    self->m_refused = actionName(action);
    return SQLITE_DENY;
}

void Connection::fail(const QString& reason) const {
    throw Error(QStringLiteral("Ошибка выполнения SQL-оператора (каталог '%1'): %2")
                    .arg(m_directory, reason));
}

sqlite3_stmt* Connection::prepareSelect(const QString& sql) {
    const QByteArray text = sql.toUtf8();
    m_refused.clear();
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &stmt, &tail) != SQLITE_OK) {
        const QString reason = QString::fromUtf8(sqlite3_errmsg(m_db));
        if (!m_refused.isEmpty()) fail(QStringLiteral("запрещено: %1 (%2)").arg(m_refused, reason));
        fail(reason);
    }
    if (!stmt) fail(QStringLiteral("пустой оператор"));
    auto refuse = [&](const QString& reason) {
        sqlite3_finalize(stmt);
        fail(reason);
    };
    // Anything after the first statement but blanks, comments and semicolons is a second one;
    // it is looked at, never run.
    const char* rest = skipBlanks(tail);
    while (*rest == ';') rest = skipBlanks(rest + 1);
    if (*rest)
        refuse(QStringLiteral("допускается только один оператор, лишний текст: \"%1\"")
                   .arg(QString::fromUtf8(rest).left(60)));
    const char* start = skipBlanks(text.constData());
    if (!(startsWithKeyword(start, "SELECT") || startsWithKeyword(start, "WITH") ||
          startsWithKeyword(start, "VALUES")) ||
        !sqlite3_stmt_readonly(stmt) || sqlite3_stmt_isexplain(stmt) ||
        sqlite3_column_count(stmt) == 0)
        refuse(QStringLiteral("допускается только оператор SELECT"));
    return stmt;
}

}  // namespace engine::sql

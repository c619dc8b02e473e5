/*
 * Turns a stop request or a throwing hook into one lasting flag, which the progress callback hands
 * to SQLite as a nonzero result, so that the running statement ends with SQLITE_INTERRUPT. An
 * exception must not cross SQLite's C frames, so poll keeps it and rethrowIfStopped raises it once
 * control is back in C++. Watches on one thread nest through a thread-local pointer and must be
 * destroyed in reverse order of construction.
 */
#include "sql/StatementWatch.h"

#include <sqlite3.h>

#include "core/Error.h"

namespace engine::sql {

namespace {
thread_local StatementWatch* currentWatch = nullptr;
// SQLite calls the progress handler every this many virtual-machine instructions: a few
// microseconds of work.
constexpr int instructionsPerPoll = 1000;
}  // namespace

// Both arguments are kept by reference and must outlive the watch; the first hook call is due one
// interval after construction.
StatementWatch::StatementWatch(const std::atomic<bool>& interrupt,
                               const std::function<void()>& hook)
    : m_interrupt(interrupt),
      m_hook(hook),
      m_nextHook(std::chrono::steady_clock::now() + hookInterval),
      m_outer(currentWatch) {
    currentWatch = this;
}

StatementWatch::~StatementWatch() {
    // The handler holds a raw pointer to this watch, so it is removed while the connection is
    // still open.
    if (m_db) sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
    currentWatch = m_outer;
}

void StatementWatch::attach(sqlite3* db) {
    m_db = db;
    sqlite3_progress_handler(db, instructionsPerPoll, &StatementWatch::progress, this);
}

int StatementWatch::progress(void* self) {
    return static_cast<StatementWatch*>(self)->poll() ? 1 : 0;
}

bool StatementWatch::poll() noexcept {
    // Once stopped, the hook is not called again, even if the flag is cleared.
    if (m_stopped) return true;
    if (m_interrupt.load(std::memory_order_relaxed)) return m_stopped = true;
    if (!m_hook) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now < m_nextHook) return false;
    try {
        m_hook();
    } catch (...) {
        m_hookError = std::current_exception();
        return m_stopped = true;
    }
    // The interval counts from the hook's end, so that a slow hook cannot take all the time.
    m_nextHook = std::chrono::steady_clock::now() + hookInterval;
    // The hook may itself have led to the request, so the flag is read again at once.
    return m_stopped = m_interrupt.load(std::memory_order_relaxed);
}

void StatementWatch::rethrowIfStopped(const QString& context) const {
    if (!m_stopped) return;
    if (m_hookError) std::rethrow_exception(m_hookError);
    throwStopped(context);
}

void StatementWatch::throwStopped(const QString& context) {
    throw Error(
        QStringLiteral(
            "Ошибка выполнения SQL-оператора (%1): выполнение запроса прервано пользователем")
            .arg(context));
}

bool pollCurrentStatement() noexcept {
    return currentWatch && currentWatch->poll();
}

}  // namespace engine::sql

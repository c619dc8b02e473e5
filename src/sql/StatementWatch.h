// What watches a statement while it runs: a request to stop it (an atomic flag that any thread
// or a signal handler may set) and a hook called on the statement's own thread at most every
// `hookInterval`, so that a window can be repainted meanwhile. SQLite's progress handler polls
// the watch between virtual-machine instructions; the code that stores the result polls it
// between rows, and so may a table module during long work of its own (`pollCurrentStatement`).
#pragma once

#include <QString>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>

struct sqlite3;

namespace engine::sql {

class StatementWatch {
public:
    static constexpr std::chrono::milliseconds hookInterval{40};

    StatementWatch(const std::atomic<bool>& interrupt, const std::function<void()>& hook);
    ~StatementWatch();
    StatementWatch(const StatementWatch&) = delete;
    StatementWatch& operator=(const StatementWatch&) = delete;

    // Installs the watch as `db`'s progress handler; until the watch is destroyed.
    void attach(sqlite3* db);

    // Calls the hook when it is due; true when the statement is to stop (interrupted, or the
    // hook threw — its exception is kept for rethrowIfFailed). Never throws.
    bool poll() noexcept;
    bool stopped() const { return m_stopped; }
    // Throws what made the statement stop: the hook's exception, or engine::Error saying the
    // statement was interrupted, naming `context`. Does nothing when it was not stopped.
    void rethrowIfStopped(const QString& context) const;
    // Throws engine::Error saying the statement named `context` was interrupted.
    [[noreturn]] static void throwStopped(const QString& context);

private:
    static int progress(void* self);

    const std::atomic<bool>& m_interrupt;
    const std::function<void()>& m_hook;
    std::chrono::steady_clock::time_point m_nextHook;
    std::exception_ptr m_hookError;
    bool m_stopped = false;
    sqlite3* m_db = nullptr;
    StatementWatch* m_outer = nullptr;
};

// For a table module's long work inside a statement: polls the watch of the statement running on
// this thread (false when there is none).
bool pollCurrentStatement() noexcept;

}  // namespace engine::sql

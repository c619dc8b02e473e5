/*
 * Turns the first termination signal during a statement into a query interrupt, through globals
 * because a plain signal handler receives no object. The constructor publishes the query and
 * installs the handler, and the destructor undoes both, so one instance at a time may be alive.
 */
#include "cli/StatementSignals.h"

#include <signal.h>

#include <atomic>

#include "core/Error.h"
#include "query/Query.h"

namespace cli {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
std::atomic<engine::Query*> g_query{nullptr};
std::atomic<bool> g_received{false};
struct sigaction g_previous[3];
static_assert(std::atomic<engine::Query*>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

void onSignal(int signal) {
    engine::Query* query = g_query.load();
    // The exchange lets just the first signal interrupt; a later one falls through to the saved
    // handler.
    if (query && !g_received.exchange(true)) {
        query->Interrupt();
        return;
    }
    // Once more: what the program does with it outside a statement, as soon as this returns.
    for (int i = 0; i < 3; ++i)
        if (kSignals[i] == signal) ::sigaction(signal, &g_previous[i], nullptr);
    ::raise(signal);
}

}  // namespace

StatementSignals::StatementSignals(engine::Query& query) {
    g_received = false;
    // Published before the handlers are installed, so onSignal finds a query from its first call.
    g_query = &query;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (const int s : kSignals) sigaddset(&action.sa_mask, s);
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &action, &g_previous[i]);
}

StatementSignals::~StatementSignals() {
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
    g_query = nullptr;
}

void StatementSignals::throwIfReceived() const {
    if (g_received)
        throw engine::Error(QStringLiteral(
            "Ошибка выполнения SQL-оператора: выполнение запроса прервано пользователем"));
}

}  // namespace cli

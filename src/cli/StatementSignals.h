// While a statement runs, Ctrl-C (SIGINT), SIGTERM and SIGHUP stop it instead of ending the
// program: the query's Open fails with its "interrupted" error, and the command reports it and
// exits with its failure status like any failed statement (the result's temporary file is
// already gone from its folder). A second signal while the statement still runs is handled as
// the program handles it outside a statement (its temporary files removed, the program ended by
// that signal).
#pragma once

namespace engine {
class Query;
}

namespace cli {

class StatementSignals {
public:
    explicit StatementSignals(engine::Query& query);
    // The previous handlers back.
    ~StatementSignals();
    StatementSignals(const StatementSignals&) = delete;
    StatementSignals& operator=(const StatementSignals&) = delete;

    // For a signal that came as Open ended anyway: throws the same engine::Error an
    // interrupted Open throws.
    void throwIfReceived() const;
};

}  // namespace cli

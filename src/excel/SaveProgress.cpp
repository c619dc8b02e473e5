#include "excel/SaveProgress.h"

#include <chrono>
#include <exception>
#include <future>
#include <utility>

namespace excel {

namespace {
std::function<void()>& currentHook() {
    static std::function<void()> hook;
    return hook;
}
unsigned ticks = 0;
constexpr unsigned kRowsPerCall = 256;
}  // namespace

SaveProgressHook::SaveProgressHook(std::function<void()> hook)
    : m_previous(std::exchange(currentHook(), std::move(hook))) {}

SaveProgressHook::~SaveProgressHook() {
    currentHook() = std::move(m_previous);
}

void saveProgressTick() {
    if (!currentHook() || ++ticks % kRowsPerCall != 0) return;
    currentHook()();
}

void runKeepingProgress(const std::function<void()>& work) {
    if (!currentHook()) {
        work();
        return;
    }
    std::future<void> done = std::async(std::launch::async, work);
    // The window hears of the step as it starts, however soon the step ends.
    bool first = true;
    while (first || done.wait_for(std::chrono::milliseconds(kWaitHookIntervalMs)) !=
                        std::future_status::ready) {
        first = false;
        try {
            currentHook()();
        } catch (...) {
            // The hook only keeps a window alive; its failure must not leave the work running
            // on a thread nobody waits for.
            done.wait();
            throw;
        }
    }
    done.get();
}

}  // namespace excel

#include "excel/SaveProgress.h"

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

}  // namespace excel

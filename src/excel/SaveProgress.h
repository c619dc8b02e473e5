// A hook that the workbook writers call now and then while a workbook is being written, so that
// a caller holding the GUI thread through a long save can keep its progress window alive.
// The hook runs on the caller's thread (the .xlsx writer writes its rows on a thread of its
// own, but the caller waits for it through runKeepingProgress).
#pragma once

#include <functional>

namespace excel {

// Installs `hook` for the lifetime of the object, restoring the previous one afterwards.
class SaveProgressHook {
public:
    explicit SaveProgressHook(std::function<void()> hook);
    ~SaveProgressHook();
    SaveProgressHook(const SaveProgressHook&) = delete;
    SaveProgressHook& operator=(const SaveProgressHook&) = delete;

private:
    std::function<void()> m_previous;
};

// Called by the writers once per row; runs the hook every few hundred rows. Cheap when no hook
// is installed.
void saveProgressTick();

// Runs `work`, a long step that reports nothing on its way (a package being compressed), to its
// end. With a hook installed, `work` runs on a thread of its own while the calling thread runs
// the hook once as it starts and then every kWaitHookIntervalMs until it is done; an exception
// `work` throws is rethrown here. Without a hook, `work` runs on the calling thread. `work` must
// not touch the GUI.
void runKeepingProgress(const std::function<void()>& work);
constexpr int kWaitHookIntervalMs = 40;

}  // namespace excel

// A hook that the workbook writers call now and then while a workbook is being written, so that
// a caller holding the GUI thread through a long SaveAs can keep its progress window alive.
// The server runs in-process on the caller's thread; the hook runs there too.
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

}  // namespace excel

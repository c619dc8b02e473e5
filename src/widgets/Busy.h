// While a long step runs on the GUI thread (a statement being opened), the windows stay painted
// and the user's input goes nowhere: a BusyScope shows the wait cursor and, each time pump() is
// called, lets the event loop handle everything but input — painting, exposure after a
// minimised window is restored — while every key press, click, wheel turn and close request
// is dropped, never delivered later. Escape, a click on the given cancel button and a close
// request from the window system run the scope's cancel action instead.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class QWidget;

namespace widgets {

class BusyScope : public QObject {
public:
    // `cancel` runs on the GUI thread, from inside pump(), at most once per request.
    BusyScope(std::function<void()> cancel, QWidget* cancelButton);
    ~BusyScope() override;
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

    // Handles the pending events as said above. Cheap enough to call every few dozen ms.
    void pump();

    // Test seam: called at the start of every pump(), with the scope, so that a test can send
    // input or ask for painting while the long step runs.
    using PumpHook = std::function<void(BusyScope&)>;
    static PumpHook setPumpHook(PumpHook hook);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool onCancelButton(QObject* receiver, const QEvent* event) const;

    std::function<void()> m_cancel;
    QPointer<QWidget> m_cancelButton;
    bool m_pumping = false;
};

// Runs `work` on a thread of its own and returns when it has ended, rethrowing on this thread
// what it threw. Meanwhile this thread, the GUI thread, runs its event loop under a BusyScope
// without a cancel action: the windows are painted and the window system is answered (so the
// program never looks hung), while the user's input is dropped and close requests are refused.
// `work` must leave every widget alone; it reaches the GUI by queued calls only.
// With a `cancel` action, Escape, a click on `cancelButton` and a close request from the window
// system run it instead, on this thread, as a BusyScope's do.
void runInBackground(const std::function<void()>& work, std::function<void()> cancel = {},
                     QWidget* cancelButton = nullptr);

}  // namespace widgets

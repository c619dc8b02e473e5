// The progress window of an export, "Экспорт...": a looping clip of files being copied and a
// gauge that the writers advance. The export holds the GUI thread, so the window never waits
// for the event loop: it is painted when shown, the gauge repaints itself when its percentage
// changes, and every step or idle call lets the clip move on when a frame is due. It takes no
// input and cannot be closed by the user.
#pragma once

#include <QWidget>
#include <memory>

#include "export/ProgressSink.h"

namespace Ui {
class TfmProgress;
}
namespace widgets {
class Animate;
class Gauge;
}  // namespace widgets

class TfmProgress : public QWidget, public exporting::ProgressSink {
    Q_OBJECT
public:
    explicit TfmProgress(QWidget* parent = nullptr);
    ~TfmProgress() override;

    widgets::Animate* Animate1() const;
    widgets::Gauge* Gauge() const;

    // Raise Progress by one.
    void step() override;
    // Set MaxValue.
    void rescale(qint64 maximum) override;
    // Let the clip move on.
    void idle() override;

    // The operations open and close of an export. openWindow: a new window with MaxValue
    // `recordCount` and Progress 0, shown modeless, centred, painted at once; a count below 0
    // throws the gauge's range error before the window is shown, and no window is left.
    // closeWindow: hide and release.
    static TfmProgress* openWindow(qint64 recordCount);
    static void closeWindow();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Until the window system has exposed the window, repaint() shows nothing: give it the
    // events it needs, user input held back, at most every 50 ms.
    void waitForExposure(int timeoutMs);
    bool exposed() const;
    void keepAlive();

    std::unique_ptr<Ui::TfmProgress> ui;
    std::unique_ptr<QObject> m_closeBlocker;
    qint64 m_lastPump = -1000;
    bool m_pumping = false;
};

// The window of the export that runs now, or nullptr.
extern TfmProgress* fmProgress;

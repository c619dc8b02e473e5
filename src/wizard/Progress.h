// The progress window of an export, "Экспорт...": a looping clip of files being copied and a
// gauge that follows the writers. The export runs on a thread of its own while the GUI thread
// serves the event loop (widgets::runInBackground), so the window is painted, its clip moves
// on its timer and the window manager is answered; the writers reach the gauge through an
// ExportProgress. The window takes no input and cannot be closed by the user.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "export/ProgressSink.h"
#include "widgets/Gauge.h"

namespace Ui {
class TfmProgress;
}
namespace widgets {
class Animate;
}  // namespace widgets

class TfmProgress : public QWidget {
    Q_OBJECT
public:
    explicit TfmProgress(QWidget* parent = nullptr);
    ~TfmProgress() override;

    widgets::Animate* Animate1() const;
    widgets::Gauge* Gauge() const;

    // The operations open and close of an export. openWindow: a new window with MaxValue
    // `recordCount` and Progress 0, shown modeless and centred; a count below 0 throws the
    // gauge's range error before the window is shown, and no window is left.
    // closeWindow: hide and release.
    static TfmProgress* openWindow(qint64 recordCount);
    static void closeWindow();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<Ui::TfmProgress> ui;
};

// The window of the export that runs now, or nullptr.
extern TfmProgress* fmProgress;

// The writers' progress sink, used on the export's thread. It keeps its own copy of the gauge's
// numbers (the same rules) and hands them to the window by a queued call only when the
// percentage shown changes or the scale does, so at most about a hundred calls reach the GUI
// thread however many records there are. Used on the GUI thread itself it works the same, the
// calls waiting for the event loop.
class ExportProgress : public exporting::ProgressSink {
public:
    ExportProgress();
    // Opens the window (TfmProgress::openWindow) on the GUI thread and waits until it is shown;
    // throws the window's error (a count below 0) on the calling thread.
    void open(qint64 recordCount);
    void step() override;
    void rescale(qint64 maximum) override;

    // Test seam: `hook` runs on the GUI thread when an export's first step is made, after the
    // gauge has been told of it, while the export's thread waits for the hook to return.
    using HoldHook = std::function<void()>;
    static HoldHook setHoldHook(HoldHook hook);

private:
    void send(int oldPercent, qint64 oldMaximum);

    widgets::GaugeScale m_scale;
    TfmProgress* m_window = nullptr;  // released only after the export has ended
    HoldHook m_hold;
};

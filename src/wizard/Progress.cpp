/*
 * Shows one progress window at a time on the GUI thread and feeds its gauge from the thread that
 * writes the export. open() blocks until the GUI thread has built the window; after that step()
 * and rescale() change the writer's own m_scale, and send() posts copies of its numbers without
 * waiting. Until open() has succeeded m_window is null and nothing is sent. openWindow() and
 * closeWindow() change fmProgress without a lock, so both belong on the GUI thread.
 */
#include "wizard/Progress.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include "ui_Progress.h"
#include "widgets/Animate.h"
#include "widgets/WizardFont.h"

TfmProgress* fmProgress = nullptr;

// The resources live in a static library: register them before the clip is loaded.
static void initResources() {
    Q_INIT_RESOURCE(resources);
}

TfmProgress::TfmProgress(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      ui(std::make_unique<Ui::TfmProgress>()) {
    ui->setupUi(this);
    const QFont f = widgets::wizardFont();
    setFont(f);
    QFont bold = f;
    bold.setBold(true);
    ui->Gauge->setFont(bold);
    setFixedSize(280, 101);
    initResources();
    ui->Animate1->SetClip(QImage(QStringLiteral(":/animation/copyfiles.png")), 34);
    ui->Animate1->SetStopFrame(34);
    ui->Gauge->SetForeColor(Qt::blue);
}

TfmProgress::~TfmProgress() = default;

widgets::Animate* TfmProgress::Animate1() const {
    return ui->Animate1;
}
widgets::Gauge* TfmProgress::Gauge() const {
    return ui->Gauge;
}

void TfmProgress::closeEvent(QCloseEvent* event) {
    // Only closeWindow() ends the window; the user has no way to.
    event->ignore();
}

TfmProgress* TfmProgress::openWindow(qint64 recordCount) {
    closeWindow();
    // The unique_ptr owns the window until release(): if SetMaxValue throws on a negative count,
    // the window is destroyed and fmProgress stays null, as closeWindow() left it.
    auto window = std::make_unique<TfmProgress>();
    window->ui->Gauge->SetMaxValue(recordCount);
    window->ui->Gauge->SetProgress(0);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    window->show();
    window->ui->Animate1->SetActive(true);
    fmProgress = window.release();
    return fmProgress;
}

void TfmProgress::closeWindow() {
    if (!fmProgress) return;
    TfmProgress* window = fmProgress;
    fmProgress = nullptr;
    window->hide();
    delete window;
}

namespace {

ExportProgress::HoldHook& holdHook() {
    static ExportProgress::HoldHook hook;
    return hook;
}

// Runs `f` on the GUI thread and waits for it.
template <typename F>
void onGuiThread(F f) {
    QCoreApplication* app = QCoreApplication::instance();
    // A blocking queued call to the thread it is made from would deadlock, so there f runs
    // directly.
    if (QThread::currentThread() == app->thread())
        f();
    else
        QMetaObject::invokeMethod(app, f, Qt::BlockingQueuedConnection);
}

// Runs `hook` on the GUI thread from a timer and waits for it. Not from a posted call: events
// posted meanwhile would wait for that call to end, and the hook is there to see them served.
void holdOnGuiThread(const ExportProgress::HoldHook& hook) {
    QCoreApplication* app = QCoreApplication::instance();
    if (QThread::currentThread() == app->thread()) {
        hook();
        return;
    }
    QSemaphore done;
    QMetaObject::invokeMethod(
        app,
        [&] {
            auto* timer = new QTimer(app);
            timer->setSingleShot(true);
            QObject::connect(timer, &QTimer::timeout, app, [&, timer] {
                timer->deleteLater();
                hook();
                done.release();
            });
            timer->start(0);
        },
        Qt::QueuedConnection);
    // The lambdas hold hook and done by reference; this wait keeps both alive until the timer has
    // fired.
    done.acquire();
}

}  // namespace

ExportProgress::ExportProgress() : m_hold(holdHook()) {}

ExportProgress::HoldHook ExportProgress::setHoldHook(HoldHook hook) {
    HoldHook previous = std::move(holdHook());
    holdHook() = std::move(hook);
    return previous;
}

void ExportProgress::open(qint64 recordCount) {
    // An exception must not pass through Qt's event loop, so it is caught on the GUI thread,
    // carried over here and thrown again on the caller's.
    std::exception_ptr error;
    onGuiThread([&] {
        try {
            m_window = TfmProgress::openWindow(recordCount);
        } catch (...) {
            error = std::current_exception();
        }
    });
    if (error) std::rethrow_exception(error);
    m_scale.SetMaxValue(recordCount);
    m_scale.SetProgress(0);
}

void ExportProgress::step() {
    const int old = m_scale.PercentDone();
    m_scale.SetProgress(m_scale.Progress() + 1);
    send(old, m_scale.MaxValue());
    if (m_hold) {
        // Emptied before the call, so the hook runs for the first step only; a moved-from
        // std::function has no specified state, hence the explicit null.
        HoldHook hold = std::move(m_hold);
        m_hold = nullptr;
        holdOnGuiThread(hold);
    }
}

void ExportProgress::rescale(qint64 maximum) {
    const int old = m_scale.PercentDone();
    const qint64 oldMaximum = m_scale.MaxValue();
    m_scale.SetMaxValue(maximum);
    send(old, oldMaximum);
}

void ExportProgress::send(int oldPercent, qint64 oldMaximum) {
    // With 1000 records a percent is ten steps, so about nine steps in ten end here and post
    // nothing.
    if (!m_window || (m_scale.PercentDone() == oldPercent && m_scale.MaxValue() == oldMaximum))
        return;
    TfmProgress* window = m_window;
    const qint64 maximum = m_scale.MaxValue(), progress = m_scale.Progress();
    // The numbers are captured by value because m_scale may have moved on by the time the GUI
    // thread runs this. With window as the context, Qt drops the call if the window is deleted
    // first.
    QMetaObject::invokeMethod(
        window,
        [window, maximum, progress] {
            window->Gauge()->SetMaxValue(maximum);
            window->Gauge()->SetProgress(progress);
        },
        Qt::QueuedConnection);
}

#include "wizard/Progress.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include "ui_Progress.h"
#include "widgets/Animate.h"
#include "widgets/Gauge.h"
#include "widgets/WizardFont.h"

TfmProgress* fmProgress = nullptr;

namespace {

// While an export runs, a close request from the window system (the wizard's close box) is
// refused: the export must end before the wizard may.
class CloseBlocker : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Close && event->spontaneous()) {
            event->ignore();
            return true;
        }
        return false;
    }
};

qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

}  // namespace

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

void TfmProgress::step() {
    ui->Gauge->AddProgress(1);
    keepAlive();
}

void TfmProgress::rescale(qint64 maximum) {
    ui->Gauge->SetMaxValue(maximum);
    keepAlive();
}

void TfmProgress::idle() {
    keepAlive();
}

void TfmProgress::keepAlive() {
    ui->Animate1->tick();
    if (!exposed() && nowMs() - m_lastPump >= 50) waitForExposure(0);
}

bool TfmProgress::exposed() const {
    const QWindow* window = windowHandle();
    return window && window->isExposed();
}

void TfmProgress::waitForExposure(int timeoutMs) {
    if (m_pumping) return;
    m_pumping = true;
    QElapsedTimer waited;
    waited.start();
    do {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (exposed() || waited.elapsed() >= timeoutMs) break;
        QThread::msleep(5);
    } while (true);
    m_lastPump = nowMs();
    m_pumping = false;
    if (exposed()) repaint();
}

void TfmProgress::closeEvent(QCloseEvent* event) {
    // Only closeWindow() ends the window; the user has no way to.
    event->ignore();
}

TfmProgress* TfmProgress::openWindow(qint64 recordCount) {
    closeWindow();
    auto window = std::make_unique<TfmProgress>();
    window->ui->Gauge->SetMaxValue(recordCount);
    window->ui->Gauge->SetProgress(0);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    window->m_closeBlocker = std::make_unique<CloseBlocker>();
    qApp->installEventFilter(window->m_closeBlocker.get());
    window->show();
    window->ui->Animate1->SetActive(true);
    window->waitForExposure(500);
    window->repaint();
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

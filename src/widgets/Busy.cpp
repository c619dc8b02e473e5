/*
 * Keeps the windows painted during long work while an application-wide event filter holds back the
 * user's input. A BusyScope has the filter installed for its lifetime. Events reach it through
 * pump(), called by a step on the GUI thread itself, or through the nested event loop of
 * runInBackground, which puts the work on another thread. Either way eventFilter decides what
 * passes, what is dropped and what runs the cancel action.
 */
#include "widgets/Busy.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QThread>
#include <QWidget>
#include <QWindow>

namespace widgets {

namespace {

BusyScope::PumpHook& pumpHook() {
    static BusyScope::PumpHook hook;
    return hook;
}

bool isUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::NonClientAreaMouseMove:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::InputMethod:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return false;
    }
}

}  // namespace

BusyScope::BusyScope(std::function<void()> cancel, QWidget* cancelButton)
    : m_cancel(std::move(cancel)), m_cancelButton(cancelButton) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    qApp->installEventFilter(this);
}

BusyScope::~BusyScope() {
    qApp->removeEventFilter(this);
    QApplication::restoreOverrideCursor();
}

BusyScope::PumpHook BusyScope::setPumpHook(PumpHook hook) {
    PumpHook previous = std::move(pumpHook());
    pumpHook() = std::move(hook);
    return previous;
}

void BusyScope::pump() {
    // A pump hook or event handler that calls pump() on this scope again returns here, so the
    // scope does not nest event processing in itself.
    if (m_pumping) return;
    m_pumping = true;
    if (pumpHook()) pumpHook()(*this);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    m_pumping = false;
}

// A press on the cancel button, whether it arrives at the button or at its window.
bool BusyScope::onCancelButton(QObject* receiver, const QEvent* event) const {
    if (!m_cancelButton || !m_cancelButton->isVisible() || !m_cancelButton->isEnabled())
        return false;
    // The cast holds because eventFilter asks only about MouseButtonPress events.
    const auto* mouse = static_cast<const QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    QWidget* target = nullptr;
    if (receiver->isWidgetType())
        target = static_cast<QWidget*>(receiver);
    else if (qobject_cast<QWindow*>(receiver))
        target = QApplication::widgetAt(mouse->globalPosition().toPoint());
    return target && (target == m_cancelButton || m_cancelButton->isAncestorOf(target));
}

bool BusyScope::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // A close() called by the program is not spontaneous and passes. A close event starts out
    // accepted, so it is ignored explicitly to keep the window open.
    if (type == QEvent::Close && event->spontaneous()) {
        event->ignore();
        if (m_cancel) m_cancel();
        return true;
    }
    if (!isUserInput(type)) return false;
    const bool escape = type == QEvent::KeyPress &&
                        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
                        static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier;
    if ((escape || (type == QEvent::MouseButtonPress && onCancelButton(watched, event))) &&
        m_cancel)
        m_cancel();
    // Input is swallowed even when it ran the cancel action. A press caught at the window
    // therefore never goes on to the button, and one click cancels once.
    return true;
}

void runInBackground(const std::function<void()>& work, std::function<void()> cancel,
                     QWidget* cancelButton) {
    // Written by the worker and read only after wait(), so it needs no lock. The exception has to
    // be caught in the thread, since one leaving it would end the program.
    std::exception_ptr error;
    std::unique_ptr<QThread> thread(QThread::create([&work, &error] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
    }));
    {
        BusyScope busy(std::move(cancel), cancelButton);
        QEventLoop loop;
        // Queued, so that work ending before exec() starts still stops the loop: the posted quit
        // waits until the loop runs, where a direct one would be lost.
        QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit,
                         Qt::QueuedConnection);
        thread->start();
        loop.exec();
    }
    // finished is sent shortly before the thread really ends. The scope is already closed here, so
    // an error is rethrown with the cursor and input restored.
    thread->wait();
    if (error) std::rethrow_exception(error);
}

}  // namespace widgets

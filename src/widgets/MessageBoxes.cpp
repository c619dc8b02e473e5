/*
 * Gives each kind of message its title and text and sends it through show(), which hands it to the
 * installed sink or else runs a modal box. The two sinks and the title are process-wide state held
 * in function-local statics, so a change made by one caller is seen by all.
 */
#include "widgets/MessageBoxes.h"

#include <QApplication>
#include <QMessageBox>
#include <stdexcept>

#include "core/ErrorReport.h"
#include "core/LocalPath.h"

namespace widgets {

namespace {

// Built on the first call, so it can be used whatever the order in which static objects are
// initialised.
MessageSink& sink() {
    static MessageSink s;
    return s;
}

QString& appTitle() {
    static QString t;
    return t;
}

std::function<void()>& beepSink() {
    static std::function<void()> s;
    return s;
}

void show(MessageKind kind, const QString& title, const QString& text) {
    if (sink()) {
        // The sink receives the text as given; undecodable bytes are made readable only in
        // messageBox().
        sink()(Message{kind, title, text});
        return;
    }
    // The temporary pointer lives until the end of the statement, so the box is destroyed only
    // after exec() returns.
    messageBox(Message{kind, title, text}, QApplication::activeWindow())->exec();
}

}  // namespace

MessageSink setMessageSink(MessageSink s) {
    // The old sink is moved out before the new one goes in, so the caller can put it back later.
    MessageSink previous = std::move(sink());
    sink() = std::move(s);
    return previous;
}

std::unique_ptr<QMessageBox> messageBox(const Message& message, QWidget* parent) {
    // Error and ErrorReport share the last branch and its icon; they differ in title and text.
    const QMessageBox::Icon icon = message.kind == MessageKind::Completion ? QMessageBox::NoIcon
                                   : message.kind == MessageKind::Warning  ? QMessageBox::Warning
                                                                           : QMessageBox::Critical;
    // A file name's bytes that are not UTF-8 show as \xHH, as on the command line.
    return std::make_unique<QMessageBox>(icon, message.title, engine::readableText(message.text),
                                         QMessageBox::Ok, parent);
}

QString applicationTitle() {
    return appTitle();
}

void setApplicationTitle(const QString& text) {
    appTitle() = text;
}

void showError(const QString& text) {
    show(MessageKind::Error, QStringLiteral("Ошибка"), text);
}

void showCompletion(const QString& text) {
    show(MessageKind::Completion, applicationTitle(), text);
}

void showWarning(const QString& text) {
    show(MessageKind::Warning, applicationTitle(), text);
}

void showErrorReport(const QString& text) {
    // The text is completed before show(), so a sink sees the same report as the user.
    show(MessageKind::ErrorReport, applicationTitle(), exporting::errorReportText(text));
}

void reportException(const std::exception_ptr& error) {
    try {
        // Rethrowing is the way to reach the stored exception's type. The pointer must not be
        // null, as rethrowing a null one is undefined.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // engine::Error and the other errors of the program carry UTF-8 text in what().
        showErrorReport(QString::fromUtf8(e.what()));
    } catch (...) {
        // A thrown object not derived from std::exception offers no text to show.
        showErrorReport(QStringLiteral("Неизвестная ошибка"));
    }
}

void beep() {
    if (beepSink())
        beepSink()();
    else
        QApplication::beep();
}

std::function<void()> setBeepSink(std::function<void()> s) {
    std::function<void()> previous = std::move(beepSink());
    beepSink() = std::move(s);
    return previous;
}

}  // namespace widgets

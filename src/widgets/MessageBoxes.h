// The three kinds of message box the wizard shows, all modal with a single OK button:
// errors the user can mend ("Ошибка", error icon), the completion message (application title,
// no icon), the default error report for errors no handler catches (application title,
// error icon, the error's text ending in a full stop: exporting::errorReportText), and a
// warning about a finished task (application title, warning icon, the lines as given).
//
// Test seam: with a sink installed, every box is handed to the sink instead of being shown,
// so that tests see kind, title and text and nothing blocks.
#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <memory>

class QMessageBox;
class QWidget;

namespace widgets {

enum class MessageKind { Error, Completion, ErrorReport, Warning };

struct Message {
    MessageKind kind;
    QString title;
    QString text;
};

using MessageSink = std::function<void(const Message&)>;

// Installs (or, with an empty function, removes) the sink; returns the previous one.
MessageSink setMessageSink(MessageSink sink);

// The box that shows `message` when no sink is installed, not yet shown.
std::unique_ptr<QMessageBox> messageBox(const Message& message, QWidget* parent = nullptr);

// The program's title ("Веллоран"), the title of the completion message and of the default
// error report. Kept apart from Qt's application display name, which X11 and Wayland would
// append to every window caption ("... Шаг 1 из 6 — Веллоран").
QString applicationTitle();
void setApplicationTitle(const QString& title);

void showError(const QString& text);
void showCompletion(const QString& text);
void showErrorReport(const QString& text);
void showWarning(const QString& text);
// Shows the default error report for an exception caught by the caller.
void reportException(const std::exception_ptr& error);

// The system's default beep; tests install a sink that counts the beeps instead.
void beep();
std::function<void()> setBeepSink(std::function<void()> sink);

}  // namespace widgets

// The open and save dialogs behind FilenameEdit. Tests replace the provider: they see what the
// dialog would be asked (title, filter, default extension, folder, kind) and answer with a path
// or with a cancel, so no dialog is ever shown.
#pragma once

#include <QString>
#include <functional>
#include <optional>

class QFileDialog;
class QWidget;

namespace widgets {

struct FileDialogRequest {
    enum Kind { Open, Save };
    Kind kind = Open;
    QString title;       // empty: the dialog's own title
    QString filter;      // in Qt's form: "Таблицы (*.db)" (several joined by ";;")
    QString defaultExt;  // without the dot: "db"
    QString directory;   // initial folder, empty for the current one (see initialFolder)
    QString fileName;    // initial file name (the control's current one)
    QWidget* parent = nullptr;
};

// The accepted path, or nothing when the user cancelled.
using FileDialogProvider = std::function<std::optional<QString>(const FileDialogRequest&)>;

// Installs (or, with an empty function, removes) the provider; returns the previous one. The
// folder of earlier dialogs is forgotten (initialFolder), so each test starts as a new run.
FileDialogProvider setFileDialogProvider(FileDialogProvider provider);

// Runs the dialog through the provider, or a QFileDialog when none is installed. A save dialog
// asks nothing before an existing file is chosen. The answer is a path as Qt names files, each
// byte of a name that is not UTF-8 read as U+FFFD; it is returned with the file's own bytes
// (engine::pathFromQt), and an answer that could name several files is refused with that
// function's engine::Error.
std::optional<QString> runFileDialog(const FileDialogRequest& request);

// Where a dialog for a control showing `current` (a file name, or empty) opens: that file's
// folder; with no name, the folder the last of the program's file dialogs was left in during
// this run; before any, the user's home folder.
QString initialFolder(const QString& current);

// Sets `dialog` up as `request` asks: title, folder, filters, kind, default extension (which
// then follows the chosen filter when that names one extension), initial file. A folder whose
// name Qt cannot give (not UTF-8) is replaced by the nearest one above it, without the file.
void prepareFileDialog(QFileDialog& dialog, const FileDialogRequest& request);

// A file's size as the dialogs show it, in Russian: "512 байт", "1,00 КБ", "20,04 МБ" (powers
// of 1024, two decimals).
QString russianDataSize(qint64 bytes);

// "Таблицы (*.db)|*.db|Все (*.*)|*.*" → "Таблицы (*.db);;Все (*.*)": each description|pattern
// pair becomes one Qt filter, its patterns in parentheses after the description (unless the
// description already ends with them).
QString qtFilterFromPairs(const QString& pairs);

}  // namespace widgets

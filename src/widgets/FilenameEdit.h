// A file-name control: an edit with a browse button that opens an open or a save dialog.
//
// - DirectInput false: the edit is read-only (no typing, pasting or cutting); its text comes
//   from the dialog or from the program (setText).
// - A path accepted in the dialog is shown between double quotes when it holds a blank and
//   does not already begin with one; FileName() gives the path without them.
// - OnAfterDialog(sender, name, action) runs when the dialog has closed: action is true when a
//   file was accepted, name is the accepted path (or the current FileName after a cancel). The
//   handler may change both; on action the control then takes name into its text. Before the
//   dialog opens the control takes the input focus.
// - The browse button is in the tab order and pressed by Space; Enter, F4 or Alt+Down in the
//   edit opens the same dialog, so that a name can be chosen without a mouse.
// - The dialog opens in the folder of the control's file; with none, where the last of the
//   program's dialogs was left, at first in the home folder (initialFolder).
// - Names that are not UTF-8: the path a dialog gives is resolved against the folders' real
//   entries (engine::pathFromQt); one that could name several files is refused with an error
//   message, as a cancel. Such a path shows its undecodable bytes as \xHH (displayText).
// - Change() is emitted on every change of the text, also when the program sets it.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QLineEdit;
class QToolButton;

namespace widgets {

class FilenameEdit : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool DirectInput READ DirectInput WRITE setDirectInput)
    Q_PROPERTY(QString DefaultExt READ DefaultExt WRITE setDefaultExt)
    Q_PROPERTY(QString Filter READ Filter WRITE setFilter)
    Q_PROPERTY(QString DialogTitle READ DialogTitle WRITE setDialogTitle)
    Q_PROPERTY(QString ButtonHint READ ButtonHint WRITE setButtonHint)
    Q_PROPERTY(int ButtonWidth READ ButtonWidth WRITE setButtonWidth)
    Q_PROPERTY(bool SaveDialog READ SaveDialog WRITE setSaveDialog)

public:
    explicit FilenameEdit(QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    // Shows `path` (a name of the system's, its bytes kept as core/LocalPath keeps them)
    // readably, and FileName gives it as it is while that text is shown.
    void setFileName(const QString& path);
    // The text when a file of that name exists, else the first item of the text read as a
    // command line (see fileNameFromText). While the text is the one shown for the path last
    // accepted in the dialog, that path as it is.
    QString FileName() const;

    bool DirectInput() const { return m_directInput; }
    void setDirectInput(bool on);
    QString DefaultExt() const { return m_defaultExt; }
    void setDefaultExt(const QString& ext) { m_defaultExt = ext; }
    // Pairs "description|pattern|...", as "Таблицы (*.db)|*.db".
    QString Filter() const { return m_filter; }
    void setFilter(const QString& filter) { m_filter = filter; }
    QString DialogTitle() const { return m_dialogTitle; }
    void setDialogTitle(const QString& title) { m_dialogTitle = title; }
    QString ButtonHint() const;
    void setButtonHint(const QString& hint);
    int ButtonWidth() const;
    void setButtonWidth(int width);
    bool SaveDialog() const { return m_saveDialog; }
    void setSaveDialog(bool save) { m_saveDialog = save; }

    std::function<void(QObject* sender, QString& name, bool& action)> OnAfterDialog;

    QLineEdit* edit() const { return m_edit; }
    QToolButton* button() const { return m_button; }

    // Opens the dialog, as a click on the browse button does.
    void DoClick();
    // What follows the dialog when the user accepts `path` in it: OnAfterDialog, then the text.
    void Accept(const QString& path);

    // The first item of text read as a command line: leading blanks skipped, double quotes
    // removed, cut at the first blank outside quotes.
    static QString fileNameFromText(const QString& text);
    // The text the control shows for an accepted path: readable (engine::readableText), between
    // double quotes when it holds a blank.
    static QString displayText(const QString& path);

signals:
    void Change();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void afterDialog(bool action, QString name);

    QLineEdit* m_edit;
    QToolButton* m_button;
    bool m_directInput = true;
    bool m_saveDialog = false;
    QString m_defaultExt;
    QString m_filter;
    QString m_dialogTitle;
    QString m_acceptedPath;  // the last path accepted in the dialog
    QString m_acceptedText;  // the text shown for it
};

}  // namespace widgets

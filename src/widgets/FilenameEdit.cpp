/*
 * Joins a line edit and a button into one control for a file name. The text shown and the path it
 * stands for can differ, so m_acceptedPath and m_acceptedText keep the last path set together with
 * its shown form, and FileName() returns that path while the text still matches. The button and
 * the opening keys both lead to DoClick(), which runs the dialog and hands the outcome to
 * afterDialog(); Accept() enters there directly, without a dialog.
 */
#include "widgets/FilenameEdit.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

#include "core/Error.h"
#include "core/LocalPath.h"
#include "widgets/FileDialogs.h"
#include "widgets/MessageBoxes.h"

namespace widgets {

FilenameEdit::FilenameEdit(QWidget* parent)
    : QWidget(parent), m_edit(new QLineEdit(this)), m_button(new QToolButton(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_edit);
    layout->addWidget(m_button);
    m_button->setText(QStringLiteral("..."));
    m_button->setFocusPolicy(Qt::StrongFocus);
    m_button->setFixedWidth(20);
    m_button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setFocusProxy(m_edit);
    m_edit->installEventFilter(this);
    // textChanged, unlike textEdited, is also sent when setText() alters the text, so Change
    // covers names put in by the dialog or the program.
    connect(m_edit, &QLineEdit::textChanged, this, &FilenameEdit::Change);
    connect(m_button, &QToolButton::clicked, this, &FilenameEdit::DoClick);
}

bool FilenameEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_edit || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    // Enter on the numeric keypad carries KeypadModifier, which would fail the comparison with
    // NoModifier.
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    const bool opens = (modifiers == Qt::NoModifier &&
                        (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
                         key->key() == Qt::Key_F4)) ||
                       (modifiers == Qt::AltModifier && key->key() == Qt::Key_Down);
    if (!opens) return false;
    DoClick();
    return true;
}

QString FilenameEdit::text() const {
    return m_edit->text();
}

void FilenameEdit::setText(const QString& text) {
    m_edit->setText(text);
}

void FilenameEdit::setFileName(const QString& path) {
    // The pair is stored before setText(), because that sends Change and a receiver calling
    // FileName() must already get the new path. No quotes are needed around spaces here, as the
    // matching text leads straight to the path.
    m_acceptedPath = path;
    m_acceptedText = engine::readableText(path);
    setText(m_acceptedText);
}

QString FilenameEdit::FileName() const {
    const QString t = text();
    // The text this control showed for the path accepted in its dialog stands for that path,
    // also when the path holds double quotes (possible here), which the command-line reading
    // would drop and so name another file.
    if (!m_acceptedText.isEmpty() && t == m_acceptedText) return m_acceptedPath;
    // Text that names an existing path is taken whole, so an unquoted /tmp/my file.db works once
    // it exists; before that, fileNameFromText() cuts it to /tmp/my.
    if (!t.isEmpty() && engine::pathExists(t)) return t;
    return fileNameFromText(t);
}

void FilenameEdit::setDirectInput(bool on) {
    m_directInput = on;
    // A read-only field still receives key presses, so the keys handled in eventFilter go on
    // opening the dialog.
    m_edit->setReadOnly(!on);
}

QString FilenameEdit::ButtonHint() const {
    return m_button->toolTip();
}

void FilenameEdit::setButtonHint(const QString& hint) {
    m_button->setToolTip(hint);
}

int FilenameEdit::ButtonWidth() const {
    return m_button->width();
}

void FilenameEdit::setButtonWidth(int width) {
    m_button->setFixedWidth(width);
}

void FilenameEdit::DoClick() {
    m_edit->setFocus();
    FileDialogRequest request;
    request.kind = m_saveDialog ? FileDialogRequest::Save : FileDialogRequest::Open;
    request.title = m_dialogTitle;
    request.filter = qtFilterFromPairs(m_filter);
    request.defaultExt = m_defaultExt;
    const QString current = FileName();
    request.directory = initialFolder(current);
    if (!current.isEmpty()) request.fileName = QFileInfo(current).fileName();
    request.parent = window();

    std::optional<QString> answer;
    try {
        answer = runFileDialog(request);
    } catch (const engine::Error& e) {
        showError(e.message());
    }
    // An answer refused with an error leaves answer empty and so counts as a cancel: OnAfterDialog
    // gets the name from before the dialog with action false, and the field keeps its text.
    afterDialog(answer.has_value(), answer ? *answer : current);
}

void FilenameEdit::Accept(const QString& path) {
    afterDialog(true, path);
}

void FilenameEdit::afterDialog(bool action, QString name) {
    if (OnAfterDialog) OnAfterDialog(this, name, action);
    if (!action) return;
    m_acceptedPath = name;
    m_acceptedText = displayText(name);
    setText(m_acceptedText);
}

QString FilenameEdit::fileNameFromText(const QString& text) {
    QString result;
    qsizetype i = 0;
    while (i < text.size() && text[i] <= QLatin1Char(' ')) ++i;
    bool quoted = false;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (c <= QLatin1Char(' ') && !quoted)
            break;
        else
            result += c;
    }
    return result;
}

QString FilenameEdit::displayText(const QString& path) {
    const QString shown = engine::readableText(path);
    // Quotes let fileNameFromText() read a name with spaces back whole.
    if (shown.contains(QLatin1Char(' ')) && !shown.startsWith(QLatin1Char('"')))
        return QLatin1Char('"') + shown + QLatin1Char('"');
    return shown;
}

}  // namespace widgets

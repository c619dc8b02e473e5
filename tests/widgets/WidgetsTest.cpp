/*
 * Drives the widget layer through its public calls and checks what the user would see: texts,
 * dialog requests, signals and drawing colours. Many tests put a Seams object in front, which
 * swaps the process-wide message sink and file dialog provider for recorders, so a click on a
 * browse button ends in a recorded request and a prepared answer instead of a window. The tests of
 * prepareFileDialog take the opposite end: they hand a request to a QFileDialog and read its state
 * without running it. Sink, provider and environment are shared by the whole process, so the tests
 * that change them put the old values back.
 */
#include <gtest/gtest.h>

#include <QAbstractProxyModel>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <stdexcept>

#include "common/Support.h"
#include "core/ErrorReport.h"
#include "core/LocalPath.h"
#include "widgets/Application.h"
#include "widgets/FileDialogs.h"
#include "widgets/FilenameEdit.h"
#include "widgets/GlyphButton.h"
#include "widgets/MessageBoxes.h"
#include "widgets/OwnerDrawListBox.h"
#include "widgets/RadioGroup.h"
#include "wizard/ComboLists.h"

namespace {

using widgets::FilenameEdit;

// Records the boxes and answers the dialogs for one test.
struct Seams {
    // Both lists grow in call order, so an index in a test is the number of the call.
    std::vector<widgets::Message> messages;
    std::vector<widgets::FileDialogRequest> requests;
    // Empty means the user cancels. It stays in force until a test changes it, so several clicks
    // in a row get the same answer.
    std::optional<QString> answer;
    widgets::MessageSink oldSink;
    widgets::FileDialogProvider oldProvider;
    // The callbacks capture this, so the object must stay at its address until the destructor has
    // taken them out again.
    Seams() {
        oldSink =
            widgets::setMessageSink([this](const widgets::Message& m) { messages.push_back(m); });
        oldProvider = widgets::setFileDialogProvider([this](const widgets::FileDialogRequest& r) {
            requests.push_back(r);
            return answer;
        });
    }
    // Without this the next message or dialog of the process would run a callback into a destroyed
    // object.
    ~Seams() {
        widgets::setMessageSink(oldSink);
        widgets::setFileDialogProvider(oldProvider);
    }
};

// The last character is compared by its code with the full stop, 0x2E. A higher one gets a full
// stop added: "/" (0x2F), ":" (0x3A), "?" (0x3F), digits and letters. The full stop itself and
// lower ones do not: blank (0x20), "!" (0x21), ")" (0x29), "," (0x2C) and "-" (0x2D). An empty
// text has no last character and stays empty.
TEST(WidgetsErrorReport, FullStopWhenTheLastCharacterSortsAfterIt) {
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"Файл не найден", "Файл не найден."},
        {"Ошибка 42", "Ошибка 42."},
        {"Нет файла 'a.db'", "Нет файла 'a.db'"},  // the quote sorts before the full stop
        {"Готово !!!", "Готово !!!"},
        {"Уже с точкой.", "Уже с точкой."},
        {"Путь C:", "Путь C:."},
        {"Каталог /", "Каталог /."},
        {"Вопрос?", "Вопрос?."},
        {"Скобка)", "Скобка)"},
        {"Запятая,", "Запятая,"},
        {"Дефис-", "Дефис-"},
        {"trailing blank ", "trailing blank "},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exporting::errorReportText(QString::fromUtf8(c.text)), QString::fromUtf8(c.shown))
            << c.text;
}

// An error report passes through the full stop rule, so the third text gains one, while a
// completion text is passed on as given. The title tells the plain error from the two others.
TEST(WidgetsMessages, KindsTitlesAndTexts) {
    Seams seams;
    widgets::showError("Укажите имя файла");
    widgets::showCompletion("Экспорт данных завершен !!!");
    widgets::showErrorReport("Таблица повреждена");
    // Must be an ASSERT: with fewer messages the indexing below would run past the end.
    ASSERT_EQ(seams.messages.size(), 3u);
    EXPECT_EQ(seams.messages[0].kind, widgets::MessageKind::Error);
    EXPECT_EQ(seams.messages[0].title, "Ошибка");
    EXPECT_EQ(seams.messages[1].kind, widgets::MessageKind::Completion);
    EXPECT_EQ(seams.messages[1].title, "Веллоран");
    EXPECT_EQ(seams.messages[1].text, "Экспорт данных завершен !!!");
    EXPECT_EQ(seams.messages[2].kind, widgets::MessageKind::ErrorReport);
    EXPECT_EQ(seams.messages[2].title, "Веллоран");
    EXPECT_EQ(seams.messages[2].text, "Таблица повреждена.");
}

// An object whose event handler fails the way an engine call does.
class Throwing : public QObject {
public:
    // Throws for the User event alone. Everything else goes to QObject, so creating and destroying
    // the object stays ordinary.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) throw std::runtime_error("Файл 'x.db' повреждён");
        return QObject::event(e);
    }
};

// The exception has to be caught between the handler and the call that delivered the event. If it
// got through, it would unwind into the test body and no message would be recorded. Both ways of
// delivery are covered, sent and posted.
TEST(WidgetsApplication, ErrorEscapingAHandlerIsReportedAndTheProgramGoesOn) {
    Seams seams;
    Throwing target;
    // sendEvent delivers at once and does not take ownership, so the event may live on the stack.
    QEvent event(QEvent::User);
    QCoreApplication::sendEvent(&target, &event);
    // postEvent takes ownership and deletes the event after delivery, so it must come from the
    // heap. It is delivered by processEvents below.
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    ASSERT_EQ(seams.messages.size(), 2u);
    for (const auto& m : seams.messages) {
        EXPECT_EQ(m.kind, widgets::MessageKind::ErrorReport);
        EXPECT_EQ(m.title, "Веллоран");
        EXPECT_EQ(m.text, "Файл 'x.db' повреждён.");
    }
}

// The ban covers the keyboard only: typing, cutting, pasting and deleting leave the text alone,
// while setText from the program still works.
TEST(WidgetsFilenameEdit, NoDirectInput) {
    FilenameEdit edit;
    edit.setDirectInput(false);
    edit.show();
    edit.edit()->setFocus();
    QTest::keyClicks(edit.edit(), "abc");
    EXPECT_EQ(edit.text(), "");
    edit.setText("/x/y.db");
    // With everything selected, a cut or a Backspace that got through would empty the edit, so the
    // last check would show it.
    edit.edit()->selectAll();
    QTest::keyClick(edit.edit(), Qt::Key_X, Qt::ControlModifier);
    QTest::keyClick(edit.edit(), Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(edit.edit(), Qt::Key_Backspace);
    EXPECT_EQ(edit.text(), "/x/y.db");
}

// Follows one browse click all the way: properties into the request, the answer into the handler,
// then the name into the text and the Change signal. A second click does the same with a cancelled
// dialog.
TEST(WidgetsFilenameEdit, DialogSettingsAnswerAndQuoting) {
    Seams seams;
    QTemporaryDir dir;
    // The blank in the folder name is what makes the control put the accepted path in quotes.
    QDir().mkpath(dir.filePath("with blank"));
    const QString chosen = dir.filePath("with blank/Sales.db");
    testing_support::writeFile(chosen, "x");

    FilenameEdit edit;
    // Given as description and mask parted by "|". The request carries the form Qt wants, in which
    // the mask stands only in the brackets.
    edit.setFilter("Таблицы (*.db)|*.db");
    edit.setDefaultExt("db");
    edit.setDialogTitle("Выберите таблицу Базы Данных");
    edit.setButtonHint("Обзор");
    QSignalSpy changes(&edit, &FilenameEdit::Change);
    std::vector<std::pair<QString, bool>> after;
    // Records the edit's text at the moment the handler runs, which shows whether the handler
    // comes before or after the name is stored.
    QStringList textInHandler;
    edit.OnAfterDialog = [&](QObject* sender, QString& name, bool& action) {
        EXPECT_EQ(sender, &edit);
        after.emplace_back(name, action);
        textInHandler << edit.text();
    };
    EXPECT_EQ(edit.button()->toolTip(), "Обзор");
    EXPECT_EQ(edit.button()->width(), 20);

    seams.answer = chosen;
    edit.button()->click();
    ASSERT_EQ(seams.requests.size(), 1u);
    // Refers into the vector, which may move its elements when the next click adds a request, so
    // it is read only before that click.
    const auto& r = seams.requests[0];
    EXPECT_EQ(r.kind, widgets::FileDialogRequest::Open);
    EXPECT_EQ(r.title, "Выберите таблицу Базы Данных");
    EXPECT_EQ(r.filter, "Таблицы (*.db)");
    EXPECT_EQ(r.defaultExt, "db");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0], std::make_pair(chosen, true));
    EXPECT_EQ(textInHandler[0], "");  // the accepted name is taken after the handler
    // The text holds the quoted form, FileName takes the quotes off again. Code that needs a path
    // must use FileName.
    EXPECT_EQ(edit.text(), '"' + chosen + '"');
    EXPECT_EQ(edit.FileName(), chosen);
    EXPECT_EQ(changes.count(), 1);

    // Cancel: the handler hears it, the text stays; the next dialog opens in the last folder.
    seams.answer.reset();
    edit.button()->click();
    ASSERT_EQ(seams.requests.size(), 2u);
    EXPECT_EQ(seams.requests[1].directory, QFileInfo(chosen).absolutePath());
    ASSERT_EQ(after.size(), 2u);
    // The handler's action argument tells the outcome: true for an accepted name, false for a
    // cancel.
    EXPECT_FALSE(after[1].second);
    EXPECT_EQ(edit.text(), '"' + chosen + '"');
    // Still one: a cancelled dialog must not signal a change.
    EXPECT_EQ(changes.count(), 1);
}

// A dialog opens in its control's folder; with no name, where the last dialog of the run was
// left, whichever control it belonged to; before any, in the home folder.
TEST(WidgetsFilenameEdit, DialogsOpenInTheHomeFolderThenInTheLastFolderUsed) {
    Seams seams;
    QTemporaryDir dir;
    const QString chosen = dir.filePath("out/a.txt");
    FilenameEdit first, second;
    // Cancelled, since Seams starts without an answer. The request is recorded all the same.
    first.button()->click();
    ASSERT_EQ(seams.requests.size(), 1u);
    // Holds only as long as no earlier dialog of the same process has left a folder behind,
    // because the last folder is not tied to a control.
    EXPECT_EQ(seams.requests[0].directory, QDir::homePath());
    seams.answer = chosen;
    first.button()->click();
    seams.answer.reset();
    // This control has no name of its own, so it takes the folder left by the other one.
    second.button()->click();
    ASSERT_EQ(seams.requests.size(), 3u);
    // The folder "out" was never created. Here the request names it from the accepted path alone,
    // without looking at the disk.
    EXPECT_EQ(seams.requests[2].directory, dir.filePath("out"));
    second.setText(dir.filePath("other/b.txt"));
    second.button()->click();
    EXPECT_EQ(seams.requests[3].directory, dir.filePath("other"));
}

// Units step by 1024. Below that the count is shown whole, from there on with two decimals and a
// comma: 21012345 / 1048576 = 20.039, shown as 20,04 МБ, and 3 * 2^40 + 2^39 is three and a half
// units, 3,50 ТБ.
TEST(WidgetsFileDialog, SizesInRussianUnits) {
    const struct {
        qint64 bytes;
        const char* shown;
    } cases[] = {
        {0, "0 байт"},          {1023, "1023 байт"},    {1024, "1,00 КБ"},
        {21012345, "20,04 МБ"}, {5LL << 30, "5,00 ГБ"}, {(3LL << 40) + (1LL << 39), "3,50 ТБ"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(widgets::russianDataSize(c.bytes).toStdString(), c.shown) << c.bytes;
    // The dialog's detail view shows them.
    QTemporaryDir dir;
    testing_support::writeFile(dir.filePath("a.db"), QByteArray(2048, 'x'));
    QFileDialog dialog;
    // Only Qt's own dialog is made of child widgets and models that findChild can reach.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    auto* files = dialog.findChild<QFileSystemModel*>();
    ASSERT_NE(files, nullptr);
    bool loaded = false;
    // Connected before prepareFileDialog sets the folder, so the signal for that folder cannot
    // come too early to be noticed.
    QObject::connect(files, &QFileSystemModel::directoryLoaded, &dialog,
                     [&](const QString& path) { loaded = loaded || path == dir.path(); });
    widgets::FileDialogRequest request;
    request.directory = dir.path();
    widgets::prepareFileDialog(dialog, request);
    ASSERT_NE(dialog.proxyModel(), nullptr);
    while (!loaded) QCoreApplication::processEvents();  // the folder is read on another thread
    // Column 1 of QFileSystemModel is the size.
    const QModelIndex source = files->index(dir.filePath("a.db"), 1);
    // Read through the proxy model, since the view shows what the proxy gives. 2048 bytes are
    // exactly 2,00 КБ.
    EXPECT_EQ(dialog.proxyModel()->mapFromSource(source).data().toString(), "2,00 КБ");
}

// Any of the three variables with a value keeps LANG as it is. LANG set to an empty string counts
// as not set, so the Russian locale is put there.
TEST(WidgetsApplication, RussianLocaleOnlyWhenTheEnvironmentNamesNone) {
    const struct {
        const char* name;
        const char* value;  // set before, nullptr for none
        // Empty where LANG was not set before and must not be set by the call, as in the LC_ALL
        // and LC_MESSAGES cases.
        QByteArray lang;    // LANG afterwards
    } cases[] = {
        {nullptr, nullptr, "ru_RU.UTF-8"},      {"LANG", "", "ru_RU.UTF-8"},
        {"LANG", "de_DE.UTF-8", "de_DE.UTF-8"}, {"LC_ALL", "en_GB.UTF-8", ""},
        {"LC_MESSAGES", "C.UTF-8", ""},
    };
    // The order must match the list of names in the restoring loop at the end, which walks both
    // with one index.
    const QByteArray saved[] = {qgetenv("LC_ALL"), qgetenv("LC_MESSAGES"), qgetenv("LANG")};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "none");
        // Clears what the previous case and the caller's environment left, so each case sees its
        // own variable alone.
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) qunsetenv(name);
        if (c.name) qputenv(c.name, c.value);
        widgets::Application::preferRussianLocale();
        EXPECT_EQ(qgetenv("LANG"), c.lang);
    }
    int i = 0;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        // qgetenv gives an empty array for an unset variable, so an empty entry is restored by
        // unsetting.
        if (saved[i].isEmpty())
            qunsetenv(name);
        else
            qputenv(name, saved[i]);
        ++i;
    }
}

// The ordinary rule drops quotes, so the shown text would read as "my report.txt". That file
// exists here on purpose: losing the quotes would lead to a real but different file. FileName must
// give the accepted path itself, for open and save dialogs alike.
TEST(WidgetsFilenameEdit, AcceptedPathWithDoubleQuotesIsKeptWhole) {
    Seams seams;
    QTemporaryDir dir;
    const QString quoted = dir.filePath("my \"report\".txt");
    testing_support::writeFile(dir.filePath("my report.txt"), "another file");
    for (const bool save : {false, true}) {
        FilenameEdit edit;
        edit.setSaveDialog(save);
        seams.answer = quoted;
        edit.button()->click();
        EXPECT_EQ(edit.text(), '"' + quoted + '"');
        EXPECT_EQ(edit.FileName(), quoted) << save;
        // Text set by the program afterwards follows the ordinary rule again.
        edit.setText("\"" + dir.filePath("x y.txt") + "\" tail");
        EXPECT_EQ(edit.FileName(), dir.filePath("x y.txt"));
    }
}

// The handler gets name and action by reference. What it leaves in name is what the control takes,
// and setting action to false makes the control ignore the answer.
TEST(WidgetsFilenameEdit, HandlerMayRefuseOrRename) {
    Seams seams;
    FilenameEdit edit;
    seams.answer = "/tmp/a.txt";
    edit.OnAfterDialog = [](QObject*, QString& name, bool&) { name = "/tmp/b c.txt"; };
    edit.button()->click();
    EXPECT_EQ(edit.text(), "\"/tmp/b c.txt\"");
    edit.OnAfterDialog = [](QObject*, QString&, bool& action) { action = false; };
    edit.button()->click();
    // Still the name from the first click: a refused answer does not clear the edit.
    EXPECT_EQ(edit.text(), "\"/tmp/b c.txt\"");
}

// No answer is set, so the dialog is cancelled and only the request matters.
TEST(WidgetsFilenameEdit, SaveDialogAndFilterForms) {
    Seams seams;
    FilenameEdit edit;
    edit.setSaveDialog(true);
    edit.setFilter("Текстовые файлы (*.txt)|*.txt");
    edit.button()->click();
    ASSERT_EQ(seams.requests.size(), 1u);
    EXPECT_EQ(seams.requests[0].kind, widgets::FileDialogRequest::Save);
    EXPECT_EQ(widgets::qtFilterFromPairs("Таблицы DBase (*.dbf)|*.dbf"), "Таблицы DBase (*.dbf)");
    // The first description lacks its masks, so they are added in brackets with blanks for the
    // semicolons. The second already contains its mask and is kept. Pairs are joined by ";;".
    EXPECT_EQ(widgets::qtFilterFromPairs("Таблицы|*.db;*.dbf|Все (*.*)|*.*"),
              "Таблицы (*.db *.dbf);;Все (*.*)");
}

// A folder whose name is not UTF-8 cannot be named to Qt: the dialog opens in the nearest folder
// above it, without the file's name (which would name a file of that other folder).
TEST(WidgetsFileDialog, AFolderNamedNotInUtf8OpensItsNearestNameableParent) {
    QTemporaryDir dir;
    const QByteArray base = QFile::encodeName(dir.path());
    // These are continuation bytes without a lead byte, which is not valid UTF-8.
    const QByteArray odd = base + "/\x80\x90\x95\x88\x82";
    testing_support::makeRawFolder(odd);
    testing_support::makeRawFolder(odd + "/sub");
    // Declared after the temporary folder, so it runs first and takes the raw names away before
    // QTemporaryDir removes the rest.
    const auto cleanUp = qScopeGuard([&] { testing_support::removeRawTree(odd); });
    const struct {
        QByteArray folder;
        QString opened;
        // For the second case this is the folder itself: with the file name dropped, nothing in it
        // is selected.
        QString selected;  // what the dialog would answer as it opens
    } cases[] = {
        {base, dir.path(), dir.path() + "/report.txt"},
        {odd + "/sub", dir.path(), dir.path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        widgets::FileDialogRequest request;
        request.kind = widgets::FileDialogRequest::Save;
        // Neither "sub" nor the folder above it can be named, as both paths contain the odd bytes,
        // so the search ends two levels up at the temporary folder.
        request.directory = engine::pathFromLocal(c.folder);
        request.fileName = "report.txt";
        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        widgets::prepareFileDialog(dialog, request);
        EXPECT_EQ(dialog.directory().absolutePath(), c.opened);
        EXPECT_EQ(dialog.selectedFiles(), QStringList{c.selected});
    }
}

// The real dialog as the control would show it: a name typed without an extension takes the
// one of the filter chosen, and the filter of the current name's extension is chosen first.
TEST(WidgetsFileDialog, DefaultExtensionFollowsTheChosenFilter) {
    QTemporaryDir dir;
    widgets::FileDialogRequest request;
    request.kind = widgets::FileDialogRequest::Save;
    request.title = "Сохранить в файл Microsoft Excel";
    request.filter = "Файлы Microsoft Excel (*.xls);;Книги Microsoft Excel (*.xlsx)";
    request.defaultExt = "xls";
    request.directory = dir.path();

    QFileDialog dialog;
    widgets::prepareFileDialog(dialog, request);
    EXPECT_EQ(dialog.windowTitle(), request.title);
    EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog.nameFilters(),
              (QStringList{"Файлы Microsoft Excel (*.xls)", "Книги Microsoft Excel (*.xlsx)"}));
    EXPECT_EQ(dialog.defaultSuffix(), "xls");
    dialog.selectNameFilter("Книги Microsoft Excel (*.xlsx)");
    // Emitted by hand in place of a user's choice in the dialog, which is never run here.
    emit dialog.filterSelected("Книги Microsoft Excel (*.xlsx)");
    EXPECT_EQ(dialog.defaultSuffix(), "xlsx");
    emit dialog.filterSelected("Файлы Microsoft Excel (*.xls)");
    EXPECT_EQ(dialog.defaultSuffix(), "xls");

    // The extension picks the second filter, and the default suffix follows it although the
    // request still says "xls".
    request.fileName = "report.xlsx";
    QFileDialog again;
    widgets::prepareFileDialog(again, request);
    EXPECT_EQ(again.selectedNameFilter(), "Книги Microsoft Excel (*.xlsx)");
    EXPECT_EQ(again.defaultSuffix(), "xlsx");

    // "All files" keeps the control's own default extension.
    request.filter = "Таблицы (*.db);;Таблицы dBase (*.dbf);;Все файлы (*)";
    request.defaultExt = "db";
    request.fileName.clear();
    QFileDialog source;
    widgets::prepareFileDialog(source, request);
    // The mask "*" names no extension, so there is nothing to take over and the request's "db"
    // remains.
    emit source.filterSelected("Все файлы (*)");
    EXPECT_EQ(source.defaultSuffix(), "db");
}

// Qt's own texts (the file dialog's labels, the standard buttons) are Russian from the start.
TEST(WidgetsApplication, QtTextsAreRussian) {
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Found by the object names Qt gives the parts of its own dialog, which is why the native one
    // is switched off.
    auto* lookIn = dialog.findChild<QLabel*>("lookInLabel");
    auto* buttons = dialog.findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_NE(lookIn, nullptr);
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(lookIn->text(), "Перейти к:");
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), "Отмена");
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "&Save"), "&Сохранить");
}

// If the whole text names an existing file, it is the name. Otherwise outer blanks go and the name
// ends at the first blank outside quotes, with the quotes removed: /x"y z"w.db rest gives /xy
// zw.db, since the blank between y and z is quoted and the next one is not. Without quotes, "/no
// such/file.db" is cut to "/no".
TEST(WidgetsFilenameEdit, FileNameRule) {
    QTemporaryDir dir;
    const QString blank = dir.filePath("a b.db");
    testing_support::writeFile(blank, "x");
    const struct {
        QString text;
        QString fileName;
    } cases[] = {
        {blank, blank},  // exists: the text itself
        {'"' + blank + '"', blank},
        {"/no such/file.db", "/no"},
        {"  /x/y.db  ", "/x/y.db"},
        {"\"/x y/z.db\" tail", "/x y/z.db"},
        {"/x\"y z\"w.db rest", "/xy zw.db"},
        {"", ""},
    };
    for (const auto& c : cases) {
        FilenameEdit edit;
        edit.setText(c.text);
        EXPECT_EQ(edit.FileName(), c.fileName) << c.text.toStdString();
    }
    EXPECT_EQ(FilenameEdit::displayText("/a b"), "\"/a b\"");
    // A text already in quotes is not quoted a second time.
    EXPECT_EQ(FilenameEdit::displayText("\"/a b\""), "\"/a b\"");
    EXPECT_EQ(FilenameEdit::displayText("/ab"), "/ab");
    // A name that is not UTF-8 shows its bytes readably; FileName gives the bytes.
    const QString dos = engine::pathFromLocal(QByteArray("/a b/\x8f\x90\x8e\xff.db"));
    // Each byte that cannot be shown becomes \x and two hex digits, and the blank still brings the
    // quotes.
    EXPECT_EQ(FilenameEdit::displayText(dos), "\"/a b/\\x8F\\x90\\x8E\\xFF.db\"");
    FilenameEdit edit;
    edit.setFileName(dos);
    EXPECT_EQ(edit.text(), "/a b/\\x8F\\x90\\x8E\\xFF.db");
    // The bytes come back although the edit shows only their escaped form, so the name cannot have
    // been read from the visible text.
    EXPECT_EQ(edit.FileName(), dos);
}

// A glyph twice as wide as high holds two pictures side by side: the left half for the enabled
// button, the right half for the disabled one. Here 32 by 16 gives two of 16 by 16.
TEST(WidgetsGlyphButton, TwoImagesAndLayout) {
    QImage picture(32, 16, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    // The temporary painter ends with this statement, so the image is no longer being painted on
    // when it is turned into a pixmap.
    QPainter(&picture).fillRect(16, 0, 16, 16, Qt::gray);
    widgets::GlyphButton button;
    button.setGlyph(QPixmap::fromImage(picture));
    EXPECT_EQ(button.currentImage().size(), QSize(16, 16));
    EXPECT_EQ(button.currentImage().toImage().pixelColor(4, 4), QColor(Qt::red));
    button.setEnabled(false);
    EXPECT_EQ(button.currentImage().toImage().pixelColor(4, 4), QColor(Qt::gray));
    button.setLayout(widgets::GlyphButton::blGlyphRight);
    EXPECT_TRUE(button.GlyphRight());
    EXPECT_FALSE(button.autoDefault());
    EXPECT_FALSE(button.isDefault());
}

// Escape sent to the line edit or to the window itself clicks the cancel button once each. With
// Shift held, or with the button disabled, the count stays at two.
TEST(WidgetsGlyphButton, EscapePressesCancelUnlessTheFocusTakesIt) {
    QWidget window;
    // The children belong to the window and go with it, so nothing is deleted here.
    auto* cancel = new widgets::GlyphButton(&window);
    cancel->setCancelKind(true);
    auto* edit = new QLineEdit(&window);
    auto* combo = new QComboBox(&window);
    combo->setEditable(true);
    window.show();
    EXPECT_FALSE(cancel->Glyph().isNull());  // the red cross
    QSignalSpy clicks(cancel, &QAbstractButton::clicked);
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_EQ(clicks.count(), 1);
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_EQ(clicks.count(), 2);
    QTest::keyClick(edit, Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_EQ(clicks.count(), 2);
    cancel->setEnabled(false);
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_EQ(clicks.count(), 2);
}

// Click follows a change of the selection, whether the program or the user made it. Selecting the
// index that is already set emits nothing.
TEST(WidgetsRadioGroup, ClickOnEveryChangeOnlyOnChange) {
    widgets::RadioGroup group;
    group.setItems({"Символ табуляции", "Точка с запятой", "Другой"});
    group.resize(200, 70);
    group.show();
    QSignalSpy clicks(&group, &widgets::RadioGroup::Click);
    group.setItemIndex(0);
    EXPECT_EQ(clicks.count(), 1);
    group.setItemIndex(0);
    EXPECT_EQ(clicks.count(), 1);
    group.button(2)->click();
    EXPECT_EQ(group.ItemIndex(), 2);
    EXPECT_EQ(clicks.count(), 2);
    group.button(2)->click();  // already selected: nothing happens
    EXPECT_EQ(clicks.count(), 2);
    EXPECT_TRUE(group.button(2)->isChecked());
    EXPECT_FALSE(group.button(0)->isChecked());
}

TEST(WidgetsOwnerDrawListBox, ItemHeightSortingAndCallback) {
    widgets::OwnerDrawListBox list;
    list.setSortingEnabled(true);
    // Added out of order, so the list checked next shows that sorting took place.
    for (const char* e : {"3 - C", "1 - A", "2 - B"}) list.addEntry(e);
    EXPECT_EQ(list.Items(), QStringList({"1 - A", "2 - B", "3 - C"}));
    list.resize(120, 100);
    list.show();
    EXPECT_EQ(list.visualItemRect(list.item(0)).height(), 16);
    // Adding entries selects none of them.
    EXPECT_EQ(list.ItemIndex(), -1);
    list.setItemIndex(1);
    EXPECT_EQ(list.ItemIndex(), 1);

    std::vector<std::pair<int, QColor>> drawn;
    list.OnDrawItem = [&](widgets::DrawCanvas& canvas, int index) {
        drawn.emplace_back(index, canvas.fontColor);
    };
    QImage image(120, 16, QImage::Format_ARGB32);
    QPainter painter(&image);
    // Called directly with a row and a selected flag, so the callback is checked without waiting
    // for a paint event. The callback must find fontColor already set for that state.
    list.drawItem(&painter, QRect(0, 0, 120, 16), 0, false);
    list.drawItem(&painter, QRect(0, 0, 120, 16), 1, true);
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].second, list.preparedFont(false));
    EXPECT_EQ(drawn[1].second, list.preparedFont(true));
    EXPECT_NE(list.preparedFont(true), list.preparedFont(false));
}

// The helpers differ from a bare QComboBox, which makes the first item added to an empty list
// current and moves to a neighbour when the current item is removed.
TEST(WidgetsComboLists, AddingSelectsNothingRemovingTheSelectedLeavesNone) {
    QComboBox combo;
    AddSorted(&combo, "beta");
    AddSorted(&combo, "Alpha");
    AddSorted(&combo, "gamma");
    EXPECT_EQ(combo.currentIndex(), -1);
    EXPECT_EQ(combo.itemText(0), "Alpha");
    EXPECT_EQ(combo.itemText(2), "gamma");
    combo.setCurrentIndex(1);
    AddLast(&combo, "delta");
    // Goes in before "beta" and shifts it by one. The selection has to follow the item, not the
    // index.
    AddSorted(&combo, "aardvark");
    EXPECT_EQ(combo.currentText(), "beta");
    RemoveAt(&combo, 0);
    EXPECT_EQ(combo.currentText(), "beta");
    RemoveAt(&combo, combo.currentIndex());
    EXPECT_EQ(combo.currentIndex(), -1);
}

}  // namespace

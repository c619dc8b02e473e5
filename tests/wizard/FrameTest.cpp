/*
 * Checks the wizard's frame: moving between the six pages, what the caption and buttons show on
 * each, finishing, closing, and the refusals that hold a page back. Each case builds its own
 * Harness, walks to a page with goTo, acts through the buttons or keys, and then compares the form
 * with expectFrame or reads the messages the harness collected. The alias tests at the end instead
 * delay building the form, so that it starts with an unusable alias file.
 */
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>

#include "FrameHarness.h"

namespace {

using wizard_test::Harness;

QString caption(int page) {
    return QStringLiteral("Мастер экспорта данных - Шаг %1 из 6").arg(page);
}

// What the frame shows on a page: caption, Back, Next's caption, picture and its side.
void expectFrame(Harness& h, int page, const std::string& where) {
    auto* next = h.find<widgets::GlyphButton>("BtnNext");
    // Page 6 is where the Next button turns into Finish, with its own text, picture and picture
    // side.
    const bool last = page == 6;
    EXPECT_EQ(h.page(), page) << where;
    EXPECT_EQ(h.form->windowTitle(), caption(page)) << where;
    EXPECT_EQ(h.find<QAbstractButton>("BtnPrev")->isEnabled(), page != 1) << where;
    EXPECT_EQ(next->text(), last ? "Готово" : "Далее  ") << where;
    EXPECT_EQ(next->GlyphRight(), !last) << where;
    // The expected picture is read from a label on the form itself. Both are compared as QImage,
    // because QPixmap has no comparison by content.
    const QPixmap expected = h.find<QLabel>(last ? "imDone" : "imNext")->pixmap();
    EXPECT_EQ(next->Glyph().toImage(), expected.toImage()) << where;
    EXPECT_EQ(next->currentImage().width(), last ? 18 : 16) << where;
}

TEST(FrameStart, PageOneWithBackDisabled) {
    Harness h;
    expectFrame(h, 1, "start");
    EXPECT_EQ(h.form->size(), QSize(536, 379));
    // Equal limits mean the window cannot be resized.
    EXPECT_EQ(h.form->minimumSize(), h.form->maximumSize());
    EXPECT_FALSE(h.form->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(h.form->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(h.form->font().pixelSize(), 11);
    EXPECT_EQ(h.find<QStackedWidget>("Notebook")->count(), 6);
    EXPECT_EQ(widgets::applicationTitle(), "Веллоран");
    // A display name of its own would be appended to every caption by X11 and Wayland
    // ("Мастер экспорта данных - Шаг 1 из 6 — Веллоран"); unset, it is the plain name.
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
    // Both properties matter: in a Qt dialog an autoDefault button becomes the default one when it
    // gets the focus, and Enter would then press it.
    for (const char* name : {"BtnNext", "BtnPrev", "BtnCancel", "BtnTest", "BtnResult"}) {
        EXPECT_FALSE(h.find<QPushButton>(name)->isDefault()) << name;
        EXPECT_FALSE(h.find<QPushButton>(name)->autoDefault()) << name;
    }
    EXPECT_TRUE(h.messages.empty());
}

// Covers the five steps forward and the five back. Back on page 1 is disabled, which expectFrame
// checks, and Next on page 6 is the export, tested separately.
TEST(FrameSteps, StateTable) {
    const struct {
        int from;
        bool next;  // Next, else Back
        int to;
    } cases[] = {{1, true, 2}, {2, false, 1}, {2, true, 3},  {3, true, 4},  {4, true, 5},
                 {5, true, 6}, {6, false, 5}, {5, false, 4}, {4, false, 3}, {3, false, 2}};
    for (const auto& c : cases) {
        const std::string where = std::to_string(c.from) + (c.next ? " Next" : " Back");
        Harness h;
        h.goTo(c.from);
        // An ASSERT inside goTo returns only from goTo, so the test has to stop itself before
        // acting on the wrong page.
        if (::testing::Test::HasFatalFailure()) return;
        // Only a step forward needs the page filled in; Back has to work from a page left
        // untouched.
        if (c.next) h.prepare();
        h.click(c.next ? "BtnNext" : "BtnPrev");
        expectFrame(h, c.to, where + " " + h.messageTexts().join('|').toStdString());
        EXPECT_EQ(h.form->StepForward, c.next) << where;
        // Messages are not cleared after goTo, so the whole walk to the starting page has to be
        // silent as well.
        EXPECT_TRUE(h.messages.empty())
            << where << ": " << h.messageTexts().join('|').toStdString();
    }
}

TEST(FrameSteps, BackFromSixThenNextAgain) {
    Harness h;
    h.goTo(6);
    h.click("BtnPrev");
    expectFrame(h, 5, "back from 6");
    h.prepare();
    h.click("BtnNext");
    expectFrame(h, 6, "next again");
}

TEST(FrameFinish, CompletionMessageThenTheWindowCloses) {
    Harness h;
    h.goTo(6);
    h.click("BtnNext");
    // Fatal, because messages[0] is read next.
    ASSERT_EQ(h.messages.size(), 1u) << h.messageTexts().join('|').toStdString();
    EXPECT_EQ(h.messages[0].kind, widgets::MessageKind::Completion);
    EXPECT_EQ(h.messages[0].title, "Веллоран");
    EXPECT_EQ(h.messages[0].text, "Экспорт данных завершен !!!");
    // The harness still owns the form, so closing must hide it without deleting it; otherwise this
    // call would use a dead object.
    EXPECT_FALSE(h.form->isVisible());
}

// Three ways of closing on six pages, 18 cases, each with a new form because the previous one has
// been closed.
TEST(FrameClose, CancelEscapeAndCloseBoxOnEveryPage) {
    for (int page = 1; page <= 6; ++page) {
        for (const char* how : {"cancel", "escape", "close"}) {
            const std::string where = std::to_string(page) + " " + how;
            Harness h;
            h.goTo(page);
            if (::testing::Test::HasFatalFailure()) return;
            h.messages.clear();
            if (std::string(how) == "cancel") {
                h.click("BtnCancel");
            } else if (std::string(how) == "escape") {
                // The key goes to the focused child, as it would for a user, so Escape must work
                // from there too. focusWidget() may be null or belong to another window; then the
                // form gets the key.
                QWidget* focus = QApplication::focusWidget();
                QTest::keyClick(focus && h.form->isAncestorOf(focus) ? focus : h.form.get(),
                                Qt::Key_Escape);
            } else {
                // close() returns true only if the close event was accepted, so this also fails
                // when the form vetoes it.
                EXPECT_TRUE(h.form->close()) << where;
            }
            EXPECT_FALSE(h.form->isVisible()) << where;
            EXPECT_TRUE(h.messages.empty()) << where;  // no question, no export
        }
    }
}

TEST(FrameEscape, FromTheStatementMemoToo) {
    Harness h;
    h.goTo(4);
    auto* memo = h.find<QPlainTextEdit>("mSQL");
    memo->setFocus();
    // Sent straight to the editor, so the form closes only if Escape gets past it.
    QTest::keyClick(memo, Qt::Key_Escape);
    EXPECT_FALSE(h.form->isVisible());
}

TEST(FrameChecks, BlankSourceAndNoChosenFieldAreRefused) {
    Harness h;
    h.click("BtnNext");
    for (const QString& text : {QString(), QStringLiteral("   "), QStringLiteral("\t ")}) {
        // Cleared before setText, so the single message expected below leaves no room for an extra
        // report caused by setting a blank name.
        h.messages.clear();
        h.find<widgets::FilenameEdit>("FilenameEdit")->setText(text);
        h.click("BtnNext");
        EXPECT_EQ(h.page(), 2);
        ASSERT_EQ(h.messages.size(), 1u);
        EXPECT_EQ(h.messages[0].kind, widgets::MessageKind::Error);
        EXPECT_EQ(h.messages[0].title, "Ошибка");
        EXPECT_EQ(h.messages[0].text, "Необходимо указать таблицу !!!");
    }
    // A valid table opens the way to page 3, where Next is then pressed with lbRight still empty.
    h.chooseSource(h.salesTable());
    h.click("BtnNext");
    h.messages.clear();
    h.click("BtnNext");
    EXPECT_EQ(h.page(), 3);
    EXPECT_EQ(h.messageTexts(), QStringList{"Необходимо выбрать поля !!!"});
    EXPECT_EQ(h.messages[0].title, "Ошибка");
    EXPECT_FALSE(h.form->StepForward && h.page() != 3);
}

// Next on page 2 refuses a blank name but not one whose table failed to open.
TEST(FrameChecks, AMissingFilePassesPageTwo) {
    Harness h;
    h.click("BtnNext");
    h.find<widgets::FilenameEdit>("FilenameEdit")->setText(h.dir.filePath("missing.db"));
    // The report is already there before Next is pressed: setting the text is enough to try the
    // file.
    ASSERT_EQ(h.messages.size(), 1u);  // the open failed: default error report
    EXPECT_EQ(h.messages[0].kind, widgets::MessageKind::ErrorReport);
    h.messages.clear();
    h.click("BtnNext");
    EXPECT_EQ(h.page(), 3);
    EXPECT_TRUE(h.messages.empty());
}

// A folder named as the alias file, and a file named that does not exist (not the built-in
// SAMPLES alias in its place): both are reported at the alias-list step, naming the file.
TEST(FrameCreate, AnAliasFileThatCannotBeReadIsReportedAndPageOneShows) {
    for (const char* named : {"", "/нет такого/aliases.ini"}) {
        SCOPED_TRACE(named);
        // Built without a form, since the harness constructor points VELLORAN_ALIASES at its own
        // readable file. The variable has to be replaced before makeForm, during which the failure
        // is reported.
        Harness h(QString(), false);
        // The scratch directory serves as the folder case: it exists, but cannot be read as a
        // file.
        const QString path = *named ? QString::fromUtf8(named) : h.dir.path();
        qputenv("VELLORAN_ALIASES", path.toLocal8Bit());
        h.makeForm();
        ASSERT_EQ(h.messages.size(), 1u);
        EXPECT_EQ(h.messages[0].kind, widgets::MessageKind::ErrorReport);
        EXPECT_EQ(h.messages[0].title, "Веллоран");
        EXPECT_TRUE(h.messages[0].text.contains(path)) << h.messages[0].text.toStdString();
        EXPECT_TRUE(h.form->isVisible());
        expectFrame(h, 1, "after failed start");
        // The list stays empty, with no built-in alias filling the gap.
        EXPECT_EQ(h.find<QComboBox>("ComboAliases")->count(), 0);
        // Only the alias list is missing: the steps before it have prepared page 5.
        EXPECT_EQ(h.form->SeparatorCaption, "Символ табуляции");
        EXPECT_EQ(h.find<QComboBox>("cbFileFormat")->currentIndex(), 0);
        EXPECT_EQ(h.find<QComboBox>("cbTableFormat")->currentIndex(), 0);
        // The wizard remains usable after the report: the first step forward still works.
        h.click("BtnNext");
        EXPECT_EQ(h.page(), 2);
    }
}

}  // namespace

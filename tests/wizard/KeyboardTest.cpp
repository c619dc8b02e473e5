// The wizard without a mouse: every key event goes to the focused control, as the window
// system delivers it, from the welcome page to a finished export; the tab order of the pages;
// the keys that open a file-name control's dialog and move a field.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QRadioButton>

#include "FrameHarness.h"

namespace {

using testing_support::python;
using wizard_test::Harness;

// Drives the wizard's form with synthetic key presses and checks what the pages, dialogs, messages
// and exported files hold afterwards. The fixture activates the form first, since without an
// active window no widget has the focus, and its helpers build on one another: reaching a control
// sends Tab through the same routine as the other keys, and advancing a page tabs to a button and
// presses Space. A dialog's answer is queued before the key that opens the dialog. Where a test
// loops over cases, each case builds a fresh fixture, so no focus, message or dialog is carried
// over.
struct Keys : Harness {
    Keys() {
        QApplication::setActiveWindow(form.get());
        form->activateWindow();
        form->setFocus();
    }
    QWidget* focus() const { return QApplication::focusWidget(); }
    void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        // A fatal assertion leaves only this helper, so the calling test carries on after it; the
        // check keeps a null widget out of keyClick.
        ASSERT_NE(focus(), nullptr);
        QTest::keyClick(focus(), k, m);
    }
    // Presses Tab until `target` has the focus; fails when a whole round of the window's tab
    // order does not reach it.
    void tabTo(QWidget* target) {
        // The focus is compared before each press, so a target that already has it gets no Tab.
        // Sixty presses bound the search, and the assertion below tells arrival from giving up.
        for (int i = 0; i < 60 && focus() != target; ++i) key(Qt::Key_Tab);
        ASSERT_EQ(focus(), target) << target->objectName().toStdString() << " not in the tab order";
    }
    void tabTo(const char* name) { tabTo(find(name)); }
    widgets::FilenameEdit* nameEdit(const char* name) const {
        return find<widgets::FilenameEdit>(name);
    }
    void next() {
        // Taken before the button is pressed, because the page must move by exactly one. When a
        // page refuses to go on, the number stays and the failure prints the messages collected so
        // far.
        const int before = page();
        tabTo("BtnNext");
        key(Qt::Key_Space);
        ASSERT_EQ(page(), before + 1) << messageTexts().join(" | ").toStdString();
    }
    // The focus chain of the page shown, from its first control on, as Tab walks it.
    QList<QWidget*> tabOrder(QWidget* first) {
        QList<QWidget*> order;
        first->setFocus(Qt::TabFocusReason);
        QWidget* page = find<QStackedWidget>("Notebook")->currentWidget();
        // Ends when Tab leads out of the page, when nothing has the focus, or when a control comes
        // up a second time; without the last test an order that closes on itself within the page
        // would loop for ever.
        while (focus() && page->isAncestorOf(focus()) && !order.contains(focus())) {
            order << focus();
            key(Qt::Key_Tab);
        }
        return order;
    }
};

const char* kClients =
    "CODE:A:6\tNAME:A:20\tSUM:N:8\n"
    "K1\tИванов\t12.5\n"
    "K2\tПетрова\t-3\n";

TEST(KeyboardTest, EveryDestinationFromTheWelcomePageByKeysAlone) {
    struct Case {
        const char* name;
        const char* radio;
        const char* edit;
        QString file;
        // Parted by '|' into the values for K1 and K2. The same -3 reads back as "-3" from text
        // and workbook but "-3.0" from dBase, and only the text file has a decimal comma.
        QString sums;  // the two SUM values as the reader gives them
    };
    const Case cases[] = {
        {"text file", "rbTextFile", "FilenameEditTextFile", "out.txt", "12,5|-3"},
        {"dBase table", "rbTable", "FilenameEditTable", "out.dbf", "12.5|-3.0"},
        {"workbook", "rbExcel", "FilenameEditExcel", "out.xlsx", "12.5|-3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Keys h;
        const QString source = h.dir.filePath("CLIENTS.DB");
        wizard_test::makeParadox(source, QString::fromUtf8(kClients));
        const QString out = h.dir.filePath(c.file);

        h.next();
        // Page 2: F4 in the read-only name field opens the dialog.
        h.answers.push_back(source);
        h.tabTo(h.nameEdit("FilenameEdit")->edit());
        h.key(Qt::Key_F4);
        ASSERT_EQ(h.dialogs.size(), 1u);
        EXPECT_EQ(h.nameEdit("FilenameEdit")->FileName(), source);
        h.next();
        // Page 3: Enter moves the field under the cursor, ">>" by Space the rest.
        h.tabTo("lbLeft");
        // No item is selected by the test first: the list already has its first item current when
        // Tab arrives, so Enter moves "1 - CODE".
        h.key(Qt::Key_Return);
        EXPECT_EQ(h.items("lbRight"), QStringList{"1 - CODE"});
        h.tabTo("SpeedButton2");
        h.key(Qt::Key_Space);
        EXPECT_EQ(h.items("lbRight"), (QStringList{"1 - CODE", "2 - NAME", "3 - SUM"}));
        h.next();
        h.next();  // page 4, the statement as composed
        // Page 5: the destination by the arrow keys, its name by the "..." button and Space.
        h.tabTo("rbTextFile");
        while (!h.find<QRadioButton>(c.radio)->isChecked()) h.key(Qt::Key_Down);
        h.answers.push_back(out);
        h.tabTo(h.nameEdit(c.edit)->button());
        h.key(Qt::Key_Space);
        EXPECT_EQ(h.nameEdit(c.edit)->FileName(), out);
        h.next();
        // Drops what earlier pages may have reported, so that the exact comparison below sees the
        // messages of the export alone.
        h.messages.clear();
        h.tabTo("BtnNext");
        h.key(Qt::Key_Space);
        ASSERT_EQ(h.messageTexts(), QStringList{"Экспорт данных завершен !!!"});
        EXPECT_FALSE(h.form->isVisible());

        // Both readers leave their records in `rows` as lists of strings, so one printing tail
        // serves all three formats and the output can be compared as lines such as
        // "K1|Иванов|12,5".
        const QString printRows = QStringLiteral("for row in rows:\n    print('|'.join(row))\n");
        // The workbook's caption row is cut off by [1:], while the text file's lines are all taken
        // as records.
        const auto r =
            out.endsWith(".dbf")
                ? testing_support::dbfread(
                      out, "rows = [[str(v) for v in rec.values()] for rec in t]\n" + printRows,
                      "encoding='cp1251'")
                : python(R"(
import sys
path = sys.argv[1]
if path.endswith('.txt'):
    rows = [line.split('\t') for line in open(path, encoding='cp1251', newline='\r\n').read().splitlines()]
else:
    import openpyxl
    rows = [[str(c.value) for c in row] for row in openpyxl.load_workbook(path).active.iter_rows()][1:]
)" + printRows,
                         {out});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(QString::fromUtf8(r.out).trimmed(),
                  QStringLiteral("K1|Иванов|%1\nK2|Петрова|%2")
                      .arg(c.sums.section('|', 0, 0), c.sums.section('|', 1, 1)));
    }
}

TEST(KeyboardTest, TabOrderOfThePagesRunsTopToBottom) {
    Keys h;
    h.goTo(3);
    QList<QWidget*> fields = h.tabOrder(h.find("lbLeft"));
    EXPECT_EQ(fields,
              (QList<QWidget*>{h.find("lbLeft"), h.find("SpeedButton1"), h.find("SpeedButton2"),
                               h.find("SpeedButton3"), h.find("SpeedButton4"), h.find("lbRight"),
                               h.find("ComboSort"), h.find("cbDesc")}));
    h.goTo(5);
    const QList<QWidget*> destination = h.tabOrder(h.find("rbTextFile"));
    QStringList names;
    // The line edit and button inside a file-name control have no object name, so they are listed
    // as parent and class, for example "FilenameEditTable/QToolButton".
    for (QWidget* w : destination)
        names << (w->objectName().isEmpty()
                      ? w->parentWidget()->objectName() + "/" + w->metaObject()->className()
                      : w->objectName());
    // Of the three destination radio buttons only rbTextFile is a Tab stop; the other two are
    // reached with the arrow keys.
    EXPECT_EQ(names.join(' ').toStdString(),
              "rbTextFile cbFileFormat rgSymbol_item0 edSymbol "
              "FilenameEditTextFile/QLineEdit FilenameEditTextFile/QToolButton cbTableFormat "
              "FilenameEditTable/QLineEdit FilenameEditTable/QToolButton "
              "FilenameEditExcel/QLineEdit FilenameEditExcel/QToolButton");
    QWidget* page = h.find<QStackedWidget>("Notebook")->currentWidget();
    // Neighbours are compared in the page's coordinates because they may have different parents.
    // Equal heights pass, as for an edit and the button beside it.
    for (qsizetype i = 1; i < destination.size(); ++i)
        EXPECT_LE(destination[i - 1]->mapTo(page, QPoint()).y(),
                  destination[i]->mapTo(page, QPoint()).y())
            << names[i].toStdString();
}

TEST(KeyboardTest, KeysThatOpenTheDialogOfANameField) {
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool opens;
    } cases[] = {
        {"Enter", Qt::Key_Return, Qt::NoModifier, true},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, true},
        {"F4", Qt::Key_F4, Qt::NoModifier, true},
        {"Alt+Down", Qt::Key_Down, Qt::AltModifier, true},
        {"Down", Qt::Key_Down, Qt::NoModifier, false},
        {"a letter", Qt::Key_A, Qt::NoModifier, false},
        {"Shift+F4", Qt::Key_F4, Qt::ShiftModifier, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Keys h;
        h.goTo(2);
        const QString source = h.salesTable();
        // Queued even where no dialog is expected: if one opened by mistake, the name would be
        // filled in and the text check would fail as well as the count.
        h.answers.push_back(source);
        h.tabTo(h.nameEdit("FilenameEdit")->edit());
        h.key(c.key, c.modifiers);
        EXPECT_EQ(h.dialogs.size(), c.opens ? 1u : 0u);
        // For the letter case the empty text also shows that the field takes no typing.
        EXPECT_EQ(h.nameEdit("FilenameEdit")->text(), c.opens ? source : QString());
    }
}

TEST(KeyboardTest, EnterInAFieldListMovesItsItemAndTheFocusShows) {
    Keys h;
    h.goTo(3);
    auto* left = h.find<widgets::OwnerDrawListBox>("lbLeft");
    // Grabbed before Tab gives the list the focus; the second picture is compared with this one.
    const QImage unfocused = left->grab().toImage();
    h.tabTo(left);
    const QImage focused = left->grab().toImage();
    EXPECT_NE(focused, unfocused);  // the current item is framed
    h.key(Qt::Key_Down);
    EXPECT_EQ(left->ItemIndex(), 1);
    h.key(Qt::Key_Return);  // as ">" does
    EXPECT_EQ(h.items("lbRight"), QStringList{"2 - NAME"});
    // The move leaves no current item, which is why the next field has to be selected before Enter
    // is pressed again.
    EXPECT_EQ(left->ItemIndex(), -1);
    h.select("lbLeft", "3 - NOTES");
    h.key(Qt::Key_Return);  // a refused field beeps and stays
    // Counted since the form was made, so a value of one also shows that the successful move of "2
    // - NAME" did not beep.
    EXPECT_EQ(h.beeps, 1);
    EXPECT_EQ(h.items("lbRight"), QStringList{"2 - NAME"});
    h.tabTo("lbRight");
    // Makes the first item current, so that Enter has something to move back.
    h.key(Qt::Key_Home);
    h.key(Qt::Key_Return);  // as "<" does
    EXPECT_EQ(h.items("lbRight"), QStringList());
    // The sort choices follow the right-hand list and empty with it.
    EXPECT_EQ(h.comboItems("ComboSort"), QStringList());
    EXPECT_EQ(h.items("lbLeft").size(), 5);
}

}  // namespace

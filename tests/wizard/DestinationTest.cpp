// Page 5 through the form: the handlers that keep the bands in step, the separator caption,
// the save dialogs, and CheckDestination's messages and focus moves.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include "widgets/RadioGroup.h"
#include "wizard/FrameHarness.h"

namespace {

using wizard_test::Harness;

// Every lookup goes by object name, so the names in the tests must match those of the form's
// widgets.
struct Page5 : Harness {
    Page5() { goTo(5); }
    QRadioButton* rb(const char* name) { return find<QRadioButton>(name); }
    widgets::RadioGroup* rgSymbol() { return find<widgets::RadioGroup>("rgSymbol"); }
    QLineEdit* edSymbol() { return find<QLineEdit>("edSymbol"); }
    widgets::FilenameEdit* nameEdit(const char* name) { return find<widgets::FilenameEdit>(name); }
    // True also when the focus is on a child of the named widget. A FilenameEdit needs this,
    // because its inner line edit takes the keys.
    bool focused(const char* name) {
        QWidget* w = find(name);
        // Asks the form for its focus child, which is known even when the window is not the active
        // one.
        QWidget* f = form->focusWidget();
        return f && (f == w || w->isAncestorOf(f));
    }
    // Presses Next and answers the one message it shows (or none).
    QStringList next() {
        // Cleared first, so the list returned holds only what this press brought up.
        messages.clear();
        click("BtnNext");
        return messageTexts();
    }
    // A real mouse click, so the selection changes the way a user changes it.
    void clickSymbol(int item) { QTest::mouseClick(rgSymbol()->button(item), Qt::LeftButton); }
};

TEST(DestinationTest, StartStateAndTheFirstRefusal) {
    Page5 h;
    EXPECT_TRUE(h.rb("rbTextFile")->isChecked());
    EXPECT_FALSE(h.rb("rbTable")->isChecked());
    EXPECT_FALSE(h.rb("rbExcel")->isChecked());
    EXPECT_EQ(h.find<QComboBox>("cbFileFormat")->currentText(), "Windows (ANSI)");
    EXPECT_EQ(h.find<QComboBox>("cbTableFormat")->currentText(), "DBase (DBF)");
    EXPECT_EQ(h.rgSymbol()->ItemIndex(), 0);
    EXPECT_EQ(h.form->SeparatorCaption, "Символ табуляции");
    // The three name edits are separate, and each starts empty.
    for (const char* n : {"FilenameEditTextFile", "FilenameEditTable", "FilenameEditExcel"})
        EXPECT_TRUE(h.nameEdit(n)->text().isEmpty()) << n;
    // The text file is the chosen destination at the start, so its name is the one asked for and
    // its edit gets the focus.
    EXPECT_EQ(h.next(), QStringList{"Укажите имя файла"});
    EXPECT_EQ(h.messages.at(0).kind, widgets::MessageKind::Error);
    EXPECT_TRUE(h.focused("FilenameEditTextFile"));
    EXPECT_EQ(h.page(), 5);
}

// The separator is checked before the file name, and only for the text file. With both missing the
// first case asks for the separator; with a table or a workbook chosen the same empty or unusable
// separator is passed over and the name is asked for.
TEST(DestinationTest, OtherSeparatorMustBeGivenForTheTextFileOnly) {
    struct Case {
        const char* name;
        QString symbol;
        const char* destination;
        QString fileName;
        QStringList messages;
        // Null means Next is accepted and the wizard goes on to page 6.
        const char* focus;
    };
    const Case cases[] = {
        {"empty, no name", "", "rbTextFile", "", {"Укажите символ разделитель"}, "edSymbol"},
        {"a blank", " ", "rbTextFile", "/tmp/x.txt", {"Укажите символ разделитель"}, "edSymbol"},
        {"table chosen", "", "rbTable", "", {"Укажите имя файла"}, "FilenameEditTable"},
        {"workbook chosen", "", "rbExcel", "", {"Укажите имя файла"}, "FilenameEditExcel"},
        {"given", "|", "rbTextFile", "/tmp/x.txt", {}, nullptr},
        {"Cyrillic", "ж", "rbTextFile", "/tmp/x.txt", {}, nullptr},
        {"numero sign", "№", "rbTextFile", "/tmp/x.txt", {}, nullptr},
        // A character Windows-1251 lacks would be written as "?": refused, before the name.
        {"outside Windows-1251",
         "ä",
         "rbTextFile",
         "",
         {"Символ разделитель \"ä\" нельзя записать в кодовой странице Windows-1251. Укажите "
          "другой символ разделитель"},
         "edSymbol"},
        {"CJK",
         "中",
         "rbTextFile",
         "/tmp/x.txt",
         {"Символ разделитель \"中\" нельзя записать в кодовой странице Windows-1251. Укажите "
          "другой символ разделитель"},
         "edSymbol"},
        {"outside Windows-1251, workbook chosen",
         "ä",
         "rbExcel",
         "",
         {"Укажите имя файла"},
         "FilenameEditExcel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new form for each case, so no separator, name or focus carries over.
        Page5 h;
        // Item 2 is "Другой", the one that takes its separator from the edit.
        h.clickSymbol(2);
        h.edSymbol()->setText(c.symbol);
        h.nameEdit("FilenameEditTextFile")->setText(c.fileName);
        // Must come last: working the separator controls selects the text file, which would undo
        // the choice of a table or workbook.
        h.rb(c.destination)->setChecked(true);
        EXPECT_EQ(h.next(), c.messages);
        if (c.focus) {
            EXPECT_TRUE(h.focused(c.focus));
            EXPECT_EQ(h.page(), 5);
        } else {
            EXPECT_EQ(h.page(), 6);
        }
    }
}

// Touching the separator, by key or by mouse, makes the text file the destination. Each step first
// chooses another destination, so the check shows that the handler changed it.
TEST(DestinationTest, SeparatorGroupAndItsEdit) {
    Page5 h;
    h.rb("rbTable")->setChecked(true);
    QTest::keyClicks(h.edSymbol(), "|");  // typing selects "Другой" and the text file
    EXPECT_EQ(h.rgSymbol()->ItemIndex(), 2);
    EXPECT_TRUE(h.rb("rbTextFile")->isChecked());
    h.rb("rbExcel")->setChecked(true);
    QTest::keyClick(h.edSymbol(), Qt::Key_Backspace);  // and so does deleting
    EXPECT_TRUE(h.edSymbol()->text().isEmpty());
    EXPECT_TRUE(h.rb("rbTextFile")->isChecked());

    h.clickSymbol(1);
    EXPECT_EQ(h.form->SeparatorCaption, "Точка с запятой");
    // Changes the selection and the focus but leaves the caption of the item clicked before.
    h.clickSymbol(2);  // the caption waits for the summary; the focus goes to the edit
    EXPECT_EQ(h.form->SeparatorCaption, "Точка с запятой");
    EXPECT_TRUE(h.focused("edSymbol"));
    h.clickSymbol(0);
    EXPECT_EQ(h.form->SeparatorCaption, "Символ табуляции");

    // A click on the item already selected runs nothing: the destination stays.
    h.rb("rbTable")->setChecked(true);
    h.clickSymbol(0);
    EXPECT_TRUE(h.rb("rbTable")->isChecked());
    h.clickSymbol(1);
    EXPECT_TRUE(h.rb("rbTextFile")->isChecked());
}

TEST(DestinationTest, FormatListsSelectTheirDestination) {
    Page5 h;
    h.nameEdit("FilenameEditTable")->setText("/tmp/t.dbf");
    // The list starts at item 0, so going to 1 and back to 0 makes both picks real changes.
    for (int item : {1, 0}) {
        h.rb("rbExcel")->setChecked(true);
        h.pick("cbFileFormat", item);
        EXPECT_TRUE(h.rb("rbTextFile")->isChecked()) << item;
    }
    struct Format {
        int item;
        const char* ext;
        const char* filter;
    };
    // Paradox first, because DBase is the format at the start and picking it then would change
    // nothing.
    for (const Format& f :
         {Format{1, "db", "Таблицы Paradox (*.db)"}, Format{0, "dbf", "Таблицы DBase (*.dbf)"}}) {
        // Gives the pick a name to clear. A name made for one table format does not stay when the
        // format changes.
        h.nameEdit("FilenameEditTable")->setText("/tmp/t.x");
        h.rb("rbTextFile")->setChecked(true);
        h.pick("cbTableFormat", f.item);
        EXPECT_TRUE(h.nameEdit("FilenameEditTable")->text().isEmpty()) << f.item;
        EXPECT_TRUE(h.rb("rbTable")->isChecked()) << f.item;
        // Next asks for a name again, which shows that the cleared edit is also what the check
        // reads.
        EXPECT_EQ(h.next(), QStringList{"Укажите имя файла"});
        EXPECT_TRUE(h.focused("FilenameEditTable"));
        // Drops the requests of the previous round, so index 0 is the dialog opened next.
        h.dialogs.clear();
        h.nameEdit("FilenameEditTable")->button()->click();  // cancelled
        ASSERT_EQ(h.dialogs.size(), 1u);
        // Extension and filter follow the format just picked, not the one the page started with.
        EXPECT_EQ(h.dialogs[0].defaultExt, f.ext);
        EXPECT_EQ(h.dialogs[0].filter, f.filter);
        EXPECT_EQ(h.dialogs[0].kind, widgets::FileDialogRequest::Save);
    }
}

TEST(DestinationTest, DialogsSelectTheirDestinationAndKeepTheNameOnCancel) {
    Page5 h;
    struct Dialog {
        const char* control;
        const char* destination;
        const char* title;
        const char* ext;
        const char* filter;
    };
    const Dialog dialogs[] = {
        {"FilenameEditTextFile", "rbTextFile", "Сохранить в файл", "txt",
         "Текстовые файлы (*.txt)"},
        {"FilenameEditTable", "rbTable", "Сохранить в таблицу", "dbf", "Таблицы DBase (*.dbf)"},
        {"FilenameEditExcel", "rbExcel", "Сохранить в файл Microsoft Excel", "xls",
         "Файлы Microsoft Excel (*.xls);;Книги Microsoft Excel (*.xlsx)"},
    };
    for (const Dialog& d : dialogs) {
        SCOPED_TRACE(d.control);
        // The blank in "my %1.out" makes the edit show the path in quotes, while FileName gives it
        // without.
        const QString chosen = h.dir.filePath(QStringLiteral("my %1.out").arg(d.control));
        // Starts from a destination other than the one under test, so the button click has
        // something to change. The comparison with a QString compares the characters, not the two
        // pointers.
        h.rb(d.destination == QString("rbTextFile") ? "rbExcel" : "rbTextFile")->setChecked(true);
        // One answer for one dialog. The second click finds none left and counts as cancelled.
        h.answers.push_back(chosen);
        h.dialogs.clear();
        h.nameEdit(d.control)->button()->click();
        ASSERT_EQ(h.dialogs.size(), 1u);
        EXPECT_EQ(h.dialogs[0].title, d.title);
        EXPECT_EQ(h.dialogs[0].defaultExt, d.ext);
        EXPECT_EQ(h.dialogs[0].filter, d.filter);
        EXPECT_TRUE(h.rb(d.destination)->isChecked());
        EXPECT_EQ(h.nameEdit(d.control)->text(), '"' + chosen + '"');
        EXPECT_EQ(h.nameEdit(d.control)->FileName(), chosen);

        h.rb(d.destination == QString("rbTextFile") ? "rbExcel" : "rbTextFile")->setChecked(true);
        h.nameEdit(d.control)->button()->click();  // cancelled
        // Opening the dialog is enough to select the destination, even if it is cancelled. The
        // name chosen before stays.
        EXPECT_TRUE(h.rb(d.destination)->isChecked());
        EXPECT_EQ(h.nameEdit(d.control)->FileName(), chosen);
    }
}

// The settings of the text file must outlast both a change of destination and a trip to page 4 and
// back.
TEST(DestinationTest, SwitchingDestinationsKeepsEveryBand) {
    Page5 h;
    h.pick("cbFileFormat", 1);
    h.clickSymbol(1);
    h.nameEdit("FilenameEditTextFile")->setText("/tmp/a.txt");
    // Leaves the page with the table chosen, so the text file's controls are not the active ones
    // while the pages change.
    h.rb("rbTable")->setChecked(true);
    h.click("BtnPrev");
    h.click("BtnNext");
    ASSERT_EQ(h.page(), 5);
    h.rb("rbTextFile")->setChecked(true);
    EXPECT_EQ(h.find<QComboBox>("cbFileFormat")->currentIndex(), 1);
    EXPECT_EQ(h.rgSymbol()->ItemIndex(), 1);
    EXPECT_EQ(h.nameEdit("FilenameEditTextFile")->text(), "/tmp/a.txt");
}

// The source table itself, also through a symbolic link, is refused at Next with the focus on
// the file name of the chosen destination, and nothing is written.
TEST(DestinationTest, SourceTableIsRefusedAsTheDestination) {
    const struct {
        const char* destination;
        const char* edit;
        // The destination is then a symbolic link with another name and extension, so comparing
        // the two path strings would not find the match.
        bool link;
    } cases[] = {
        {"rbTextFile", "FilenameEditTextFile", false},
        {"rbTable", "FilenameEditTable", false},
        {"rbExcel", "FilenameEditExcel", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        Page5 h;
        const QString source = h.dir.filePath("sales.db");
        // Kept to compare with the file after the refusal, since opening the destination for
        // writing would already empty the source.
        const QByteArray before = testing_support::readFile(source);
        QString name = source;
        if (c.link) {
            name = h.dir.filePath("link.xls");
            ASSERT_TRUE(QFile::link(source, name));
        }
        // Comes before setText, because a change of the table format clears the name.
        if (QByteArray(c.destination) == "rbTable")
            h.find<QComboBox>("cbTableFormat")->setCurrentIndex(1);  // Paradox
        h.nameEdit(c.edit)->setText(name);
        h.rb(c.destination)->setChecked(true);
        const QStringList shown = h.next();
        ASSERT_EQ(shown.size(), 1);
        // Only the start of the message is compared, so the rest of its text may differ from case
        // to case.
        EXPECT_TRUE(shown[0].startsWith("Нельзя экспортировать таблицу в саму себя"))
            << shown[0].toStdString();
        EXPECT_TRUE(h.focused(c.edit));
        EXPECT_EQ(h.page(), 5);
        EXPECT_EQ(testing_support::readFile(source), before);
    }
}

}  // namespace

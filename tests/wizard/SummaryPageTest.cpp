// Page 6 through the form: FillSummary writes meInfo from the controls on every entry.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QToolButton>

#include "widgets/RadioGroup.h"
#include "wizard/FrameHarness.h"

namespace {

// Walks the wizard to page 6 twice and compares the memo with text rebuilt from the same choices.
// The first pass sorts by the second field and exports to a text file with its own separator
// symbol; the second steps back one page and picks a workbook. Each file name is pushed to the
// harness before the click that asks for it.
TEST(SummaryPageTest, MemoFollowsTheSettingsOnEveryEntry) {
    wizard_test::Harness h;
    h.goTo(4);
    h.click("BtnPrev");  // back to page 3: sort by the second chosen field, descending
    const QStringList chosen = h.items("lbRight");
    // Index 1 is used for the sort below, so the list must hold a second field to carry the mark.
    ASSERT_GE(chosen.size(), 2);
    h.find<QComboBox>("ComboSort")->setCurrentIndex(1);
    h.find<QCheckBox>("cbDesc")->setChecked(true);
    h.click("BtnNext");
    h.click("BtnNext");
    ASSERT_EQ(h.page(), 5);
    h.find<widgets::RadioGroup>("rgSymbol")->setItemIndex(2);
    h.find<QLineEdit>("edSymbol")->setText("|");
    // The space in the name is what puts quotes around it in the memo; b.xls further down goes
    // without them.
    const QString out = h.dir.filePath("my out.txt");
    h.answers.push_back(out);
    h.find<widgets::FilenameEdit>("FilenameEditTextFile")->button()->click();
    h.click("BtnNext");
    ASSERT_EQ(h.page(), 6) << h.messageTexts().join(" | ").toStdString();

    QStringList expected = {"", "Таблица Базы Данных", "\t" + h.dir.filePath("sales.db"), "",
                            "Поля таблицы"};
    // The part after the first " - " is kept: "Sales - Client" becomes "Client".
    for (int i = 0; i < chosen.size(); ++i)
        expected << "\t" + chosen[i].section(" - ", 1) +
                        (i == 1 ? " - сортировка по убыванию" : "");
    expected << ""
             << "Файл результата"
             << "\tФормат: Текстовый файл Windows (ANSI)"
             << "\tИмя: \"" + out + "\""
             << "\tСимвол-разделитель: |";
    auto* memo = h.find<QPlainTextEdit>("meInfo");
    EXPECT_EQ(memo->toPlainText().toStdString(), (expected.join('\n') + '\n').toStdString());
    EXPECT_TRUE(memo->isReadOnly());
    EXPECT_EQ(h.form->SeparatorCaption, "|");

    // Back, the workbook instead, and the memo is written anew.
    h.click("BtnPrev");
    const QString book = h.dir.filePath("b.xls");
    h.answers.push_back(book);
    h.find<widgets::FilenameEdit>("FilenameEditExcel")->button()->click();
    h.click("BtnNext");
    ASSERT_EQ(h.page(), 6);
    // The closing newline makes the last split element empty, so four elements cover heading,
    // format, name and that blank. A separator line left over from the text file would shift them
    // and fail.
    const QStringList lines = memo->toPlainText().split('\n');
    EXPECT_EQ(
        lines.mid(lines.size() - 4).join('|').toStdString(),
        QStringList({"Файл результата", "\tФормат: Файл Microsoft Excel", "\tИмя: " + book, ""})
            .join('|')
            .toStdString());
}

}  // namespace

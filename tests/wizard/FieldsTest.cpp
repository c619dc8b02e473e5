/*
 * Drives page 3 of the wizard through its real widgets and checks how fields travel between lbLeft
 * and lbRight. The tests click the move buttons or double-click rows, then read back both lists,
 * the ComboSort entries that mirror lbRight, and the beep count. All but the last start from a
 * FieldsPage, which has already walked the form to page 3 over the sales table; the last builds
 * its own ten-field table. Item colours are tested by calling the draw handlers directly on an
 * off-screen image.
 */
#include <QCheckBox>
#include <QImage>
#include <QPainter>

#include "FrameHarness.h"

namespace {

using wizard_test::Harness;

// Same order as the columns of kSalesTable. The number is the field's place in the table and
// travels with the item, so "4 - ID" keeps its 4 in either list.
const QStringList kAll = {"1 - CODE", "2 - NAME", "3 - NOTES", "4 - ID", "5 - TOTAL"};

// Page 3 over the example table.
struct FieldsPage : Harness {
    // goTo passes page 2 on the way, which creates and chooses the sales table. Messages are
    // cleared so that a test sees just those raised by its own actions.
    FieldsPage() {
        goTo(3);
        messages.clear();
    }
    // The entry must match the item's whole text. A failed lookup leaves select early but not this
    // method, so the click would still act on whatever was selected before.
    void moveRight(const QString& entry) {
        select("lbLeft", entry);
        click("SpeedButton1");
    }
    void moveLeft(const QString& entry) {
        select("lbRight", entry);
        click("SpeedButton4");
    }
    // The text colour the draw handler picks for an item.
    QColor colour(const char* list, int index, bool selected) {
        auto* box = find<widgets::OwnerDrawListBox>(list);
        QImage image(200, 16, QImage::Format_ARGB32);
        // The image starts with undefined pixels, so the brush colour can reach the bottom right
        // corner, pixel (199, 15), only if the handler paints that far.
        QPainter painter(&image);
        widgets::DrawCanvas canvas{&painter, QRect(0, 0, 200, 16), box->preparedBrush(selected),
                                   box->preparedFont(selected)};
        // Compared as strings, since comparing two char pointers would compare addresses. Any name
        // other than lbLeft goes to the right-hand handler.
        if (std::string(list) == "lbLeft")
            form->lbLeftDrawItem(canvas, index);
        else
            form->lbRightDrawItem(canvas, index);
        EXPECT_EQ(image.pixelColor(199, 15), canvas.brushColor);  // the item is filled
        return canvas.fontColor;
    }
    // The Active group is named explicitly, so the expected colour does not depend on whether the
    // test window has the focus.
    QColor windowText() const {
        return form->palette().color(QPalette::Active, QPalette::WindowText);
    }
    QColor grey() const { return form->palette().color(QPalette::Active, QPalette::Dark); }
};

TEST(FieldsLists, FilledFromTheTableWithColours) {
    FieldsPage p;
    EXPECT_EQ(p.items("lbLeft"), kAll);
    EXPECT_TRUE(p.items("lbRight").isEmpty());
    EXPECT_EQ(p.colour("lbLeft", 0, false), p.windowText());
    EXPECT_EQ(p.colour("lbLeft", 2, false), p.grey());          // NOTES, memo
    EXPECT_EQ(p.colour("lbLeft", 3, false), QColor(Qt::blue));  // ID, auto-increment
    auto* left = p.find<widgets::OwnerDrawListBox>("lbLeft");
    // Rows 2 and 3 are the two that have a colour of their own when unselected, so only there
    // would a missing override by the selection show.
    for (int i : {2, 3})  // selection colours win
        EXPECT_EQ(p.colour("lbLeft", i, true), left->preparedFont(true));
    EXPECT_EQ(left->ItemHeight(), 16);
}

TEST(FieldsMoves, AllRightLeavesTheRefusedField) {
    FieldsPage p;
    p.click("SpeedButton2");
    EXPECT_EQ(p.items("lbRight"), QStringList({"1 - CODE", "2 - NAME", "4 - ID", "5 - TOTAL"}));
    EXPECT_EQ(p.comboItems("ComboSort"), p.items("lbRight"));
    EXPECT_EQ(p.items("lbLeft"), QStringList{"3 - NOTES"});
    // The combo is filled along with lbRight, but no sort field is picked on the user's behalf.
    EXPECT_EQ(p.find<QComboBox>("ComboSort")->currentIndex(), -1);
    // Row 2 was the grey memo in lbLeft; here it is "4 - ID" and blue, so the colour has to come
    // from the field, not from the row.
    EXPECT_EQ(p.colour("lbRight", 2, false), QColor(Qt::blue));
    EXPECT_EQ(p.colour("lbRight", 0, false), p.windowText());
    EXPECT_EQ(p.beeps, 0);

    // ">" on the memo beeps and changes nothing; ">>" with only refused fields does nothing.
    p.moveRight("3 - NOTES");
    EXPECT_EQ(p.beeps, 1);
    p.click("SpeedButton2");
    EXPECT_EQ(p.items("lbLeft"), QStringList{"3 - NOTES"});
    EXPECT_EQ(p.items("lbRight").size(), 4);
    EXPECT_TRUE(p.messages.empty());
}

// The two lists order differently: lbRight appends in the order of choice, while lbLeft puts a
// returning field back at its table position.
TEST(FieldsMoves, OrderOfChoiceAndSortedReturn) {
    FieldsPage p;
    p.moveRight("5 - TOTAL");
    p.moveRight("2 - NAME");
    p.moveRight("4 - ID");
    EXPECT_EQ(p.items("lbRight"), QStringList({"5 - TOTAL", "2 - NAME", "4 - ID"}));
    // A move leaves nothing selected, so a second click on the button cannot carry off a
    // neighbouring field.
    EXPECT_EQ(p.find<widgets::OwnerDrawListBox>("lbLeft")->ItemIndex(), -1);
    p.moveLeft("2 - NAME");
    // NAME returns between 1 and 3 instead of at the end.
    EXPECT_EQ(p.items("lbLeft"), QStringList({"1 - CODE", "2 - NAME", "3 - NOTES"}));
    EXPECT_EQ(p.items("lbRight"), QStringList({"5 - TOTAL", "4 - ID"}));
    EXPECT_EQ(p.comboItems("ComboSort"), p.items("lbRight"));
    EXPECT_EQ(p.find<widgets::OwnerDrawListBox>("lbRight")->ItemIndex(), -1);

    // Nothing selected: the buttons do nothing.
    p.click("SpeedButton1");
    p.click("SpeedButton4");
    EXPECT_EQ(p.items("lbRight").size(), 2);
    EXPECT_EQ(p.beeps, 0);
}

// The sort choice belongs to the field, not to the row. With 5, 2, 4 chosen and NAME picked at
// index 1, returning 5 shifts it to 0, returning 4 leaves it at 1, and returning NAME itself
// clears the choice.
TEST(FieldsSort, SelectionFollowsItsItem) {
    const struct {
        const char* back;
        int index;  // of the sort field afterwards, -1 for none
    } cases[] = {{"5 - TOTAL", 0}, {"2 - NAME", -1}, {"4 - ID", 1}};
    for (const auto& c : cases) {
        // A fresh page for each case, because the move changes the lists.
        FieldsPage p;
        for (const char* e : {"5 - TOTAL", "2 - NAME", "4 - ID"}) p.moveRight(e);
        p.find<QComboBox>("ComboSort")->setCurrentIndex(1);  // NAME
        p.moveLeft(c.back);
        auto* sort = p.find<QComboBox>("ComboSort");
        EXPECT_EQ(sort->currentIndex(), c.index) << c.back;
        if (c.index >= 0) {
            EXPECT_EQ(sort->currentText(), "2 - NAME") << c.back;
        }
        EXPECT_EQ(p.comboItems("ComboSort"), p.items("lbRight")) << c.back;
    }
}

TEST(FieldsMoves, AllBackThenAllRightInFieldOrder) {
    FieldsPage p;
    for (const char* e : {"5 - TOTAL", "1 - CODE"}) p.moveRight(e);
    p.find<QComboBox>("ComboSort")->setCurrentIndex(0);
    p.click("SpeedButton3");
    EXPECT_EQ(p.items("lbLeft"), kAll);
    EXPECT_TRUE(p.items("lbRight").isEmpty());
    EXPECT_EQ(p.find<QComboBox>("ComboSort")->count(), 0);
    // ">>" follows table order: the earlier choice of 5 before 1 is forgotten, and so is the sort
    // field picked above.
    p.click("SpeedButton2");
    EXPECT_EQ(p.items("lbRight"), QStringList({"1 - CODE", "2 - NAME", "4 - ID", "5 - TOTAL"}));
    EXPECT_EQ(p.find<QComboBox>("ComboSort")->currentIndex(), -1);
}

TEST(FieldsMoves, DoubleClicksActOnTheSelectedItem) {
    FieldsPage p;
    auto* left = p.find<widgets::OwnerDrawListBox>("lbLeft");
    // visualItemRect gives viewport coordinates, which is why the clicks go to the viewport and
    // not to the list itself.
    const QPoint onTotal = left->visualItemRect(left->item(4)).center();
    QTest::mouseDClick(left->viewport(), Qt::LeftButton, {}, onTotal);
    EXPECT_EQ(p.items("lbRight"), QStringList{"5 - TOTAL"});
    // NOTES is still row 2 after the first move, because TOTAL left from below it.
    const QPoint onNotes = left->visualItemRect(left->item(2)).center();
    QTest::mouseDClick(left->viewport(), Qt::LeftButton, {}, onNotes);
    EXPECT_EQ(p.beeps, 1);
    auto* right = p.find<widgets::OwnerDrawListBox>("lbRight");
    QTest::mouseDClick(right->viewport(), Qt::LeftButton, {},
                       right->visualItemRect(right->item(0)).center());
    EXPECT_TRUE(p.items("lbRight").isEmpty());
    EXPECT_EQ(p.items("lbLeft"), kAll);
}

// The lists are rebuilt when page 3 is entered with Next from page 2, and kept when it is entered
// with Back from page 4.
TEST(FieldsPageEntry, NextRebuildsBackKeeps) {
    FieldsPage p;
    p.moveRight("2 - NAME");
    p.find<QComboBox>("ComboSort")->setCurrentIndex(0);
    p.find<QCheckBox>("cbDesc")->setChecked(true);
    p.click("BtnNext");  // to 4
    p.click("BtnPrev");  // back to 3: kept
    EXPECT_EQ(p.items("lbRight"), QStringList{"2 - NAME"});
    EXPECT_EQ(p.find<QComboBox>("ComboSort")->currentIndex(), 0);
    p.click("BtnPrev");  // to 2
    p.click("BtnNext");  // to 3 again: rebuilt, cbDesc keeps its mark
    EXPECT_EQ(p.items("lbLeft"), kAll);
    EXPECT_TRUE(p.items("lbRight").isEmpty());
    EXPECT_EQ(p.find<QComboBox>("ComboSort")->count(), 0);
    EXPECT_TRUE(p.find<QCheckBox>("cbDesc")->isChecked());
}

TEST(FieldsLists, TenFieldsHaveTwoDigitNumbers) {
    Harness h;
    QString description;
    // Builds one header line: fields are separated by tabs and the tenth ends the line, as in
    // "F9:A:5", tab, "F10:A:5", newline. No rows follow, since only the names matter.
    for (int i = 1; i <= 10; ++i)
        description += QStringLiteral("F%1:A:5%2").arg(i).arg(i < 10 ? "\t" : "\n");
    wizard_test::makeParadox(h.dir.filePath("ten.db"), description);
    h.click("BtnNext");
    h.chooseSource(h.dir.filePath("ten.db"));
    h.click("BtnNext");
    const QStringList left = h.items("lbLeft");
    // Fatal, because first() and last() below need a list that is not empty.
    ASSERT_EQ(left.size(), 10);
    // Numbers are zero-padded to the width of the field count: "1 - CODE" among five fields, "01 -
    // F1" among ten.
    EXPECT_EQ(left.first(), "01 - F1");
    EXPECT_EQ(left.last(), "10 - F10");
}

}  // namespace

/*
 * Follows an SQL statement from the chosen fields to its rows: the wizard composes it into the
 * memo, Test runs it and shows a modal viewer, Result shows the rows again, and Next runs it on
 * the way to page 5. Tests start from compose(), which takes a fresh wizard from page 1 to page 4.
 * They then edit the memo or move between pages and watch three things together: whether the query
 * is open, whether Result is enabled and which messages were recorded.
 */
#include <QCheckBox>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QTableView>

#include "FrameHarness.h"
#include "engine/TableFixture.h"
#include "wizard/Result.h"
#include "wizard/ResultModel.h"

namespace {

using wizard_test::Harness;

// An empty memo gives one empty line, not an empty list.
QStringList memoLines(const Harness& h) {
    return h.find<QPlainTextEdit>("mSQL")->toPlainText().split('\n');
}

// Page 3 with the given fields chosen (in order) and the sort field, then Next.
void compose(Harness& h, const QString& table, const QStringList& chosen, int sort, bool desc) {
    // Expects a wizard still on page 1: the three Next clicks lead to pages 2, 3 and 4, and the
    // table is created on the way.
    h.click("BtnNext");
    h.chooseSource(h.salesTable(table));
    h.click("BtnNext");
    for (const QString& e : chosen) {
        h.select("lbLeft", e);
        h.click("SpeedButton1");
    }
    // The index counts within the chosen fields, not the table's, so this must follow the loop
    // that adds them. With TOTAL, CODE, ID chosen, 1 means CODE; -1 means no sort.
    h.find<QComboBox>("ComboSort")->setCurrentIndex(sort);
    h.find<QCheckBox>("cbDesc")->setChecked(desc);
    h.click("BtnNext");
}

TEST(StatementCompose, OneAndThreeFieldsWithAndWithoutSort) {
    // The first case sets descending without a sort field and expects no ORDER BY. In these cases
    // the table's alias is the first character of its name, quoted when it is a digit, as with
    // "7".
    const struct {
        const char* table;
        QStringList chosen;
        int sort;
        bool desc;
        QStringList lines;
    } cases[] = {
        {"sales.db", {"2 - NAME"}, -1, true, {"SELECT", "     s.\"NAME\"", "FROM \"sales.db\" s"}},
        {"sales.db",
         {"2 - NAME"},
         0,
         false,
         {"SELECT", "     s.\"NAME\"", "FROM \"sales.db\" s", "ORDER BY s.\"NAME\""}},
        {"7zones.db",
         {"5 - TOTAL", "1 - CODE", "4 - ID"},
         1,
         true,
         {"SELECT", "     \"7\".\"TOTAL\",", "     \"7\".\"CODE\",", "     \"7\".\"ID\"",
          "FROM \"7zones.db\" \"7\"", "ORDER BY \"7\".\"CODE\" DESC"}},
        {"7zones.db",
         {"5 - TOTAL", "1 - CODE", "4 - ID"},
         -1,
         false,
         {"SELECT", "     \"7\".\"TOTAL\",", "     \"7\".\"CODE\",", "     \"7\".\"ID\"",
          "FROM \"7zones.db\" \"7\""}},
    };
    for (const auto& c : cases) {
        Harness h;
        compose(h, c.table, c.chosen, c.sort, c.desc);
        EXPECT_EQ(h.page(), 4) << c.table;
        EXPECT_EQ(memoLines(h), c.lines) << c.table;
        // Composing runs nothing: the query is closed and there is no result to show yet.
        EXPECT_FALSE(h.find<QAbstractButton>("BtnResult")->isEnabled());
        EXPECT_FALSE(h.form->Query.Active());
        if (QString(c.table).front().isDigit()) continue;  // composition only, see below
        // The composed statement opens on Next.
        h.click("BtnNext");
        EXPECT_EQ(h.page(), 5) << c.table << " " << h.messageTexts().join('|').toStdString();
        EXPECT_TRUE(h.form->Query.Active());
    }
}

TEST(StatementTest, TestShowsTheRowsThenResultShowsThemAgain) {
    Harness h;
    compose(h, "sales.db", {"2 - NAME", "5 - TOTAL"}, 1, true);
    QStringList titles;
    QList<QStringList> shown;
    // Runs while the viewer is open, so the grid is read here and copied out for the checks after
    // the click. A failed ASSERT leaves just this function, not the test.
    h.onModal = [&](QDialog& d) {
        auto* viewer = qobject_cast<TfmResult*>(&d);
        ASSERT_NE(viewer, nullptr);
        EXPECT_EQ(viewer->windowTitle(), "Результат");
        EXPECT_TRUE(viewer->windowState() & Qt::WindowMaximized);
        auto* grid = viewer->findChild<QTableView*>("DBGrid1");
        ASSERT_NE(grid, nullptr);
        EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
        EXPECT_EQ(grid->selectionBehavior(), QAbstractItemView::SelectRows);
        EXPECT_FALSE(grid->verticalHeader()->isVisible());
        EXPECT_TRUE(grid->showGrid());
        EXPECT_TRUE(grid->tabKeyNavigation());
        EXPECT_TRUE(grid->selectionModel()->isRowSelected(0, {}));  // the current record
        auto* model = grid->model();
        // The hook runs for Test and again for Result, so titles and rows are collected anew.
        titles.clear();
        for (int c = 0; c < model->columnCount(); ++c)
            titles << model->headerData(c, Qt::Horizontal).toString();
        shown.clear();
        for (int r = 0; r < model->rowCount(); ++r) {
            QStringList row;
            for (int c = 0; c < model->columnCount(); ++c)
                row << model->index(r, c).data().toString();
            shown << row;
        }
    };
    h.click("BtnTest");
    EXPECT_EQ(h.modals, 1);
    EXPECT_TRUE(h.messages.empty()) << h.messageTexts().join('|').toStdString();
    EXPECT_TRUE(h.find<QAbstractButton>("BtnResult")->isEnabled());
    EXPECT_TRUE(h.form->Query.Active());
    EXPECT_EQ(titles, QStringList({"NAME", "TOTAL"}));
    // Sort index 1 is TOTAL, descending by number: 10,5 before 7,25 before -3. Compared as text,
    // 7,25 would come first.
    const QList<QStringList> rows = {{"Иванов", "10,5"}, {"Сидоров", "7,25"}, {"Петров", "-3"}};
    EXPECT_EQ(shown, rows);

    // An edit after the test does not reach Result: the grid shows the earlier rows.
    h.find<QPlainTextEdit>("mSQL")->setPlainText("SELECT nonsense");
    // Emptied so that rows left from the first viewer cannot satisfy the check below.
    shown.clear();
    h.click("BtnResult");
    EXPECT_EQ(h.modals, 2);
    EXPECT_EQ(shown, rows);
}

// The texts cover an unknown field, an empty memo, a misspelt keyword and a DELETE, which is valid
// SQL but gives no rows to show.
TEST(StatementTest, FailingStatementShowsOnlyItsMessage) {
    for (const char* text :
         {"SELECT s.\"NOPE\" FROM \"sales.db\" s", "", "SELEKT", "DELETE FROM \"sales.db\""}) {
        Harness h;
        compose(h, "sales.db", {"2 - NAME"}, -1, false);
        h.click("BtnTest");  // works: Result enabled
        ASSERT_TRUE(h.find<QAbstractButton>("BtnResult")->isEnabled());
        h.find<QPlainTextEdit>("mSQL")->setPlainText(text);

        h.click("BtnNext");  // fails: page stays, Result keeps its state
        EXPECT_EQ(h.page(), 4) << text;
        EXPECT_EQ(h.messageTexts(), QStringList{"Ошибка выполнения SQL-оператора!"}) << text;
        EXPECT_EQ(h.messages[0].kind, widgets::MessageKind::Error);
        EXPECT_TRUE(h.find<QAbstractButton>("BtnResult")->isEnabled()) << text;
        // The Test that worked had left the query open; the failed run leaves it closed, although
        // Result remains enabled.
        EXPECT_FALSE(h.form->Query.Active());

        h.messages.clear();
        // The Test that worked has already opened one viewer, so the count is compared with this
        // value and not with zero.
        const int modals = h.modals;
        h.click("BtnTest");  // fails: Result disabled, no viewer
        EXPECT_EQ(h.messageTexts(), QStringList{"Ошибка выполнения SQL-оператора!"}) << text;
        EXPECT_FALSE(h.find<QAbstractButton>("BtnResult")->isEnabled()) << text;
        EXPECT_EQ(h.modals, modals) << text;
    }
}

TEST(StatementPageEntry, BackFromFiveKeepsEditsBackToThreeRecomposes) {
    Harness h;
    compose(h, "sales.db", {"2 - NAME"}, -1, false);
    // Reads CODE where the composed statement reads NAME, so the memo shows which of the two it
    // holds.
    const QString edited = "SELECT s.\"CODE\"\nFROM \"sales.db\" s";
    h.find<QPlainTextEdit>("mSQL")->setPlainText(edited);
    h.click("BtnNext");
    ASSERT_EQ(h.page(), 5);
    ASSERT_TRUE(h.form->Query.Active());
    // Returning to page 4 from page 5 keeps the text but closes the query and disables Result, so
    // the statement has to be run again.
    h.click("BtnPrev");
    EXPECT_EQ(h.find<QPlainTextEdit>("mSQL")->toPlainText(), edited);
    EXPECT_FALSE(h.form->Query.Active());
    EXPECT_FALSE(h.find<QAbstractButton>("BtnResult")->isEnabled());
    // Entering page 4 from page 3 composes afresh and drops the edit.
    h.click("BtnPrev");
    h.click("BtnNext");
    EXPECT_EQ(memoLines(h), QStringList({"SELECT", "     s.\"NAME\"", "FROM \"sales.db\" s"}));
}

// The statement as composed walks the table itself; once edited, even by a blank, it runs in
// SQLite; composed again, it walks the table again. The rows are the same either way.
TEST(StatementPageEntry, OnlyTheComposedStatementWalksTheTable) {
    Harness h;
    compose(h, "sales.db", {"2 - NAME"}, 0, true);
    h.click("BtnNext");
    ASSERT_EQ(h.page(), 5) << h.messageTexts().join('|').toStdString();
    EXPECT_TRUE(h.form->Query.WalksTable());
    const QStringList walked = table_fixture::rowsOf(h.form->Query);
    h.click("BtnPrev");
    // The added blank leaves the meaning alone but makes the text differ from the composed one,
    // which is enough to send it to SQLite.
    h.find<QPlainTextEdit>("mSQL")->setPlainText(h.find<QPlainTextEdit>("mSQL")->toPlainText() +
                                                 " ");
    h.click("BtnNext");
    ASSERT_EQ(h.page(), 5);
    EXPECT_FALSE(h.form->Query.WalksTable());
    EXPECT_EQ(table_fixture::rowsOf(h.form->Query), walked);
    // Guards the comparison above, which two empty lists would also pass.
    EXPECT_GE(walked.size(), 3);
    // Back to page 3 and forward again: the first Next recomposes the statement without the blank,
    // the second runs it.
    h.click("BtnPrev");
    h.click("BtnPrev");
    h.click("BtnNext");
    h.click("BtnNext");
    ASSERT_EQ(h.page(), 5);
    EXPECT_TRUE(h.form->Query.WalksTable());
}

}  // namespace

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "common/ExportTestData.h"
#include "engine/DataSet.h"
#include "query/Query.h"
#include "widgets/MessageBoxes.h"
#include "wizard/FrameHarness.h"
#include "wizard/Result.h"
#include "wizard/ResultModel.h"

namespace {

// A forward record source of any length that makes its values on the fly and counts the
// records read, so that the viewer's laziness shows.
class CountingDataSet : public engine::DataSet {
public:
    explicit CountingDataSet(qint64 count) : m_count(count) {
        m_defs.Add("N", engine::ftInteger, 0, false);
        m_defs.Add("TEXT", engine::ftString, 10, false);
    }
    void Open() override {
        bindFields(m_defs);
        m_active = true;
        m_pos = 0;
    }
    void Close() override {
        unbindFields();
        m_active = false;
    }
    void First() override { m_pos = 0; }
    void Next() override {
        ++m_pos;
        ++reads;
    }
    void Seek(qint64 row) override {
        m_pos = row;
        ++seeks;
    }
    bool Eof() const override { return m_pos >= m_count; }
    qint64 RecordCount() const override { return m_count; }
    const engine::FieldDefList& FieldDefs() const override { return m_defs; }
    engine::Value CurrentValue(int index) const override {
        if (failAt >= 0 && m_pos == failAt) throw std::runtime_error("Запись повреждена");
        return index == 0 ? engine::Value::integer(m_pos + 1)
                          : engine::Value::text(QStringLiteral("r%1").arg(m_pos + 1));
    }
    qint64 reads = 0;
    qint64 seeks = 0;
    qint64 failAt = -1;

private:
    engine::FieldDefList m_defs;
    qint64 m_count;
    qint64 m_pos = 0;
};

// The grid has every record's row from the start and reads only the pages it shows: Ctrl+End
// and the scroll bar's thumb reach the last record at once, and the rows held stay few.
TEST(ResultViewer, MillionRecordsOpenAtOnceWithEveryRowReadByPage) {
    CountingDataSet data(1000000);
    data.Open();
    TfmResult viewer(nullptr, data);
    viewer.showNormal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    auto* grid = viewer.findChild<QTableView*>("DBGrid1");
    ASSERT_NE(grid, nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(grid->model()->columnCount(), 2);
    EXPECT_EQ(grid->model()->rowCount(), 1000000);
    EXPECT_EQ(grid->model()->headerData(1, Qt::Horizontal).toString(), "TEXT");
    EXPECT_EQ(grid->model()->index(0, 0).data().toString(), "1");
    EXPECT_EQ(grid->model()->index(1, 1).data().toString(), "r2");
    EXPECT_LE(data.reads, 4 * ResultModel::kPageRows);

    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(grid->currentIndex().row(), 999999);
    EXPECT_EQ(grid->currentIndex().sibling(999999, 0).data().toString(), "1000000");
    EXPECT_TRUE(grid->selectionModel()->isRowSelected(999999, {}));
    QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(grid->currentIndex().row(), 0);

    // The thumb dragged from the top to the bottom and back, through every hundredth place.
    QScrollBar* bar = grid->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 999000);  // it spans every row from the start
    for (int step = 0; step <= 200; ++step) {
        const int at = step <= 100 ? step : 200 - step;
        bar->setValue(int(qint64(bar->maximum()) * at / 100));
        grid->viewport()->repaint();
    }
    bar->setValue(bar->maximum());
    grid->viewport()->repaint();
    const QModelIndex bottom = grid->indexAt(QPoint(2, grid->viewport()->height() - 2));
    const int lastShown = bottom.isValid() ? bottom.row() : grid->model()->rowCount() - 1;
    EXPECT_EQ(lastShown, 999999);
    EXPECT_EQ(grid->model()->index(lastShown, 1).data().toString(), "r1000000");

    EXPECT_LE(viewer.model()->rowsHeld(), ResultModel::kPageRows * ResultModel::kCachedPages);
    EXPECT_LT(data.reads, 300 * ResultModel::kPageRows);  // far from reading every record
    EXPECT_GT(data.seeks, 100);  // the rows painted at each place were read there
}

// The same over a real query of a million rows: Ctrl+End shows the last record at once.
TEST(ResultViewer, CtrlEndOnAMillionRowQueryReachesTheLastRecord) {
    QTemporaryDir dir;
    engine::Query query;
    query.SetDatabaseName(dir.path() + "/");
    query.SetSQL(
        {"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000)",
         "SELECT x AS N, 'запись ' || x AS NAME FROM c"});
    query.Open();
    ASSERT_EQ(query.RecordCount(), 1000000);
    TfmResult viewer(nullptr, query);
    viewer.showNormal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    auto* grid = viewer.findChild<QTableView*>("DBGrid1");
    EXPECT_EQ(grid->model()->rowCount(), 1000000);
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
    grid->viewport()->repaint();
    EXPECT_EQ(grid->currentIndex().row(), 999999);
    EXPECT_EQ(grid->model()->index(999999, 0).data().toString(), "1000000");
    EXPECT_EQ(grid->model()->index(999999, 1).data().toString(), "запись 1000000");
    EXPECT_EQ(grid->model()->index(500000, 1).data().toString(), "запись 500001");
    EXPECT_EQ(grid->model()->index(0, 1).data().toString(), "запись 1");
    EXPECT_LE(viewer.model()->rowsHeld(), ResultModel::kPageRows * ResultModel::kCachedPages);
}

TEST(ResultViewer, ClosedQueryGivesAnEmptyGridAndReopeningStartsAtTheFirstRow) {
    CountingDataSet data(3);
    {
        TfmResult viewer(nullptr, data);
        EXPECT_EQ(viewer.model()->columnCount(), 0);
        EXPECT_EQ(viewer.model()->rowCount(), 0);
    }
    data.Open();
    for (int showing = 0; showing < 2; ++showing) {
        TfmResult viewer(nullptr, data);
        EXPECT_EQ(viewer.model()->rowCount(), 3);
        EXPECT_EQ(viewer.model()->index(0, 1).data().toString(), "r1");
        EXPECT_EQ(viewer.model()->index(2, 1).data().toString(), "r3");
        EXPECT_EQ(viewer.model()->index(3, 1).data().toString(), "");
    }
    CountingDataSet none(0);
    none.Open();
    TfmResult empty(nullptr, none);
    EXPECT_EQ(empty.model()->columnCount(), 2);  // only the title row
    EXPECT_EQ(empty.model()->rowCount(), 0);
}

// A record that cannot be read ends the grid there, reported once: in the first page before the
// grid shows, and deep in the result when the view reaches it.
TEST(ResultViewer, UnreadableRecordEndsTheGridThereAndIsReported) {
    for (const qint64 failAt : {qint64(10), qint64(500000)}) {
        SCOPED_TRACE(failAt);
        std::vector<widgets::Message> messages;
        const auto previous =
            widgets::setMessageSink([&](const widgets::Message& m) { messages.push_back(m); });
        CountingDataSet data(1000000);
        data.failAt = failAt;
        data.Open();
        {
            TfmResult viewer(nullptr, data);
            viewer.showNormal();
            auto* grid = viewer.findChild<QTableView*>("DBGrid1");
            if (failAt == 10) {
                EXPECT_EQ(viewer.model()->rowCount(), 10);  // the rows before the bad record
            } else {
                EXPECT_EQ(viewer.model()->rowCount(), 1000000);
                grid->scrollTo(grid->model()->index(int(failAt), 0));
                // What the view asks for when it paints the rows there.
                EXPECT_EQ(grid->model()->index(int(failAt), 0).data().toString(), "");
                QCoreApplication::processEvents();
                EXPECT_EQ(viewer.model()->rowCount(), failAt);
                grid->scrollToTop();
                grid->viewport()->repaint();
            }
            QCoreApplication::processEvents();
            EXPECT_EQ(grid->model()->index(int(failAt) - 1, 0).data().toString(),
                      QString::number(failAt));
        }
        QCoreApplication::processEvents();
        widgets::setMessageSink(previous);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].kind, widgets::MessageKind::ErrorReport);
        EXPECT_EQ(messages[0].text, "Запись повреждена.");
    }
}

// Columns as wide as their caption and the widest of the first values or the declared width,
// capped.
TEST(ResultViewer, ColumnsFitCaptionAndSampleUpToACap) {
    auto data =
        export_test::textData({"N", "A_LONG_CAPTION_FOR_A_SHORT_VALUE", "WIDE"},
                              {{"1", "x", QString(300, QChar(u'ж'))}, {"22", "y", "short"}});
    data.Open();
    TfmResult viewer(nullptr, data);
    viewer.showNormal();
    auto* grid = viewer.findChild<QTableView*>("DBGrid1");
    QHeaderView* header = grid->horizontalHeader();
    const QFontMetrics titles = header->fontMetrics();
    EXPECT_GE(header->sectionSize(1), titles.horizontalAdvance("A_LONG_CAPTION_FOR_A_SHORT_VALUE"));
    EXPECT_LT(header->sectionSize(1),
              titles.horizontalAdvance("A_LONG_CAPTION_FOR_A_SHORT_VALUE") + 40);
    EXPECT_EQ(header->sectionSize(2), TfmResult::kMaxColumnWidth);
    // Short values in a field of 40 characters: the declared width decides.
    EXPECT_GE(header->sectionSize(0), 40 * grid->fontMetrics().averageCharWidth());
    EXPECT_LT(header->sectionSize(0), 40 * grid->fontMetrics().averageCharWidth() + 40);
}

// A column is as wide as its field can be, not only as its first values: after Ctrl+End a
// long name or a large number still shows whole. Text at the font's average width, numbers
// at their widest form.
TEST(ResultViewer, ColumnsFitTheDeclaredWidthOfTheirFields) {
    QTemporaryDir dir;
    wizard_test::makeParadox(dir.filePath("T.DB"),
                             QStringLiteral("NAME:A:30\tQTY:I:4\tN:S:2\tTINY:A:1\n"
                                            "a\t1\t2\tx\n"));
    engine::Query query;
    query.SetDatabaseName(dir.path() + "/");
    query.SetSQL({"SELECT NAME, QTY, N, TINY FROM \"T.DB\""});
    query.Open();
    TfmResult viewer(nullptr, query);
    viewer.showNormal();
    QHeaderView* header = viewer.findChild<QTableView*>("DBGrid1")->horizontalHeader();
    const QFontMetrics cells = viewer.findChild<QTableView*>("DBGrid1")->fontMetrics();
    EXPECT_GE(header->sectionSize(0), 30 * cells.averageCharWidth());
    EXPECT_LT(header->sectionSize(0), 30 * cells.averageCharWidth() + 40);
    EXPECT_GE(header->sectionSize(1), cells.horizontalAdvance("-2147483648"));
    EXPECT_LT(header->sectionSize(1), cells.horizontalAdvance("-2147483648") + 40);
    EXPECT_GE(header->sectionSize(2), cells.horizontalAdvance("-32768"));
    EXPECT_LT(header->sectionSize(2), header->sectionSize(1));
    // The caption is wider than one character: the caption decides.
    EXPECT_LT(header->sectionSize(3), header->fontMetrics().horizontalAdvance("TINY") + 40);
}

}  // namespace

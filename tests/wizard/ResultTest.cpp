#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

#include "engine/DataSet.h"
#include "widgets/MessageBoxes.h"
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
    bool Eof() const override { return m_pos >= m_count; }
    qint64 RecordCount() const override { return m_count; }
    const engine::FieldDefList& FieldDefs() const override { return m_defs; }
    engine::Value CurrentValue(int index) const override {
        if (failAt >= 0 && m_pos == failAt) throw std::runtime_error("Запись повреждена");
        return index == 0 ? engine::Value::integer(m_pos + 1)
                          : engine::Value::text(QStringLiteral("r%1").arg(m_pos + 1));
    }
    qint64 reads = 0;
    qint64 failAt = -1;

private:
    engine::FieldDefList m_defs;
    qint64 m_count;
    qint64 m_pos = 0;
};

TEST(ResultViewer, MillionRecordsOpenAtOnceAndScrollLazily) {
    CountingDataSet data(1000000);
    data.Open();
    TfmResult viewer(nullptr, data);
    viewer.show();
    auto* grid = viewer.findChild<QTableView*>("DBGrid1");
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->model()->columnCount(), 2);
    EXPECT_EQ(grid->model()->headerData(1, Qt::Horizontal).toString(), "TEXT");
    EXPECT_LE(data.reads, 4 * ResultModel::kBatch);
    EXPECT_EQ(grid->model()->index(0, 0).data().toString(), "1");
    EXPECT_EQ(grid->model()->index(1, 1).data().toString(), "r2");

    const qint64 before = grid->model()->rowCount();
    grid->scrollToBottom();
    QCoreApplication::processEvents();
    QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_GT(grid->model()->rowCount(), before);
    EXPECT_LT(data.reads, 100000);  // far from reading every record
}

TEST(ResultViewer, ClosedQueryGivesAnEmptyGridAndReopeningStartsAtTheFirstRow) {
    CountingDataSet data(3);
    {
        TfmResult viewer(nullptr, data);
        EXPECT_EQ(viewer.model()->columnCount(), 0);
        EXPECT_EQ(viewer.model()->rowCount(), 0);
        EXPECT_FALSE(viewer.model()->canFetchMore());
    }
    data.Open();
    for (int showing = 0; showing < 2; ++showing) {
        TfmResult viewer(nullptr, data);
        EXPECT_EQ(viewer.model()->rowCount(), 3);
        EXPECT_EQ(viewer.model()->index(0, 1).data().toString(), "r1");
        EXPECT_FALSE(viewer.model()->canFetchMore());
    }
    CountingDataSet none(0);
    none.Open();
    TfmResult empty(nullptr, none);
    EXPECT_EQ(empty.model()->columnCount(), 2);  // only the title row
    EXPECT_EQ(empty.model()->rowCount(), 0);
}

TEST(ResultViewer, UnreadableRecordEndsTheGridThereAndIsReported) {
    std::vector<widgets::Message> messages;
    const auto previous =
        widgets::setMessageSink([&](const widgets::Message& m) { messages.push_back(m); });
    CountingDataSet data(1000);
    data.failAt = 10;
    data.Open();
    {
        TfmResult viewer(nullptr, data);
        EXPECT_EQ(viewer.model()->rowCount(), 10);  // the rows before the bad record
        EXPECT_FALSE(viewer.model()->canFetchMore());
        QCoreApplication::processEvents();
    }
    widgets::setMessageSink(previous);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, widgets::MessageKind::ErrorReport);
    EXPECT_EQ(messages[0].text, "Запись повреждена.");
}

}  // namespace

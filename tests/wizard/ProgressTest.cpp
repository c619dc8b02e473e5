// The progress window: how it opens and closes, the refused count of -1, the gauge driven by
// the text writer, and the clip that moves on while the GUI thread is busy and gives the event
// loop no turn.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QTemporaryDir>
#include <stdexcept>
#include <vector>

#include "common/ExportTestData.h"
#include "export/TextSink.h"
#include "widgets/Animate.h"
#include "widgets/Gauge.h"
#include "wizard/Progress.h"

namespace {

int progressWindows() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += qobject_cast<TfmProgress*>(w) != nullptr;
    return n;
}

class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* w, std::function<int()> probe) : m_probe(std::move(probe)) {
        w->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) seen.push_back(m_probe());
        return false;
    }
    std::vector<int> seen;

private:
    std::function<int()> m_probe;
};

TEST(ProgressTest, OpensShownCentredUnclosableAndCloses) {
    TfmProgress* w = TfmProgress::openWindow(3);
    ASSERT_EQ(w, fmProgress);
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->isModal());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Экспорт..."));
    EXPECT_EQ(w->size(), QSize(280, 101));
    EXPECT_FALSE(w->windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(w->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(w->Gauge()->MaxValue(), 3);
    EXPECT_EQ(w->Gauge()->Progress(), 0);
    EXPECT_EQ(w->Animate1()->FrameCount(), 34);
    EXPECT_EQ(w->Animate1()->StopFrame(), 34);
    EXPECT_TRUE(w->Animate1()->Active());
    EXPECT_EQ(w->Gauge()->geometry(), QRect(8, 71, 262, 21));
    EXPECT_EQ(w->Animate1()->geometry(), QRect(2, 1, 272, 60));
    w->close();  // the user's close is refused
    EXPECT_TRUE(w->isVisible());
    TfmProgress::closeWindow();
    EXPECT_EQ(fmProgress, nullptr);
    EXPECT_EQ(progressWindows(), 0);
}

TEST(ProgressTest, UnknownRecordCountEndsBeforeAnythingIsShown) {
    try {
        TfmProgress::openWindow(-1);
        FAIL() << "no error";
    } catch (const std::range_error& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  QStringLiteral("Значение должно быть между 1 и 2147483647"));
    }
    EXPECT_EQ(fmProgress, nullptr);
    EXPECT_EQ(progressWindows(), 0);
    // A new export after the failure starts a fresh window at 0%.
    TfmProgress* w = TfmProgress::openWindow(0);
    EXPECT_EQ(w->Gauge()->PercentDone(), 0);
    w->step();
    EXPECT_EQ(w->Gauge()->PercentDone(), 0);
    TfmProgress::closeWindow();
}

TEST(ProgressTest, TextExportOfThreeRecordsShowsEachThird) {
    TfmProgress* w = TfmProgress::openWindow(3);
    PaintCounter log(w->Gauge(), [w] { return w->Gauge()->PercentDone(); });
    auto data = export_test::textData({"A"}, {{"1"}, {"2"}, {"3"}});
    data.Open();
    QTemporaryDir dir;
    exporting::writeTextFile(
        data, {{"A"}, ";", exporting::TextCodePage::Windows, dir.filePath("a.txt")}, *w);
    EXPECT_EQ(log.seen, (std::vector<int>{33, 66, 100}));
    TfmProgress::closeWindow();
}

TEST(ProgressTest, ClipMovesWhileTheThreadIsBusy) {
    TfmProgress* w = TfmProgress::openWindow(1000000);
    widgets::Animate* clip = w->Animate1();
    PaintCounter log(clip, [clip] { return clip->CurrentFrame(); });
    // No event loop turn: only the writer's calls reach the window. However long the machine
    // takes, the clip must show new frames while they come.
    while (log.seen.size() < 3) w->idle();
    TfmProgress::closeWindow();
    ASSERT_GE(log.seen.size(), 3u);
    for (size_t i = 1; i < log.seen.size(); ++i) EXPECT_NE(log.seen[i], log.seen[i - 1]);
    for (int f : log.seen) {
        EXPECT_GE(f, 1);
        EXPECT_LE(f, 34);
    }
}

}  // namespace

// The progress window: how it opens and closes, the refused count of -1, the gauge driven by
// the text writer through ExportProgress, and the clip that moves on while an export runs on
// its own thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <set>
#include <stdexcept>
#include <vector>

#include "common/ExportTestData.h"
#include "export/TextSink.h"
#include "widgets/Animate.h"
#include "widgets/Busy.h"
#include "widgets/Gauge.h"
#include "wizard/Progress.h"

namespace {

// Checks the progress window's life, the percentages its gauge paints and the animation's
// movement. Windows are counted by type among the top-level widgets, so one left behind is found
// even when the global pointer is already null. An event filter records a value at each paint of a
// watched widget, which shows what reached the screen and not merely what was set. Tests that
// count the gauge's paints first run the event loop once, so the opening paint is over before the
// filter is installed, and run it again afterwards to let the queued updates through.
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
        // The filter runs before the widget handles the event, so the probe reads the state about
        // to be painted; returning false lets the painting go ahead.
        if (e->type() == QEvent::Paint) seen.push_back(m_probe());
        return false;
    }
    std::vector<int> seen;

private:
    std::function<int()> m_probe;
};

TEST(ProgressTest, OpensShownCentredUnclosableAndCloses) {
    TfmProgress* w = TfmProgress::openWindow(3);
    // The returned pointer and the global one are the same window; closeWindow sets the global
    // back to null.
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
    // Caught by hand because the text of the error is checked too, not just its type.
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
    // A maximum of zero gives 0% both before and after a step, with no division by zero.
    EXPECT_EQ(w->Gauge()->PercentDone(), 0);
    w->Gauge()->AddProgress(1);
    EXPECT_EQ(w->Gauge()->PercentDone(), 0);
    TfmProgress::closeWindow();
}

TEST(ProgressTest, TextExportOfThreeRecordsShowsEachThird) {
    ExportProgress progress;
    progress.open(3);
    TfmProgress* w = fmProgress;
    ASSERT_NE(w, nullptr);
    QCoreApplication::processEvents();  // the window's first paint
    PaintCounter log(w->Gauge(), [w] { return w->Gauge()->PercentDone(); });
    auto data = export_test::textData({"A"}, {{"1"}, {"2"}, {"3"}});
    data.Open();
    QTemporaryDir dir;
    exporting::writeTextFile(
        data, {{"A"}, ";", exporting::TextCodePage::Windows, dir.filePath("a.txt")}, progress);
    // The gauge hears of each step at the event loop's next turn.
    EXPECT_TRUE(log.seen.empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(log.seen, (std::vector<int>{33, 66, 100}));
    TfmProgress::closeWindow();
}

TEST(ProgressTest, OnlyChangesOfThePercentageReachTheWindow) {
    struct Case {
        const char* name;
        qint64 count;
        std::function<void(ExportProgress&)> run;
        std::vector<int> percentages;  // what the gauge paints
        qint64 maximum, progress;      // where it ends
    };
    std::vector<int> eachPercent;
    // With 200 records every second step raises the whole percentage by one, so the first 200
    // steps paint 1 to 100. The 800 steps beyond the end change nothing, and progress stays at
    // 200.
    for (int i = 1; i <= 100; ++i) eachPercent.push_back(i);
    const Case cases[] = {
        {"1000 steps of 200 records", 200,
         [](ExportProgress& p) {
             for (int i = 0; i < 1000; ++i) p.step();
         },
         eachPercent, 200, 200},
        {"four fields after the rescale",
         7,
         [](ExportProgress& p) {
             // The new total replaces the 7 given at opening, so each step is worth a quarter.
             p.rescale(4);
             for (int i = 0; i < 4; ++i) p.step();
         },
         {25, 50, 75, 100},
         4,
         4},
        {"lowered below the progress",
         10,
         [](ExportProgress& p) {
             for (int i = 0; i < 5; ++i) p.step();
             // Five of 10 have been painted up to 50. A total of 2 pulls the progress down to 2,
             // which is 100%; a total of 8 keeps that 2 and gives 25%; one more step makes 3 of 8,
             // 37.5 cut to 37.
             p.rescale(2);
             p.rescale(8);
             p.step();
         },
         {10, 20, 30, 40, 50, 100, 25, 37},
         8,
         3},
        {"no records", 0, [](ExportProgress& p) { p.step(); }, {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportProgress progress;
        progress.open(c.count);
        TfmProgress* w = fmProgress;
        QCoreApplication::processEvents();  // the window's first paint
        PaintCounter log(w->Gauge(), [w] { return w->Gauge()->PercentDone(); });
        c.run(progress);
        // Delivers the updates queued by the steps; before this the log and the gauge's final
        // values would not be complete.
        QCoreApplication::processEvents();
        EXPECT_EQ(log.seen, c.percentages);
        EXPECT_EQ(w->Gauge()->MaxValue(), c.maximum);
        EXPECT_EQ(w->Gauge()->Progress(), c.progress);
        TfmProgress::closeWindow();
    }
}

TEST(ProgressTest, RefusedCountThrowsOnTheExportThread) {
    std::exception_ptr error;
    widgets::runInBackground([&] {
        ExportProgress progress;
        try {
            progress.open(-1);
        } catch (...) {
            // Carries the exception off the background thread, so that it can be rethrown and its
            // type checked on the test's own thread.
            error = std::current_exception();
        }
    });
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), std::range_error);
    EXPECT_EQ(fmProgress, nullptr);
    EXPECT_EQ(progressWindows(), 0);
}

TEST(ProgressTest, ClipMovesWhileAnExportRunsOnItsThread) {
    TfmProgress* w = TfmProgress::openWindow(1000000);
    widgets::Animate* clip = w->Animate1();
    // Atomic because the GUI thread raises it in the paint probe while the background thread reads
    // it.
    std::atomic<int> paints = 0;
    PaintCounter log(clip, [clip, &paints] {
        ++paints;
        return clip->CurrentFrame();
    });
    // The export's thread only waits; the clip is moved by the GUI thread's event loop.
    widgets::runInBackground([&paints] {
        while (paints < 4) QThread::yieldCurrentThread();
    });
    // Destroys the clip the probe reads; from here on only the recorded numbers are used.
    TfmProgress::closeWindow();
    ASSERT_GE(log.seen.size(), 4u);
    std::set<int> distinct(log.seen.begin(), log.seen.end());
    // One less than the four paints required, so a single repeated frame is tolerated but a clip
    // standing still is not.
    EXPECT_GE(distinct.size(), 3u);
    for (int f : log.seen) {
        // Frames are numbered from 1, so 0 is out of range and 34 is the last.
        EXPECT_GE(f, 1);
        EXPECT_LE(f, 34);
    }
}

}  // namespace

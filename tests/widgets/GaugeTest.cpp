// The gauge's scale rules, its synchronous redraws (one per change of the whole percentage, seen
// as paint events) and its inverted text, read from the pixels it draws.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QWindow>
#include <stdexcept>
#include <vector>

#include "widgets/Gauge.h"

namespace {

// Shown and exposed by the window system, so that repaint() reaches the screen.
void showExposed(QWidget& w) {
    w.show();
    while (!(w.windowHandle() && w.windowHandle()->isExposed())) QCoreApplication::processEvents();
    // Delivers what is still queued from showing the window, so that those first paints are over
    // before a test installs its PaintLog.
    QCoreApplication::processEvents();
}

// Notes the percentage each time the gauge is painted.
class PaintLog : public QObject {
public:
    // The log keeps a reference, so it must be declared after its gauge and go first.
    explicit PaintLog(widgets::Gauge& gauge) : m_gauge(gauge) { gauge.installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        // A filter sees the event before the gauge does, so this is the percentage about to be
        // drawn.
        if (e->type() == QEvent::Paint) percents.push_back(m_gauge.PercentDone());
        // False passes the event on; true would swallow it and the gauge would never paint.
        return false;
    }
    std::vector<int> percents;

private:
    widgets::Gauge& m_gauge;
};

TEST(GaugeTest, ThreeStepsRedrawAtEachWholePercentAndStayAtFull) {
    widgets::Gauge gauge;
    gauge.resize(262, 21);
    gauge.SetMaxValue(3);
    showExposed(gauge);
    PaintLog log(gauge);
    // Puts the starting 0 in the log; the steps then add 33 (1 of 3), 66 (2 of 3) and 100. No
    // events are processed in between, so each paint must happen inside AddProgress itself.
    gauge.repaint();
    for (int i = 0; i < 3; ++i) gauge.AddProgress(1);
    EXPECT_EQ(log.percents, (std::vector<int>{0, 33, 66, 100}));
    // Progress is held at the maximum, so the percentage stays 100 and no paint is added to the
    // four.
    for (int i = 0; i < 5; ++i) gauge.AddProgress(1);  // more records than counted
    EXPECT_EQ(gauge.Progress(), 3);
    EXPECT_EQ(log.percents.size(), 4u);
}

TEST(GaugeTest, ManyStepsRedrawOncePerPercent) {
    widgets::Gauge gauge;
    gauge.SetMaxValue(100000);
    showExposed(gauge);
    PaintLog log(gauge);
    // A thousand steps make one percent, so the percentage changes 100 times, from 1 to 100.
    // Nothing repaints at 0 here, hence 100 entries and not 101.
    for (int i = 0; i < 100000; ++i) gauge.AddProgress(1);
    EXPECT_EQ(log.percents.size(), 100u);
    EXPECT_EQ(log.percents.back(), 100);
}

TEST(GaugeTest, ScaleRules) {
    widgets::Gauge gauge;
    struct Case {
        const char* name;
        qint64 max;
        qint64 set;
        qint64 progress;
        int percent;
    };
    const Case cases[] = {
        {"maximum 0", 0, 1, 0, 0},
        {"below 0", 10, -5, 0, 0},
        {"above the maximum", 10, 11, 10, 100},
        {"rounded towards zero", 3, 2, 2, 66},
        {"beyond 32 bits", 5000000000LL, 4999999999LL, 4999999999LL, 99},
    };
    // One gauge runs through all cases, so each starts from the progress the last one left: after
    // 10 of 10, a maximum of 3 first lowers it to 3, then 2 is set. A maximum of 0 must give 0
    // percent, not a division by zero.
    for (const Case& c : cases) {
        gauge.SetMaxValue(c.max);
        gauge.SetProgress(c.set);
        EXPECT_EQ(gauge.Progress(), c.progress) << c.name;
        EXPECT_EQ(gauge.PercentDone(), c.percent) << c.name;
    }
    gauge.SetMaxValue(10);
    gauge.SetProgress(8);
    gauge.SetMaxValue(4);  // a maximum below the progress lowers it
    EXPECT_EQ(gauge.Progress(), 4);
    EXPECT_EQ(gauge.MinValue(), 0);
}

TEST(GaugeTest, MaximumBelowMinimumIsRefused) {
    widgets::Gauge gauge;
    gauge.SetMaxValue(7);
    try {
        gauge.SetMaxValue(-1);
        FAIL() << "no error";
    } catch (const std::range_error& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  QStringLiteral("Значение должно быть между 1 и 2147483647"));
    }
    // The refused value must leave the old maximum in place.
    EXPECT_EQ(gauge.MaxValue(), 7);
}

TEST(GaugeTest, TextInvertsTheColoursUnderIt) {
    widgets::Gauge gauge;
    gauge.resize(262, 21);
    gauge.SetMaxValue(2);
    gauge.SetProgress(1);  // 50%: the text straddles the bar's end
    const QImage img = gauge.grab().toImage();
    // Measured on the image, not the widget, since a grab is in device pixels and may be larger on
    // a scaled screen.
    const int mid = img.width() / 2;
    // Counts exact matches, with the alpha byte masked off and two rows left out at the top and
    // bottom.
    auto count = [&](int from, int to, QRgb colour) {
        int n = 0;
        for (int x = from; x < to; ++x)
            for (int y = 2; y < img.height() - 2; ++y)
                n += (img.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
        return n;
    };
    EXPECT_GT(count(2, mid, qRgb(0, 0, 255)), 0) << "blue bar on the left";
    EXPECT_EQ(count(2, mid, qRgb(255, 255, 255)), 0) << "no white ground under the bar";
    // Starts at mid + 1, so the column where the bar ends is counted on neither side.
    EXPECT_GT(count(mid + 1, img.width() - 2, qRgb(255, 255, 255)), 0)
        << "white ground on the right";
    EXPECT_EQ(count(mid + 1, img.width() - 2, qRgb(0, 0, 255)), 0);
    // Inverting blue (0, 0, 255) gives yellow (255, 255, 0), and inverting white gives black. Only
    // 30 columns on either side of the middle are searched, where the text lies.
    EXPECT_GT(count(mid - 30, mid, qRgb(255, 255, 0)), 0) << "yellow text over the bar";
    EXPECT_GT(count(mid + 1, mid + 30, qRgb(0, 0, 0)), 0) << "black text over the ground";
}

}  // namespace

// Page 4 while a statement runs (Test or Next): the window keeps being painted, the wait cursor
// shows, the user's clicks and keys go nowhere, and Escape or Cancel stop the statement, which is
// then reported as a failed statement. The statement here never comes to its first row (Next
// steps an edited statement only that far); the busy scope's pump seam acts as the user while it
// runs.
#include <QApplication>
#include <QPlainTextEdit>
#include <QSignalSpy>

#include "widgets/Busy.h"
#include "wizard/FrameHarness.h"

namespace {

using wizard_test::Harness;

const char* const kEndless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT max(x) FROM c";

class PaintCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
    int paints = 0;
};

struct RunningStatement {
    int pumps = 0;
    int paintsWhileRunning = 0;
    bool waitCursor = true;
};

enum class Stop { Escape, CancelButton };

// Runs the endless statement by `button`; on the pumps while it runs asks for a repaint,
// clicks Next and Test and types into the memo (all to be dropped), then stops it by `stop`.
RunningStatement runAndStop(Harness& h, const char* button, Stop stop) {
    RunningStatement seen;
    auto* memo = h.find<QPlainTextEdit>("mSQL");
    memo->setPlainText(QString::fromLatin1(kEndless));
    PaintCounter counter;
    h.form->installEventFilter(&counter);
    QSignalSpy nextClicks(h.find<QAbstractButton>("BtnNext"), &QAbstractButton::clicked);
    QSignalSpy testClicks(h.find<QAbstractButton>("BtnTest"), &QAbstractButton::clicked);

    const auto previous = widgets::BusyScope::setPumpHook([&](widgets::BusyScope&) {
        ++seen.pumps;
        const QCursor* cursor = QApplication::overrideCursor();
        seen.waitCursor &= cursor && cursor->shape() == Qt::WaitCursor;
        if (seen.pumps == 1) {
            counter.paints = 0;
            h.form->update();  // as after a minimised window is restored
        } else if (seen.pumps == 2) {
            seen.paintsWhileRunning = counter.paints;
            h.click("BtnNext");
            h.click("BtnTest");
            QTest::keyClicks(memo, "x");
        } else if (seen.pumps == 3) {
            switch (stop) {
                case Stop::Escape:
                    QTest::keyClick(h.form.get(), Qt::Key_Escape);
                    break;
                case Stop::CancelButton:
                    h.click("BtnCancel");
                    break;
            }
        }
    });
    h.click(button);
    widgets::BusyScope::setPumpHook(previous);
    h.form->removeEventFilter(&counter);

    // The clicks made while it ran reached no button, and the typing no memo.
    EXPECT_EQ(nextClicks.count(), std::string(button) == "BtnNext" ? 1 : 0);
    EXPECT_EQ(testClicks.count(), std::string(button) == "BtnTest" ? 1 : 0);
    EXPECT_EQ(memo->toPlainText(), QString::fromLatin1(kEndless));
    return seen;
}

TEST(StatementRun, StoppedByTheUserWhilePaintedAndDeafToInput) {
    const struct {
        const char* button;
        Stop stop;
    } cases[] = {
        {"BtnTest", Stop::Escape},
        {"BtnNext", Stop::Escape},
        {"BtnTest", Stop::CancelButton},
        {"BtnNext", Stop::CancelButton},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.button) + " stop " + std::to_string(int(c.stop)));
        Harness h;
        h.goTo(4);
        h.messages.clear();
        const RunningStatement seen = runAndStop(h, c.button, c.stop);
        EXPECT_GE(seen.pumps, 3);
        EXPECT_GT(seen.paintsWhileRunning, 0);
        EXPECT_TRUE(seen.waitCursor);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        // Reported as the statement's failure, with the reason; the wizard stays on page 4.
        ASSERT_EQ(h.messages.size(), 1u);
        EXPECT_EQ(h.messages[0].kind, widgets::MessageKind::Error);
        EXPECT_EQ(h.messages[0].text,
                  "Ошибка выполнения SQL-оператора!\n"
                  "Выполнение запроса прервано пользователем.");
        EXPECT_EQ(h.page(), 4);
        EXPECT_TRUE(h.form->isVisible());
        EXPECT_FALSE(h.form->Query.Active());
        EXPECT_EQ(h.modals, 0);
        EXPECT_FALSE(h.find<QAbstractButton>("BtnResult")->isEnabled());

        // The next statement runs as usual: the stop was used up.
        h.messages.clear();
        h.click("BtnPrev");
        h.click("BtnNext");
        h.click("BtnTest");
        EXPECT_TRUE(h.messages.empty()) << h.messageTexts().join('|').toStdString();
        EXPECT_EQ(h.modals, 1);
        EXPECT_TRUE(h.find<QAbstractButton>("BtnResult")->isEnabled());
    }
}

// A statement that fails by itself is reported as before, without a reason.
TEST(StatementRun, FailureOfItsOwnKeepsThePlainMessage) {
    Harness h;
    h.goTo(4);
    h.messages.clear();
    h.find<QPlainTextEdit>("mSQL")->setPlainText("SELECT nothing FROM nowhere");
    h.click("BtnTest");
    EXPECT_EQ(h.messageTexts(), QStringList{"Ошибка выполнения SQL-оператора!"});
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace

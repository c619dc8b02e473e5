// Every text of every window is shown whole in the font the program gets: the six pages of the
// wizard as a user fills them, the progress window, the result viewer and the message boxes.
// The same walk with only DejaVu Sans on the machine (the fallback of a bare Linux desktop)
// finds the texts that font clips, so the walk is known to see a clipped text.
#include <QCoreApplication>
#include <QFile>
#include <QLayout>
#include <QMessageBox>

#include "wizard/FrameHarness.h"
#include "wizard/Progress.h"
#include "wizard/Result.h"
#include "wizard/TextFit.h"

namespace {

using wizard_test::clippedTexts;
using wizard_test::Harness;

void collect(const QString& where, const QWidget* window, QStringList& faults) {
    for (const QString& fault : clippedTexts(window))
        faults << where + QStringLiteral(": ") + fault;
}

TEST(TextFitTest, EveryTextOfEveryWindowIsShownWhole) {
    Harness h;
    QStringList faults;
    for (int page = 1; page <= 6; ++page) {
        h.prepare();
        collect(QStringLiteral("page %1").arg(page), h.form.get(), faults);
        if (page == 5) {
            // The other separator, its edit filled.
            h.click("rgSymbol_item2");
            QTest::keyClicks(h.find("edSymbol"), QStringLiteral("|"));
            collect(QStringLiteral("page 5, other separator"), h.form.get(), faults);
        }
        if (page < 6) {
            h.click("BtnNext");
            ASSERT_EQ(h.page(), page + 1) << h.messageTexts().join(" | ").toStdString();
        }
    }

    TfmProgress* progress = TfmProgress::openWindow(1);
    progress->Gauge()->AddProgress(1);
    collect(QStringLiteral("progress"), progress, faults);
    TfmProgress::closeWindow();

    {
        TfmResult result(h.form.get(), h.form->Query);
        result.show();
        collect(QStringLiteral("result"), &result, faults);
    }

    // The boxes the wizard shows, and a default error report with an engine error's own text.
    std::vector<widgets::Message> boxes;
    for (const char* text : {"Необходимо указать таблицу !!!", "Необходимо выбрать поля !!!",
                             "Ошибка выполнения SQL-оператора!", "Укажите символ разделитель",
                             "Укажите имя файла", "Не могу создать OLE-объект"})
        boxes.push_back(
            {widgets::MessageKind::Error, QStringLiteral("Ошибка"), QString::fromUtf8(text)});
    boxes.push_back({widgets::MessageKind::Completion, widgets::applicationTitle(),
                     QStringLiteral("Экспорт данных завершен !!!")});
    h.messages.clear();
    h.click("BtnPrev");
    h.click("BtnPrev");
    h.click("BtnPrev");
    h.click("BtnPrev");
    h.chooseSource(h.dir.filePath(QStringLiteral("нет такой таблицы.db")));
    ASSERT_FALSE(h.messages.empty());
    for (const widgets::Message& m : h.messages) boxes.push_back(m);
    for (const widgets::Message& m : boxes) {
        auto box = widgets::messageBox(m, h.form.get());
        box->show();
        box->layout()->activate();
        collect(QStringLiteral("message box"), box.get(), faults);
    }

    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

// The walk above in a child process whose fontconfig knows DejaVu Sans alone.
TEST(TextFitTest, DejaVuSansAloneClipsTextsTheWalkFinds) {
    const QString dejavu = QStringLiteral("/usr/share/fonts/truetype/dejavu");
    ASSERT_TRUE(QFile::exists(dejavu + QStringLiteral("/DejaVuSans.ttf")));
    QTemporaryDir dir;
    const QString conf = dir.filePath(QStringLiteral("fonts.conf"));
    testing_support::writeFile(conf, QStringLiteral("<?xml version=\"1.0\"?>\n<fontconfig>\n"
                                                    "  <dir>%1</dir>\n  <cachedir>%2</cachedir>\n"
                                                    "</fontconfig>\n")
                                         .arg(dejavu, dir.filePath(QStringLiteral("cache")))
                                         .toUtf8());
    const QByteArray saved = qgetenv("FONTCONFIG_FILE");
    qputenv("FONTCONFIG_FILE", conf.toLocal8Bit());
    const auto r = testing_support::run(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=TextFitTest.EveryTextOfEveryWindowIsShownWhole")});
    if (saved.isNull())
        qunsetenv("FONTCONFIG_FILE");
    else
        qputenv("FONTCONFIG_FILE", saved);

    const QString out = QString::fromUtf8(r.out + r.err);
    EXPECT_NE(r.exitCode, 0) << out.toStdString();
    // The welcome text's last line, the instruction to press Finish, the two format labels of
    // page 5 and the foot of the note on page 3.
    for (const char* clipped : {"page 1: Label2 (DejaVu Sans", "page 6: Label25 (DejaVu Sans",
                                "page 5: Label20 (DejaVu Sans", "page 5: Label22 (DejaVu Sans",
                                "page 3: Label27 (DejaVu Sans"})
        EXPECT_TRUE(out.contains(QString::fromUtf8(clipped))) << clipped << "\n"
                                                              << out.toStdString();
}

}  // namespace

// Renders every page of the wizard and the result viewer to PNG files, without a display:
//     render_pages OUTDIR
// writes main_page1.png ... main_page6.png and result.png. Messages that the forms would show
// are printed instead.
#include <QDir>
#include <QPixmap>
#include <QStackedWidget>
#include <cstdio>

#include "widgets/Application.h"
#include "widgets/MessageBoxes.h"
#include "wizard/Main.h"
#include "wizard/Result.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    widgets::Application app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: render_pages OUTDIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());
    widgets::setMessageSink([](const widgets::Message& message) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(message.title), qPrintable(message.text));
    });

    bool ok = true;
    TfmMain form;
    form.show();
    for (int page = 0; page < 6; ++page) {
        form.StepForward = false;
        form.findChild<QStackedWidget*>(QStringLiteral("Notebook"))->setCurrentIndex(page);
        form.ShowStep();
        const QString path = out.filePath(QStringLiteral("main_page%1.png").arg(page + 1));
        ok &= form.grab().save(path);
    }
    TfmResult result(&form, form.Query);
    result.showNormal();
    ok &= result.grab().save(out.filePath(QStringLiteral("result.png")));
    return ok ? 0 : 1;
}

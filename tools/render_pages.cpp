// Renders the wizard's windows as a user sees them on the way through an export of the bundled
// sample table CLIENTS.DB, to PNG files, without a display:
//     render_pages OUTDIR
// writes main_page1.png ... main_page6.png (the six pages, each filled in as the walk reaches
// it), result.png (the result viewer after Test) and progress.png (the progress window of the
// export, part way). The README's screenshots are made by it: render_pages docs/screenshots.
// Messages that the forms would show are printed instead.
#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPixmap>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QWindow>
#include <cstdio>

#include "query/Session.h"
#include "widgets/Application.h"
#include "widgets/FilenameEdit.h"
#include "widgets/Gauge.h"
#include "widgets/MessageBoxes.h"
#include "widgets/OwnerDrawListBox.h"
#include "wizard/Main.h"
#include "wizard/Progress.h"
#include "wizard/Result.h"

namespace {

template <typename T = QWidget>
T* child(QWidget& form, const char* name) {
    T* w = form.findChild<T*>(QString::fromLatin1(name));
    if (!w) std::fprintf(stderr, "render_pages: no control %s\n", name);
    return w;
}

void pick(QComboBox* combo, const QString& text) {
    if (!combo) return;
    const int index = combo->findText(text, Qt::MatchFixedString);
    if (index < 0) return;
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The built-in alias SAMPLES, whatever the configuration of the machine.
    QTemporaryDir config;
    qunsetenv("VELLORAN_ALIASES");
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    widgets::Application app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: render_pages OUTDIR\n");
        return 2;
    }
    // The samples under a short path of their own, so the pictures show no path of this tree.
    const QString samples = QDir::tempPath() + QStringLiteral("/velloran/samples");
    QDir(samples).removeRecursively();
    QDir().mkpath(samples);
    const QDir bundled(engine::Session::samplesDirectory());
    for (const QString& name : bundled.entryList(QDir::Files))
        QFile::copy(bundled.filePath(name), samples + QLatin1Char('/') + name);
    qputenv("VELLORAN_SAMPLES", samples.toLocal8Bit());
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());
    widgets::setMessageSink([](const widgets::Message& message) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(message.title), qPrintable(message.text));
    });

    bool ok = true;
    auto save = [&](QWidget& window, const char* name) {
        QElapsedTimer waited;
        waited.start();
        while (!(window.windowHandle() && window.windowHandle()->isExposed()) &&
               waited.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::processEvents();
        const bool saved = window.grab().save(out.filePath(QString::fromLatin1(name)));
        if (!saved) std::fprintf(stderr, "render_pages: %s not written\n", name);
        ok &= saved;
    };

    TfmMain form;
    form.show();
    auto* notebook = child<QStackedWidget>(form, "Notebook");
    auto next = [&] {
        const int before = notebook->currentIndex();
        form.BtnNextClick();
        if (notebook->currentIndex() != before + 1) {
            std::fprintf(stderr, "render_pages: page %d refused Next\n", before + 1);
            ok = false;
        }
    };

    save(form, "main_page1.png");
    next();
    pick(child<QComboBox>(form, "ComboAliases"), QStringLiteral("SAMPLES"));
    pick(child<QComboBox>(form, "ComboTables"), QStringLiteral("CLIENTS.DB"));
    save(form, "main_page2.png");
    next();
    // Every exportable field, sorted by the second.
    if (auto* all = child<QAbstractButton>(form, "SpeedButton2")) all->click();
    if (auto* sort = child<QComboBox>(form, "ComboSort"); sort && sort->count() > 1)
        sort->setCurrentIndex(1);
    save(form, "main_page3.png");
    next();
    save(form, "main_page4.png");
    next();  // opens the statement, as Test does
    TfmResult result(&form, form.Query);
    result.showNormal();
    save(result, "result.png");
    result.hide();
    if (auto* name = child<widgets::FilenameEdit>(form, "FilenameEditTextFile"))
        name->setText(QStringLiteral("/home/user/export/clients.txt"));
    if (auto* format = child<QComboBox>(form, "cbFileFormat")) format->setCurrentIndex(1);
    save(form, "main_page5.png");
    next();
    save(form, "main_page6.png");

    TfmProgress* progress = TfmProgress::openWindow(100);
    progress->Gauge()->SetProgress(42);
    save(*progress, "progress.png");
    TfmProgress::closeWindow();
    return ok ? 0 : 1;
}

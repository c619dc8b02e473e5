// Program start: the application (titled "Веллоран", with the icon and the desktop entry of
// an installed program), the wizard window with the table named on the command line, if any,
// the event loop.
#include "wizard/Main.h"

#include <QIcon>

#include "core/LocalPath.h"
#include "widgets/Application.h"

int main(int argc, char** argv) {
    widgets::Application::preferRussianLocale();
    widgets::Application app(argc, argv);
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 256})
        icon.addFile(QStringLiteral(":/images/velloran-%1.png").arg(size), QSize(size, size));
    app.setWindowIcon(icon);
    app.setDesktopFileName(QStringLiteral("velloran"));
    TfmMain form;
    fmMain = &form;
    form.show();
    // velloran FILE: the table the desktop's "Open with" names (Qt has taken its own options out
    // of argv), by its bytes: QApplication::arguments() reads a name that is not UTF-8 lossily.
    if (argc > 1) form.chooseSourceFile(engine::pathFromLocal(argv[1]));
    const int result = app.exec();
    fmMain = nullptr;
    return result;
}

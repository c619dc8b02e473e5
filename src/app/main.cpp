// Program start: the application (titled "Веллоран", with the icon and the desktop entry of
// an installed program), the wizard window with the table named on the command line, if any,
// the event loop.
#include "wizard/Main.h"

#include <QIcon>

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
    // velloran FILE: the table the desktop's "Open with" names (Qt's own options are gone).
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() > 1) form.ChooseSourceFile(arguments.at(1));
    const int result = app.exec();
    fmMain = nullptr;
    return result;
}

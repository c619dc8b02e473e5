#include "widgets/Application.h"

#include "widgets/MessageBoxes.h"

namespace widgets {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("velloran"));
    setApplicationTitle(QStringLiteral("Веллоран"));
}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        reportException(std::current_exception());
        return true;
    }
}

}  // namespace widgets

#include "widgets/Application.h"

#include <QLibraryInfo>
#include <QLocale>

#include "widgets/MessageBoxes.h"
#include "widgets/WizardFont.h"

namespace widgets {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("velloran"));
    setApplicationTitle(QStringLiteral("Веллоран"));
    // Message boxes and file dialogs in the wizard's own font.
    setFont(widgets::wizardFont());
    // Qt's Russian translations (qtbase_ru.qm), where the system keeps Qt's translations; the
    // dialogs stay in English only when they are not installed.
    if (m_qtTexts.load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"),
                       QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(&m_qtTexts);
}

void Application::preferRussianLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (!qEnvironmentVariableIsEmpty(name)) return;
    qputenv("LANG", "ru_RU.UTF-8");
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

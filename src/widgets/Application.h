// The program's application object: the wizard's font for every window, Qt's own texts (file
// dialogs, standard buttons) in Russian, and the default error report. Every exception that escapes
// an event handler is caught here and shown as the default error report; the event is abandoned and
// the program goes on.
#pragma once

#include <QApplication>
#include <QTranslator>

namespace widgets {

class Application : public QApplication {
public:
    Application(int& argc, char** argv);
    // Called before the application object is made: when the environment names no locale
    // (LC_ALL, LC_MESSAGES and LANG unset or empty), the program's is Russian (LANG
    // ru_RU.UTF-8), so that what Qt formats by the system's locale (the file dialogs' dates,
    // sizes and month names) reads as the rest of the wizard. A locale the user chose stays.
    static void preferRussianLocale();
    bool notify(QObject* receiver, QEvent* event) override;

private:
    QTranslator m_qtTexts;
};

}  // namespace widgets

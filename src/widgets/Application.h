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
    bool notify(QObject* receiver, QEvent* event) override;

private:
    QTranslator m_qtTexts;
};

}  // namespace widgets

// The program's application object. Every exception that escapes an event handler is caught
// here and shown as the default error report; the event is abandoned and the program goes on.
#pragma once

#include <QApplication>

namespace widgets {

class Application : public QApplication {
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace widgets

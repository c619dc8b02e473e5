// Program start: the application (titled "Веллоран"), the wizard window, the event loop.
#include "widgets/Application.h"
#include "wizard/Main.h"

int main(int argc, char** argv) {
    widgets::Application app(argc, argv);
    TfmMain form;
    fmMain = &form;
    form.show();
    const int result = app.exec();
    fmMain = nullptr;
    return result;
}

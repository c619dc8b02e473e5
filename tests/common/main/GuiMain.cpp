// Test entry of the areas with windows (the wizard, our widgets): they run inside the
// program's application object, so that they find the environment the program has, including
// the default error report for errors escaping an event handler.
#include <gtest/gtest.h>

#include <QtGlobal>

#include "widgets/Application.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    widgets::Application app(argc, argv);
    Q_INIT_RESOURCE(resources);  // the program's pictures, also for tests of widgets alone
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

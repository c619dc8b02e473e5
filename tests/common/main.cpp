// Test entry: every test executable runs inside the program's application object, so that GUI
// tests and the engine (which uses Qt's core classes) find the environment the program has,
// including the default error report for errors escaping an event handler.
#include <gtest/gtest.h>

#include "widgets/Application.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    widgets::Application app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

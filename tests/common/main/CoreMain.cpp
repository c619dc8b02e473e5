// Test entry of the areas without a window (engine, SQL, workbooks, the export, the command):
// Qt's core application object only, as velloran-export has.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

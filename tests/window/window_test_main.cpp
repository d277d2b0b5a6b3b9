#include <QApplication>
#include <cstdlib>

#include <gtest/gtest.h>

// The window tests need one QApplication for the whole program, on the offscreen platform
// unless the environment asks for another.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}

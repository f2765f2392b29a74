#include <cstdlib>

#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv)
{
    // Widgets are real; without a display they draw on Qt's offscreen platform.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // No test reads or writes the user's own cookie store; a test that needs one sets its own.
    setenv("VANTORIN_COOKIE_FILE", "/dev/null", 0);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

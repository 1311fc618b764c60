// Test entry for programs that need a QApplication (widgets, browser engine).
#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    // The verdict is in. The browser engine's own shutdown, after a program has made and
    // dropped many views, now and then trips over a descriptor check in one of its threads;
    // that teardown is not what these programs test, so leave without it.
    std::fflush(nullptr);
    std::_Exit(result);
}

#pragma once

#include <QApplication>

namespace ruzor::test {

// The one application object of a test program, made on first use; without a display the
// tests draw off screen.
inline QApplication &TestApplication()
{
    static int argc = 1;
    static char name[] = "test_shell";
    static char *argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication application(argc, argv);
    return application;
}

} // namespace ruzor::test

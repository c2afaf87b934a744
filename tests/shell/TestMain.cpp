#include "Language.h"

#include <QApplication>
#include <QTranslator>

#include <gtest/gtest.h>

// The window tests need the one application object, and it must be gone before the program's
// exit handlers run, so this program brings its own entry point.
int main(int argc, char *argv[])
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // The window speaks Russian, as the program installs it.
    QTranslator ownTexts;
    (void)ruzor::InstallLanguage(ruzor::Language::lnRussian, ownTexts);
    return RUN_ALL_TESTS();
}

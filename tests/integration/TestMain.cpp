#include "Application.h"
#include "Language.h"

#include <QTranslator>

#include <gtest/gtest.h>

// The program's own application object, which shows an exception that escapes a handler; it
// must be gone before the program's exit handlers run.
int main(int argc, char *argv[])
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ruzor::TApplication application(argc, argv);
    // The window speaks Russian, as the program installs it.
    QTranslator ownTexts;
    (void)ruzor::InstallLanguage(ruzor::Language::lnRussian, ownTexts);
    return RUN_ALL_TESTS();
}

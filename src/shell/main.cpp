#include "Application.h"
#include "Clock.h"
#include "Configuration.h"
#include "KestLib.h"
#include "Language.h"
#include "MainWindow.h"
#include "MessageBoxDialogs.h"
#include "NoReader.h"
#include "PcscReader.h"
#include "QtSerialPort.h"
#include "SqlRegister.h"
#include "StopSignals.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace ruzor;

namespace {

// The name the window goes by outside its own caption: in task bars and window lists.
const char *const ApplicationTitle = "Пример реализации Mifare приложения";

// The help page beside the program, as in a build folder; else the installed one in the data
// folder.
QString HelpFilePath()
{
    const QDir programFolder(TApplication::applicationDirPath());
    const QString beside = programFolder.filePath(QStringLiteral("HELP.rtf"));
    if (QFileInfo::exists(beside))
        return beside;
    return QDir::cleanPath(
            programFolder.filePath(QStringLiteral(RUZOR_DATA_FROM_PROGRAM "/HELP.rtf")));
}

} // namespace

int main(int argc, char *argv[])
{
    // The window is laid out in pixels and keeps them whatever scale the screen asks for.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    TApplication application(argc, argv);
    TApplication::setWindowIcon(QIcon(QStringLiteral(":/ruzor.xpm")));
    // The menu entry the window belongs to, for the task bar's icon and name.
    TApplication::setDesktopFileName(QStringLiteral("ru.ruzor.Ruzor"));
    QTranslator qtTexts;
    (void)InstallQtTexts(qtTexts);
    QTranslator ownTexts;
    (void)InstallLanguage(Language::lnRussian, ownTexts);

    const ConfigurationRead configuration = ReadSettingsFile();
    if (!configuration.Taken) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(configuration.Problem));
        ShowFailure(configuration.Problem);
        return 1;
    }
    if (!configuration.Warning.isEmpty())
        std::fprintf(stderr, "%s\n", qUtf8Printable(configuration.Warning));

    try {
        // The register opens at its first use: one that cannot be opened refuses the writes, and
        // reading and the dump go on.
        std::unique_ptr<TSqlRegister> cardRegister;
        if (configuration.Taken->Register.Enabled)
            cardRegister = std::make_unique<TSqlRegister>(configuration.Taken->Register);
        cardRegister->RememberIn(TSqlRegister::DefaultMemoryPath());
        TSteadyClock clock;
        std::unique_ptr<ReaderLink> kestLib;
        // The window works one reader: the first that the settings name.
        if (configuration.Taken->Pcsc)
            kestLib = std::make_unique<TPcscReader>(
                    configuration.Taken->PcscNames.value(0).toStdString(),
                    configuration.Taken->PcscKeys);
        else
            kestLib = std::make_unique<TKestLib>(
                    std::make_unique<TQtSerialPort>(configuration.Taken->Ports), clock);
        TMessageBoxDialogs dialogs;
        auto window = std::make_unique<TMainWindow>(*kestLib, dialogs, configuration.Taken->Keys,
                                                    HelpFilePath(), cardRegister.get());
        if (!configuration.Taken->Pcsc) {
            const QStringList ports = configuration.Taken->Ports;
            window->ExplainNoReader([ports] { return NoReaderText(SearchedDevices(ports), true); });
        }
        window->setWindowIconText(QString::fromUtf8(ApplicationTitle));
        window->show();
        // The settings' warnings stand over the window at every start, as its other dialogs do.
        if (!configuration.Warning.isEmpty()) {
            QTimer::singleShot(0, window.get(), [&dialogs, &configuration] {
                dialogs.ShowWarning(configuration.Warning.toStdString());
            });
        }
        const TStopSignals stopSignals([&window] { window->close(); });
        TApplication::exec();
        // The reader says farewell and its port closes while the window, its status owner,
        // still exists; the window goes last.
        kestLib.reset();
        window.reset();
    } catch (const std::exception &error) {
        ShowException(error);
    }
    return 0;
}

#include "SimProcess.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <sys/inotify.h>

namespace ruzor {
namespace {

// A ruzor executable, offscreen, with a settings file that names the given device as COM1 and
// its data, the register, in the folder too.
class TProgramProcess
{
public:
    TProgramProcess(const QTemporaryDir &folder, const std::string &device,
                    std::string program = RUZOR_PATH)
    {
        const std::string config = folder.filePath(QStringLiteral("config")).toStdString();
        const std::string settings = config + "/ruzor";
        QDir().mkpath(QString::fromStdString(settings));
        FILE *file = std::fopen((settings + "/ruzor.conf").c_str(), "w");
        std::fprintf(file, "[serial]\nports=%s\n", device.c_str());
        std::fclose(file);

        const std::string data = folder.filePath(QStringLiteral("data")).toStdString();
        std::vector<std::string> environment =
                test::EnvironmentWith({"XDG_CONFIG_HOME=" + config, "XDG_DATA_HOME=" + data,
                                       "QT_QPA_PLATFORM=offscreen"});
        std::vector<std::string> arguments = {program};
        if (posix_spawn(&Pid, program.c_str(), nullptr, nullptr, test::SpawnArray(arguments).data(),
                        test::SpawnArray(environment).data())
            != 0)
            Pid = -1;
    }

    ~TProgramProcess()
    {
        if (Pid > 0) {
            kill(Pid, SIGKILL);
            waitpid(Pid, nullptr, 0);
        }
    }

    // The exit status once the program has ended, or nothing when it has not within the time.
    std::optional<int> WaitForExit(std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(Pid, &status, WNOHANG) == Pid) {
                Pid = -1;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

    pid_t Pid = -1;
};

// The requests the virtual reader logged with this command byte.
long RequestsWithCommand(const std::vector<std::string> &log, const std::string &command)
{
    return std::count_if(log.begin(), log.end(), [&](const std::string &line) {
        return line.starts_with("->") && line.find("cmd " + command) != std::string::npos;
    });
}

// The reader's log once the program has identified the reader: the search ends with the identify
// command that the window sends at start, so there are two.
std::vector<std::string> LogAfterIdentify(const std::string &control)
{
    std::vector<std::string> log;
    for (int waited = 0; waited < 10'000 && RequestsWithCommand(log, "00") < 2; waited += 50) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        log = test::ControlCommand(control, "log");
    }
    return log;
}

// The program starts, finds the reader at COM1 before its window shows, and on SIGTERM or
// SIGINT closes its window: the reader gets its farewell exactly once and the program ends
// normally.
TEST(Program, StartsFindsTheReaderAndSaysFarewellOnceWhenStopped)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const std::string control = folder.filePath(QStringLiteral("control")).toStdString();
        test::TSimProcess sim(RUZOR_SIM_PATH, {"--control", control, "--card", "classic1k"});
        ASSERT_FALSE(sim.Device.empty());
        TProgramProcess program(folder, sim.Device);
        ASSERT_GT(program.Pid, 0);

        ASSERT_EQ(RequestsWithCommand(LogAfterIdentify(control), "00"), 2);
        // Let the window come up and the event loop run before the signal.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));

        kill(program.Pid, signal);
        const auto status = program.WaitForExit(std::chrono::seconds(10));
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 0);
        EXPECT_EQ(RequestsWithCommand(test::ControlCommand(control, "log"), "03"), 1);
    }
}

// Installed into a prefix of its own, the programs, the help page, the menu entry, the
// metainfo and the icons are in place; the installed program starts, reads its help page from
// the data folder (nothing lies beside it) and finds the installed virtual reader.
TEST(Program, InstalledStartsWithItsHelpPageAndFindsTheReader)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString prefix = folder.filePath(QStringLiteral("prefix"));
    QProcess install;
    install.start(QStringLiteral(RUZOR_CMAKE_COMMAND),
                  {QStringLiteral("--install"), QStringLiteral(RUZOR_BUILD_DIR),
                   QStringLiteral("--prefix"), prefix});
    ASSERT_TRUE(install.waitForFinished(60'000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

    const QDir installed(prefix);
    for (const char *file : {"bin/ruzor", "bin/ruzor-cli", "bin/ruzor-sim",
                             "share/applications/ru.ruzor.Ruzor.desktop",
                             "share/metainfo/ru.ruzor.Ruzor.metainfo.xml"})
        EXPECT_TRUE(QFileInfo(installed.filePath(QString::fromLatin1(file))).isFile()) << file;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QImage icon(installed.filePath(
                QStringLiteral("share/icons/hicolor/%1x%1/apps/ruzor.png").arg(size)));
        EXPECT_EQ(icon.size(), QSize(size, size)) << size;
    }
    EXPECT_FALSE(QFileInfo::exists(installed.filePath(QStringLiteral("bin/HELP.rtf"))));
    const std::string help =
            installed.filePath(QStringLiteral("share/ruzor/HELP.rtf")).toStdString();

    // The help page is watched for reads from here on.
    const int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    ASSERT_GE(inotify_add_watch(watcher, help.c_str(), IN_ACCESS), 0);

    const std::string control = folder.filePath(QStringLiteral("control")).toStdString();
    test::TSimProcess sim(installed.filePath(QStringLiteral("bin/ruzor-sim")).toStdString(),
                          {"--control", control, "--card", "classic1k"});
    ASSERT_FALSE(sim.Device.empty());
    TProgramProcess program(folder, sim.Device,
                            installed.filePath(QStringLiteral("bin/ruzor")).toStdString());
    ASSERT_GT(program.Pid, 0);
    EXPECT_EQ(RequestsWithCommand(LogAfterIdentify(control), "00"), 2);

    pollfd readable = {watcher, POLLIN, 0};
    EXPECT_EQ(poll(&readable, 1, 10'000), 1) << "the help page was not read";
    close(watcher);
    // The help page is read while the window is built, before the program takes the signals:
    // let the window come up and the event loop run before the signal.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(program.Pid, SIGTERM);
    const auto status = program.WaitForExit(std::chrono::seconds(10));
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

} // namespace
} // namespace ruzor

#include "SimProcess.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace ruzor {
namespace {

// The ruzor executable, offscreen, with a settings file that names the given device as COM1.
class TProgramProcess
{
public:
    TProgramProcess(const QTemporaryDir &folder, const std::string &device)
    {
        const std::string config = folder.filePath(QStringLiteral("config")).toStdString();
        const std::string settings = config + "/ruzor";
        QDir().mkpath(QString::fromStdString(settings));
        FILE *file = std::fopen((settings + "/ruzor.conf").c_str(), "w");
        std::fprintf(file, "[serial]\nports=%s\n", device.c_str());
        std::fclose(file);

        std::vector<std::string> environment = {"XDG_CONFIG_HOME=" + config,
                                                "QT_QPA_PLATFORM=offscreen"};
        for (char **variable = environ; *variable; ++variable) {
            const std::string entry = *variable;
            if (!entry.starts_with("XDG_CONFIG_HOME=") && !entry.starts_with("QT_QPA_PLATFORM="))
                environment.push_back(entry);
        }
        std::vector<char *> pointers;
        for (std::string &entry : environment)
            pointers.push_back(entry.data());
        pointers.push_back(nullptr);
        std::string program = RUZOR_PATH;
        char *arguments[] = {program.data(), nullptr};
        if (posix_spawn(&Pid, RUZOR_PATH, nullptr, nullptr, arguments, pointers.data()) != 0)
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

        // The search ends with the identify command that the window sends at start.
        std::vector<std::string> log;
        for (int waited = 0; waited < 10'000 && RequestsWithCommand(log, "00") < 2; waited += 50) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            log = test::ControlCommand(control, "log");
        }
        ASSERT_EQ(RequestsWithCommand(log, "00"), 2);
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

} // namespace
} // namespace ruzor

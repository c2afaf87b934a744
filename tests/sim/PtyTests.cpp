#include "KestLib.h"
#include "QtSerialPort.h"
#include "ScriptedPort.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace ruzor {
namespace {

// ruzor-sim as a child process: its first output line is the pseudo-terminal, and its
// standard input takes console commands.
class TSimProcess
{
public:
    explicit TSimProcess(std::vector<std::string> options)
    {
        int toChild[2] = {-1, -1};
        int fromChild[2] = {-1, -1};
        if (pipe(toChild) != 0 || pipe(fromChild) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, toChild[1]);
        posix_spawn_file_actions_addclose(&actions, fromChild[0]);
        options.insert(options.begin(), RUZOR_SIM_PATH);
        std::vector<char *> arguments;
        for (std::string &option : options)
            arguments.push_back(option.data());
        arguments.push_back(nullptr);
        if (posix_spawn(&Pid, RUZOR_SIM_PATH, &actions, nullptr, arguments.data(), environ) != 0)
            Pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        Input = toChild[1];
        Output = fromChild[0];
        Device = ReadLine();
    }

    ~TSimProcess()
    {
        if (Pid > 0) {
            Command("quit");
            if (!WaitForExit(2000))
                kill(Pid, SIGKILL);
            waitpid(Pid, nullptr, 0);
        }
        close(Input);
        close(Output);
    }

    // One console command; the lines of its answer, the closing "ok" or "error: ..." last.
    std::vector<std::string> Command(const std::string &line)
    {
        const std::string text = line + '\n';
        if (write(Input, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return {};
        std::vector<std::string> lines;
        for (;;) {
            lines.push_back(ReadLine());
            if (lines.back().empty() || lines.back() == "ok" || lines.back().starts_with("error"))
                return lines;
        }
    }

    bool WaitForExit(int milliseconds)
    {
        for (int waited = 0; waited < milliseconds; waited += 10) {
            if (waitpid(Pid, &ExitStatus, WNOHANG) == Pid) {
                Pid = -1;
                return true;
            }
            usleep(10'000);
        }
        return false;
    }

    std::string Device;
    pid_t Pid = -1;
    int ExitStatus = 0;

private:
    // A line of output, or an empty one when none comes within two seconds.
    std::string ReadLine()
    {
        std::string line;
        for (;;) {
            pollfd readable = {Output, POLLIN, 0};
            char c = 0;
            if (poll(&readable, 1, 2000) <= 0 || read(Output, &c, 1) != 1 || c == '\n')
                return line;
            line += c;
        }
    }

    int Input = -1;
    int Output = -1;
};

class KestLibOverPty : public testing::Test
{
protected:
    KestLibOverPty()
    {
        FrameSequence = 0;
        FailureCount = 0;
    }

    // The serial port's notifiers want the thread to belong to a Qt application.
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "test_sim_pty";
        static char *argv[] = {name, nullptr};
        static QCoreApplication application(argc, argv);
    }

    std::unique_ptr<TKestLib> Connect(const std::string &device)
    {
        auto link = std::make_unique<TKestLib>(
                std::make_unique<TQtSerialPort>(QStringList {QString::fromStdString(device)}),
                Clock);
        link->Owner = &Status;
        return link;
    }

    TSteadyClock Clock;
    test::TStatusRecorder Status;
};

TEST_F(KestLibOverPty, FindsTheSimulatorAndKeepsServingAcrossReopening)
{
    TSimProcess sim({"--card", "classic1k:11223344"});
    ASSERT_TRUE(sim.Device.starts_with("/dev/pts/")) << sim.Device;
    {
        auto link = Connect(sim.Device);
        ASSERT_EQ(link->SendCommand(cmIdentify, 0), Result::rcSuccess);
        EXPECT_EQ(Status.Texts.back(), "Reader 12.34.56.78 at COM1");
        link->TxBuffer[0] = 0x00;
        ASSERT_EQ(link->SendCommand(0x45, 1), Result::rcSuccess);
        ASSERT_EQ(link->RxLength, 7u);
        EXPECT_EQ(link->RxBuffer[3], 0x11);
        EXPECT_EQ(link->RxBuffer[6], 0x44);
    }
    // The client closed the port (after its farewell); the card leaves, and a new client finds
    // the reader again on the same device.
    EXPECT_EQ(sim.Command("take").back(), "ok");
    auto link = Connect(sim.Device);
    link->TxBuffer[0] = 0x00;
    EXPECT_EQ(link->SendCommand(0x45, 1), Result::rcNoCard);
    EXPECT_EQ(sim.Command("lay other").back(), "ok");
    EXPECT_EQ(link->SendCommand(0x45, 1), Result::rcSuccess);
    EXPECT_EQ(link->RxBuffer[2], 0x00);
}

TEST_F(KestLibOverPty, SwitchesAReaderThatAnswersOnlyAt9600)
{
    TSimProcess sim({"--speeds", "9600"});
    ASSERT_FALSE(sim.Device.empty());
    auto link = Connect(sim.Device);
    ASSERT_EQ(link->SendCommand(cmIdentify, 0), Result::rcSuccess);
    EXPECT_EQ(Status.Texts.back(), "Reader 12.34.56.78 at COM1");
    const auto log = sim.Command("log");
    const auto seen = [&](const std::string &text) {
        return std::any_of(log.begin(), log.end(),
                           [&](const std::string &line) { return line.find(text) == 0; });
    };
    // The four higher speeds went unanswered and unseen; then identify, halt and the switch at
    // 9600, and identify again at 115200.
    EXPECT_FALSE(seen("->  57600"));
    EXPECT_TRUE(seen("->   9600 seq 05 cmd 00"));
    EXPECT_TRUE(seen("->   9600 seq 07 cmd 01: 02 07"));
    EXPECT_TRUE(seen("-> 115200 seq 08 cmd 00"));
}

TEST(SimProcess, ControlSocketLinkAndCleanStop)
{
    const std::string base = testing::TempDir() + "ruzor-sim-" + std::to_string(getpid());
    const std::string linkPath = base + ".tty";
    const std::string controlPath = base + ".control";
    TSimProcess sim({"--link", linkPath, "--control", controlPath});
    ASSERT_FALSE(sim.Device.empty());
    std::array<char, 256> target {};
    ASSERT_GT(readlink(linkPath.c_str(), target.data(), target.size() - 1), 0);
    EXPECT_EQ(sim.Device, target.data());

    const int control = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    controlPath.copy(address.sun_path, sizeof(address.sun_path) - 1);
    ASSERT_EQ(connect(control, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    const std::string commands = "lay plus:0102030405060A\ndump\nlay nothing\n";
    ASSERT_EQ(write(control, commands.data(), commands.size()),
              static_cast<ssize_t>(commands.size()));
    std::string answer;
    for (std::array<char, 4096> bytes {}; answer.find("error") == std::string::npos;) {
        pollfd readable = {control, POLLIN, 0};
        ASSERT_GT(poll(&readable, 1, 2000), 0);
        const ssize_t count = read(control, bytes.data(), bytes.size());
        ASSERT_GT(count, 0);
        answer.append(bytes.data(), static_cast<std::size_t>(count));
    }
    close(control);
    EXPECT_TRUE(answer.starts_with("ok\nplus, UID 01 02 03 04 05 06 0A, SAK 20")) << answer;

    kill(sim.Pid, SIGTERM);
    ASSERT_TRUE(sim.WaitForExit(2000));
    EXPECT_TRUE(WIFEXITED(sim.ExitStatus));
    struct stat gone
    { };
    EXPECT_NE(lstat(linkPath.c_str(), &gone), 0);
    EXPECT_NE(lstat(controlPath.c_str(), &gone), 0);
}

} // namespace
} // namespace ruzor

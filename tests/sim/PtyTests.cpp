#include "KestLib.h"
#include "QtSerialPort.h"
#include "ScriptedPort.h"
#include "SimProcess.h"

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
    test::TSimProcess sim(RUZOR_SIM_PATH, {"--card", "classic1k:11223344"});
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
    test::TSimProcess sim(RUZOR_SIM_PATH, {"--speeds", "9600"});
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
    test::TSimProcess sim(RUZOR_SIM_PATH, {"--link", linkPath, "--control", controlPath});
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

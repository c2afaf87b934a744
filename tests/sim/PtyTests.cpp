#include "KestLib.h"
#include "QtSerialPort.h"
#include "ScriptedPort.h"
#include "SimProcess.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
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
    // The serial port's notifiers want the thread to belong to a Qt application.
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "test_sim_pty";
        static char *argv[] = {name, nullptr};
        static QCoreApplication application(argc, argv);
    }

    std::unique_ptr<TKestLib> Connect(const std::vector<std::string> &devices)
    {
        QStringList ports;
        for (const std::string &device : devices)
            ports << QString::fromStdString(device);
        auto link = std::make_unique<TKestLib>(std::make_unique<TQtSerialPort>(ports), Clock);
        link->Owner = &Status;
        return link;
    }

    // What a run without root's rights gave: whether every identify went as expected, and its
    // standard error.
    struct UserRun
    {
        bool AsExpected = false;
        std::string Errors;
    };

    // Sends identify twice over devices in a child process, which under root takes the rights of
    // nobody (uid and gid 65534); each must give `expected` and leave `status` shown.
    UserRun IdentifyTwiceAsUser(const std::vector<std::string> &devices, Result expected,
                                const std::string &status)
    {
        std::array<int, 2> errors = {-1, -1};
        if (pipe(errors.data()) != 0)
            return {};
        const pid_t child = fork();
        if (child == 0) {
            dup2(errors[1], STDERR_FILENO);
            close(errors[0]);
            close(errors[1]);
            bool held = geteuid() != 0
                    || (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0);
            {
                auto link = Connect(devices);
                for (int send = 0; send < 2 && held; ++send)
                    held = link->SendCommand(cmIdentify, 0) == expected
                            && Status.Texts.back() == status;
            }
            _exit(held ? 0 : 1);
        }
        close(errors[1]);
        UserRun run;
        std::array<char, 4096> bytes {};
        for (ssize_t count = 0; (count = read(errors[0], bytes.data(), bytes.size())) > 0;)
            run.Errors.append(bytes.data(), static_cast<std::size_t>(count));
        close(errors[0]);
        int exitStatus = 0;
        run.AsExpected = child > 0 && waitpid(child, &exitStatus, 0) == child
                && WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0;
        return run;
    }

    TSteadyClock Clock;
    test::TStatusRecorder Status;
};

// A pseudo-terminal whose device node has the given mode; with mode 0 only root may open it.
class TPseudoTerminal
{
public:
    explicit TPseudoTerminal(mode_t mode) : Master(posix_openpt(O_RDWR | O_NOCTTY))
    {
        if (Master < 0 || grantpt(Master) != 0 || unlockpt(Master) != 0)
            return;
        const std::string device = ptsname(Master);
        if (chmod(device.c_str(), mode) == 0)
            Device = device;
    }
    ~TPseudoTerminal()
    {
        if (Master >= 0)
            close(Master);
    }
    TPseudoTerminal(const TPseudoTerminal &) = delete;
    TPseudoTerminal &operator=(const TPseudoTerminal &) = delete;

    std::string Device;

private:
    int Master;
};

TEST_F(KestLibOverPty, FindsTheSimulatorAndKeepsServingAcrossReopening)
{
    test::TSimProcess sim(RUZOR_SIM_PATH, {"--card", "classic1k:11223344"});
    ASSERT_TRUE(sim.Device.starts_with("/dev/pts/")) << sim.Device;
    {
        auto link = Connect({sim.Device});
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
    auto link = Connect({sim.Device});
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
    auto link = Connect({sim.Device});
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

// A search that finds no reader names the first device the user had no right to open, how many
// more there were and how to gain the right, once however often it tried them. A missing device
// or one that another program holds is no matter of rights, and a search that finds the reader
// says nothing.
TEST_F(KestLibOverPty, SaysWhichDevicesItHadNoRightToOpen)
{
    const TPseudoTerminal denied(0);
    const TPseudoTerminal otherDenied(0);
    const TPseudoTerminal busy(0666);
    ASSERT_FALSE(denied.Device.empty() || otherDenied.Device.empty() || busy.Device.empty());
    TQtSerialPort holder({QString::fromStdString(busy.Device)});
    ASSERT_TRUE(holder.Open(1));
    test::TSimProcess sim(RUZOR_SIM_PATH, {});
    ASSERT_EQ(chmod(sim.Device.c_str(), 0666), 0);
    // Opened once with the test's own rights, which clear a lock file that a killed program left
    // on the device; the child's user could not remove it.
    ASSERT_TRUE(TQtSerialPort({QString::fromStdString(sim.Device)}).Open(1));
    const std::string missing = testing::TempDir() + "ruzor-no-such-device";

    struct Case
    {
        std::vector<std::string> Devices;
        // The devices named in the message; none when the reader is found.
        std::string Named;
    };
    const Case cases[] = {
            {{denied.Device}, denied.Device},
            {{denied.Device, missing, busy.Device, otherDenied.Device},
             denied.Device + " and 1 more device"},
            {{denied.Device, sim.Device}, ""},
    };
    for (const Case &run : cases) {
        SCOPED_TRACE(run.Devices.back());
        if (run.Named.empty()) {
            const UserRun found = IdentifyTwiceAsUser(run.Devices, Result::rcSuccess,
                                                      "Reader 12.34.56.78 at COM2");
            EXPECT_TRUE(found.AsExpected);
            EXPECT_EQ(found.Errors, "");
            continue;
        }
        const UserRun failed = IdentifyTwiceAsUser(run.Devices, Result::rcLinkFailure, "No reader");
        EXPECT_TRUE(failed.AsExpected);
        std::istringstream errors(failed.Errors);
        std::vector<std::string> lines;
        for (std::string line; std::getline(errors, line);)
            lines.push_back(line);
        // Two searches, two messages of two lines each.
        ASSERT_EQ(lines.size(), 4u) << failed.Errors;
        EXPECT_EQ(lines[0], "Cannot open " + run.Named + ": permission denied.");
        EXPECT_TRUE(lines[1].starts_with(
                "To use serial devices, join the group dialout (sudo adduser "))
                << lines[1];
        EXPECT_EQ(lines[2], lines[0]);
        EXPECT_EQ(lines[3], lines[1]);
    }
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

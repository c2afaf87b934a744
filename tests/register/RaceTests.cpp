#include "RegisterRig.h"
#include "SimProcess.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <sstream>

namespace ruzor::test {
namespace {

constexpr int Codes = 200;

// A writer process with a pipe to its input and one from its output.
struct TWriter
{
    TWriter(const RegisterLocation &location, const std::string &prefix, int codes = Codes,
            int facility = 1)
    {
        std::vector<std::string> arguments = {RACE_WRITER_PATH};
        if (location.Server) {
            const PostgresServer &server = *location.Server;
            arguments.insert(arguments.end(),
                             {"postgresql", server.Host.toStdString(), std::to_string(server.Port),
                              server.User.toStdString(), server.Database.toStdString()});
        } else {
            arguments.insert(arguments.end(), {"sqlite", location.Path.toStdString()});
        }
        arguments.insert(arguments.end(),
                         {prefix, std::to_string(codes), std::to_string(facility)});
        const PipedChild child = SpawnPiped(arguments);
        Pid = child.Pid;
        Input = child.Input;
        Output = child.Output;
    }

    ~TWriter()
    {
        close(Input);
        close(Output);
        if (Pid > 0)
            waitpid(Pid, nullptr, 0);
    }

    // A line of output, or an empty one when none comes within the time.
    std::string ReadLine(int milliseconds)
    {
        std::string line;
        for (;;) {
            pollfd readable = {Output, POLLIN, 0};
            char c = 0;
            if (poll(&readable, 1, milliseconds) <= 0 || read(Output, &c, 1) != 1 || c == '\n')
                return line;
            line += c;
        }
    }

    pid_t Pid = -1;
    int Input = -1;
    int Output = -1;
};

// Two stations issue the same numbers at the same moment: each number goes to exactly one card,
// and every attempt either got it or was told who holds it.
TEST_P(RegisterTest, TwoStationsRacingNeverIssueANumberTwice)
{
    TSqlRegister cardRegister(Location);
    ASSERT_EQ(cardRegister.PendingOf({}).Problem, "");
    std::array<TWriter, 2> writers {TWriter(Location, "A"), TWriter(Location, "B")};
    for (TWriter &writer : writers)
        ASSERT_EQ(writer.ReadLine(30'000), "ready");
    for (TWriter &writer : writers)
        ASSERT_EQ(write(writer.Input, "go\n", 3), 3);
    int opened = 0;
    int held = 0;
    for (TWriter &writer : writers) {
        std::istringstream counts(writer.ReadLine(60'000));
        int writerOpened = -1;
        int writerHeld = -1;
        counts >> writerOpened >> writerHeld;
        ASSERT_GE(writerOpened, 0);
        opened += writerOpened;
        held += writerHeld;
    }
    EXPECT_EQ(opened, Codes);
    EXPECT_EQ(held, Codes);
    EXPECT_EQ(cardRegister.List({.Facility = 1}).Entries.size(), static_cast<std::size_t>(Codes));
    for (int code = 1; code <= Codes; ++code) {
        const NumberStatus status = cardRegister.StatusOf(1, static_cast<std::uint16_t>(code));
        ASSERT_EQ(status.Holders.size(), 1U) << "code " << code << ": " << status.Problem;
    }
    EXPECT_EQ(cardRegister.Verify().Reason, "");
}

// Four stations append at once, each its own numbers: every change is a row of one chain, none
// forked off it, and the entries are what the rows make.
TEST_P(RegisterTest, FourStationsAppendingAtOnceKeepOneChain)
{
    // On SQLite the stations take the file's one write lock in turn, each waiting its time-out at
    // most: fewer entries keep a starved station's wait within it on a loaded machine.
    const int each = GetParam() == RegisterEngine::enPostgres ? 250 : 100;
    TSqlRegister cardRegister(Location);
    ASSERT_EQ(cardRegister.PendingOf({}).Problem, "");
    std::array<TWriter, 4> writers {
            TWriter(Location, "A", each, 1), TWriter(Location, "B", each, 2),
            TWriter(Location, "C", each, 3), TWriter(Location, "D", each, 4)};
    for (TWriter &writer : writers)
        ASSERT_EQ(writer.ReadLine(30'000), "ready");
    for (TWriter &writer : writers)
        ASSERT_EQ(write(writer.Input, "go\n", 3), 3);
    for (TWriter &writer : writers)
        EXPECT_EQ(writer.ReadLine(120'000), std::to_string(each) + " 0");
    const JournalVerdict verdict = cardRegister.Verify();
    EXPECT_EQ(verdict.Reason, "");
    EXPECT_EQ(verdict.Problem, "");
    // Each entry opened and settled.
    EXPECT_EQ(verdict.Rows, 4 * each * 2);
    EXPECT_EQ(verdict.Entries, 4 * each);
}

} // namespace
} // namespace ruzor::test

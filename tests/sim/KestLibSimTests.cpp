/*
 * Runs a TKestLib client against a simulated reader through an in-memory port, so a command
 * travels from Link through Port to Reader and back without hardware or real waiting. The cases
 * check three records of that traffic: the result codes, the status texts that Status collects,
 * and the requests and frames that Reader logs. The first command on a link also searches for the
 * reader, so its traffic stands in the logs before the command that a case is about.
 */
#include "InMemoryPort.h"
#include "KestLib.h"
#include "ScriptedPort.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ruzor::sim {
namespace {

// TKestLib against the virtual reader in the same process, on the fake clock.
class KestLibOnVirtualReader : public testing::Test
{
protected:
    KestLibOnVirtualReader() { Link.Owner = &Status; }

    // Reader's log is not cleared between commands, so the list also holds the identify and halt
    // requests of the search.
    std::vector<std::uint8_t> CommandsSeen() const
    {
        std::vector<std::uint8_t> commands;
        for (const LoggedRequest &request : Reader.Requests())
            commands.push_back(request.Command);
        return commands;
    }

    TFakeClock Clock;
    TVirtualReader Reader;
    // Link's unique_ptr owns the port, so Port must be declared before Link and must not be
    // deleted here. Clock and Reader come earlier still because the port is built on them.
    TInMemoryPort *Port = new TInMemoryPort(Reader, Clock, {3});
    TKestLib Link {std::unique_ptr<SerialPort>(Port), Clock};
    test::TStatusRecorder Status;
};

TEST_F(KestLibOnVirtualReader, FindsTheReaderOnItsPort)
{
    EXPECT_EQ(Link.SendCommand(cmIdentify, 0), Result::rcSuccess);
    EXPECT_EQ(Link.PortNumber, 3u);
    EXPECT_EQ(Status.Texts,
              (std::vector<std::string> {"Search reader at COM1", "Search reader at COM1",
                                         "Search reader at COM2", "Search reader at COM3",
                                         "Reader 12.34.56.78 at COM3"}));
    EXPECT_EQ(CommandsSeen(), (std::vector<std::uint8_t> {cmIdentify, cmHalt, cmIdentify}));
    EXPECT_EQ(Link.RxLength, 40u);
}

TEST_F(KestLibOnVirtualReader, SwitchesAReaderThatAnswersAt9600To115200)
{
    Reader.SetAnswerSpeeds({9600});
    Reader.LayCard(MakeClassic1K({0xDE, 0xAD, 0xBE, 0xEF}));
    Link.TxBuffer[0] = 0x00;
    ASSERT_EQ(Link.SendCommand(rqDetect, 1), Result::rcSuccess);
    EXPECT_EQ(Status.Texts.back(), "Reader 12.34.56.78 at COM3");
    EXPECT_EQ(CommandsSeen(),
              (std::vector<std::uint8_t> {cmIdentify, cmHalt, cmSetSpeed, cmIdentify, cmHalt,
                                          rqDetect}));
    std::vector<std::uint32_t> speeds;
    for (const LoggedFrame &frame : Reader.FrameLog()) {
        if (frame.FromClient)
            speeds.push_back(frame.LineSpeed);
    }
    // Lines up one to one with the commands above: identify, halt and set speed go out at 9600,
    // then identify, halt and detect at 115200.
    EXPECT_EQ(speeds, (std::vector<std::uint32_t> {9600, 9600, 9600, 115200, 115200, 115200}));
    // Two leading bytes, then 08 and the four UID bytes make 7.
    ASSERT_EQ(Link.RxLength, 7u);
    EXPECT_TRUE(std::equal(Link.RxBuffer.begin() + 2, Link.RxBuffer.begin() + 7,
                           std::array<std::uint8_t, 5> {0x08, 0xDE, 0xAD, 0xBE, 0xEF}.begin()));
}

TEST_F(KestLibOnVirtualReader, MapsTheReadersStatusCodes)
{
    ASSERT_EQ(Link.SendCommand(cmIdentify, 0), Result::rcSuccess);
    Link.TxBuffer[0] = 0x00;
    EXPECT_EQ(Link.SendCommand(rqDetect, 1), Result::rcNoCard);
    Reader.LayCard(MakeClassic1K({1, 2, 3, 4}));
    // Sends the TxBuffer[0] set for the first detect again.
    ASSERT_EQ(Link.SendCommand(rqDetect, 1), Result::rcSuccess);
    EXPECT_EQ(Link.SendCommand(rqSelectAgain, 0), Result::rcSuccess);
    Link.TxBuffer[0] = 4;
    EXPECT_EQ(Code(Link.SendCommand(rqReadBlock, 1)), stNotAuthenticated);
}

TEST_F(KestLibOnVirtualReader, UnpluggedReaderIsLostAndFoundAgain)
{
    ASSERT_EQ(Link.SendCommand(cmIdentify, 0), Result::rcSuccess);
    Reader.Unplug();
    for (int command = 0; command < 5; ++command)
        EXPECT_EQ(Link.SendCommand(cmIdentify, 0), Result::rcLinkFailure);
    // The three are the identify, halt and identify of the first command.
    EXPECT_EQ(Reader.Requests().size(), 3u); // nothing reached the unplugged reader
    // Looked for anywhere in the list, because the later searches add texts after it.
    EXPECT_NE(std::find(Status.Texts.begin(), Status.Texts.end(), "Lost reader"),
              Status.Texts.end());
    EXPECT_EQ(Status.Texts.back(), "No reader");
    Reader.Plug();
    EXPECT_EQ(Link.SendCommand(cmIdentify, 0), Result::rcSuccess);
    EXPECT_EQ(Status.Texts.back(), "Reader 12.34.56.78 at COM3");
}

TEST_F(KestLibOnVirtualReader, NoisyReaderIsALinkFailureThatEnds)
{
    ASSERT_EQ(Link.SendCommand(cmIdentify, 0), Result::rcSuccess);
    Reader.SetNoise(true);
    // Read after the link is up, so the search does not count towards the limit.
    const std::uint64_t start = Clock.NowMs();
    EXPECT_EQ(Link.ExchangeFrame(cmIdentify, 0, CommandWaitFactor), Result::rcLinkFailure);
    // The exchange ends at its time limit, however much garbage keeps coming.
    EXPECT_LE(Clock.NowMs() - start, 20u + 40u * CommandWaitFactor + 1u);
}

} // namespace
} // namespace ruzor::sim

#include "SimCards.h"
#include "SimConsole.h"
#include "VirtualReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <tuple>

namespace ruzor::sim {
namespace {

std::string LastLine(const TSimConsole::Reply &reply)
{
    return reply.Lines.empty() ? std::string() : reply.Lines.back();
}

// A card file written for one test and removed after it.
class TCardFile
{
public:
    explicit TCardFile(const std::string &text) { std::ofstream(Path) << text; }
    ~TCardFile() { std::remove(Path.c_str()); }
    // Named after the test, as ctest runs the tests side by side.
    const std::string Path = ::testing::TempDir() + "ruzor-card-"
            + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".json";
};

// A client on the reader's line: each request goes as one frame with the next sequence byte.
struct TClient
{
    TVirtualReader &Reader;
    std::uint8_t Sequence = 0;

    // The bytes the reader sends back.
    std::vector<std::uint8_t> Ask(std::uint8_t command, const std::vector<std::uint8_t> &payload)
    {
        FrameBuffer frame {};
        const auto length = BuildFrame(++Sequence, command, payload, frame);
        return Reader.Receive(std::span(frame).first(length.value()), 115200);
    }
};

TEST(SimConsole, AnswersEveryCommandWithOkOrAReason)
{
    struct Case
    {
        const char *Line;
        bool Ok;
    };
    const std::vector<Case> cases = {
            {"lay classic1k", true},
            {"lay classic4k:04112233445566", true},
            {"lay", false},
            {"lay bogus", false},
            {"lay classic1k:ZZ", false},
            {"lay classic1k:0102030405", false},
            {"dump", true},
            {"take", true},
            {"take", false},
            {"dump", false},
            {"key 31 A0A1A2A3A4A5", true},
            {"key 32 A0A1A2A3A4A5", false},
            {"key 1 GG", false},
            {"speeds 9600,115200", true},
            {"speeds abc", false},
            {"noise maybe", false},
            {"unplug", true},
            {"plug", true},
            {"status 2 01", true},
            {"status 2 0102", false},
            {"stale 1", true},
            {"burst 40", true},
            {"burst x", false},
            {"drop 1", true},
            {"drop -1", false},
            {"back", true},
            {"back", false},
            {"stale", false},
            {"on write 8 take", true},
            {"on request 3 unplug", true},
            {"on request 0 take", false},
            {"on write 256 take", false},
            {"", true},
    };
    TVirtualReader reader;
    TSimConsole console(reader);
    for (const Case &consoleCase : cases) {
        SCOPED_TRACE(consoleCase.Line);
        const std::string last = LastLine(console.Execute(consoleCase.Line));
        if (consoleCase.Ok)
            EXPECT_EQ(last, "ok");
        else
            EXPECT_EQ(last.rfind("error: ", 0), 0u) << last;
    }
    EXPECT_TRUE(console.Execute("quit").Quit);
}

TEST(SimConsole, LaysACardWithTheBlocksOfACardFile)
{
    TVirtualReader reader;
    TSimConsole console(reader);
    const TCardFile file(R"({"blocks": {"4": "00112233445566778899AABBCCDDEEFF",
                                       "7": "A0A1A2A3A4A5 FF0780 69 FFFFFFFFFFFF"}})");
    ASSERT_EQ(console.LayCard("classic1k:01020304", file.Path), "");
    auto *card = dynamic_cast<TSimClassicCard *>(reader.CardInField());
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->Block(4)[15], 0xFF);
    EXPECT_EQ(card->Block(7)[0], 0xA0);
    EXPECT_EQ(card->Block(7)[9], 0x69);
}

TEST(SimConsole, RefusesABrokenCardFileAndLaysNothing)
{
    const std::vector<std::string> files = {
            "not json",
            "[1, 2]",
            R"({"blocks": {"64": "00112233445566778899AABBCCDDEEFF"}})",
            R"({"blocks": {"4": "0011"}})",
            R"({"blocks": {"x": "00112233445566778899AABBCCDDEEFF"}})",
    };
    for (const std::string &text : files) {
        SCOPED_TRACE(text);
        TVirtualReader reader;
        TSimConsole console(reader);
        const TCardFile file(text);
        EXPECT_NE(console.LayCard("classic1k", file.Path), "");
        EXPECT_EQ(reader.CardInField(), nullptr);
    }
    TVirtualReader reader;
    TSimConsole console(reader);
    EXPECT_NE(console.LayCard("classic1k", "/nonexistent/card.json"), "");
    // A device that never ends is no card file, and reading it must end.
    EXPECT_NE(console.LayCard("classic1k", "/dev/zero"), "");
    EXPECT_EQ(reader.CardInField(), nullptr);
}

// The faults a test arms on the console: a card taken at the write of a block or at the n-th
// request, once; status answers, and stale frames ahead of the answer.
TEST(SimConsole, ArmsFaultsForTheNextRequests)
{
    TVirtualReader reader;
    TSimConsole console(reader);
    TClient client {reader};
    // Answer frames in the bytes, as (sequence, command, first payload byte).
    const auto frames = [](const std::vector<std::uint8_t> &bytes) {
        std::vector<std::tuple<int, int, int>> seen;
        TFrameReceiver receiver;
        for (std::uint8_t byte : bytes) {
            if (receiver.Feed(byte)) {
                const auto content = receiver.Content();
                seen.emplace_back(content[0], content[1],
                                  content.size() > FrameOverhead ? content[2] : -1);
            }
        }
        return seen;
    };

    ASSERT_EQ(LastLine(console.Execute("lay classic1k")), "ok");
    ASSERT_EQ(LastLine(console.Execute("status 1 01")), "ok");
    EXPECT_EQ(frames(client.Ask(rqDetect, {0})),
              (std::vector<std::tuple<int, int, int>> {{1, 0x2A, 1}}));
    ASSERT_EQ(LastLine(console.Execute("stale 1")), "ok");
    EXPECT_EQ(frames(client.Ask(rqHalt, {})),
              (std::vector<std::tuple<int, int, int>> {{1, 0x2A, 1}, {2, 0x2A, 0x55}}));

    ASSERT_EQ(LastLine(console.Execute("on write 8 take")), "ok");
    (void)client.Ask(rqReadBlock, {8});
    EXPECT_NE(reader.CardInField(), nullptr);
    std::vector<std::uint8_t> write(17, 0);
    write[0] = 8;
    (void)client.Ask(rqWriteBlock, write);
    EXPECT_EQ(reader.CardInField(), nullptr);
    ASSERT_EQ(LastLine(console.Execute("back")), "ok");
    EXPECT_NE(reader.CardInField(), nullptr);
    (void)client.Ask(rqWriteBlock, write);
    EXPECT_NE(reader.CardInField(), nullptr);

    // Counted from the line on: the second request finds the card gone, and the one after that
    // leaves it where it was laid back.
    ASSERT_EQ(LastLine(console.Execute("on request 2 take")), "ok");
    (void)client.Ask(rqHalt, {});
    EXPECT_NE(reader.CardInField(), nullptr);
    (void)client.Ask(rqHalt, {});
    EXPECT_EQ(reader.CardInField(), nullptr);
    ASSERT_EQ(LastLine(console.Execute("back")), "ok");
    (void)client.Ask(rqHalt, {});
    (void)client.Ask(rqHalt, {});
    EXPECT_NE(reader.CardInField(), nullptr);

    ASSERT_EQ(LastLine(console.Execute("burst 30")), "ok");
    const auto answer = client.Ask(rqHalt, {});
    EXPECT_GE(answer.size(), 30u);
    EXPECT_EQ(frames(answer).back(), (std::tuple<int, int, int> {client.Sequence, 0x2A, 0x55}));
}

// The hand that feeds cards lays a fresh one at each look into an empty field and takes a card
// off at the first look after it was written and read back, not before.
TEST(SimConsole, FeedsFreshCardsAsFastAsTheClientMakesThem)
{
    TVirtualReader reader;
    TSimConsole console(reader);
    TClient client {reader};
    const auto uidInField = [&] {
        const TSimCard *card = reader.CardInField();
        return card ? std::vector<std::uint8_t>(card->Uid().begin(), card->Uid().end())
                    : std::vector<std::uint8_t> {};
    };
    std::vector<std::uint8_t> write(17, 0);
    write[0] = 8;

    ASSERT_EQ(LastLine(console.Execute("feed classic1k:010000FF")), "ok");
    (void)client.Ask(rqHalt, {});
    EXPECT_TRUE(uidInField().empty());
    for (const std::vector<std::uint8_t> &uid :
         {std::vector<std::uint8_t> {0x01, 0x00, 0x00, 0xFF},
          std::vector<std::uint8_t> {0x01, 0x00, 0x01, 0x00}}) {
        (void)client.Ask(rqDetect, {0});
        EXPECT_EQ(uidInField(), uid);
        // Read before the write, written, and looked at again before the read-back: it stays.
        (void)client.Ask(rqReadBlock, {8});
        (void)client.Ask(rqWriteBlock, write);
        (void)client.Ask(rqDetect, {0});
        EXPECT_EQ(uidInField(), uid);
        (void)client.Ask(rqReadBlock, {8});
        (void)client.Ask(rqDetect, {0});
        EXPECT_TRUE(uidInField().empty());
    }

    ASSERT_EQ(LastLine(console.Execute("feed off")), "ok");
    (void)client.Ask(rqDetect, {0});
    EXPECT_TRUE(uidInField().empty());
    // A stack of one card: once it has been taken off, the field stays empty.
    ASSERT_EQ(LastLine(console.Execute("feed classic1k 1")), "ok");
    (void)client.Ask(rqDetect, {0});
    EXPECT_FALSE(uidInField().empty());
    (void)client.Ask(rqWriteBlock, write);
    (void)client.Ask(rqReadBlock, {8});
    (void)client.Ask(rqDetect, {0});
    (void)client.Ask(rqDetect, {0});
    EXPECT_TRUE(uidInField().empty());
    EXPECT_EQ(LastLine(console.Execute("feed paper")).substr(0, 25), "error: unknown card kind ");
}

// A hand that has made its cards leaves the field alone, however its last card left: a card laid
// afterwards stays through its write, its read-back and any look, and an empty field stays empty.
// While it feeds, a card that it did not lay is not its to take off either.
TEST(SimConsole, FeedingHandLeavesOtherCardsAlone)
{
    const std::vector<std::uint8_t> handLaid = {0x0A, 0x0B, 0x0C, 0x0D};
    std::vector<std::uint8_t> write(17, 0);
    write[0] = 8;
    struct Case
    {
        const char *Name;
        const char *Feed;
        bool NoEnd;
        // The cards the hand makes before its last, and what happens to its last card before
        // the card laid by hand: made (and so taken off by the hand), and the console's lines.
        int MadeBefore;
        bool MadeLast;
        std::vector<const char *> Console;
    };
    const std::vector<Case> cases = {
            {"made, taken off by the hand", "feed classic1k 1", false, 0, true, {}},
            {"the second of two made", "feed classic1k 2", false, 1, true, {}},
            {"taken off unmade", "feed classic1k 1", false, 0, false, {"take"}},
            {"laid over unmade", "feed classic1k 1", false, 0, false, {}},
            {"no end, its card laid over", "feed classic1k", true, 0, false, {}},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.Name);
        TVirtualReader reader;
        TSimConsole console(reader);
        TClient client {reader};
        const auto uidInField = [&] {
            const TSimCard *card = reader.CardInField();
            return card ? std::vector<std::uint8_t>(card->Uid().begin(), card->Uid().end())
                        : std::vector<std::uint8_t> {};
        };
        const auto makeCard = [&] {
            (void)client.Ask(rqDetect, {0});
            (void)client.Ask(rqWriteBlock, write);
            (void)client.Ask(rqReadBlock, {8});
            (void)client.Ask(rqDetect, {0});
        };

        ASSERT_EQ(LastLine(console.Execute(testCase.Feed)), "ok");
        for (int card = 0; card < testCase.MadeBefore; ++card)
            makeCard();
        (void)client.Ask(rqDetect, {0});
        ASSERT_FALSE(uidInField().empty());
        if (testCase.MadeLast)
            makeCard();
        for (const char *line : testCase.Console)
            ASSERT_EQ(LastLine(console.Execute(line)), "ok");
        ASSERT_EQ(LastLine(console.Execute("lay classic1k:0A0B0C0D")), "ok");

        makeCard();
        (void)client.Ask(rqDetect, {0});
        EXPECT_EQ(uidInField(), handLaid);
        (void)console.Execute("take");
        (void)client.Ask(rqDetect, {0});
        // Only a hand with no end lays a card into the empty field.
        EXPECT_EQ(uidInField().empty(), !testCase.NoEnd);
    }
}

} // namespace
} // namespace ruzor::sim

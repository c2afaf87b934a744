#include "SimCards.h"
#include "SimConsole.h"
#include "VirtualReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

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

} // namespace
} // namespace ruzor::sim

/*
 * Makes a programming card twice from the same settings, once through the window's controls and
 * once through command line options, and requires both cards to hold the same blocks. A table
 * pairs a function that works the window with the matching option list. Each row gets a fresh
 * window rig and a fresh command line rig, so no setting carries over from the row before.
 * BlockLines then cuts both card descriptions down to the lines that are compared one by one.
 */
#include "CardFixtures.h"
#include "CliRig.h"
#include "WindowRig.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <functional>
#include <regex>

namespace ruzor {
namespace {

// The block lines of a card's description: "  %3u: " and its bytes.
std::vector<std::string> BlockLines(const std::vector<std::string> &description)
{
    // The whole line has to match and the number needs a space before it, so "  4: ..." passes
    // while an unindented heading is dropped. Static, so the pattern is compiled once for all
    // calls.
    static const std::regex blockLine(R"(^ +[0-9]+: .*)");
    std::vector<std::string> blocks;
    std::copy_if(description.begin(), description.end(), std::back_inserter(blocks),
                 [](const std::string &line) { return std::regex_match(line, blockLine); });
    return blocks;
}

// The same programming card, made by the window's button and by ruzor-cli from the options
// that give the same settings: both front ends gather the settings through one set of rules.
TEST(FrontEnds, MakeTheSameProgrammingCard)
{
    using Settle = std::function<void(test::WindowRig &)>;
    struct Case
    {
        const char *Name;
        Settle Window;
        std::vector<std::string> Options;
    };
    // The inner function captures item by value, because the parameter is gone by the time the row
    // runs; mode(3) gives a function that selects item 3 on whatever rig it is handed later.
    const auto mode = [](int item) { return [=](test::WindowRig &rig) { rig.SelectMode(item); }; };
    const std::vector<Case> cases = {
            {"the tab as it starts", [](test::WindowRig &) {}, {}},
            {"custom format",
             [](test::WindowRig &rig) {
                 rig.Find<QRadioButton>("customFormatButton").setChecked(true);
                 rig.SetValue("customLengthBox", 30);
                 rig.Tick("leftInvertedBox");
                 rig.Tick("rightInvertedBox", false);
             },
             {"--wiegand", "30", "--left-inverted", "--no-right-inverted"}},
            {"number mode 1", mode(1), {"--number-mode", "1"}},
            {"number mode 3", mode(3), {"--number-mode", "3"}},
            {"maker code stripped",
             [](test::WindowRig &rig) {
                 rig.SelectMode(1);
                 rig.Tick("stripMakerCodeBox");
             },
             {"--number-mode", "1", "--strip-maker-code"}},
            {"many settings at once",
             [](test::WindowRig &rig) {
                 rig.SetKeyText("A0.A1.A2.A3.A4.A5");
                 rig.SetValue("workSectorBox", 5);
                 rig.SetValue("cellBox", 3);
                 rig.Tick("enabledCell2Box");
                 rig.Tick("enabledCell7Box");
                 rig.SelectFormat("Wiegand 42");
                 rig.SelectMode(4);
                 rig.Tick("mifarePlusBox");
                 rig.Tick("incrementBox", false);
                 rig.SetValue("facilityBox", -3);
                 rig.SetValue("codeBox", 65535);
                 rig.Find<QLineEdit>("maskEdit").setText(QStringLiteral("0A.0B"));
             },
             {"--system-key",
              "A0.A1.A2.A3.A4.A5",
              "--work-sector",
              "5",
              "--cell",
              "3",
              "--cells",
              "2,7",
              "--format",
              "Wiegand 42",
              "--number-mode",
              "4",
              "--mifare-plus",
              "--no-increment",
              "make-programming",
              "--facility",
              "-3",
              "--code",
              "65535",
              "--mask",
              "0A.0B"}},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.Name);
        test::WindowRig window({1});
        // Every block line is compared in the end, so both cards have to start out alike: a 1K
        // card here, classic1k in the console command below.
        window.Reader.LayCard(
                std::make_unique<sim::TSimClassicCard>(sim::ClassicSize::cs1K, test::CardUid));
        row.Window(window);
        window.Find<QPushButton>("makeProgrammingCardButton").click();
        const std::vector<std::string> windowCard =
                BlockLines(window.Reader.CardInField()->Describe());

        test::TCliRig cli;
        ASSERT_EQ(cli.Console("take").back(), "ok");
        ASSERT_EQ(cli.Console("lay classic1k:0A1B2C3D").back(), "ok");
        std::vector<std::string> arguments = row.Options;
        // Options may stand on both sides of the command: the last row places make-programming
        // itself, with --facility and others after it. The other rows leave it out and get it at
        // the end.
        if (std::find(arguments.begin(), arguments.end(), "make-programming") == arguments.end())
            arguments.push_back("make-programming");
        const test::CliRun run = cli.Run(arguments);
        EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
        const std::vector<std::string> cliCard = BlockLines(cli.Console("dump"));

        // Two empty lists would compare as equal, so an empty one ends the test here. The size
        // check has to come before the loop, which indexes both lists by the window's count.
        ASSERT_FALSE(windowCard.empty());
        ASSERT_EQ(cliCard.size(), windowCard.size());
        for (std::size_t line = 0; line < windowCard.size(); ++line)
            EXPECT_EQ(cliCard[line], windowCard[line]);
    }
}

} // namespace
} // namespace ruzor

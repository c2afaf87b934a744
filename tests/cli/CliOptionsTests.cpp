/*
 * Checks how a list of arguments becomes either an invocation or a problem text, and what the help
 * of a command contains. ParseCommandLine fills Taken when it accepts the line; the tests look
 * there for ports, settings and numbers, and in Problem for the reason of a refusal. The help test
 * passes the parsed command on to CommandHelp. Nothing is carried from one test to the next.
 */
#include "CliOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ruzor::cli {
namespace {

// An option's value comes after an equals sign as well as in the next argument, and a value may
// itself hold one; an option without a value takes none that way.
TEST(CliOptions, TakesAValueAfterAnEqualsSign)
{
    const ParsedCommandLine parsed = ParseCommandLine(
            {"--port=/dev/ttyUSB1", "--system-key=11.22.33.44.55.66", "make-working",
             "--facility=10", "--code", "500", "--count=3", "--csv=cards=new.csv"});
    // An assertion that ends the test, because the next line dereferences Taken.
    ASSERT_TRUE(parsed.Taken) << parsed.Problem;
    const Invocation &invocation = *parsed.Taken;
    EXPECT_EQ(invocation.Ports, std::vector<std::string> {"/dev/ttyUSB1"});
    EXPECT_EQ(invocation.Settings.KeyText, "11.22.33.44.55.66");
    EXPECT_EQ(invocation.Group.Facility, 10);
    EXPECT_EQ(invocation.Group.Code, 500);
    EXPECT_EQ(invocation.Count, 3u);
    // Only the first equals sign separates name from value: "--csv=cards=new.csv" gives
    // "cards=new.csv".
    EXPECT_EQ(invocation.CsvFile, "cards=new.csv");

    struct Case
    {
        std::vector<std::string> Arguments;
        std::string Problem;
    };
    // Problem texts are compared whole, so a change of wording in the parser must be made here
    // too. An empty value, as in "--code=", is reported as a bad number, and an unknown option is
    // named without its value.
    const std::vector<Case> refused = {
            {{"dump", "--json=yes"}, "--json takes no value"},
            {{"--help=dump"}, "--help takes no value"},
            {{"make-working", "--facility=1", "--code="}, "--code=: expected a number 0..65535"},
            {{"--cell=9", "recognise"}, "--cell=9: expected a number 0..7"},
            {{"--colour=red", "recognise"}, "unknown option --colour"},
    };
    for (const Case &row : refused) {
        SCOPED_TRACE(testing::PrintToString(row.Arguments));
        const ParsedCommandLine wrong = ParseCommandLine(row.Arguments);
        EXPECT_FALSE(wrong.Taken);
        EXPECT_EQ(wrong.Problem, row.Problem);
    }
}

// Devices come one by one with --port, or as a list with --ports, in COM order; a list with an
// empty place is refused.
TEST(CliOptions, TakesSeveralDevices)
{
    struct Case
    {
        std::vector<std::string> Arguments;
        std::vector<std::string> Ports;
    };
    // An empty Ports list marks a row that must be refused. Both spellings add to one list:
    // "--ports=a,b" then "--port c" gives a, b, c.
    for (const Case &row : std::vector<Case> {
                 {{"--port", "a", "--port=b", "recognise"}, {"a", "b"}},
                 {{"--ports=a,b", "--port", "c", "recognise"}, {"a", "b", "c"}},
                 {{"--ports", "a,,b", "recognise"}, {}},
                 {{"--ports", "a,", "recognise"}, {}},
         }) {
        SCOPED_TRACE(row.Arguments[1]);
        const ParsedCommandLine parsed = ParseCommandLine(row.Arguments);
        if (row.Ports.empty()) {
            EXPECT_FALSE(parsed.Taken);
            continue;
        }
        ASSERT_TRUE(parsed.Taken) << parsed.Problem;
        EXPECT_EQ(parsed.Taken->Ports, row.Ports);
    }
}

TEST(CliOptions, EveryCommandsHelpListsTheGlobalOptions)
{
    for (const char *command :
         {"recognise", "dump", "make-working", "make-programming", "load-programming", "make-init",
          "make-d", "remove", "personalise"}) {
        SCOPED_TRACE(command);
        const ParsedCommandLine parsed = ParseCommandLine({command, "--help"});
        // Both levels are checked before CommandHelp dereferences them.
        ASSERT_TRUE(parsed.Taken && parsed.Taken->Command) << parsed.Problem;
        const std::string help = CommandHelp(*parsed.Taken->Command);
        for (const char *option : {"--port DEVICE", "--help", "--system-key HEX", "--option=VALUE"})
            EXPECT_NE(help.find(option), std::string::npos) << option << "\n" << help;
    }
}

} // namespace
} // namespace ruzor::cli

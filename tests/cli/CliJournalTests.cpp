#include "CliRig.h"

#include <QFile>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ruzor {
namespace {

using test::CliRun;
using test::TCliRig;

// The card's blocks as the virtual reader holds them, without the events it noted.
std::string Blocks(TCliRig &rig)
{
    std::string blocks;
    for (const std::string &line : rig.Console("dump")) {
        if (!line.starts_with("event:"))
            blocks += line + "\n";
    }
    return blocks;
}

CliRun MakeWorking(TCliRig &rig, int facility, int code)
{
    return rig.Run({"--system-key", "11.22.33.44.55.66", "make-working", "--facility",
                    std::to_string(facility), "--code", std::to_string(code)});
}

// A clean card with the UID of a card that holds 90:1 is not the card that took it: it is not
// written, and 90:1 stays held, until the number is released on purpose.
TEST(CliJournal, RefusesACardWhoseUidHoldsANumberItDoesNotCarry)
{
    TCliRig rig;
    ASSERT_EQ(rig.Console("lay classic1k:0A0B0C0D").back(), "ok");
    ASSERT_EQ(MakeWorking(rig, 90, 1).Status, 0);
    // The second card: the same UID, as it came from the maker.
    ASSERT_EQ(rig.Console("lay classic1k:0A0B0C0D").back(), "ok");
    const std::string before = Blocks(rig);

    const CliRun refused = MakeWorking(rig, 90, 2);
    EXPECT_EQ(refused.Status, 1) << refused.Out << refused.Err;
    // The warning names the card's UID, the number it holds and the way to free it.
    EXPECT_NE(refused.Out.find("Карта 0A0B0C0D не содержит номер 90:1"), std::string::npos)
            << refused.Out;
    EXPECT_NE(refused.Out.find("register release 90:1"), std::string::npos) << refused.Out;
    EXPECT_EQ(Blocks(rig), before);
    const CliRun held = rig.Run({"register", "find", "90:1"});
    EXPECT_EQ(held.Status, 0);
    EXPECT_NE(held.Out.find("90:1 is held by 0A0B0C0D"), std::string::npos) << held.Out;

    const CliRun released = rig.Run({"register", "release", "90:1"});
    ASSERT_EQ(released.Status, 0) << released.Err;
    const CliRun listed = rig.Run({"register", "list", "--uid", "0A0B0C0D"});
    EXPECT_NE(listed.Out.find("release"), std::string::npos) << listed.Out;
    EXPECT_EQ(MakeWorking(rig, 90, 2).Status, 0);
    EXPECT_NE(Blocks(rig), before);
}

// A register emptied, or deleted, under a station is refused with the card untouched; adopted on
// purpose, it is a new one.
TEST(CliJournal, AnEmptiedOrDeletedRegisterIsNeverANewOne)
{
    TCliRig rig;
    ASSERT_EQ(MakeWorking(rig, 10, 500).Status, 0);
    const QString path = rig.DataFolder.filePath(QStringLiteral("ruzor/register.sqlite"));
    ASSERT_TRUE(QFile::exists(path));
    ASSERT_EQ(rig.Console("lay classic1k:01020304").back(), "ok");
    const std::string before = Blocks(rig);

    ASSERT_TRUE(QFile::resize(path, 0));
    const CliRun emptied = MakeWorking(rig, 10, 500);
    EXPECT_EQ(emptied.Status, 1);
    EXPECT_NE(emptied.Err.find("the file is empty"), std::string::npos) << emptied.Err;
    const CliRun found = rig.Run({"register", "find", "10:500"});
    EXPECT_EQ(found.Status, 1);
    EXPECT_EQ(found.Out.find("held by no card"), std::string::npos) << found.Out;

    ASSERT_TRUE(QFile::remove(path));
    const CliRun deleted = MakeWorking(rig, 10, 500);
    EXPECT_EQ(deleted.Status, 1);
    EXPECT_NE(deleted.Err.find("register adopt"), std::string::npos) << deleted.Err;
    EXPECT_EQ(Blocks(rig), before);
    EXPECT_FALSE(QFile::exists(path));

    const CliRun adopted = rig.Run({"register", "adopt"});
    ASSERT_EQ(adopted.Status, 0) << adopted.Err;
    EXPECT_NE(adopted.Out.find("Before, this station knew the register "), std::string::npos)
            << adopted.Out;
    EXPECT_EQ(MakeWorking(rig, 10, 500).Status, 0);
}

} // namespace
} // namespace ruzor

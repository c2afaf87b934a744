#include "CliRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ruzor {
namespace {

using namespace std::chrono_literals;

const std::string SystemKey = "11.22.33.44.55.66";

using test::CliRun;
using test::FileText;
using test::TCliRig;

std::vector<std::string> MakeCards(const std::string &csv)
{
    return {"--system-key", SystemKey, "make-working", "--facility", "10", "--code", "500",
            "--count",      "1",       "--csv",        csv};
}

// A file ruzor-cli writes is written only as a regular file: the register's export and a batch's
// CSV onto a symbolic link or a named pipe fail with status 1 and the reason, and leave the link,
// its target and the pipe as they were; the pipe is never waited on.
TEST(CliFiles, RefuseALinkOrAPipeAndLeaveIt)
{
    TCliRig rig;
    const std::string folder = rig.Folder.path().toStdString();
    const std::string kept = folder + "/kept.csv";
    std::ofstream(kept) << "kept\n";
    const std::string link = folder + "/link.csv";
    ASSERT_EQ(symlink(kept.c_str(), link.c_str()), 0);
    const std::string pipe = folder + "/pipe.csv";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);

    struct Case
    {
        std::vector<std::string> Arguments;
        std::string Path;
        mode_t Type;
        const char *Reason;
    };
    const std::vector<Case> cases = {
            {{"register", "export", link}, link, S_IFLNK, "it is a symbolic link"},
            {{"register", "export", pipe}, pipe, S_IFIFO, "it is a named pipe"},
            {MakeCards(link), link, S_IFLNK, "it is a symbolic link"},
            {MakeCards(pipe), pipe, S_IFIFO, "it is a named pipe"},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(testing::PrintToString(row.Arguments));
        const CliRun run = rig.Run(row.Arguments);
        EXPECT_EQ(run.Status, 1) << run.Out << run.Err;
        EXPECT_NE(run.Err.find("ruzor-cli: cannot write " + row.Path + ": " + row.Reason
                               + ", not a regular file; it is left as it is\n"),
                  std::string::npos)
                << run.Err;
        struct stat after
        { };
        ASSERT_EQ(lstat(row.Path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & S_IFMT, row.Type);
    }
    EXPECT_EQ(FileText(kept), "kept\n");
    // The batch stopped at its file, before its first card.
    EXPECT_EQ(rig.Dump().find("    8: 00 00 00 0A"), std::string::npos);
}

// A CSV row that does not fit on the disk is said, leaves the file as it was, and fails the run;
// the card is made all the same. A limit on the size of a file stands for the full disk: the CSV
// already fills it but for a few bytes, which the register's file and the run's output do not
// reach.
TEST(CliFiles, ACsvRowThatDoesNotFitFailsTheRun)
{
    constexpr rlim_t Room = 1 << 20;
    TCliRig rig;
    const std::string csv = rig.Folder.filePath(QStringLiteral("cards.csv")).toStdString();
    const std::string before =
            "time,uid,facility,code,mask,result,port\n" + std::string(Room - 50, '#') + "\n";
    std::ofstream(csv) << before;
    ASSERT_EQ(rig.Console("take").back(), "ok");

    // The limit and the ignored signal pass to ruzor-cli through fork and exec.
    rlimit unlimited {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    const rlimit limit {Room, unlimited.rlim_max};
    const auto signalBefore = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    CliRun run;
    std::thread cli([&] { run = rig.Run(MakeCards(csv)); });
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(rig.Console("lay classic1k:01020304").back(), "ok");
    cli.join();
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &unlimited), 0);
    std::signal(SIGXFSZ, signalBefore);

    EXPECT_EQ(run.Status, 1) << run.Out << run.Err;
    EXPECT_NE(run.Out.find("laid card 1/1: code 500 written"), std::string::npos) << run.Out;
    EXPECT_NE(run.Err.find("cannot write " + csv
                           + ": File too large; this card's row and those after it are not in "
                             "it\n"),
              std::string::npos)
            << run.Err;
    EXPECT_TRUE(FileText(csv) == before);
    EXPECT_NE(rig.Dump().find("    8: 00 00 00 0A 01 F4"), std::string::npos);
}

} // namespace
} // namespace ruzor

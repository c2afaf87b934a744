#include "CliRig.h"
#include "PostgresServer.h"
#include "PostgresSession.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ruzor {
namespace {

using namespace std::chrono_literals;

using test::CliRun;
using test::Eventually;
using test::FileText;
using test::TCliRig;
using test::TPostgresServer;

const std::string SystemKey = "11.22.33.44.55.66";

// The register gives up on a lock after five seconds, and an operation does not ask a register
// again once it failed: everything gives up within fifteen.
constexpr auto RunBound = 15s;

// A blank classic card's work block and its sector's trailer.
const std::string BlankWorkBlock = "    8: 00 00 00 00 00 00 00 00";
const std::string BlankTrailer = "   11: FF FF FF FF FF FF FF 07 80";

// A session on the server's database.
std::unique_ptr<test::TPostgresSession> SessionOn(const TPostgresServer &server,
                                                  const QString &database)
{
    return std::make_unique<test::TPostgresSession>(
            PostgresServer {server.User, server.Host, server.Port, database});
}

// ruzor-cli with its register on a server of the test's own, whose entries table another
// session holds from the start of each test.
class CliRegisterNetwork : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(Server.Problem, "");
        {
            const auto administrator = SessionOn(Server, QStringLiteral("postgres"));
            ASSERT_EQ(administrator->Run(QStringLiteral("CREATE DATABASE register")), "");
        }
        Rig.WriteSettings("[register]\nurl=postgresql://" + Server.User.toStdString() + "@"
                          + Server.Host.toStdString() + ":" + std::to_string(Server.Port)
                          + "/register\n");
        const CliRun made = Rig.Run({"register", "list"});
        ASSERT_EQ(made.Status, 0) << made.Err;
        Holder = SessionOn(Server, QStringLiteral("register"));
        ASSERT_EQ(Holder->Problem, "");
        ASSERT_EQ(Holder->Run(QStringLiteral("BEGIN")), "");
        ASSERT_EQ(Holder->Run(QStringLiteral("LOCK TABLE entries IN ACCESS EXCLUSIVE MODE")), "");
    }

    CliRun MakeWorking(std::vector<std::string> more = {})
    {
        std::vector<std::string> arguments = {
                "--system-key", SystemKey, "make-working", "--facility", "10", "--code", "500"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return Rig.Run(arguments);
    }

    // Ends the session's transaction, which lets the table go.
    void Release() { EXPECT_EQ(Holder->Run(QStringLiteral("ROLLBACK")), ""); }

    QJsonArray ListedEntries()
    {
        const CliRun listed = Rig.Run({"register", "list", "--json"});
        EXPECT_EQ(listed.Status, 0) << listed.Err;
        return QJsonDocument::fromJson(QByteArray::fromStdString(listed.Out)).array();
    }

    TPostgresServer Server;
    TCliRig Rig;
    std::unique_ptr<test::TPostgresSession> Holder;
};

// One card on a register that another session holds: the run gives up on the register within
// the time-outs, says the register is unavailable, and leaves the card as it was.
TEST_F(CliRegisterNetwork, MakeWorkingGivesUpOnAHeldRegisterAndLeavesTheCard)
{
    const auto start = std::chrono::steady_clock::now();
    const CliRun run = MakeWorking();
    const auto took = std::chrono::steady_clock::now() - start;
    RecordProperty(
            "make-working ms",
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    Release();

    EXPECT_NE(run.Status, 0) << run.Out << run.Err;
    EXPECT_NE(run.Err.find("Register unavailable: "), std::string::npos) << run.Err;
    EXPECT_LT(took, RunBound) << run.Out << run.Err;
    const std::string card = Rig.Dump();
    EXPECT_NE(card.find(BlankWorkBlock), std::string::npos) << card;
    EXPECT_NE(card.find(BlankTrailer), std::string::npos) << card;
    EXPECT_TRUE(ListedEntries().isEmpty());
}

// A batch on a register that another session holds leaves the card as it is and tries it again
// until the register answers; then it writes the card, records it done, and goes on to the next.
TEST_F(CliRegisterNetwork, BatchWaitsForAHeldRegisterThenWritesTheCard)
{
    std::atomic<bool> ended = false;
    CliRun run;
    std::thread cli([&] {
        run = MakeWorking({"--count", "2"});
        ended = true;
    });
    const std::string err = Rig.Folder.filePath(QStringLiteral("err")).toStdString();
    const std::string out = Rig.Folder.filePath(QStringLiteral("out")).toStdString();
    const bool refused = Eventually(
            [&] { return FileText(err).find("Register unavailable: ") != std::string::npos; });
    const std::string whileHeld = Rig.Dump();
    Release();
    const bool written = Eventually([&] {
        return FileText(out).find("laid card 1/2: code 500 written") != std::string::npos;
    });
    const std::string first = Rig.Dump();
    EXPECT_EQ(Rig.Console("take").back(), "ok");
    EXPECT_EQ(Rig.Console("lay classic1k:01020304").back(), "ok");
    // A run that lost its way would wait for a card for ever.
    if (!Eventually([&] { return ended.load(); })) {
        if (const pid_t pid = Rig.Pid; pid > 0)
            kill(pid, SIGINT);
    }
    cli.join();

    EXPECT_TRUE(refused) << FileText(err);
    EXPECT_NE(whileHeld.find(BlankWorkBlock), std::string::npos) << whileHeld;
    EXPECT_NE(whileHeld.find(BlankTrailer), std::string::npos) << whileHeld;
    EXPECT_TRUE(written) << run.Out;
    EXPECT_NE(first.find("    8: 00 00 00 0A 01 F4 00 00"), std::string::npos) << first;
    EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
    EXPECT_NE(run.Out.find("cards written: 2, failed: 0, codes: 500,501"), std::string::npos)
            << run.Out;
    EXPECT_NE(Rig.Dump().find("    8: 00 00 00 0A 01 F5 00 00"), std::string::npos) << Rig.Dump();
    std::map<std::string, std::pair<int, std::string>> entries;
    for (const QJsonValue &entry : ListedEntries()) {
        entries[entry["uid"].toString().toStdString()] = {
                entry["code"].toInt(), entry["outcome"].toString().toStdString()};
    }
    EXPECT_EQ(entries,
              (std::map<std::string, std::pair<int, std::string>> {{"A1B2C3D4", {500, "done"}},
                                                                   {"01020304", {501, "done"}}}));
}

// A second Ctrl+C ends a batch at once while it waits on the server for a held register. The
// card stays as it was, and the register holds no entry for it, or one left pending.
TEST_F(CliRegisterNetwork, SecondInterruptEndsABatchWaitingOnTheServer)
{
    std::atomic<bool> ended = false;
    std::chrono::steady_clock::time_point end;
    CliRun run;
    std::thread cli([&] {
        run = MakeWorking({"--count", "2"});
        end = std::chrono::steady_clock::now();
        ended = true;
    });
    // The run's own session waits for the table, seen from a session outside any transaction.
    const auto watcher = SessionOn(Server, QStringLiteral("register"));
    const bool waiting = Eventually([&] {
        QVariant sessions;
        return watcher->Run(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE "
                                           "application_name = 'ruzor' AND wait_event_type = "
                                           "'Lock'"),
                            &sessions)
                       .empty()
                && sessions.toInt() > 0;
    });
    const pid_t pid = Rig.Pid;
    if (pid > 0)
        kill(pid, SIGINT);
    // Two signals sent together would arrive as one.
    std::this_thread::sleep_for(200ms);
    const auto second = std::chrono::steady_clock::now();
    if (pid > 0)
        kill(pid, SIGINT);
    if (!Eventually([&] { return ended.load(); }) && pid > 0)
        kill(pid, SIGKILL);
    cli.join();
    const auto took = end - second;
    RecordProperty(
            "after the second interrupt ms",
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    Release();

    EXPECT_TRUE(waiting);
    EXPECT_EQ(run.Status, 130) << run.Out << run.Err;
    EXPECT_LT(took, 2s);
    const QJsonArray entries = ListedEntries();
    for (const QJsonValue &entry : entries)
        EXPECT_EQ(entry["outcome"], QJsonValue("pending"));
    if (entries.isEmpty()) {
        const std::string card = Rig.Dump();
        EXPECT_NE(card.find(BlankWorkBlock), std::string::npos) << card;
        EXPECT_NE(card.find(BlankTrailer), std::string::npos) << card;
    }
}

} // namespace
} // namespace ruzor

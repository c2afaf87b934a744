#include "PostgresSession.h"
#include "RegisterRig.h"
#include "TestAuthority.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <utility>
#include <vector>

namespace ruzor::test {
namespace {

using namespace std::chrono_literals;

// The register gives up on a lock after five seconds and on a connection after five; a call
// that waits on the server ends well within this.
constexpr qint64 BoundMilliseconds = 15'000;

constexpr std::int32_t Facility = 7;

EntryToOpen Working(const std::string &uid, std::uint16_t code)
{
    return {uid, RegisterOperation::opWorking, CardNumber {Facility, code, "FF00"}};
}

// A database of its own on the tests' shared server, for one test.
PostgresServer NewDatabase(const QString &name)
{
    const TPostgresServer &server = SharedServer();
    EXPECT_EQ(server.Problem, "");
    PostgresServer location {server.User, server.Host, server.Port, QStringLiteral("postgres")};
    TPostgresSession administrator(location);
    EXPECT_EQ(administrator.Run(QStringLiteral("CREATE DATABASE ") + name), "");
    location.Database = name;
    return location;
}

// Whether the server gave up on the statement at the lock time-out or at the statement's,
// whichever came first.
bool TimedOut(const std::string &problem)
{
    static const QRegularExpression timeOut(
            QStringLiteral("canceling statement due to (lock|statement) timeout"));
    return timeOut.match(QString::fromStdString(problem)).hasMatch();
}

std::vector<std::pair<RegisterEntryId, RegisterOutcome>> Outcomes(const RegisterListing &listing)
{
    std::vector<std::pair<RegisterEntryId, RegisterOutcome>> outcomes;
    for (const RegisterEntry &entry : listing.Entries)
        outcomes.emplace_back(entry.Id, entry.Outcome);
    return outcomes;
}

// While another session holds the entries table, every call that reads or writes entries gives
// up with the server's time-out as its problem, within the bound, rather than waiting for
// the session. Once the table is free, each register answers again without being made anew, and
// the register holds the entries it held before. The calls wait side by side, so that the test
// takes one time-out, not one per call.
TEST(RegisterWaits, CallsGiveUpOnATableThatAnotherSessionHolds)
{
    const PostgresServer server = NewDatabase(QStringLiteral("held_table"));
    TSqlRegister first(RegisterLocation {true, {}, server});
    const OpenedEntry done = first.Open(Working("0A0B0C0D", 100), false);
    ASSERT_TRUE(done.Id) << done.Problem;
    ASSERT_EQ(first.Settle(*done.Id, RegisterOutcome::reDone, {}), "");
    const OpenedEntry pending = first.Open(Working("1A1B1C1D", 101), false);
    ASSERT_TRUE(pending.Id) << pending.Problem;
    const RegisterListing before = first.List({});
    ASSERT_EQ(before.Problem, "");

    TPostgresSession holder(server);
    ASSERT_EQ(holder.Problem, "");
    ASSERT_EQ(holder.Run(QStringLiteral("BEGIN")), "");
    ASSERT_EQ(holder.Run(QStringLiteral("LOCK TABLE entries IN ACCESS EXCLUSIVE MODE")), "");

    struct Case
    {
        std::string Name;
        // The call's problem.
        std::function<std::string(TSqlRegister &)> Call;
    };
    const std::vector<Case> cases = {
            {"Open",
             [](TSqlRegister &cardRegister) {
                 return cardRegister.Open(Working("2A2B2C2D", 102), false).Problem;
             }},
            {"Settle",
             [&](TSqlRegister &cardRegister) {
                 return cardRegister.Settle(*pending.Id, RegisterOutcome::reDone, {});
             }},
            {"PendingOf",
             [](TSqlRegister &cardRegister) { return cardRegister.PendingOf("1A1B1C1D").Problem; }},
            {"ForEach",
             [](TSqlRegister &cardRegister) {
                 return cardRegister.ForEach({}, ListingOrder::loNewestFirst, 0,
                                             [](const RegisterEntry &) { return true; });
             }},
            {"StatusOf a number",
             [](TSqlRegister &cardRegister) {
                 return cardRegister.StatusOf(Facility, 100).Problem;
             }},
            {"StatusOf a card",
             [](TSqlRegister &cardRegister) { return cardRegister.StatusOf("0A0B0C0D").Problem; }},
            {"MarkLost",
             [](TSqlRegister &cardRegister) {
                 return cardRegister.MarkLost(Facility, 100).Problem;
             }},
    };
    struct Result
    {
        std::string Problem;
        qint64 Milliseconds = 0;
        RegisterListing After;
    };
    std::vector<Result> results(cases.size());
    std::vector<std::promise<void>> attempted(cases.size());
    std::promise<void> released;
    const std::shared_future<void> freed = released.get_future().share();
    std::vector<std::thread> calls;
    // Each register lives on the thread that calls it, as a register must.
    for (std::size_t at = 0; at < cases.size(); ++at) {
        calls.emplace_back([&, at] {
            TSqlRegister cardRegister(RegisterLocation {true, {}, server});
            QElapsedTimer timer;
            timer.start();
            results[at].Problem = cases[at].Call(cardRegister);
            results[at].Milliseconds = timer.elapsed();
            attempted[at].set_value();
            freed.wait();
            results[at].After = cardRegister.List({});
        });
    }
    // A call that does not give up is let go by the end of the session's transaction, and then
    // fails the bound instead of hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (std::promise<void> &call : attempted)
        call.get_future().wait_until(deadline);
    EXPECT_EQ(holder.Run(QStringLiteral("ROLLBACK")), "");
    released.set_value();
    for (std::thread &call : calls)
        call.join();

    for (std::size_t at = 0; at < cases.size(); ++at) {
        SCOPED_TRACE(cases[at].Name);
        const Result &result = results[at];
        RecordProperty(cases[at].Name + " ms", static_cast<int>(result.Milliseconds));
        EXPECT_TRUE(TimedOut(result.Problem)) << result.Problem;
        EXPECT_LT(result.Milliseconds, BoundMilliseconds);
        EXPECT_EQ(result.After.Problem, "");
        EXPECT_EQ(Outcomes(result.After), Outcomes(before));
    }
}

// While another session holds a number's lock, as a station issuing that number does, opening
// an entry for the number gives up within the bound; other numbers are issued meanwhile, and this
// one once its lock is free.
TEST(RegisterWaits, OpenGivesUpOnANumberThatAnotherSessionHolds)
{
    const PostgresServer server = NewDatabase(QStringLiteral("held_number"));
    TSqlRegister cardRegister(RegisterLocation {true, {}, server});
    ASSERT_EQ(cardRegister.List({}).Problem, "");
    TPostgresSession holder(server);
    ASSERT_EQ(holder.Problem, "");
    ASSERT_EQ(holder.Run(QStringLiteral("SELECT pg_advisory_lock(%1, 300)").arg(Facility)), "");

    // The call waits on a thread of its own, with a register of its own: one that does not give
    // up is let go when the number is freed, and then fails the bound instead of hanging the test.
    OpenedEntry waited;
    qint64 milliseconds = 0;
    std::promise<void> attempted;
    std::thread call([&] {
        TSqlRegister waiting(RegisterLocation {true, {}, server});
        QElapsedTimer timer;
        timer.start();
        waited = waiting.Open(Working("0A0B0C0D", 300), false);
        milliseconds = timer.elapsed();
        attempted.set_value();
    });
    attempted.get_future().wait_for(30s);
    const OpenedEntry other = cardRegister.Open(Working("0A0B0C0D", 301), false);
    EXPECT_TRUE(other.Id) << other.Problem;
    EXPECT_EQ(holder.Run(QStringLiteral("SELECT pg_advisory_unlock(%1, 300)").arg(Facility)), "");
    call.join();
    RecordProperty("Open ms", static_cast<int>(milliseconds));
    EXPECT_FALSE(waited.Id);
    EXPECT_TRUE(TimedOut(waited.Problem)) << waited.Problem;
    EXPECT_LT(milliseconds, BoundMilliseconds);

    const OpenedEntry freed = cardRegister.Open(Working("1A1B1C1D", 300), false);
    EXPECT_TRUE(freed.Id) << freed.Problem;
    const RegisterListing listing = cardRegister.List({});
    ASSERT_EQ(listing.Problem, "");
    ASSERT_EQ(listing.Entries.size(), 2U);
    EXPECT_EQ(listing.Entries[0].Number, (CardNumber {Facility, 301, "FF00"}));
    EXPECT_EQ(listing.Entries[1].Number, (CardNumber {Facility, 300, "FF00"}));
}

// A register on a server that takes TLS: a verifying mode connects only to a server whose
// certificate the root named has signed, and verify-full only by the address the certificate
// names; require connects without a root. The register's own connection is encrypted.
TEST(RegisterTls, ConnectsOnlyToAServerThatItsRootVouchesFor)
{
    QTemporaryDir folder;
    const QString path = folder.path();
    ASSERT_EQ(MakeAuthority(path, QStringLiteral("authority")), "");
    ASSERT_EQ(MakeAuthority(path, QStringLiteral("stranger")), "");
    ASSERT_EQ(MakeServerCertificate(path, QStringLiteral("authority")), "");
    TPostgresServer server(ServerCertificate {path + QStringLiteral("/server.crt"),
                                              path + QStringLiteral("/server.key")});
    ASSERT_EQ(server.Problem, "");
    const PostgresServer plain {server.User, server.Host, server.Port, QStringLiteral("postgres")};
    TPostgresSession watcher(plain);
    ASSERT_EQ(watcher.Problem, "");

    struct Case
    {
        QString Host;
        QString Mode;
        QString Root;
        // What the refusal says; empty for a register that connects.
        std::string Refusal;
    };
    const QString authority = path + QStringLiteral("/authority.crt");
    const QString stranger = path + QStringLiteral("/stranger.crt");
    const std::vector<Case> cases = {
            {"127.0.0.1", "verify-full", authority, {}},
            {"127.0.0.1", "verify-ca", authority, {}},
            {"localhost", "verify-ca", authority, {}},
            {"127.0.0.1", "require", {}, {}},
            {"127.0.0.1", "verify-full", stranger, "certificate verify failed"},
            {"127.0.0.1", "verify-ca", stranger, "certificate verify failed"},
            {"localhost", "verify-full", authority, "does not match host name"},
    };
    std::uint16_t code = 0;
    for (const Case &row : cases) {
        SCOPED_TRACE((row.Host + u' ' + row.Mode + u' ' + row.Root).toStdString());
        PostgresServer location = plain;
        location.Host = row.Host;
        location.SslMode = row.Mode;
        location.SslRootCert = row.Root;
        TSqlRegister cardRegister(RegisterLocation {true, {}, location});
        const OpenedEntry opened = cardRegister.Open(Working("0A0B0C0D", ++code), false);
        if (!row.Refusal.empty()) {
            EXPECT_FALSE(opened.Id);
            EXPECT_NE(opened.Problem.find(row.Refusal), std::string::npos) << opened.Problem;
            EXPECT_NE(opened.Problem.find(row.Root.toStdString()), std::string::npos)
                    << opened.Problem;
            continue;
        }
        ASSERT_TRUE(opened.Id) << opened.Problem;
        EXPECT_EQ(cardRegister.Settle(*opened.Id, RegisterOutcome::reDone, {}), "");
        // A register's connection lingers on the server for a moment after its object is gone:
        // every one there must be encrypted.
        QVariant encrypted;
        ASSERT_EQ(watcher.Run(QStringLiteral("SELECT bool_and(ssl) FROM pg_stat_ssl JOIN "
                                             "pg_stat_activity USING (pid) WHERE "
                                             "application_name = 'ruzor'"),
                              &encrypted),
                  "");
        EXPECT_FALSE(encrypted.isNull());
        EXPECT_TRUE(encrypted.toBool());
    }
}

} // namespace
} // namespace ruzor::test

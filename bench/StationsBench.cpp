// How fast stations append to one register on a PostgreSQL server of the bench's own (the tests'
// server, on loopback): 1, 2 and 4 stations at once, each a thread with a connection of its own
// that opens and settles entries of its own numbers as fast as it can, every entry two rows of
// the journal appended under the chain's lock. Prints a table; the journal is verified whole after
// each run.
//   bench_stations [ENTRIES-PER-STATION]
#include "PostgresServer.h"
#include "SqlRegister.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Connects to the server's standing "postgres" database, since CREATE DATABASE needs a session in
// one that already exists. Returns an empty string on success, else the error text. The name
// serves as Qt connection name and database name alike, and goes into the statement unquoted, so
// it must be a plain lower-case identifier such as "stations1".
std::string CreateDatabase(const ruzor::test::TPostgresServer &server, const QString &name)
{
    std::string problem;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        database.setHostName(server.Host);
        database.setPort(server.Port);
        database.setUserName(server.User);
        database.setDatabaseName(QStringLiteral("postgres"));
        QSqlQuery query(database);
        // A failed open leaves its text in the database and a failed statement in the query, so
        // the two are joined.
        if (!database.open() || !query.exec(QStringLiteral("CREATE DATABASE ") + name))
            problem = (database.lastError().text() + query.lastError().text()).toStdString();
        database.close();
    }
    // Qt wants no database or query object left on a connection when it is removed, hence the
    // inner scope above.
    QSqlDatabase::removeDatabase(name);
    return problem;
}

} // namespace

int main(int argc, char *argv[])
{
    // Qt needs the application object to load its SQL driver plugin.
    QCoreApplication application(argc, argv);
    const int each = argc > 1 ? std::atoi(argv[1]) : 250;
    ruzor::test::TPostgresServer server;
    if (!server.Problem.empty()) {
        std::fprintf(stderr, "bench_stations: %s\n", server.Problem.c_str());
        return 1;
    }
    std::printf("| stations | entries | journal rows | time | entries per second | rows per "
                "second |\n|---:|---:|---:|---:|---:|---:|\n");
    for (const int stations : {1, 2, 4}) {
        // A database for each run keeps earlier runs' rows out of the count and the verification.
        const QString name = QStringLiteral("stations%1").arg(stations);
        if (const std::string problem = CreateDatabase(server, name); !problem.empty()) {
            std::fprintf(stderr, "bench_stations: %s\n", problem.c_str());
            return 1;
        }
        ruzor::RegisterLocation location;
        location.Server = ruzor::PostgresServer {server.User, server.Host, server.Port, name};
        {
            // The schema is made before the stations start.
            ruzor::TSqlRegister first(location);
            (void)first.PendingOf({});
        }
        std::atomic<int> failures = 0;
        std::vector<std::unique_ptr<QThread>> threads;
        // The time includes starting the threads and constructing their registers.
        const auto start = std::chrono::steady_clock::now();
        for (int station = 0; station < stations; ++station) {
            // The station number is copied because the loop changes it; the rest is captured by
            // reference and outlives the threads, which are waited for below.
            threads.emplace_back(QThread::create([&, station] {
                ruzor::TSqlRegister cardRegister(location);
                for (int code = 0; code < each; ++code) {
                    char uid[16];
                    // The station leads the UID, so stations never share one: station 1 with code
                    // 10 gives "0100000A".
                    std::snprintf(uid, sizeof(uid), "%02X%06X", station, code);
                    ruzor::EntryToOpen entry;
                    entry.Uid = uid;
                    entry.Number =
                            ruzor::CardNumber {station + 1, static_cast<std::uint16_t>(code), "FF"};
                    entry.Read = true;
                    const ruzor::OpenedEntry opened = cardRegister.Open(entry, false);
                    // An entry that did not open is not settled, and counts as one failure either
                    // way.
                    if (!opened.Id
                        || !cardRegister.Settle(*opened.Id, ruzor::RegisterOutcome::reDone, {})
                                    .empty())
                        ++failures;
                }
            }));
            threads.back()->start();
        }
        // All stations must end before the clock is read, the failures are judged and the threads
        // are destroyed.
        for (const std::unique_ptr<QThread> &thread : threads)
            thread->wait();
        const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ruzor::TSqlRegister auditor(location, ruzor::RegisterUse::ruAudit);
        const ruzor::JournalVerdict verdict = auditor.Verify();
        if (failures != 0 || !verdict.Problem.empty()
            || verdict.Break != ruzor::JournalBreak::jbNone) {
            std::fprintf(stderr, "bench_stations: %d failures; %s%s\n", failures.load(),
                         verdict.Problem.c_str(), verdict.Reason.c_str());
            return 1;
        }
        // With 4 stations of 250 entries, 1000 entries and 2000 verified rows in 2 s print as 500
        // and 1000 per second.
        const int entries = stations * each;
        std::printf("| %d | %d | %lld | %.2f s | %.0f | %.0f |\n", stations, entries,
                    static_cast<long long>(verdict.Rows), seconds, entries / seconds,
                    static_cast<double>(verdict.Rows) / seconds);
    }
    return 0;
}

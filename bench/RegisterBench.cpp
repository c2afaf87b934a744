// What the register costs on SQLite, with every commit synced to disk, in a folder on the build's
// disk (a temporary folder may be in memory).
//
// Without options: what it costs a card, as a benchmark: the working entry opened (with the checks
// that nobody holds the number and that the card's UID holds none it does not carry, and the
// journal's row), settled as done (and its row), the look-up of the card's pending entries that
// recognition makes, and the station's memory of the last row it wrote.
//
// With --entries N: a register of N entries, filled through the program's own schema, and what
// ruzor-cli's listings, look-ups and one working card cost on it: time, peak memory and rows a
// second, as a table.
#include "MeasuredRun.h"
#include "RegisterFill.h"
#include "SimProcess.h"
#include "SqlRegister.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void RegisterPerCard(benchmark::State &state)
{
    QTemporaryDir folder(QStringLiteral(RUZOR_BENCH_FOLDER "/register-XXXXXX"));
    ruzor::RegisterLocation location;
    location.Path = folder.filePath(QStringLiteral("register.sqlite"));
    ruzor::TSqlRegister cardRegister(location);
    cardRegister.RememberIn(folder.filePath(QStringLiteral("station-state")));
    std::int64_t card = 0;
    for (auto _ : state) {
        // A card and a number of its own each time, so that every number is free.
        char uid[24];
        std::snprintf(uid, sizeof(uid), "%08llX", static_cast<unsigned long long>(card));
        const ruzor::CardNumber number {static_cast<std::int32_t>(card / 65536),
                                        static_cast<std::uint16_t>(card % 65536), "FF"};
        ++card;
        // A fresh card, read to the end: it carries no number.
        ruzor::EntryToOpen entry;
        entry.Uid = uid;
        entry.Number = number;
        entry.Read = true;
        const ruzor::OpenedEntry opened = cardRegister.Open(entry, false);
        if (!opened.Id) {
            state.SkipWithError(opened.Problem.c_str());
            return;
        }
        if (const std::string problem =
                    cardRegister.Settle(*opened.Id, ruzor::RegisterOutcome::reDone, {});
            !problem.empty()) {
            state.SkipWithError(problem.c_str());
            return;
        }
        benchmark::DoNotOptimize(cardRegister.PendingOf(uid));
    }
    state.SetItemsProcessed(state.iterations());
}
// Real time: a sync waits for the disk, not for the processor.
BENCHMARK(RegisterPerCard)->UseRealTime()->Unit(benchmark::kMillisecond);

int ScaleTable(long long entries)
{
    QTemporaryDir folder(QStringLiteral(RUZOR_BENCH_FOLDER "/register-scale-XXXXXX"));
    const std::string data = folder.path().toStdString();
    const QString path = folder.filePath(QStringLiteral("ruzor/register.sqlite"));
    std::printf("Filling a register of %lld entries...\n", entries);
    std::fflush(stdout);
    if (const std::string problem = ruzor::test::FillRegister(path, entries); !problem.empty()) {
        std::fprintf(stderr, "bench_register: %s\n", problem.c_str());
        return 1;
    }
    const std::vector<std::string> environment = {"XDG_DATA_HOME=" + data,
                                                  "XDG_CONFIG_HOME=" + data};
    // The last day of the register, and a number and a card it holds.
    const std::string lastDay =
            QDateTime::fromString(QStringLiteral("2020-01-01T00:00:00Z"), Qt::ISODate)
                    .addSecs((entries - 1) * 90)
                    .toString(QStringLiteral("yyyy-MM-dd"))
                    .toStdString();
    ruzor::test::TSimProcess sim(RUZOR_SIM_PATH, {"--card", "classic1k"});
    struct Row
    {
        const char *What;
        std::vector<std::string> Arguments;
        // Whether its time is spent on every entry of the register.
        bool Listing;
    };
    const std::string exported = data + "/export.csv";
    const std::vector<Row> rows = {
            {"register list", {"register", "list"}, true},
            {"register list --csv", {"register", "list", "--csv"}, true},
            {"register list --json", {"register", "list", "--json"}, true},
            {"register export", {"register", "export", exported}, true},
            {"register list --since (last day)", {"register", "list", "--since", lastDay}, false},
            {"register verify", {"register", "verify"}, true},
            {"register find F:C", {"register", "find", "1000:500"}, false},
            {"register find UID", {"register", "find", "00000000"}, false},
            {"make-working (one card)",
             {"--port", sim.Device, "--system-key", "11.22.33.44.55.66", "make-working",
              "--facility", "9", "--code", "1"},
             false},
    };
    std::printf("\nruzor-cli on a register of %lld entries (SQLite, output to /dev/null)\n\n",
                entries);
    std::printf("| what | time | peak memory | rows per second |\n|---|---:|---:|---:|\n");
    for (const Row &row : rows) {
        std::vector<std::string> arguments = row.Arguments;
        arguments.insert(arguments.begin(), RUZOR_CLI_PATH);
        const ruzor::test::MeasuredRun run =
                ruzor::test::RunMeasured(arguments, environment, "/dev/null");
        if (run.Status != 0) {
            std::fprintf(stderr, "bench_register: %s ended with status %d\n", row.What, run.Status);
            return 1;
        }
        std::string rate = "-";
        if (row.Listing)
            rate = std::to_string(
                    static_cast<long long>(static_cast<double>(entries) / run.Seconds));
        std::printf("| `%s` | %.2f s | %.1f MB | %s |\n", row.What, run.Seconds,
                    static_cast<double>(run.PeakKiB) / 1024.0, rate.c_str());
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    for (int at = 1; at + 1 < argc; ++at) {
        if (std::strcmp(argv[at], "--entries") == 0)
            return ScaleTable(std::atoll(argv[at + 1]));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

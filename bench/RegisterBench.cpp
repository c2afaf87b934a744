// What the register costs a card on SQLite with every commit synced to disk: the working entry
// opened (with the check that nobody holds the number), settled as done, and the look-up of the
// card's pending entries that recognition makes. The file lies in the build folder, on a real
// disk, since a temporary folder may be in memory.
#include "SqlRegister.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

void RegisterPerCard(benchmark::State &state)
{
    QTemporaryDir folder(QStringLiteral(RUZOR_BENCH_FOLDER "/register-XXXXXX"));
    ruzor::RegisterLocation location;
    location.Path = folder.filePath(QStringLiteral("register.sqlite"));
    ruzor::TSqlRegister cardRegister(location);
    std::int64_t card = 0;
    for (auto _ : state) {
        // A card and a number of its own each time, so that every number is free.
        char uid[24];
        std::snprintf(uid, sizeof(uid), "%08llX", static_cast<unsigned long long>(card));
        const ruzor::CardNumber number {static_cast<std::int32_t>(card / 65536),
                                        static_cast<std::uint16_t>(card % 65536), "FF"};
        ++card;
        const ruzor::OpenedEntry opened =
                cardRegister.Open({uid, ruzor::RegisterOperation::opWorking, number}, false);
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

} // namespace

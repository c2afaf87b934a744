// What the card operations cost on the program's side, against the in-process virtual reader:
// the CPU time per operation, and the protocol time it would take on a real line (the 20 ms
// pause before each request), read off the fake clock as "line_ms".
#include "CardAccess.h"
#include "InMemoryPort.h"
#include "KestLib.h"
#include "SimCards.h"
#include "VirtualReader.h"

#include <benchmark/benchmark.h>

namespace {

struct Bench
{
    Bench()
    {
        reader.LayCard(ruzor::sim::MakeClassic1K({0x01, 0x02, 0x03, 0x04}));
        kest.Keys[4] = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, ruzor::kfKeyA, 0};
        (void)kest.SendCommand(ruzor::cmIdentify, 0);
    }
    ~Bench() { kest.PortHandle->Close(); }

    void Detect()
    {
        (void)ruzor::ReleaseCard(kest, kest.Handle);
        (void)ruzor::DetectCard(kest, kest.Handle);
        kest.Card.KeyMask = 1u << 4;
    }

    ruzor::TFakeClock clock;
    ruzor::sim::TVirtualReader reader;
    ruzor::TKestLib kest {std::make_unique<ruzor::sim::TInMemoryPort>(reader, clock), clock};
};

// A read of a block in a sector already open: one request.
void ReadBlockInOpenSector(benchmark::State &state)
{
    Bench bench;
    bench.Detect();
    (void)ruzor::ReadBlock(bench.kest, bench.kest.Handle, 4);
    const std::uint64_t start = bench.clock.NowMs();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ruzor::ReadBlock(bench.kest, bench.kest.Handle, 5));
        bench.reader.ClearRequests();
    }
    state.counters["line_ms"] = benchmark::Counter(static_cast<double>(bench.clock.NowMs() - start),
                                                   benchmark::Counter::kAvgIterations);
}
BENCHMARK(ReadBlockInOpenSector);

// A card laid on: release, detect, authenticate with the transport key and write one block.
void DetectAuthenticateAndWrite(benchmark::State &state)
{
    Bench bench;
    const std::uint64_t start = bench.clock.NowMs();
    for (auto _ : state) {
        bench.Detect();
        bench.kest.TxBuffer[1] = 0x42;
        benchmark::DoNotOptimize(ruzor::WriteBlock(bench.kest, bench.kest.Handle, 8));
        bench.reader.ClearRequests();
    }
    state.counters["line_ms"] = benchmark::Counter(static_cast<double>(bench.clock.NowMs() - start),
                                                   benchmark::Counter::kAvgIterations);
}
BENCHMARK(DetectAuthenticateAndWrite);

} // namespace

// What a whole card operation costs against the in-process virtual reader, beside what the
// protocol itself costs on a real line: the requests sent, the time on the fake clock
// ("line_ms"), and the floor that no client can go below ("floor_ms": the 20 ms pause before
// each request plus every frame byte both ways at 115200 baud, ten bits a byte).
#include "CardOperations.h"
#include "InMemoryPort.h"
#include "KestLib.h"
#include "SimCards.h"
#include "VirtualReader.h"
#include "WorkingCardBatch.h"

#include <benchmark/benchmark.h>

namespace {

constexpr double PauseMs = 20.0;
constexpr double BitsPerByte = 10.0;
constexpr double LineBaud = 115200.0;

class TQuietDialogs final : public ruzor::Dialogs
{
public:
    void ShowError(const std::string &) override { }
    void ShowWarning(const std::string &) override { }
    void ShowInformation(const std::string &) override { }
    ruzor::DialogAnswer AskOkCancel(const std::string &) override
    {
        return ruzor::DialogAnswer::daCancel;
    }
};

class TBenchSettings final : public ruzor::SettingsSource, public ruzor::OperationView
{
public:
    explicit TBenchSettings(ruzor::Dialogs &dialogs) : OperatorDialogs(dialogs)
    {
        Form.KeyText = "11.22.33.44.55.66";
        Form.Block = 8;
        Form.Increment = true;
    }
    ruzor::SettingsCheck GatherSettings(ruzor::ReaderSettings &settings,
                                        ruzor::KeyTable &keys) override
    {
        return GatherSettingsFrom(Form, settings, keys, ruzor::OwnCardKeys {}, OperatorDialogs);
    }
    void ShowSettingsBlock(const ruzor::SettingsBlock &) override { }
    void ShowCardStatus(const std::string &) override { }
    void ShowCardSum(const std::string &) override { }
    void ShowEmissionValues(const ruzor::EmissionValues &) override { }
    void SetTestLog(const std::string &) override { }
    void AddTestLogLine(const std::string &) override { }
    void ShowCheckFields(const ruzor::WorkingCardFields &) override { }

    ruzor::SettingsForm Form;

private:
    ruzor::Dialogs &OperatorDialogs;
};

struct OperationBench
{
    OperationBench()
    {
        (void)kest.SendCommand(ruzor::cmIdentify, 0);
        LayFreshCard();
    }
    ~OperationBench() { kest.PortHandle->Close(); }

    void LayFreshCard()
    {
        (void)reader.TakeCard();
        reader.LayCard(ruzor::sim::MakeClassic1K({0x01, 0x02, 0x03, 0x04}));
    }

    // The frame bytes of every logged frame, both ways, as they went on the line.
    double WireBytes() const
    {
        double bytes = 0;
        for (const ruzor::sim::LoggedFrame &frame : reader.FrameLog()) {
            ruzor::FrameBuffer stuffed {};
            bytes += static_cast<double>(
                    ruzor::BuildFrame(frame.Sequence, frame.Command, frame.Payload, stuffed)
                            .value_or(0));
        }
        return bytes;
    }

    void Report(benchmark::State &state, double requests, double lineMs, double wireBytes)
    {
        const auto perOperation = benchmark::Counter::kAvgIterations;
        state.counters["requests"] = benchmark::Counter(requests, perOperation);
        state.counters["line_ms"] = benchmark::Counter(lineMs, perOperation);
        state.counters["floor_ms"] = benchmark::Counter(
                requests * PauseMs + wireBytes * BitsPerByte / LineBaud * 1000.0, perOperation);
    }

    ruzor::TFakeClock clock;
    ruzor::sim::TVirtualReader reader;
    ruzor::TKestLib kest {std::make_unique<ruzor::sim::TInMemoryPort>(reader, clock), clock};
    TQuietDialogs dialogs;
    TBenchSettings settings {dialogs};
    ruzor::TCardOperations operations {kest, settings, dialogs, settings};
};

// Measures one operation per iteration; prepare runs untimed before each.
template<typename Prepare, typename Operation>
void Measure(benchmark::State &state, OperationBench &bench, Prepare prepare, Operation operation)
{
    double requests = 0;
    double lineMs = 0;
    double wireBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        prepare();
        bench.reader.ClearRequests();
        const std::uint64_t start = bench.clock.NowMs();
        state.ResumeTiming();
        operation();
        state.PauseTiming();
        requests += static_cast<double>(bench.reader.Requests().size());
        lineMs += static_cast<double>(bench.clock.NowMs() - start);
        wireBytes += bench.WireBytes();
        state.ResumeTiming();
    }
    bench.Report(state, requests, lineMs, wireBytes);
}

// The card status of a working card that stays on the reader: "Прочесть карту".
void RecogniseWorkingCard(benchmark::State &state)
{
    OperationBench bench;
    (void)bench.operations.MakeWorkingCard({});
    Measure(
            state, bench, [] {}, [&] { benchmark::DoNotOptimize(bench.operations.ReadCard()); });
}
BENCHMARK(RecogniseWorkingCard);

// A factory-fresh card laid on and made a working card, with the closing recognition.
void MakeWorkingCardFromFreshCard(benchmark::State &state)
{
    OperationBench bench;
    Measure(
            state, bench, [&] { bench.LayFreshCard(); },
            [&] { benchmark::DoNotOptimize(bench.operations.MakeWorkingCard({})); });
}
BENCHMARK(MakeWorkingCardFromFreshCard);

// A run of working cards with each card laid the moment the run asks for one and taken off the
// moment it is written: the run's own pace ("cards_per_min" on the fake clock) beside the floor of
// its requests on a real line ("floor_cards_per_min").
class TBatchFeeder final : public ruzor::BatchView
{
public:
    explicit TBatchFeeder(OperationBench &bench) : Bench(bench) { }
    void ShowWaiting(ruzor::BatchWait wait, const ruzor::BatchSummary &) override
    {
        (void)Bench.reader.TakeCard();
        if (wait == ruzor::BatchWait::bwForCard) {
            ++Laid;
            Bench.reader.LayCard(ruzor::sim::MakeClassic1K(
                    {0x01, static_cast<std::uint8_t>(Laid >> 16),
                     static_cast<std::uint8_t>(Laid >> 8), static_cast<std::uint8_t>(Laid)}));
        }
    }
    void ShowCardWrittenBefore(const ruzor::CardUid &) override { }
    void ShowNumberSkipped(const ruzor::SkippedNumber &, std::uint16_t) override { }
    void ShowCard(const ruzor::BatchCard &, const ruzor::BatchSummary &) override { }
    bool StopRequested() override { return false; }

private:
    OperationBench &Bench;
    std::uint32_t Laid = 0;
};

void WorkingCardBatch(benchmark::State &state)
{
    constexpr std::uint32_t CardsPerRun = 10;
    OperationBench bench;
    TBatchFeeder feeder(bench);
    ruzor::TWorkingCardBatch batch(bench.operations, bench.clock, feeder);
    (void)bench.operations.GatherSettings();
    double cards = 0;
    double requests = 0;
    double lineMs = 0;
    double wireBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench.reader.ClearRequests();
        const std::uint64_t start = bench.clock.NowMs();
        state.ResumeTiming();
        const ruzor::BatchSummary summary = batch.Run({}, CardsPerRun);
        state.PauseTiming();
        cards += summary.Written;
        requests += static_cast<double>(bench.reader.Requests().size());
        lineMs += static_cast<double>(bench.clock.NowMs() - start);
        wireBytes += bench.WireBytes();
        state.ResumeTiming();
    }
    const double floorMs = requests * PauseMs + wireBytes * BitsPerByte / LineBaud * 1000.0;
    state.counters["cards_per_min"] = cards / (lineMs / 60000.0);
    state.counters["floor_cards_per_min"] = cards / (floorMs / 60000.0);
    state.counters["requests_per_card"] = requests / cards;
}
BENCHMARK(WorkingCardBatch);

} // namespace

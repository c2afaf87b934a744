// The card operations through the virtual PC/SC reader behind a pcscd of the bench's own: what an
// operation costs in PC/SC calls, pcscd and vpcd, with no serial line and no request pause.

#include "MeasuredRun.h"
#include "OperationsRig.h"
#include "PcscField.h"
#include "PcscReader.h"
#include "WorkingCardBatch.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ruzor {
namespace {

using sim::ClassicSize;
using sim::TSimCard;

// Two virtual readers: the operations work on the first, ruzor-cli's runs on as many as they ask
// for.
struct PcscDesk
{
    test::TPcscdServer Server;
    test::TPcscField Field {Server, 0};
    TPcscReader Reader;
    test::TDialogRecorder Dialogs;
    test::TFormSettings Source {Dialogs};
    test::TViewRecorder View;
    TCardOperations Operations {Reader, Source, Dialogs, View};
};

PcscDesk &Desk()
{
    static PcscDesk desk;
    return desk;
}

// Lays a fresh card, prepared by the given operation outside the timing, and times one operation
// on it; the counter is the storage-card commands and card exchanges the operation sent.
void RunOperation(benchmark::State &state, bool plus,
                  const std::function<void(TCardOperations &)> &prepare,
                  const std::function<void(TCardOperations &)> &operation)
{
    PcscDesk &desk = Desk();
    std::size_t requests = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<TSimCard> card;
        if (plus)
            card = std::make_unique<sim::TSimPlusCard>(ClassicSize::cs4K,
                                                       test::Bytes {4, 1, 2, 3, 4, 5, 6});
        else
            card = std::make_unique<sim::TSimClassicCard>(ClassicSize::cs1K, test::CardUid);
        if (desk.Field.WithReader([](sim::TVirtualPcscReader &, TSimCard *laid) { return laid; }))
            (void)desk.Field.Take();
        desk.Field.Lay(std::move(card));
        desk.Dialogs.Answers = {DialogAnswer::daOk, DialogAnswer::daOk};
        prepare(desk.Operations);
        desk.Field.WithReader(
                [](sim::TVirtualPcscReader &reader, TSimCard *) { reader.ClearLog(); });
        state.ResumeTiming();
        operation(desk.Operations);
        state.PauseTiming();
        requests = desk.Field.WithReader([](sim::TVirtualPcscReader &reader, TSimCard *) {
            std::size_t sent = 0;
            for (const std::string &line : reader.Log())
                sent += line.starts_with("->") ? 1 : 0;
            return sent;
        });
        state.ResumeTiming();
    }
    state.counters["requests"] = static_cast<double>(requests);
}

void Nothing(TCardOperations &) { }

CreateGroup Group()
{
    CreateGroup group;
    group.Facility = 10;
    group.Code = 500;
    return group;
}

void Recognise(benchmark::State &state)
{
    RunOperation(state, false, Nothing,
                 [](TCardOperations &operations) { (void)operations.ReadCard(); });
}
void MakeWorking(benchmark::State &state)
{
    RunOperation(state, false, Nothing, [](TCardOperations &operations) {
        CreateGroup group = Group();
        (void)operations.MakeWorkingCard(group);
    });
}
void MakeProgramming(benchmark::State &state)
{
    RunOperation(state, false, Nothing, [](TCardOperations &operations) {
        (void)operations.MakeProgrammingCard(Group());
    });
}
void MakeInit(benchmark::State &state)
{
    RunOperation(state, false, Nothing, [](TCardOperations &operations) {
        (void)operations.MakeInitCard(InitCardKind::ikSystemReaders);
    });
}
void RemoveWorking(benchmark::State &state)
{
    RunOperation(
            state, false,
            [](TCardOperations &operations) {
                CreateGroup group = Group();
                (void)operations.MakeWorkingCard(group);
            },
            [](TCardOperations &operations) { (void)operations.RemoveCard(); });
}
// The series' view of a run that makes one card: it lays nothing and never asks to stop.
class TOneCardView final : public BatchView
{
public:
    void ShowWaiting(BatchWait, const BatchSummary &) override { }
    void ShowCardWrittenBefore(const CardUid &) override { }
    void ShowNumberSkipped(const SkippedNumber &, std::uint16_t) override { }
    void ShowCard(const BatchCard &, const BatchSummary &) override { }
    bool StopRequested() override { return false; }
};

// A fresh card made a working card in a series, from the look that finds it to its read-back.
void SeriesWorking(benchmark::State &state)
{
    RunOperation(state, false, Nothing, [](TCardOperations &operations) {
        TFakeClock clock;
        TOneCardView view;
        if (operations.GatherSettings() != SettingsCheck::scPassed)
            return;
        TWorkingCardBatch batch(operations, clock, view, BatchRewrite::brKeepOccupied,
                                HeldNumber::hnSkip, BatchTroubles::btWait);
        (void)batch.Run(Group(), 1);
    });
}
void Dump(benchmark::State &state)
{
    RunOperation(state, false, Nothing,
                 [](TCardOperations &operations) { (void)operations.DumpCard(); });
}
void ConvertPlus(benchmark::State &state)
{
    RunOperation(state, true, Nothing,
                 [](TCardOperations &operations) { (void)operations.ConvertToSl1(); });
}

// ruzor-cli make-working --count on 1 and 2 virtual readers at once, each fed a fresh card
// whenever its field is empty: cards a minute from the first card read back to the last, and the
// requests a card costs (key loads, storage-card commands and resets). Through vpcd a card is
// seen to come and go only at pcscd's look at the reader, every 0.4 s, which bounds each
// reader's pace; a USB reader tells pcscd of its cards at once.
void CliReaders(benchmark::State &state)
{
    constexpr int CardsPerReader = 20;
    PcscDesk &desk = Desk();
    if (desk.Field.WithReader([](sim::TVirtualPcscReader &, TSimCard *laid) { return laid; }))
        (void)desk.Field.Take();
    const auto readers = static_cast<int>(state.range(0));
    const int cards = CardsPerReader * readers;
    std::vector<std::unique_ptr<test::TPcscField>> more;
    std::vector<test::TPcscField *> fields = {&desk.Field};
    for (int reader = 1; reader < readers; ++reader) {
        more.push_back(std::make_unique<test::TPcscField>(desk.Server, reader));
        fields.push_back(more.back().get());
    }
    std::array<char, 32> folder = {"/tmp/ruzor-bench-XXXXXX"};
    if (!mkdtemp(folder.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    std::vector<std::chrono::steady_clock::time_point> readBack;
    std::size_t requests = 0;
    for (auto _ : state) {
        std::vector<std::string> arguments = {RUZOR_CLI_PATH};
        for (std::size_t at = 0; at < fields.size(); ++at) {
            fields[at]->WithReader(
                    [](sim::TVirtualPcscReader &reader, TSimCard *) { reader.ClearLog(); });
            fields[at]->WithFedCards([](auto &fed, auto &times) {
                fed.clear();
                times.clear();
            });
            fields[at]->Feed(static_cast<std::uint32_t>(at + 1) << 24);
            arguments.push_back("--pcsc=" + fields[at]->ReaderName());
        }
        arguments.insert(arguments.end(),
                         {"--system-key", "11.22.33.44.55.66", "make-working", "--facility", "10",
                          "--code", "500", "--count", std::to_string(cards)});
        const std::string place = folder.data();
        const test::MeasuredRun run = test::RunMeasured(
                arguments, {"XDG_CONFIG_HOME=" + place, "XDG_DATA_HOME=" + place}, place + "/out");
        for (test::TPcscField *field : fields) {
            field->StopFeeding();
            field->WithFedCards([&](auto &, auto &times) {
                readBack.insert(readBack.end(), times.begin(), times.end());
            });
            requests += field->WithReader([](sim::TVirtualPcscReader &reader, TSimCard *) {
                return static_cast<std::size_t>(
                        std::ranges::count_if(reader.Log(), [](const std::string &line) {
                            return line.starts_with("->");
                        }));
            });
        }
        if (run.Status != 0)
            state.SkipWithError("ruzor-cli did not make its cards");
    }
    std::sort(readBack.begin(), readBack.end());
    if (readBack.size() >= 2) {
        const double minutes =
                std::chrono::duration<double>(readBack.back() - readBack.front()).count() / 60;
        state.counters["cards_per_min"] = static_cast<double>(readBack.size() - 1) / minutes;
        state.counters["requests_per_card"] =
                static_cast<double>(requests) / static_cast<double>(readBack.size());
    }
    std::filesystem::remove_all(folder.data());
}

// First, while the operations' reader in this process holds no card.
BENCHMARK(CliReaders)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Recognise)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(MakeWorking)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(MakeProgramming)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(MakeInit)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(SeriesWorking)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(RemoveWorking)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(Dump)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(ConvertPlus)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
} // namespace ruzor

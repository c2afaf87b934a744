// The card operations through the virtual PC/SC reader behind a pcscd of the bench's own: what an
// operation costs in PC/SC calls, pcscd and vpcd, with no serial line and no request pause.

#include "OperationsRig.h"
#include "PcscField.h"
#include "PcscReader.h"
#include "WorkingCardBatch.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

namespace ruzor {
namespace {

using sim::ClassicSize;
using sim::TSimCard;

struct PcscDesk
{
    test::TPcscField Field;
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

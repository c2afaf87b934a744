#include "Hex.h"
#include "OperationsRig.h"
#include "SqlRegister.h"
#include "WorkingCardBatch.h"

#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>

namespace ruzor::test {
namespace {

// Lays the cards of a stack one after another as the run asks for a card, takes each off when
// the run asks, and stops the run once the stack is used up.
class TCardStack final : public BatchView
{
public:
    explicit TCardStack(sim::TVirtualReader &reader) : Reader(reader) { }

    void ShowWaiting(BatchWait wait, const BatchSummary &) override
    {
        Waits.push_back(wait);
        if (OnWaiting)
            OnWaiting(wait);
        // The wait for a card shown again once the reader is back finds the card laid before.
        const bool readerBack =
                Waits.size() > 1 && Waits[Waits.size() - 2] == BatchWait::bwForReader;
        if (wait == BatchWait::bwForReader || readerBack)
            return;
        // A swapping operator laid the card waited for as the last one was taken off.
        if (Swaps && wait == BatchWait::bwForCard && Reader.CardInField() != nullptr)
            return;
        TakeOff();
        if ((wait == BatchWait::bwForCard || (Swaps && wait == BatchWait::bwForTakeOff))
            && !Cards.empty()) {
            Reader.LayCard(std::move(Cards.front()));
            Cards.pop_front();
        }
    }
    void ShowCardWrittenBefore(const ruzor::CardUid &) override { }
    void ShowNumberSkipped(const ruzor::SkippedNumber &skipped, std::uint16_t next) override
    {
        Skips.emplace_back(skipped.Code, next);
    }
    void ShowCard(const BatchCard &card, const BatchSummary &) override
    {
        Outcomes.push_back(card.Outcome);
        Failures.push_back(card.Failure);
        if (OnCard)
            OnCard();
    }
    bool StopRequested() override { return Cards.empty() && Reader.CardInField() == nullptr; }

    // Takes the card off the reader; the stack keeps it, so that a test can look at it.
    void TakeOff()
    {
        if (auto card = Reader.TakeCard())
            Taken.push_back(std::move(card));
    }

    // A new stack: the cards not laid are put away, and so is the card on the reader.
    void Clear()
    {
        TakeOff();
        std::move(Cards.begin(), Cards.end(), std::back_inserter(Taken));
        Cards.clear();
        Outcomes.clear();
        Failures.clear();
        Waits.clear();
        OnWaiting = nullptr;
        OnCard = nullptr;
    }

    // A fresh card with the UID 01 00 00 n.
    sim::TSimClassicCard &Add(std::uint8_t n)
    {
        Cards.push_back(std::make_unique<sim::TSimClassicCard>(
                sim::ClassicSize::cs1K, std::vector<std::uint8_t> {0x01, 0x00, 0x00, n}));
        return static_cast<sim::TSimClassicCard &>(*Cards.back());
    }

    // The operator lays the next card as soon as the run asks for the last to be taken off.
    bool Swaps = false;
    std::vector<BatchCardOutcome> Outcomes;
    std::vector<std::string> Failures;
    std::vector<BatchWait> Waits;
    // What the operator does as the run shows a wait or a card.
    std::function<void(BatchWait)> OnWaiting;
    std::function<void()> OnCard;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> Skips;

private:
    sim::TVirtualReader &Reader;
    std::deque<std::unique_ptr<sim::TSimCard>> Cards;
    std::vector<std::unique_ptr<sim::TSimCard>> Taken;
};

// A register that is down for its first entries and takes every entry after.
class TRegisterDownAtFirst final : public CardRegister
{
public:
    explicit TRegisterDownAtFirst(int refusals) : Refusals(refusals) { }

    OpenedEntry Open(const EntryToOpen &, bool) override
    {
        if (Refusals > 0) {
            --Refusals;
            return {std::nullopt, std::nullopt, "the server does not answer"};
        }
        return {++LastId, std::nullopt, {}};
    }
    std::string Settle(RegisterEntryId, RegisterOutcome, const std::string &) override
    {
        return {};
    }
    PendingEntries PendingOf(const std::string &) override { return {}; }

private:
    int Refusals;
    RegisterEntryId LastId = 0;
};

class BatchTest : public CardOperationsTest
{
public:
    BatchSummary Run(const CreateGroup &group, std::uint32_t count,
                     BatchRewrite rewrite = BatchRewrite::brKeepOccupied,
                     BatchTroubles troubles = BatchTroubles::btFailCard)
    {
        EXPECT_EQ(Operations.GatherSettings(), SettingsCheck::scPassed);
        TWorkingCardBatch batch(Operations, Clock, Stack, rewrite, HeldNumber::hnSkip, troubles);
        return batch.Run(group, count);
    }

    TCardStack Stack {Reader};
};

// A run never writes one code on two cards: the code stops at 65535, and a group that does not
// step on would give every card the first code.
TEST_F(BatchTest, EndsBeforeItWouldWriteACodeTwice)
{
    struct Case
    {
        std::uint16_t FirstCode;
        bool Increment;
        std::vector<std::uint16_t> Codes;
        BatchEnd End;
    };
    const std::vector<Case> cases = {
            {65533, true, {65533, 65534, 65535}, BatchEnd::beCodeRangeEnd},
            {65535, true, {65535}, BatchEnd::beCodeRangeEnd},
            {7, false, {7}, BatchEnd::beCodeRepeats},
            {100, true, {100, 101, 102, 103, 104}, BatchEnd::beCounted},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.FirstCode);
        for (std::uint8_t n = 1; n <= 5; ++n)
            Stack.Add(n);
        CreateGroup group = Group(10, row.FirstCode);
        group.Increment = row.Increment;
        const BatchSummary summary = Run(group, 5);
        EXPECT_EQ(summary.Codes, row.Codes);
        EXPECT_EQ(summary.End, row.End);
        EXPECT_EQ(summary.Written, row.Codes.size());
        Stack.Clear();
    }
}

// A card whose work block holds a number, or an initialisation block, is left as it is unless
// the run writes over such cards; a card keyed by a failed write, its work block empty, is
// written.
TEST_F(BatchTest, LeavesACardThatHoldsSomethingUnlessToldToRewrite)
{
    const sim::CardBlock working = WorkingBlock(WorkingNumber(10, 500, {}, 48), 48);
    for (const BatchRewrite rewrite : {BatchRewrite::brKeepOccupied, BatchRewrite::brRewrite}) {
        SCOPED_TRACE(static_cast<int>(rewrite));
        sim::TSimClassicCard &workingCard = Stack.Add(1);
        KeySector(workingCard, 8, SystemKey);
        workingCard.SetBlock(8, working);
        sim::TSimClassicCard &keyedCard = Stack.Add(2);
        KeySector(keyedCard, 8, SystemKey);
        Stack.Add(3);

        const BatchSummary summary = Run(Group(10, 700), 3, rewrite);

        if (rewrite == BatchRewrite::brKeepOccupied) {
            EXPECT_EQ(Stack.Outcomes,
                      (std::vector {BatchCardOutcome::bcOccupied, BatchCardOutcome::bcWritten,
                                    BatchCardOutcome::bcWritten}));
            EXPECT_EQ(summary.Codes, (std::vector<std::uint16_t> {700, 701}));
            EXPECT_EQ(workingCard.Block(8), working);
        } else {
            EXPECT_EQ(summary.Codes, (std::vector<std::uint16_t> {700, 701, 702}));
            EXPECT_EQ(summary.Failed, 0u);
        }
        Stack.Clear();
    }
}

// A fresh card costs the look that finds it and then each sector opened once: block 4 and the
// work block read with the transport key, the trailer and the block written, the block read back
// with the system key. The look that sees a card gone and another in its place is the next card's
// look.
TEST_F(BatchTest, AFreshCardTakesTheRequestsItNeedsAndNoSecondLook)
{
    Stack.Swaps = true;
    Stack.Add(1);
    Stack.Add(2);
    const BatchSummary summary = Run(Group(10, 500), 2);
    EXPECT_EQ(summary.Codes, (std::vector<std::uint16_t> {500, 501}));
    std::vector<Request> expected;
    for (const std::uint16_t code : std::initializer_list<std::uint16_t> {500, 501}) {
        const std::vector<Request> card = {
                {cmHalt, {}},
                {cmDetectCard, {0}},
                Authentication(4, TransportKey),
                {cmReadBlock, {4}},
                Authentication(8, TransportKey),
                {cmReadBlock, {8}},
                Write(11, Trailer(SystemKey, SystemTrailerByte, SystemKey)),
                Write(8, WorkingBlock(WorkingNumber(10, code, {}, 48), 48)),
                Authentication(8, SystemKey),
                {cmReadBlock, {8}},
        };
        expected.insert(expected.end(), card.begin(), card.end());
    }
    EXPECT_EQ(RequestsSeen(Reader), expected);
}

// An initialisation card for new readers, of another cell than the one set, is kept and named
// whether the run writes over cards that hold something or not.
TEST_F(BatchTest, KeepsAnInitialisationCardForNewReadersAndNamesIt)
{
    for (const BatchRewrite rewrite : {BatchRewrite::brKeepOccupied, BatchRewrite::brRewrite}) {
        SCOPED_TRACE(static_cast<int>(rewrite));
        sim::TSimClassicCard &initCard = Stack.Add(1);
        initCard.SetBlock(4, InitBlock(5));
        std::vector<sim::CardBlock> before;
        for (std::uint8_t block = 0; block < initCard.BlockCount(); ++block)
            before.push_back(initCard.Block(block));
        Stack.Add(2);

        const BatchSummary summary = Run(Group(10, 700), 1, rewrite);

        EXPECT_EQ(Stack.Outcomes,
                  (std::vector {BatchCardOutcome::bcOccupied, BatchCardOutcome::bcWritten}));
        EXPECT_EQ(Stack.Failures.front(),
                  "Инициализационная карта для новых считывателей, Ячейка 5");
        EXPECT_EQ(summary.Codes, std::vector<std::uint16_t> {700});
        for (std::uint8_t block = 0; block < initCard.BlockCount(); ++block)
            EXPECT_EQ(initCard.Block(block), before[block]) << int(block);
        Stack.Clear();
    }
}

// In the number modes that take the UID as the card's number no card gets a number, so the run
// ends before it touches the first card.
TEST_F(BatchTest, MakesNoCardInTheModesThatTakeTheUid)
{
    for (const int mode : {nmUidOnAuthOk, nmUidNoAuth}) {
        SCOPED_TRACE(mode);
        Source.Form.NumberModeIndex = mode;
        const sim::TSimClassicCard &card = Stack.Add(1);
        const sim::CardBlock trailer = card.Block(11);
        const BatchSummary summary = Run(Group(10, 1), 2);
        EXPECT_EQ(summary.End, BatchEnd::beNothingToWrite);
        EXPECT_TRUE(BlocksWritten().empty());
        EXPECT_EQ(card.Block(11), trailer);
        Stack.Clear();
    }
}

// Codes that other cards hold are skipped, each one said; the counter counts only the cards
// written, and a code held to the end of the range ends the run before the card is touched.
TEST_F(BatchTest, SkipsTheCodesOtherCardsHold)
{
    QTemporaryDir folder;
    TSqlRegister cardRegister {{true, folder.filePath(QStringLiteral("register.sqlite")), {}}};
    Operations.RecordIn(cardRegister);
    // A card holds only the number its latest entry wrote: one card each.
    for (const std::uint16_t code : std::initializer_list<std::uint16_t> {500, 501, 503, 65535}) {
        const OpenedEntry opened =
                cardRegister.Open({"AABB" + FormatHexNumber(code, 4), RegisterOperation::opWorking,
                                   CardNumber {10, code, {}}},
                                  false);
        ASSERT_TRUE(opened.Id) << opened.Problem;
        ASSERT_EQ(cardRegister.Settle(*opened.Id, RegisterOutcome::reDone, {}), "");
    }

    for (std::uint8_t n = 1; n <= 3; ++n)
        Stack.Add(n);
    const BatchSummary summary = Run(Group(10, 500), 3);
    EXPECT_EQ(summary.Codes, (std::vector<std::uint16_t> {502, 504, 505}));
    EXPECT_EQ(summary.NextCode, 506);
    EXPECT_EQ(Stack.Skips,
              (std::vector<std::pair<std::uint16_t, std::uint16_t>> {
                      {500, 501}, {501, 502}, {503, 504}}));
    Stack.Clear();

    const sim::TSimClassicCard &untouched = Stack.Add(4);
    const sim::CardBlock trailer = untouched.Block(11);
    const BatchSummary last = Run(Group(10, 65535), 1);
    EXPECT_EQ(last.End, BatchEnd::beNumbersHeld);
    EXPECT_EQ(Stack.Outcomes, std::vector {BatchCardOutcome::bcHeld});
    EXPECT_EQ(untouched.Block(11), trailer);
    Stack.Clear();
}

// A card whose entry the register does not take is not written. ruzor-cli's run fails it and
// goes on; the window's waits for the register and is not left with failed cards.
TEST_F(BatchTest, WhileTheRegisterIsDownACardFailsOrTheRunWaits)
{
    struct Case
    {
        BatchTroubles Troubles;
        BatchCardOutcome Refused;
        std::uint32_t Failed;
        std::uint64_t Waited;
    };
    const std::vector<Case> cases = {
            {BatchTroubles::btFailCard, BatchCardOutcome::bcFailed, 2, 0},
            {BatchTroubles::btWait, BatchCardOutcome::bcUnrecorded, 0,
             2 * TWorkingCardBatch::RetryPauseMs},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(static_cast<int>(row.Troubles));
        TRegisterDownAtFirst cardRegister(2);
        Operations.RecordIn(cardRegister);
        for (std::uint8_t n = 1; n <= 3; ++n)
            Stack.Add(n);
        const std::uint64_t start = Clock.NowMs();
        const BatchSummary summary =
                Run(Group(10, 500), 1, BatchRewrite::brKeepOccupied, row.Troubles);
        EXPECT_EQ(Stack.Outcomes,
                  (std::vector {row.Refused, row.Refused, BatchCardOutcome::bcWritten}));
        EXPECT_EQ(summary.Codes, std::vector<std::uint16_t> {500});
        EXPECT_EQ(summary.Failed, row.Failed);
        EXPECT_GE(Clock.NowMs() - start, row.Waited);
        Stack.Clear();
    }
}

// A register that takes the card's entry and then cannot settle it: the card carries the number,
// and the entry stays pending. That is never passed over in silence: the card is unconfirmed,
// its code is not given to the next card, and the summary says so.
TEST_F(BatchTest, AnEntryTheRegisterCannotSettleLeavesTheCardUnconfirmed)
{
    class TRegisterThatCannotSettle final : public CardRegister
    {
    public:
        OpenedEntry Open(const EntryToOpen &, bool) override { return {++LastId, {}, {}}; }
        std::string Settle(RegisterEntryId id, RegisterOutcome, const std::string &) override
        {
            return id == 1 ? "the server went away" : std::string();
        }
        PendingEntries PendingOf(const std::string &) override { return {}; }

    private:
        RegisterEntryId LastId = 0;
    } cardRegister;
    Operations.RecordIn(cardRegister);
    sim::TSimClassicCard &first = Stack.Add(1);
    Stack.Add(2);
    const BatchSummary summary = Run(Group(10, 500), 1);
    EXPECT_EQ(Stack.Outcomes,
              (std::vector {BatchCardOutcome::bcUnconfirmed, BatchCardOutcome::bcWritten}));
    EXPECT_EQ(summary.Unconfirmed, std::vector<std::uint16_t> {500});
    EXPECT_EQ(summary.Codes, std::vector<std::uint16_t> {501});
    EXPECT_EQ(first.Block(8), WorkingBlock(WorkingNumber(10, 500, {}, 48), 48));
}

// Settings that fail their check at a card leave it untouched. ruzor-cli's run fails the card
// and goes on; the window's tries the same card again once the operator has put them right.
TEST_F(BatchTest, WhileTheSettingsFailACardFailsOrTheRunWaits)
{
    struct Case
    {
        BatchTroubles Troubles;
        std::vector<BatchCardOutcome> Outcomes;
        std::uint32_t Failed;
    };
    const std::vector<Case> cases = {
            {BatchTroubles::btFailCard,
             {BatchCardOutcome::bcFailed, BatchCardOutcome::bcWritten},
             1},
            {BatchTroubles::btWait,
             {BatchCardOutcome::bcUnchecked, BatchCardOutcome::bcWritten},
             0},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(static_cast<int>(row.Troubles));
        EXPECT_EQ(Operations.GatherSettings(), SettingsCheck::scPassed);
        Source.Form.KeyText = "11.22";
        Stack.OnCard = [this] { Source.Form.KeyText = DefaultForm().KeyText; };
        const sim::TSimClassicCard &first = Stack.Add(1);
        const sim::CardBlock trailer = first.Block(11);
        Stack.Add(2);
        TWorkingCardBatch batch(Operations, Clock, Stack, BatchRewrite::brKeepOccupied,
                                HeldNumber::hnSkip, row.Troubles);
        const BatchSummary summary = batch.Run(Group(10, 500), 1);
        EXPECT_EQ(Stack.Outcomes, row.Outcomes);
        EXPECT_EQ(summary.Codes, std::vector<std::uint16_t> {500});
        EXPECT_EQ(summary.Failed, row.Failed);
        if (row.Troubles == BatchTroubles::btFailCard) {
            EXPECT_EQ(first.Block(11), trailer);
        }
        Stack.Clear();
    }
}

// A run that waits out its troubles says when the reader stops answering, and once it answers
// again takes the card that was laid meanwhile.
TEST_F(BatchTest, AWaitingRunSaysTheReaderIsMissingAndGoesOnWhenItIsBack)
{
    Stack.OnWaiting = [this](BatchWait wait) {
        if (wait == BatchWait::bwForTakeOff)
            Reader.Unplug();
        else if (wait == BatchWait::bwForReader)
            Reader.Plug();
    };
    Stack.Add(1);
    Stack.Add(2);
    const BatchSummary summary =
            Run(Group(10, 500), 2, BatchRewrite::brKeepOccupied, BatchTroubles::btWait);
    EXPECT_EQ(summary.Codes, (std::vector<std::uint16_t> {500, 501}));
    EXPECT_EQ(Stack.Waits,
              (std::vector {BatchWait::bwForCard, BatchWait::bwForTakeOff, BatchWait::bwForCard,
                            BatchWait::bwForReader, BatchWait::bwForCard}));
    Stack.Clear();
}

// A card of a UID that another reader of the run is writing (4-byte UIDs repeat, and cards are
// cloned) is left untouched until it is taken off; the next card gets the code.
TEST_F(BatchTest, LeavesACardWhoseUidAnotherReaderIsWriting)
{
    TSharedRun run(500, true, 1);
    ASSERT_TRUE(run.ClaimCard({0x01, 0x00, 0x00, 0x01}));
    sim::TSimClassicCard &clone = Stack.Add(1);
    sim::TSimClassicCard &other = Stack.Add(2);
    EXPECT_EQ(Operations.GatherSettings(), SettingsCheck::scPassed);
    TWorkingCardBatch batch(Operations, Clock, Stack);
    batch.ShareRun(run);
    const BatchSummary summary = batch.Run(Group(10, 500), 0);
    EXPECT_EQ(Stack.Outcomes,
              (std::vector {BatchCardOutcome::bcBusy, BatchCardOutcome::bcWritten}));
    EXPECT_EQ(summary.Codes, (std::vector<std::uint16_t> {500}));
    EXPECT_EQ(clone.Block(8), sim::CardBlock {});
    EXPECT_EQ(other.Block(8), WorkingBlock(WorkingNumber(10, 500, {}, 48), 48));
}

// Two readers, each with a batch of its own on a thread of its own and a register connection of
// its own, make one run: the count is the run's, its codes are consecutive and none is written
// twice, and the code of a card that fails on one reader goes to the next card on either.
TEST(SharedBatch, ReadersShareTheCountAndTheCodes)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("register.sqlite"));
    TSharedRun run(500, true, 6);
    struct Desk
    {
        TReaderRig Rig;
        TCardStack Stack {Rig.Reader};
        BatchSummary Summary;
    };
    std::array<Desk, 2> desks;
    for (std::uint8_t desk = 0; desk < desks.size(); ++desk) {
        // More cards than either reader needs: no reader runs out before the run has its count.
        for (std::uint8_t n = 1; n <= 8; ++n)
            desks[desk].Stack.Add(static_cast<std::uint8_t>(16 * desk + n));
    }
    // The first reader says the first card's working block was written, and the card never
    // took it: read back, the card fails, and its code is free for the next card.
    bool dropped = false;
    sim::TVirtualReader &first = desks[0].Rig.Reader;
    first.WatchRequests([&](const sim::LoggedRequest &request) {
        if (!dropped && request.Command == cmWriteBlock && request.Payload.at(0) == 8) {
            dropped = true;
            first.DropWritesNext(1);
        }
    });

    // Qt threads, as ruzor-cli's: a thread that Qt did not start keeps Qt's data for it to the
    // end of the process.
    std::vector<std::unique_ptr<QThread>> workers;
    for (Desk &desk : desks) {
        workers.emplace_back(QThread::create([&desk, &run, &file] {
            TSqlRegister cardRegister {{true, file, {}}};
            desk.Rig.Operations.RecordIn(cardRegister);
            EXPECT_EQ(desk.Rig.Operations.GatherSettings(), SettingsCheck::scPassed);
            TWorkingCardBatch batch(desk.Rig.Operations, desk.Rig.Clock, desk.Stack);
            batch.ShareRun(run);
            CreateGroup group;
            group.Facility = 10;
            group.Code = 500;
            desk.Summary = batch.Run(group, 0);
        }));
        workers.back()->start();
    }
    for (const std::unique_ptr<QThread> &worker : workers)
        worker->wait();

    std::vector<std::uint16_t> codes;
    for (const Desk &desk : desks) {
        EXPECT_EQ(desk.Summary.End, BatchEnd::beCounted);
        codes.insert(codes.end(), desk.Summary.Codes.begin(), desk.Summary.Codes.end());
    }
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<std::uint16_t> {500, 501, 502, 503, 504, 505}));
    EXPECT_EQ(desks[0].Summary.Failed, 1u);
    EXPECT_EQ(run.NextCode(), std::optional<std::uint16_t> {506});

    TSqlRegister cardRegister {{true, file, {}}};
    const std::vector<RegisterEntry> entries = cardRegister.List({}).Entries;
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(std::ranges::count(entries, RegisterOutcome::reFailed, &RegisterEntry::Outcome), 1);
}

} // namespace
} // namespace ruzor::test

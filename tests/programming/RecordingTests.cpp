#include "OperationsRig.h"
#include "SqlRegister.h"

#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace ruzor {
namespace {

using sim::TSimClassicCard;
using test::DialogKind;
using test::KeySector;
using test::SystemKey;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StartsWith;

const std::string LaidUid = "0A1B2C3D";
const std::string OtherUid = "01020304";

// The card operations recording in a register on an SQLite file of a temporary folder.
class RecordingTest : public test::CardOperationsTest
{
public:
    RecordingTest() { Operations.RecordIn(Register); }

    std::vector<RegisterEntry> Entries() { return Register.List({}).Entries; }

    // Whether the reader was asked to write anything: a block or a trailer.
    bool AnythingWritten() const { return !BlocksWritten().empty(); }

    QTemporaryDir Folder;
    TSqlRegister Register {{true, Folder.filePath(QStringLiteral("register.sqlite")), {}}};
};

using Operation = std::function<OperationOutcome(TCardOperations &)>;
using Preparation = std::function<void(TSimClassicCard &)>;

const Preparation Clean = [](TSimClassicCard &) {};
const Preparation Working500 = [](TSimClassicCard &card) {
    KeySector(card, 8, SystemKey);
    card.SetBlock(8, WorkingBlock(WorkingNumber(10, 500, {}, 48), 48));
};
const Preparation Programming = [](TSimClassicCard &card) {
    KeySector(card, 4, DefaultProgrammingKey);
};

CreateGroup Group500()
{
    CreateGroup group;
    group.Facility = 10;
    group.Code = 500;
    return group;
}

const Operation MakeWorking = [](TCardOperations &operations) {
    return operations.MakeWorkingCard(Group500()).Outcome;
};
const Operation MakeProgramming = [](TCardOperations &operations) {
    return operations.MakeProgrammingCard(Group500());
};

// Each write leaves one entry of the card, done by the time the operation returns, with the
// number only where the card carries one.
TEST_F(RecordingTest, EveryWriteIsRecordedAndSettled)
{
    const CardNumber number {10, 500, "00.00.00.00.00.00.00.00"};
    const std::vector<std::tuple<std::string, Preparation, Operation, std::optional<CardNumber>>>
            cases = {
                    {"programming", Clean, MakeProgramming, number},
                    {"init-new", Clean,
                     [](TCardOperations &operations) {
                         return operations.MakeInitCard(InitCardKind::ikNewReaders);
                     },
                     std::nullopt},
                    {"init-system", Clean,
                     [](TCardOperations &operations) {
                         return operations.MakeInitCard(InitCardKind::ikSystemReaders);
                     },
                     std::nullopt},
                    {"d", Clean, [](TCardOperations &operations) { return operations.MakeDCard(); },
                     std::nullopt},
                    // Last but one: a clean card of a UID that holds a number would not be
                    // written.
                    {"working", Clean, MakeWorking, number},
                    {"remove", Working500,
                     [](TCardOperations &operations) { return operations.RemoveCard(); },
                     std::nullopt},
            };
    for (const auto &[name, prepare, operate, written] : cases) {
        SCOPED_TRACE(name);
        (void)Reader.TakeCard();
        prepare(Lay());
        const std::size_t before = Entries().size();
        ASSERT_EQ(operate(Operations), OperationOutcome::ooDone);
        const std::vector<RegisterEntry> entries = Entries();
        ASSERT_EQ(entries.size(), before + 1);
        const RegisterEntry &entry = entries.back();
        EXPECT_EQ(OperationName(entry.Operation), name);
        EXPECT_EQ(entry.Uid, LaidUid);
        EXPECT_EQ(entry.Outcome, RegisterOutcome::reDone);
        EXPECT_EQ(entry.Number, written);
        EXPECT_THAT(entry.Time, testing::EndsWith("Z"));
        EXPECT_FALSE(entry.Station.empty());
        EXPECT_FALSE(entry.Operator.empty());
    }
}

// A card taken off as its block is written may or may not have taken it: its entry stays pending
// and its number held until the card is read again, which settles it from what it carries.
TEST_F(RecordingTest, AWriteWhoseCardLeftStaysPendingUntilTheCardIsReadAgain)
{
    std::unique_ptr<sim::TSimCard> takenOff;
    Reader.WatchRequests([&](const sim::LoggedRequest &request) {
        if (request.Command == cmWriteBlock && request.Payload.at(0) == 8)
            takenOff = Reader.TakeCard();
    });
    (void)Lay();
    EXPECT_EQ(MakeWorking(Operations), OperationOutcome::ooUnconfirmed);
    std::vector<RegisterEntry> entries = Entries();
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].Outcome, RegisterOutcome::rePending);
    EXPECT_THAT(Register.StatusOf(10, 500).Holders,
                ElementsAre(testing::Field(&NumberHolder::Uid, LaidUid)));

    Reader.WatchRequests({});
    ASSERT_TRUE(takenOff);
    EXPECT_EQ(static_cast<TSimClassicCard &>(*takenOff).Block(8), sim::CardBlock {});
    Reader.LayCard(std::move(takenOff));
    EXPECT_EQ(Operations.ReadCard(), ckSystem);
    entries = Entries();
    EXPECT_EQ(entries[0].Outcome, RegisterOutcome::reFailed);
    EXPECT_THAT(Register.StatusOf(10, 500).Holders, IsEmpty());
}

// With reading back asked for, a write the reader confirmed and the card never took is settled
// failed, says what the card reads back, and leaves the number free for the next card.
TEST_F(RecordingTest, AWriteTheCardNeverTookIsSettledFailedWhenReadBack)
{
    (void)Lay();
    Reader.WatchRequests([&](const sim::LoggedRequest &request) {
        if (request.Command == cmWriteBlock && request.Payload.at(0) == 8)
            Reader.DropWritesNext(1);
    });
    const WorkingCardResult result =
            Operations.MakeWorkingCard(Group500(), WorkBlockOverwrite::woAlways,
                                       HeldNumber::hnRefuse, WorkingReadBack::wrCheck);
    ASSERT_TRUE(result.Check);
    EXPECT_FALSE(result.Check->Matches);
    EXPECT_THAT(Dialogs.Shown, IsEmpty());
    const std::vector<RegisterEntry> entries = Entries();
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].Outcome, RegisterOutcome::reFailed);
    EXPECT_EQ(entries[0].Detail, "reads back 0:0 mask 00.00.00.00.00.00.00.00");
    EXPECT_THAT(Register.StatusOf(10, 500).Holders, IsEmpty());
}

// Nothing is recorded for a card that is not written: refused for its kind, cancelled, or a
// settings check that fails.
TEST_F(RecordingTest, ACardLeftAsItWasRecordsNothing)
{
    const std::vector<std::tuple<std::string, Preparation, Operation>> cases = {
            {"working on a programming card", Programming, MakeWorking},
            {"removal of a programming card, cancelled", Programming,
             [](TCardOperations &operations) { return operations.RemoveCard(); }},
            {"no system key", Clean,
             [this](TCardOperations &operations) {
                 Source.Form.KeyText.clear();
                 return MakeWorking(operations);
             }},
    };
    for (const auto &[name, prepare, operate] : cases) {
        SCOPED_TRACE(name);
        (void)Reader.TakeCard();
        Source.Form = test::DefaultForm();
        prepare(Lay());
        EXPECT_NE(operate(Operations), OperationOutcome::ooDone);
        EXPECT_THAT(Entries(), IsEmpty());
    }
}

// A number another card holds: each way of dealing with it, before anything is written.
TEST_F(RecordingTest, ANumberAnotherCardHoldsIsDealtWithBeforeTheFirstWrite)
{
    struct Case
    {
        std::string Name;
        HeldNumber Held;
        std::vector<DialogAnswer> Answers;
        OperationOutcome Outcome;
        bool Asked;
        // The code written, when the card was written.
        std::optional<std::uint16_t> Written;
        std::size_t Holders;
    };
    const std::vector<Case> cases = {
            {"asked, Cancel",
             HeldNumber::hnAsk,
             {DialogAnswer::daCancel},
             OperationOutcome::ooCancelled,
             true,
             std::nullopt,
             1},
            {"asked, OK",
             HeldNumber::hnAsk,
             {DialogAnswer::daOk},
             OperationOutcome::ooDone,
             true,
             500,
             2},
            {"refused", HeldNumber::hnRefuse, {}, OperationOutcome::ooHeld, false, std::nullopt, 1},
            {"issued again", HeldNumber::hnReissue, {}, OperationOutcome::ooDone, false, 500, 2},
            {"skipped", HeldNumber::hnSkip, {}, OperationOutcome::ooDone, false, 501, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        QTemporaryDir folder;
        TSqlRegister cardRegister {{true, folder.filePath(QStringLiteral("r.sqlite")), {}}};
        Operations.RecordIn(cardRegister);
        const OpenedEntry other = cardRegister.Open(
                {OtherUid, RegisterOperation::opWorking, CardNumber {10, 500, {}}}, false);
        ASSERT_TRUE(other.Id) << other.Problem;
        ASSERT_EQ(cardRegister.Settle(*other.Id, RegisterOutcome::reDone, {}), "");

        (void)Reader.TakeCard();
        TSimClassicCard &card = Lay();
        Reader.ClearRequests();
        Dialogs.Shown.clear();
        Dialogs.Answers.assign(c.Answers.begin(), c.Answers.end());
        CreateGroup group = Group500();
        group.Counter = 7;
        const WorkingCardResult result =
                Operations.MakeWorkingCard(group, WorkBlockOverwrite::woAlways, c.Held);

        EXPECT_EQ(result.Outcome, c.Outcome);
        const bool asked =
                !Dialogs.Shown.empty() && Dialogs.Shown[0].Kind == DialogKind::dkQuestion;
        EXPECT_EQ(asked, c.Asked);
        if (asked) {
            EXPECT_THAT(Dialogs.Shown[0].Text,
                        StartsWith("Номер 10:500 уже выдан карте 01020304 "));
            EXPECT_THAT(Dialogs.Shown[0].Text,
                        testing::EndsWith(". Записать ещё одну карту с этим номером?"));
        }
        const std::vector<RegisterEntry> entries = cardRegister.List({}).Entries;
        if (c.Written) {
            EXPECT_EQ(result.WrittenCode, *c.Written);
            EXPECT_EQ(result.Code, *c.Written + 1);
            EXPECT_EQ(card.Block(8), WorkingBlock(WorkingNumber(10, *c.Written, {}, 48), 48));
            ASSERT_EQ(entries.size(), 2U);
            EXPECT_EQ(entries[1].Number->Code, *c.Written);
        } else {
            EXPECT_FALSE(AnythingWritten());
            EXPECT_EQ(result.Code, 500);
            EXPECT_EQ(result.Counter, 7);
            ASSERT_TRUE(result.HeldBy);
            EXPECT_EQ(result.HeldBy->Uid, OtherUid);
            EXPECT_EQ(entries.size(), 1U);
        }
        if (c.Held == HeldNumber::hnSkip) {
            EXPECT_THAT(result.Skipped, ElementsAre(testing::Field(&SkippedNumber::Code, 500)));
        }
        EXPECT_EQ(cardRegister.StatusOf(10, 500).Holders.size(), c.Holders);
        Operations.RecordIn(Register);
    }
}

// The card that holds the number may get it again without a question: it is not issued twice.
TEST_F(RecordingTest, TheCardThatHoldsTheNumberTakesItAgainUnasked)
{
    (void)Lay();
    ASSERT_EQ(MakeWorking(Operations), OperationOutcome::ooDone);
    Dialogs.Shown.clear();
    EXPECT_EQ(MakeWorking(Operations), OperationOutcome::ooDone);
    EXPECT_THAT(Dialogs.Shown, ElementsAre(test::Done));
}

// A register that cannot be opened refuses every write before the card is touched; reading the
// card goes on.
TEST_F(RecordingTest, AnUnavailableRegisterRefusesWritesAndLetsReadingGoOn)
{
    QFile file(Folder.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    TSqlRegister unavailable {{true, file.fileName() + QStringLiteral("/register.sqlite"), {}}};
    Operations.RecordIn(unavailable);

    const std::vector<std::tuple<std::string, Preparation, Operation>> cases = {
            {"working", Clean, MakeWorking},
            {"programming", Clean, MakeProgramming},
            {"d", Clean, [](TCardOperations &operations) { return operations.MakeDCard(); }},
            {"remove", Working500,
             [](TCardOperations &operations) { return operations.RemoveCard(); }},
    };
    for (const auto &[name, prepare, operate] : cases) {
        SCOPED_TRACE(name);
        (void)Reader.TakeCard();
        prepare(Lay());
        Reader.ClearRequests();
        Dialogs.Shown.clear();
        EXPECT_EQ(operate(Operations), OperationOutcome::ooRefused);
        EXPECT_FALSE(AnythingWritten());
        ASSERT_EQ(Dialogs.Shown.size(), 1U);
        EXPECT_EQ(Dialogs.Shown[0].Kind, DialogKind::dkError);
        EXPECT_THAT(Dialogs.Shown[0].Text, StartsWith("Журнал недоступен: "));
    }
    EXPECT_EQ(Operations.ReadCard(), ckSystem);
    EXPECT_EQ(View.Status, "Рабочая карта 10:500");
}

// An entry a program left pending when it was killed between its writes is settled by the next
// recognition of the card, from what the card holds; another card's entry waits for that card.
TEST_F(RecordingTest, RecognitionSettlesWhatAKilledProgramLeftPending)
{
    const std::vector<std::tuple<std::string, RegisterOperation, Preparation, RegisterOutcome>>
            cases = {
                    {"the number written", RegisterOperation::opWorking, Working500,
                     RegisterOutcome::reDone},
                    {"another number on the card", RegisterOperation::opWorking,
                     [](TSimClassicCard &card) {
                         KeySector(card, 8, SystemKey);
                         card.SetBlock(8, WorkingBlock(WorkingNumber(10, 499, {}, 48), 48));
                     },
                     RegisterOutcome::reFailed},
                    {"a clean card", RegisterOperation::opWorking, Clean,
                     RegisterOutcome::reFailed},
                    {"a programming card", RegisterOperation::opProgramming, Programming,
                     RegisterOutcome::reDone},
                    {"removed", RegisterOperation::opRemove, Clean, RegisterOutcome::reDone},
                    {"not removed", RegisterOperation::opRemove, Working500,
                     RegisterOutcome::reFailed},
            };
    for (const auto &[name, operation, prepare, settled] : cases) {
        SCOPED_TRACE(name);
        const OpenedEntry left =
                Register.Open({LaidUid, operation, CardNumber {10, 500, {}}}, false);
        const OpenedEntry elsewhere =
                Register.Open({OtherUid, RegisterOperation::opD, std::nullopt}, false);
        ASSERT_TRUE(left.Id && elsewhere.Id);
        (void)Reader.TakeCard();
        prepare(Lay());
        (void)Operations.ReadCard();

        const std::vector<RegisterEntry> entries = Entries();
        const auto outcomeOf = [&](RegisterEntryId id) {
            return std::find_if(entries.begin(), entries.end(),
                                [&](const RegisterEntry &entry) { return entry.Id == id; })
                    ->Outcome;
        };
        EXPECT_EQ(outcomeOf(*left.Id), settled);
        EXPECT_EQ(outcomeOf(*elsewhere.Id), RegisterOutcome::rePending);
        ASSERT_EQ(Register.Settle(*elsewhere.Id, RegisterOutcome::reFailed, "test"), "");
    }
}

// A card taken off after one operation and another laid in its place: on a reader whose select
// takes whatever card lies in the field, the card is detected afresh before it is recorded or
// written, so that its entry names it and the number the first card holds is asked about.
TEST_F(RecordingTest, ACardSwappedBetweenTwoOperationsIsRecordedUnderItsOwnUid)
{
    Reader.SelectAgainAnyCard(true);
    (void)Lay();
    ASSERT_EQ(MakeWorking(Operations), OperationOutcome::ooDone);
    const std::unique_ptr<sim::TSimCard> first = Reader.TakeCard();
    auto second =
            std::make_unique<TSimClassicCard>(sim::ClassicSize::cs1K, test::Bytes {1, 2, 3, 4});
    TSimClassicCard &swapped = *second;
    Reader.LayCard(std::move(second));
    const sim::CardBlock factoryTrailer = swapped.Block(11);

    Dialogs.Shown.clear();
    Dialogs.Answers = {DialogAnswer::daCancel};
    EXPECT_EQ(MakeWorking(Operations), OperationOutcome::ooCancelled);
    ASSERT_EQ(Dialogs.Shown.size(), 1U);
    EXPECT_THAT(Dialogs.Shown[0].Text, StartsWith("Номер 10:500 уже выдан карте " + LaidUid));
    EXPECT_EQ(swapped.Block(8), sim::CardBlock {});
    EXPECT_EQ(swapped.Block(11), factoryTrailer);
    EXPECT_EQ(View.Status, "Clean card");

    Dialogs.Answers = {DialogAnswer::daOk};
    EXPECT_EQ(MakeWorking(Operations), OperationOutcome::ooDone);
    const std::vector<RegisterEntry> entries = Entries();
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].Uid, LaidUid);
    EXPECT_EQ(entries[1].Uid, OtherUid);
    EXPECT_EQ(swapped.Block(8), static_cast<TSimClassicCard &>(*first).Block(8));
}

// The number the card carries, not the one typed: a format of 24 bits keeps 8 bits of the
// facility, so that facility 257 is written as 1. The holding rule, the question, the refusal and
// the entry all speak of the number written.
TEST_F(RecordingTest, ANumberIsHeldAsTheCardCarriesIt)
{
    Source.Form.StandardFormatIndex = 1; // Wiegand 26: 24 bits
    CreateGroup typed = Group500();
    typed.Facility = 1;
    typed.Code = 5;
    (void)Lay();
    const WorkingCardResult first = Operations.MakeWorkingCard(typed);
    ASSERT_EQ(first.Outcome, OperationOutcome::ooDone);
    ASSERT_TRUE(first.Number);
    EXPECT_EQ(first.Number->Facility, 1);

    typed.Facility = 257;
    struct Case
    {
        const char *Name;
        HeldNumber Held;
        OperationOutcome Outcome;
    };
    for (const Case &row : {Case {"refused", HeldNumber::hnRefuse, OperationOutcome::ooHeld},
                            Case {"asked", HeldNumber::hnAsk, OperationOutcome::ooCancelled}}) {
        SCOPED_TRACE(row.Name);
        (void)Reader.TakeCard();
        auto other =
                std::make_unique<TSimClassicCard>(sim::ClassicSize::cs1K, test::Bytes {1, 2, 3, 4});
        TSimClassicCard &card = *other;
        Reader.LayCard(std::move(other));
        Dialogs.Shown.clear();
        Dialogs.Answers = {DialogAnswer::daCancel};
        const WorkingCardResult result =
                Operations.MakeWorkingCard(typed, WorkBlockOverwrite::woAlways, row.Held);
        EXPECT_EQ(result.Outcome, row.Outcome);
        ASSERT_TRUE(result.HeldBy);
        EXPECT_EQ(result.HeldBy->Uid, LaidUid);
        EXPECT_EQ(result.Number, (CardNumber {1, 5, "00.00.00.00.00.00.00.00"}));
        EXPECT_EQ(card.Block(8), sim::CardBlock {});
        if (row.Held == HeldNumber::hnAsk) {
            ASSERT_EQ(Dialogs.Shown.size(), 1U);
            EXPECT_THAT(Dialogs.Shown[0].Text, testing::HasSubstr("уже выдан карте " + LaidUid));
            EXPECT_THAT(Dialogs.Shown[0].Text,
                        testing::HasSubstr(" Набрано 257:5, на карту записывается 1:5. "));
        }
    }
    EXPECT_EQ(Entries().size(), 1U);
}

// A card that leaves the field once its write was carried out, or a reader that stops answering
// then, may carry the number: the entry stays pending and the number held, whatever the card
// does meanwhile, until the card is read again.
TEST_F(RecordingTest, AWriteWhoseOutcomeIsUnknownKeepsItsNumberHeld)
{
    for (const bool unplug : {false, true}) {
        SCOPED_TRACE(unplug ? "reader silent" : "card taken off");
        QTemporaryDir folder;
        TSqlRegister cardRegister {{true, folder.filePath(QStringLiteral("r.sqlite")), {}}};
        Operations.RecordIn(cardRegister);
        (void)Reader.TakeCard();
        TSimClassicCard &card = Lay();
        std::unique_ptr<sim::TSimCard> takenOff;
        bool written = false;
        Reader.WatchRequests([&](const sim::LoggedRequest &request) {
            if (written && !takenOff && Reader.CardInField()) {
                if (unplug)
                    Reader.Unplug();
                else
                    takenOff = Reader.TakeCard();
            }
            written = written || (request.Command == cmWriteBlock && request.Payload.at(0) == 8);
        });
        const WorkingCardResult result =
                Operations.MakeWorkingCard(Group500(), WorkBlockOverwrite::woAlways,
                                           HeldNumber::hnRefuse, WorkingReadBack::wrCheck);
        Reader.WatchRequests({});
        EXPECT_EQ(result.Outcome, OperationOutcome::ooUnconfirmed);
        EXPECT_EQ(result.Code, 501);
        EXPECT_EQ(card.Block(8), WorkingBlock(WorkingNumber(10, 500, {}, 48), 48));
        ASSERT_EQ(cardRegister.List({}).Entries.size(), 1U);
        EXPECT_EQ(cardRegister.List({}).Entries[0].Outcome, RegisterOutcome::rePending);

        // Another card is refused the number meanwhile.
        if (unplug)
            Reader.Plug();
        else
            Reader.LayCard(std::make_unique<TSimClassicCard>(sim::ClassicSize::cs1K,
                                                             test::Bytes {1, 2, 3, 4}));
        if (!unplug) {
            EXPECT_EQ(Operations
                              .MakeWorkingCard(Group500(), WorkBlockOverwrite::woAlways,
                                               HeldNumber::hnRefuse)
                              .Outcome,
                      OperationOutcome::ooHeld);
            Reader.LayCard(std::move(takenOff));
        }
        EXPECT_EQ(Operations.ReadCard(), ckSystem);
        const std::vector<RegisterEntry> entries = cardRegister.List({}).Entries;
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries[0].Outcome, RegisterOutcome::reDone);
        EXPECT_THAT(cardRegister.StatusOf(10, 500).Holders,
                    ElementsAre(testing::Field(&NumberHolder::Uid, LaidUid)));
        Operations.RecordIn(Register);
    }
}

// A card written whose entry the register then does not settle is not done: the operator is told,
// the operation ends unconfirmed (ruzor-cli's status 1), and the entry stays pending until the
// card is read again.
TEST_F(RecordingTest, AWriteTheRegisterDoesNotSettleIsUnconfirmed)
{
    class TRegisterThatCannotSettle final : public CardRegister
    {
    public:
        explicit TRegisterThatCannotSettle(CardRegister &kept) : Kept(kept) { }
        OpenedEntry Open(const EntryToOpen &entry, bool reissue) override
        {
            return Kept.Open(entry, reissue);
        }
        std::string Settle(RegisterEntryId, RegisterOutcome, const std::string &) override
        {
            return "the server went away";
        }
        PendingEntries PendingOf(const std::string &uid) override { return Kept.PendingOf(uid); }

    private:
        CardRegister &Kept;
    } cannotSettle(Register);
    Operations.RecordIn(cannotSettle);
    const std::vector<std::tuple<std::string, Preparation, Operation, int>> cases = {
            {"programming", Clean, MakeProgramming, 4},
            {"d", Clean, [](TCardOperations &operations) { return operations.MakeDCard(); }, 4},
            {"remove", Working500,
             [](TCardOperations &operations) { return operations.RemoveCard(); }, 8},
    };
    for (const auto &[name, prepare, operate, block] : cases) {
        SCOPED_TRACE(name);
        (void)Reader.TakeCard();
        TSimClassicCard &card = Lay();
        prepare(card);
        const auto before = card.Block(static_cast<std::uint8_t>(block));
        Dialogs.Shown.clear();
        EXPECT_EQ(operate(Operations), OperationOutcome::ooUnconfirmed);
        EXPECT_NE(card.Block(static_cast<std::uint8_t>(block)), before);
        ASSERT_FALSE(Dialogs.Shown.empty());
        EXPECT_EQ(Dialogs.Shown.back().Kind, DialogKind::dkError);
        EXPECT_EQ(Dialogs.Shown.back().Text, "Журнал недоступен: the server went away");
        EXPECT_EQ(Entries().back().Outcome, RegisterOutcome::rePending);
    }
    Operations.RecordIn(Register);
}

// An entry another run still has open is not settled by this one's recognition, even of a card
// of the same UID (4-byte UIDs repeat, and cards are cloned): only once that run is over.
TEST_F(RecordingTest, RecognitionLeavesTheEntriesOfRunsStillGoing)
{
    auto other = std::make_unique<TSqlRegister>(
            RegisterLocation {true, Folder.filePath(QStringLiteral("register.sqlite")), {}});
    const OpenedEntry open =
            other->Open({LaidUid, RegisterOperation::opWorking, CardNumber {10, 500, {}}}, false);
    ASSERT_TRUE(open.Id) << open.Problem;
    (void)Lay();
    EXPECT_EQ(Operations.ReadCard(), ckTransport);
    EXPECT_EQ(Entries().front().Outcome, RegisterOutcome::rePending);
    EXPECT_EQ(other->Settle(*open.Id, RegisterOutcome::reDone, {}), "");

    const OpenedEntry left =
            other->Open({LaidUid, RegisterOperation::opWorking, CardNumber {10, 501, {}}}, false);
    ASSERT_TRUE(left.Id) << left.Problem;
    other.reset();
    EXPECT_EQ(Operations.ReadCard(), ckTransport);
    EXPECT_EQ(Entries().back().Outcome, RegisterOutcome::reFailed);
}

} // namespace
} // namespace ruzor

/*
 * Runs the card operations against a virtual reader and checks what they leave on the card and
 * show to the operator. A test lays a virtual card in the field, adjusts the form in Source where
 * needed, and calls ReadCard, MakeWorkingCard or ReadBackWorkingCard. It then compares the result
 * with the card's blocks, the requests the reader logged, the recorded dialogs and the status text
 * in View. These objects keep their state for a whole test, so tests that loop over rows must
 * reset whatever one row would pass on to the next.
 */
#include "OperationsRig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ruzor {
namespace {

using sim::CardBlock;
using sim::TSimClassicCard;
using test::CardOperationsTest;
using test::DialogKind;
using test::Done;
using test::ShownDialog;
using test::SystemKey;
using test::WriteError;
using testing::ElementsAre;
using testing::IsEmpty;

// Every kind a card can be, with the system key 11..66, the work block 8 and the cell 3.
TEST_F(CardOperationsTest, RecognisesEveryKindOfCard)
{
    struct Case
    {
        std::string Name;
        // Called inside the loop with the fixture, so each row's card is laid only after the
        // previous one has left the field.
        std::function<void(CardOperationsTest &)> Lay;
        CardKind Kind;
        std::string Status;
        InitMarkValue InitMark;
    };
    const auto layWith = [](std::function<void(TSimClassicCard &)> prepare) {
        // Captures prepare by copy because the returned function is stored in the table and runs
        // long after layWith has returned. The card is already in the field when prepare changes
        // it.
        return [prepare](CardOperationsTest &test) { prepare(test.Lay()); };
    };
    const std::vector<Case> cases = {
            {"no card", [](CardOperationsTest &) {}, ckNone, "Нет карты", imNone},
            {"clean", layWith([](TSimClassicCard &) {}), ckTransport, "Clean card",
             imTransportBlock},
            {"working", [](CardOperationsTest &test) { (void)test.LayWorkingCard(10, 500); },
             ckSystem, "Рабочая карта 10:500", imTransportBlock},
            {"for new readers, own cell",
             layWith([](TSimClassicCard &card) { card.SetBlock(4, test::InitBlock(3)); }),
             ckTransport, "Инициализационная карта для новых считывателей, Ячейка 3", imOwnCell},
            {"for new readers, other cell",
             layWith([](TSimClassicCard &card) { card.SetBlock(4, test::InitBlock(5)); }),
             ckTransport, "Clean card", imTransportBlock},
            {"for new readers, work sector closed", layWith([](TSimClassicCard &card) {
                 // Block 4 is in sector 1 and block 8 in sector 2. Closing sector 2 costs the card
                 // its kind, but the mark in block 4 is still read, so status and InitMark are
                 // those of the open card with the same mark.
                 card.SetBlock(4, test::InitBlock(3));
                 test::KeySector(card, 8, test::ForeignKey);
             }),
             ckNone, "Инициализационная карта для новых считывателей, Ячейка 3", imOwnCell},
            {"for system readers", layWith([](TSimClassicCard &card) {
                 // The system key on sector 2 is what gives ckSystem. The mark in block 8 then
                 // replaces the working number in the status, with cell 0x0A shown as the hex
                 // digit A.
                 test::KeySector(card, 8, SystemKey);
                 card.SetBlock(8, test::InitBlock(0x0A));
             }),
             ckSystem, "Инициализационная карта для Системных считывателей, Ячейка A",
             imTransportBlock},
            // Block 4 opening with the system key is not looked at.
            {"sector 1 with the system key", layWith([](TSimClassicCard &card) {
                 // Only sector 1 gets the system key. Sector 2 keeps its transport key, so the
                 // card still counts as ckTransport, while the mark for cell 3 leaves no trace in
                 // the status.
                 test::KeySector(card, 4, SystemKey);
                 card.SetBlock(4, test::InitBlock(3));
             }),
             ckTransport, "Clean card", imNone},
            {"programming", layWith([](TSimClassicCard &card) {
                 test::KeySector(card, 4, DefaultProgrammingKey);
             }),
             ckProgramming, "Programming card", imNone},
            {"D", layWith([](TSimClassicCard &card) {
                 test::KeySector(card, 4, DefaultDKey);
                 // The key of sector 1 alone decides ckD. The marker changes only the status text,
                 // as the next row shows without it.
                 card.SetBlock(4, DMarker);
             }),
             ckD, "D card", imNone},
            {"D key without the marker",
             layWith([](TSimClassicCard &card) { test::KeySector(card, 4, DefaultDKey); }), ckD,
             "Unknown card", imNone},
            {"keys unknown", layWith([](TSimClassicCard &card) {
                 test::KeySector(card, 4, test::ForeignKey);
                 test::KeySector(card, 8, test::ForeignKey);
             }),
             ckNone, "Unknown card", imNone},
            {"not MIFARE Classic",
             [](CardOperationsTest &test) {
                 test.Reader.LayCard(sim::MakeOtherCard({1, 2, 3, 4, 5, 6, 7}));
             },
             ckNone, "Unknown card", imNone},
    };
    // Makes InitBlock(3) the reader's own cell and InitBlock(5) a foreign one, which ReadCard
    // reports as a plain clean card.
    Source.Form.Cell = 3;
    for (const Case &row : cases) {
        SCOPED_TRACE(row.Name);
        (void)Reader.TakeCard();
        (void)ReleaseCard(KestLib, KestLib.Handle);
        // The old card has been taken away and its handle released by now, so recognition cannot
        // carry over a selection from the previous row.
        row.Lay(*this);
        // A wrong kind ends the whole test here, so later rows do not run.
        ASSERT_EQ(Operations.ReadCard(), row.Kind);
        EXPECT_EQ(View.Status, row.Status);
        EXPECT_EQ(Operations.InitMark, row.InitMark);
        // Recognition reports through the view only. The recorder is not cleared between rows, so
        // a dialog from an earlier row would also fail here.
        EXPECT_THAT(Dialogs.Shown, IsEmpty());
    }
}

TEST_F(CardOperationsTest, SystemKeyOfTheFactoryMakesAFreshCardAWorkingCard)
{
    // The key field may carry a note after the six bytes. This key also opens an untouched card,
    // so sector 2 answers to the system key and its blank block 8 reads as number 0:0.
    Source.Form.KeyText = "FF.FF.FF.FF.FF.FF    // Default Key";
    (void)Lay();
    EXPECT_EQ(Operations.ReadCard(), ckSystem);
    EXPECT_EQ(View.Status, "Рабочая карта 0:0");
    EXPECT_EQ(View.CheckFields, (WorkingCardFields {0, 0, "00.00.00.00.00.00.00.00"}));
}

TEST_F(CardOperationsTest, WithoutASystemKeyOnlyTheOtherKeysAreTried)
{
    Source.Form.KeyText = "00.00.00.00.00.00    // No Key";
    (void)LayWorkingCard(10, 500);
    // LayWorkingCard closes sector 2 with SystemKey, which the form no longer supplies, so the
    // card cannot be recognised as a working one.
    EXPECT_EQ(Operations.ReadCard(), ckNone);
    EXPECT_EQ(View.Status, "Unknown card");
    for (const test::Request &request : test::RequestsSeen(Reader)) {
        if (request.first == cmAuthenticate) {
            EXPECT_NE(request.second.at(2), 0x00);
        }
    }
}

TEST_F(CardOperationsTest, ACleanCardBecomesAWorkingCardAndAgainOnlyItsBlockIsWritten)
{
    TSimClassicCard &card = Lay();
    const WorkingCardResult first = Operations.MakeWorkingCard(Group(10, 500));
    EXPECT_EQ(first.Outcome, OperationOutcome::ooDone);
    // Block 11 is the trailer of sector 2 (blocks 8 to 11), so writing it puts the system key on
    // the sector that holds the work block.
    EXPECT_EQ(card.Block(11), test::Trailer(SystemKey, 0xDD, SystemKey));
    // The number fills six bytes, high byte first and padded with zeros on the left: facility 10
    // is 0x0A and code 500 is 0x01F4.
    EXPECT_EQ(card.Block(8), test::BlockStarting({0, 0, 0, 0x0A, 0x01, 0xF4}));
    EXPECT_EQ(first.Code, 501);
    EXPECT_EQ(first.Counter, 1);
    EXPECT_THAT(Dialogs.Shown, ElementsAre(Done));
    EXPECT_EQ(View.Status, "Рабочая карта 10:500");
    // The trailer goes first, then the number. The second run below writes block 8 alone because
    // the sector already opens with the system key.
    EXPECT_THAT(BlocksWritten(), ElementsAre(11, 8));

    Reader.ClearRequests();
    // MakeWorkingCard does not change the group it is given. The caller has to carry the returned
    // code and counter into the next group, or the same number would be written again.
    CreateGroup next = Group(10, first.Code);
    next.Counter = first.Counter;
    const WorkingCardResult second = Operations.MakeWorkingCard(next);
    EXPECT_EQ(second.Outcome, OperationOutcome::ooDone);
    EXPECT_THAT(BlocksWritten(), ElementsAre(8));
    // Code 501 is 0x01F5, so only the last byte differs from the first run.
    EXPECT_EQ(card.Block(8), test::BlockStarting({0, 0, 0, 0x0A, 0x01, 0xF5}));
    EXPECT_EQ(second.Code, 502);
    EXPECT_EQ(second.Counter, 2);
    EXPECT_EQ(View.Status, "Рабочая карта 10:501");
}

TEST_F(CardOperationsTest, WritesTheNumberAtTheInterfaceWidth)
{
    Source.Form.StandardFormatIndex = 1; // Wiegand 26: 24 bits
    TSimClassicCard &card = Lay();
    CreateGroup group = Group(10, 500);
    // The mask is five bytes long while the number takes three, and being all ones it leaves the
    // number unchanged.
    group.MaskText = "FF.FF.FF.FF.FF";
    (void)Operations.MakeWorkingCard(group);
    // 24 bits make three bytes, 0x0A for the facility and 0x01F4 for the code, so the number
    // starts at byte 0 without the padding seen at the default width.
    EXPECT_EQ(card.Block(8), test::BlockStarting({0x0A, 0x01, 0xF4}));
}

TEST_F(CardOperationsTest, StepsCodeAndCounterOnlyWhenAskedAndStopsAt65535)
{
    struct Case
    {
        bool Increment;
        std::uint16_t Code;
        std::uint16_t Counter;
        std::uint16_t NextCode;
        std::uint16_t NextCounter;
        std::vector<ShownDialog> Shown;
    };
    // Code and counter stop separately: in the first row the code stays at 65535 while the counter
    // still goes from 65534 to 65535. With Increment off both stay as given and the OK dialog is
    // not shown.
    const std::vector<Case> cases = {
            {true, 65535, 65534, 65535, 65535, {Done}},
            {true, 65535, 65535, 65535, 65535, {Done}},
            {false, 7, 3, 7, 3, {}},
    };
    (void)LayWorkingCard(1, 1);
    for (const Case &row : cases) {
        SCOPED_TRACE(row.Code);
        // The same card is rewritten by every row, so only the dialogs need clearing.
        Dialogs.Shown.clear();
        CreateGroup group = Group(1, row.Code);
        group.Increment = row.Increment;
        group.Counter = row.Counter;
        const WorkingCardResult result = Operations.MakeWorkingCard(group);
        EXPECT_EQ(result.Outcome, OperationOutcome::ooDone);
        EXPECT_EQ(result.Code, row.NextCode);
        EXPECT_EQ(result.Counter, row.NextCounter);
        EXPECT_EQ(Dialogs.Shown, row.Shown);
        // The status shows the number now on the card, not the next one in the result.
        EXPECT_EQ(View.Status, "Рабочая карта 1:" + std::to_string(row.Code));
    }
}

// Modes 1 and 3 take the number from the UID: the block is never written.
TEST_F(CardOperationsTest, NumberModesFromTheUidWriteNoBlock)
{
    struct Case
    {
        int Mode;
        bool Clean;
        std::vector<std::uint8_t> Written;
        std::vector<ShownDialog> Shown;
    };
    const ShownDialog notNeeded {DialogKind::dkInformation, "Не требуется"};
    // A clean card still gets its trailer in block 11 in both modes, and a working card gets no
    // write at all. Only nmUidNoAuth tells the operator that nothing is needed.
    const std::vector<Case> cases = {
            {nmUidOnAuthOk, true, {11}, {}},
            {nmUidOnAuthOk, false, {}, {}},
            {nmUidNoAuth, true, {11}, {notNeeded}},
            {nmUidNoAuth, false, {}, {notNeeded}},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(std::to_string(row.Mode) + (row.Clean ? " clean" : " working"));
        (void)Reader.TakeCard();
        // BlocksWritten goes through the whole request log, so writes from the previous row must
        // be dropped first.
        Reader.ClearRequests();
        Dialogs.Shown.clear();
        Source.Form.NumberModeIndex = row.Mode;
        TSimClassicCard &card = row.Clean ? Lay() : LayWorkingCard(1, 1);
        const CardBlock before = card.Block(8);
        const WorkingCardResult result = Operations.MakeWorkingCard(Group(10, 500));
        EXPECT_EQ(result.Outcome, OperationOutcome::ooSkipped);
        // The group asks for increments by default, yet a skipped card uses up no number.
        EXPECT_EQ(result.Code, 500);
        EXPECT_EQ(BlocksWritten(), row.Written);
        EXPECT_EQ(card.Block(8), before);
        EXPECT_EQ(Dialogs.Shown, row.Shown);
    }
}

// Nothing is sent when the settings are refused; a card of another kind is left alone.
TEST_F(CardOperationsTest, RefusesWithoutWriting)
{
    struct Case
    {
        std::string Name;
        // Lays the card and may also change the form, which is why the loop restores the default
        // form before calling it.
        std::function<void(CardOperationsTest &)> Prepare;
        std::vector<ShownDialog> Shown;
        // False for refused settings, which are checked before anything reaches the reader. True
        // where the card first has to be looked at.
        bool Sent;
    };
    const auto keyed = [](const MifareKey &key) {
        // The key is captured by copy, since the reference parameter is gone by the time the
        // stored function runs.
        return [key](CardOperationsTest &test) { test::KeySector(test.Lay(), 4, key); };
    };
    const std::vector<Case> cases = {
            {"five-byte key",
             [](CardOperationsTest &test) {
                 (void)test.Lay();
                 test.Source.Form.KeyText = "11.22.33.44.55";
             },
             {{DialogKind::dkError, "Ключ должен иметь длину 6 байт!"}},
             false},
            {"forbidden block",
             [](CardOperationsTest &test) {
                 (void)test.Lay();
                 // Block 7 is the trailer of sector 1 and holds keys and access bits, so it cannot
                 // serve as the work block.
                 test.Source.Form.Block = 7;
             },
             {{DialogKind::dkError, "Запрещенный блок!"}},
             false},
            {"programming card",
             keyed(DefaultProgrammingKey),
             {{DialogKind::dkWarning, "!!! Это карта программирования !!!"}},
             true},
            {"D card", keyed(DefaultDKey), {{DialogKind::dkWarning, "!!! Это карта D !!!"}}, true},
            // An initialisation card for new readers, of any cell, numbered already or not.
            {"for new readers, own cell",
             [](CardOperationsTest &test) {
                 test.Lay().SetBlock(4, test::InitBlock(3));
                 test.Source.Form.Cell = 3;
             },
             {{DialogKind::dkWarning, "Инициализационная карта для новых считывателей, Ячейка 3"}},
             true},
            {"for new readers, other cell",
             [](CardOperationsTest &test) { test.Lay().SetBlock(4, test::InitBlock(5)); },
             {{DialogKind::dkWarning, "Инициализационная карта для новых считывателей, Ячейка 5"}},
             true},
            {"for new readers, numbered",
             [](CardOperationsTest &test) {
                 // Sector 2 holds a valid number under the system key, but the mark in block 4
                 // takes precedence and the card is refused.
                 test.LayWorkingCard(10, 1).SetBlock(4, test::InitBlock(5));
             },
             {{DialogKind::dkWarning, "Инициализационная карта для новых считывателей, Ячейка 5"}},
             true},
            {"unknown card",
             [](CardOperationsTest &test) {
                 TSimClassicCard &card = test.Lay();
                 test::KeySector(card, 4, test::ForeignKey);
                 test::KeySector(card, 8, test::ForeignKey);
             },
             {{DialogKind::dkError, "Неизвестная карта"}},
             true},
            {"no card",
             [](CardOperationsTest &) {},
             {{DialogKind::dkError, "Неизвестная карта"}},
             true},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.Name);
        (void)Reader.TakeCard();
        Source.Form = test::DefaultForm();
        row.Prepare(*this);
        // Cleared after Prepare, so the log holds only what MakeWorkingCard itself sends.
        Reader.ClearRequests();
        Dialogs.Shown.clear();
        // The copy includes the trailers, so a changed key would show up as well. With no card in
        // the field both copies are empty and compare equal.
        const std::vector<CardBlock> before = Memory();
        const WorkingCardResult result = Operations.MakeWorkingCard(Group(10, 500));
        EXPECT_EQ(result.Outcome, OperationOutcome::ooRefused);
        EXPECT_EQ(result.Code, 500);
        EXPECT_EQ(Dialogs.Shown, row.Shown);
        EXPECT_THAT(BlocksWritten(), IsEmpty());
        EXPECT_EQ(Memory(), before);
        EXPECT_EQ(Reader.Requests().empty(), !row.Sent);
    }
}

TEST_F(CardOperationsTest, AnAllZeroSystemKeyGivesNoTrailer)
{
    Source.Form.KeyText = "00.00.00.00.00.00    // No Key";
    TSimClassicCard &card = Lay();
    const WorkingCardResult result = Operations.MakeWorkingCard(Group(10, 500));
    // The card itself is acceptable, so this counts as a failure and not a refusal, and the
    // operator sees the write error although no write command was sent.
    EXPECT_EQ(result.Outcome, OperationOutcome::ooFailed);
    EXPECT_EQ(result.Code, 500);
    EXPECT_THAT(Dialogs.Shown, ElementsAre(WriteError));
    EXPECT_THAT(BlocksWritten(), IsEmpty());
    EXPECT_EQ(card.Block(8), CardBlock {});
    // The card is recognised again after the failure and still opens as a clean one.
    EXPECT_EQ(View.Status, "Clean card");
}

// The card leaves the field after its trailer was rewritten, as its block is written: whether it
// took the write is not known, so its number is passed over and the operator asked to lay it
// again.
TEST_F(CardOperationsTest, ACardTakenOffMidWayIsUnconfirmedAndItsNumberPassedOver)
{
    // Takes over ownership from the reader, so the card's memory can still be examined after it
    // has left the field.
    std::unique_ptr<sim::TSimCard> takenOff;
    Reader.WatchRequests([&](const sim::LoggedRequest &request) {
        // The first payload byte of a write is the block number. Waiting for block 8 lets the
        // trailer in block 11 through and removes the card before its number lands.
        if (request.Command == cmWriteBlock && request.Payload.at(0) == 8)
            takenOff = Reader.TakeCard();
    });
    (void)Lay();
    const WorkingCardResult result = Operations.MakeWorkingCard(Group(10, 500));
    EXPECT_EQ(result.Outcome, OperationOutcome::ooUnconfirmed);
    // Code 500 may already be on the card, so the next card gets 501 and no number is given out
    // twice.
    EXPECT_EQ(result.Code, 501);
    EXPECT_EQ(result.Counter, 1);
    // Stops the test before the two dialogs are indexed if fewer were shown.
    ASSERT_EQ(Dialogs.Shown.size(), 2U);
    EXPECT_EQ(Dialogs.Shown[0], WriteError);
    EXPECT_EQ(Dialogs.Shown[1].Kind, DialogKind::dkError);
    EXPECT_THAT(Dialogs.Shown[1].Text, testing::StartsWith("Запись не подтверждена"));
    EXPECT_EQ(View.Status, "Нет карты");

    ASSERT_TRUE(takenOff);
    // The cast holds because Lay creates a TSimClassicCard. The card is left half made, with the
    // new trailer in place and block 8 still blank.
    auto &card = static_cast<TSimClassicCard &>(*takenOff);
    EXPECT_EQ(card.Block(11), test::Trailer(SystemKey, 0xDD, SystemKey));
    EXPECT_EQ(card.Block(8), CardBlock {});
}

// The reader says the block write went through, the card never took it: only reading the card
// back tells.
TEST_F(CardOperationsTest, ReadingBackFindsAWriteTheCardNeverTook)
{
    (void)LayWorkingCard(10, 500);
    // Differs from the code 500 already on the card, so a lost write can be told from a successful
    // one.
    const CreateGroup group = Group(10, 501);
    Reader.WatchRequests([&](const sim::LoggedRequest &request) {
        // Armed on each write to block 8 while this watcher is set, so the loss hits exactly the
        // number and no other request.
        if (request.Command == cmWriteBlock && request.Payload.at(0) == 8)
            Reader.DropWritesNext(1);
    });
    // The closing recognition is that read for a single card: the write failed, nothing steps on.
    const WorkingCardResult dropped = Operations.MakeWorkingCard(group);
    EXPECT_EQ(dropped.Outcome, OperationOutcome::ooFailed);
    // The card is still there and shows its old number, so 501 is known to be unused and stays
    // available, unlike when the card was taken away.
    EXPECT_EQ(dropped.Code, 501);
    EXPECT_THAT(Dialogs.Shown, ElementsAre(WriteError));
    EXPECT_EQ(View.Status, "Рабочая карта 10:500");
    const WorkingCardCheck check = Operations.ReadBackWorkingCard(group);
    // Read and Matches are separate answers: the block was read without trouble, but it holds
    // 10:500 instead of the expected 10:501.
    EXPECT_TRUE(check.Read);
    EXPECT_FALSE(check.Matches);
    EXPECT_EQ(check.Found, (WorkingCardFields {10, 500, "00.00.00.00.00.00.00.00"}));

    // An empty function removes the watcher, so the same group can now be written to the same card
    // and read back as a match.
    Reader.WatchRequests({});
    Dialogs.Shown.clear();
    EXPECT_EQ(Operations.MakeWorkingCard(group).Outcome, OperationOutcome::ooDone);
    EXPECT_THAT(Dialogs.Shown, ElementsAre(Done));
    EXPECT_TRUE(Operations.ReadBackWorkingCard(group).Matches);
}

} // namespace
} // namespace ruzor

/*
 * Runs the operations that make and remove service cards on a simulated classic card and compares
 * the outcome, the dialogs, the status line and the card memory with a table of expectations. A
 * preparation lays out the card's sectors, an operation acts through the rig's Operations object,
 * and the reader's request log then gives the blocks written and their order. Rows of a table
 * share one fixture, so card, form, log and dialogs are set up again before a row runs. The second
 * test pulls the card out during a chosen write and looks at what it still holds.
 */
#include "OperationsRig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ruzor {
namespace {

using sim::CardBlock;
using sim::TSimClassicCard;
using test::CardOperationsTest;
using test::DialogKind;
using test::Done;
using test::KeySector;
using test::ShownDialog;
using test::SystemKey;
using test::Trailer;
using test::WriteError;

// The cell number is also spelled out in the two reader texts below, so changing it means changing
// those strings as well.
constexpr std::uint8_t Cell = 3;
const std::string NewReaderText = "Инициализационная карта для новых считывателей, Ячейка 3";
const std::string SystemReaderText = "Инициализационная карта для Системных считывателей, Ячейка 3";
const ShownDialog ProgrammingWarning {DialogKind::dkWarning, "!!! Это карта программирования !!!"};
const ShownDialog DWarning {DialogKind::dkWarning, "!!! Это карта D !!!"};
const ShownDialog UnknownCard {DialogKind::dkError, "Неизвестная карта"};
const ShownDialog FirstQuestion {DialogKind::dkQuestion,
                                 "!!! Это карта программирования !!!  Вы уверены?"};
const ShownDialog SecondQuestion {DialogKind::dkQuestion,
                                  "!!! Это карта программирования !!!  Вы ДЕЙСТВИТЕЛЬНО уверены?"};

// Expected contents of sector trailers, which are block 7 for sector 1 and block 11 for sector 2.
// The new-reader and system trailers carry their key in both key arguments, while the programming,
// D and removed trailers leave the last one empty. The tables compare whole blocks, so a change in
// either key or in the middle value fails a row.
const CardBlock ProgrammingTrailer = Trailer(DefaultProgrammingKey, 0xDD, {});
const CardBlock DTrailer = Trailer(DefaultDKey, 0xDD, {});
const CardBlock NewReaderTrailer = Trailer(TransportKey, 0xDD, TransportKey);
const CardBlock SystemTrailer = Trailer(SystemKey, 0xDD, SystemKey);
const CardBlock RemovedTrailer = Trailer(TransportKey, 0x00, {});
// Value-initialised content, used both for a block the removal has wiped and for a block of a
// fresh card that was never written.
const CardBlock Cleared {};
const CardBlock InitBlock = test::InitBlock(Cell);
const CardBlock Marker = DMarker;

// The group every programming row passes in. EmissionWritten below repeats the same mask, facility
// and code as literals, so the two must be edited together.
CreateGroup ProgrammingGroup()
{
    CreateGroup group;
    group.Facility = 300;
    group.Code = 0x1234;
    group.MaskText = "01.02.03.04.05.06.07.08";
    return group;
}

// Block 4 of a programming card made with the rig's settings: cell 3, DS1990, work block 8.
CardBlock SettingsBlockWritten()
{
    // The values have to match the rig's form and settings, because this block is compared byte
    // for byte with what lands in block 4. The 8 is the work block, which stays 8 even though the
    // programming card itself is written in sector 1.
    const ReaderSettings settings {Cell, 1, 0x00, nmProtectedOnly, 0x01, 0, 8, 0x50};
    return EncodeSettingsBlock(settings, SystemKey);
}

const CardBlock EmissionWritten = EncodeEmissionBlock("01.02.03.04.05.06.07.08", 300, 0x1234);

// A valid working-card block, placed in block 8 or block 4 by the preparations below so that
// recognition finds a working card there.
CardBlock Working()
{
    return WorkingBlock(WorkingNumber(10, 500, {}, 48), 48);
}

using Operation = std::function<OperationOutcome(TCardOperations &)>;
// Operations are wrapped in one callable type so that a table row can hold any of them, including
// those that need an argument.
const Operation MakeProgramming = [](TCardOperations &operations) {
    return operations.MakeProgrammingCard(ProgrammingGroup());
};
// This card goes to block 4 of sector 1. On a fresh sector the transport key already fits, so
// block 4 is the single write; over a sector keyed with the system key, trailer 7 is rewritten
// first.
const Operation MakeForNewReaders = [](TCardOperations &operations) {
    return operations.MakeInitCard(InitCardKind::ikNewReaders);
};
// This card goes to the work block, 8, under the system key. A clean card therefore gets trailer
// 11 and then block 8, and a sector already under the system key gets block 8 alone.
const Operation MakeForSystemReaders = [](TCardOperations &operations) {
    return operations.MakeInitCard(InitCardKind::ikSystemReaders);
};
const Operation MakeD = [](TCardOperations &operations) { return operations.MakeDCard(); };
// The blocks wiped depend on the card found: sector 2 for a working card or one for system
// readers, sector 1 for a D or programming card. An initialisation card for new readers needs no
// trailer write, since its sector still has the transport key.
const Operation Remove = [](TCardOperations &operations) { return operations.RemoveCard(); };

using Preparation = std::function<void(TSimClassicCard &)>;
// Leaves the card as the rig lays it, with no sector keyed again.
const Preparation Clean = [](TSimClassicCard &) {};
const Preparation WorkingInSector2 = [](TSimClassicCard &card) {
    KeySector(card, 8, SystemKey);
    card.SetBlock(8, Working());
};
// Puts the working card where the service cards are written, so making one has to open sector 1
// with the system key before it can replace the trailer.
const Preparation WorkingInSector1 = [](TSimClassicCard &card) {
    KeySector(card, 4, SystemKey);
    card.SetBlock(4, Working());
    // Block 6 is in no row's list of writes, so these bytes must survive when the rest of sector 1
    // is rewritten around them.
    card.SetBlock(6, test::BlockStarting({0xAB, 0xCD}));
};
// The key of sector 1 alone makes this a programming card: blocks 4 and 5 stay blank, yet the
// other makers refuse it with the programming warning.
const Preparation Programming = [](TSimClassicCard &card) {
    KeySector(card, 4, DefaultProgrammingKey);
};
// A D card needs both the key and the marker. With the key but no marker, making a D card goes
// ahead and writes blocks 4 and 5 without touching trailer 7.
const Preparation DCard = [](TSimClassicCard &card) {
    KeySector(card, 4, DefaultDKey);
    card.SetBlock(4, DMarker);
    card.SetBlock(5, DMarker);
};

// Each scenario: a card, the system key, an operation and the operator's answers; then the
// outcome, the dialogs, the blocks written in their order with what they hold now, and the card
// status the closing recognition shows. Every block not written must hold what it held.
TEST_F(CardOperationsTest, MakesAndRemovesTheServiceCards)
{
    // The last two members have defaults so that most rows can leave them out. The default KeyText
    // spells the same key as SystemKey, which is why sectors keyed by the preparations open with
    // it.
    struct Scenario
    {
        std::string Name;
        Preparation Prepare;
        Operation Run;
        OperationOutcome Outcome;
        std::vector<ShownDialog> Shown;
        std::vector<std::pair<std::uint8_t, CardBlock>> Written;
        std::string Status;
        std::string KeyText = "11.22.33.44.55.66";
        std::deque<DialogAnswer> Answers = {};
    };
    using enum OperationOutcome;
    // The order inside Written is part of the expectation. Making a card writes the trailer first
    // and the data after it, as in 7, 4, 5 for a D card, while removal clears the data first and
    // resets the trailer last, as in 4, 5, 7. A trailer is missing from the list where the sector
    // already has the key the new card needs.
    const std::vector<Scenario> scenarios = {
            {"programming card from a clean card",
             Clean,
             MakeProgramming,
             ooDone,
             {Done},
             {{7, ProgrammingTrailer}, {4, SettingsBlockWritten()}, {5, EmissionWritten}},
             "Programming card"},
            {"programming card over sector 1 with the system key",
             WorkingInSector1,
             MakeProgramming,
             ooDone,
             {Done},
             {{7, ProgrammingTrailer}, {4, SettingsBlockWritten()}, {5, EmissionWritten}},
             "Programming card"},
            {"programming card made again",
             Programming,
             MakeProgramming,
             ooDone,
             {Done},
             {{4, SettingsBlockWritten()}, {5, EmissionWritten}},
             "Programming card"},
            {"programming card refused on a D card",
             DCard,
             MakeProgramming,
             ooRefused,
             {DWarning},
             {},
             "D card"},
            {"initialisation for new readers on a clean card",
             Clean,
             MakeForNewReaders,
             ooDone,
             {Done},
             {{4, InitBlock}},
             NewReaderText},
            // The factory key as system key opens every fresh card first: the card counts as the
            // system's, and sector 1 is keyed back with the transport key.
            {"initialisation for new readers, factory key as system key",
             Clean,
             MakeForNewReaders,
             ooDone,
             {Done},
             {{7, NewReaderTrailer}, {4, InitBlock}},
             "Рабочая карта 0:0",
             "FF.FF.FF.FF.FF.FF"},
            // Recognition shows block 4 as a working card and gathers again on the way; block 4
            // stays the one written.
            {"initialisation for new readers over a working block 4",
             WorkingInSector1,
             MakeForNewReaders,
             ooDone,
             {Done},
             {{7, NewReaderTrailer}, {4, InitBlock}},
             NewReaderText},
            {"initialisation for system readers on a clean card",
             Clean,
             MakeForSystemReaders,
             ooDone,
             {Done},
             {{11, SystemTrailer}, {8, InitBlock}},
             SystemReaderText},
            {"initialisation for system readers over a working card",
             WorkingInSector2,
             MakeForSystemReaders,
             ooDone,
             {Done},
             {{8, InitBlock}},
             SystemReaderText},
            {"initialisation for system readers, work sector closed",
             [](TSimClassicCard &card) { KeySector(card, 8, test::ForeignKey); },
             MakeForSystemReaders,
             ooRefused,
             {},
             {},
             "Unknown card"},
            {"initialisation refused on a programming card",
             Programming,
             MakeForNewReaders,
             ooRefused,
             {ProgrammingWarning},
             {},
             "Programming card"},
            {"initialisation refused on a D card",
             DCard,
             MakeForSystemReaders,
             ooRefused,
             {DWarning},
             {},
             "D card"},
            {"D card from a clean card",
             Clean,
             MakeD,
             ooDone,
             {Done},
             {{7, DTrailer}, {4, Marker}, {5, Marker}},
             "D card"},
            {"D card over the D key without the marker",
             [](TSimClassicCard &card) { KeySector(card, 4, DefaultDKey); },
             MakeD,
             ooDone,
             {Done},
             {{4, Marker}, {5, Marker}},
             "D card"},
            {"D card refused on a programming card",
             Programming,
             MakeD,
             ooRefused,
             {ProgrammingWarning},
             {},
             "Programming card"},
            {"D card refused on a card of unknown keys",
             [](TSimClassicCard &card) { KeySector(card, 4, test::ForeignKey); },
             MakeD,
             ooRefused,
             {UnknownCard},
             {},
             "Clean card"},
            {"removing a working card",
             WorkingInSector2,
             Remove,
             ooDone,
             {Done},
             {{8, Cleared}, {11, RemovedTrailer}},
             "Clean card"},
            {"removing an initialisation card for system readers",
             [](TSimClassicCard &card) {
                 // Sector 2 under the system key with an initialisation block in 8 is what
                 // MakeForSystemReaders leaves behind, built here directly so that removal is
                 // tested apart from making.
                 KeySector(card, 8, SystemKey);
                 card.SetBlock(8, InitBlock);
             },
             Remove,
             ooDone,
             {Done},
             {{8, Cleared}, {11, RemovedTrailer}},
             "Clean card"},
            {"removing a clean card",
             Clean,
             Remove,
             ooDone,
             {{DialogKind::dkInformation, "Карта уже чистая"}},
             {{8, Cleared}},
             "Clean card"},
            // Block 4 is what makes it initialise readers, whatever its cell.
            {"removing an initialisation card for new readers",
             [](TSimClassicCard &card) { card.SetBlock(4, InitBlock); },
             Remove,
             ooDone,
             {Done},
             {{4, Cleared}},
             "Clean card"},
            {"removing an initialisation card for new readers of another cell",
             [](TSimClassicCard &card) { card.SetBlock(4, test::InitBlock(5)); },
             Remove,
             ooDone,
             {Done},
             {{4, Cleared}},
             "Clean card"},
            {"removing a D card",
             DCard,
             Remove,
             ooDone,
             {Done},
             {{4, Cleared}, {5, Cleared}, {7, RemovedTrailer}},
             "Clean card"},
            {"removing a programming card after two answers OK",
             Programming,
             Remove,
             ooDone,
             {FirstQuestion, SecondQuestion, Done},
             {{4, Cleared}, {5, Cleared}, {7, RemovedTrailer}},
             "Clean card",
             "11.22.33.44.55.66",
             {DialogAnswer::daOk, DialogAnswer::daOk}},
            {"removal cancelled at the first question",
             Programming,
             Remove,
             ooCancelled,
             {FirstQuestion},
             {},
             "Programming card"},
            {"removal cancelled at the second question",
             Programming,
             Remove,
             ooCancelled,
             {FirstQuestion, SecondQuestion},
             {},
             "Programming card",
             "11.22.33.44.55.66",
             {DialogAnswer::daOk, DialogAnswer::daCancel}},
            {"removing a card of unknown keys",
             [](TSimClassicCard &card) {
                 // Both sectors have to be closed to get this dialog together with this status. In
                 // the D card row above, a foreign key in sector 1 alone gives the same dialog,
                 // but the card still shows as clean.
                 KeySector(card, 4, test::ForeignKey);
                 KeySector(card, 8, test::ForeignKey);
             },
             Remove,
             ooRefused,
             {UnknownCard},
             {},
             "Unknown card"},
    };
    // The fixture lives through the whole table, so the previous card is taken away and the
    // library's handle released before the next one is laid.
    for (const Scenario &row : scenarios) {
        SCOPED_TRACE(row.Name);
        (void)Reader.TakeCard();
        (void)ReleaseCard(KestLib, KestLib.Handle);
        // Set again for each row because one row uses the factory key, which would otherwise carry
        // over into the rows after it.
        Source.Form.KeyText = row.KeyText;
        Source.Form.Cell = Cell;
        TSimClassicCard &card = Lay();
        row.Prepare(card);
        // The snapshot is taken after the preparation and before the operation, so it holds the
        // prepared card rather than a fresh one.
        std::vector<CardBlock> before;
        for (std::uint8_t block = 0; block < card.BlockCount(); ++block)
            before.push_back(card.Block(block));
        // Cleared last, after the card is laid and prepared, so that the writes and halt commands
        // counted below belong to this row's operation.
        Reader.ClearRequests();
        Dialogs.Shown.clear();
        // A question with no queued answer counts as a cancel: the row cancelled at the first
        // question queues none, and the next one queues OK and then Cancel.
        Dialogs.Answers = row.Answers;

        EXPECT_EQ(row.Run(Operations), row.Outcome);
        EXPECT_EQ(Dialogs.Shown, row.Shown);
        EXPECT_EQ(View.Status, row.Status);
        // Operations that work in sector 1 must not leave the configured work block pointing
        // there.
        EXPECT_EQ(Operations.Settings.WorkBlock, 8);

        std::vector<std::uint8_t> expectedWrites;
        // Starts as a copy of the snapshot and is overlaid with the row's writes, so blocks the
        // row does not name are expected unchanged.
        std::map<std::uint8_t, CardBlock> after;
        for (std::uint8_t block = 0; block < card.BlockCount(); ++block)
            after[block] = before[block];
        for (const auto &[block, content] : row.Written) {
            expectedWrites.push_back(block);
            after[block] = content;
        }
        // Compares the sequence, so a missing, extra or reordered write fails even when the final
        // contents would agree.
        EXPECT_EQ(BlocksWritten(), expectedWrites);
        // The block number is cast to int for the message, since an eight-bit value would be
        // printed as a character.
        for (const auto &[block, content] : after)
            EXPECT_EQ(card.Block(block), content) << "block " << int(block);
        // A cancelled removal leaves the card as recognition left it, not even released.
        const bool released = std::ranges::count(test::CommandsSeen(Reader), cmHalt) > 0;
        // Refused rows must have sent a halt just like the finished ones.
        EXPECT_EQ(released, row.Outcome != ooCancelled);
    }
}

// The card leaves the field at the write of one block: the operator hears "Ошибка записи", the
// closing recognition finds no card, and the card keeps what was written before.
TEST_F(CardOperationsTest, ACardTakenOffHalfWayKeepsWhatWasWrittenAndIsReported)
{
    // Holds names just the blocks that show where the operation stopped; the others are not
    // compared in this test.
    struct Scenario
    {
        std::string Name;
        Preparation Prepare;
        Operation Run;
        std::uint8_t TakenAtWriteOf;
        std::map<std::uint8_t, CardBlock> Holds;
    };
    // The programming row loses the card at block 4, after trailer 7, so the sector already has
    // the programming key while block 4 is blank. The removal row loses it at trailer 11, after
    // block 8 was cleared, so the system key is still in place.
    const std::vector<Scenario> scenarios = {
            {"programming card",
             Clean,
             MakeProgramming,
             4,
             {{7, ProgrammingTrailer}, {4, Cleared}}},
            {"D card", Clean, MakeD, 5, {{7, DTrailer}, {4, Marker}, {5, Cleared}}},
            {"initialisation for system readers",
             Clean,
             MakeForSystemReaders,
             8,
             {{11, SystemTrailer}, {8, Cleared}}},
            {"removal of a working card",
             WorkingInSector2,
             Remove,
             11,
             {{11, SystemTrailer}, {8, Cleared}}},
    };
    for (const Scenario &row : scenarios) {
        SCOPED_TRACE(row.Name);
        // Takes ownership of the card when it leaves the reader, which keeps its memory readable
        // after the operation has failed.
        std::unique_ptr<sim::TSimCard> takenOff;
        // The watcher acts before the write reaches the card, so the block named by the first
        // payload byte keeps its old content. Writes of other blocks pass through untouched.
        Reader.WatchRequests([&](const sim::LoggedRequest &request) {
            if (request.Command == cmWriteBlock && request.Payload.at(0) == row.TakenAtWriteOf)
                takenOff = Reader.TakeCard();
        });
        (void)ReleaseCard(KestLib, KestLib.Handle);
        row.Prepare(Lay());
        Dialogs.Shown.clear();

        EXPECT_EQ(row.Run(Operations), OperationOutcome::ooFailed);
        // Exactly one dialog is allowed, so a success message after the write error would fail
        // here.
        EXPECT_THAT(Dialogs.Shown, testing::ElementsAre(WriteError));
        EXPECT_EQ(View.Status, "Нет карты");
        EXPECT_EQ(Operations.Settings.WorkBlock, 8);
        // Stops the test if the chosen block was never written, because the next line dereferences
        // the card.
        ASSERT_TRUE(takenOff);
        const auto &card = static_cast<const TSimClassicCard &>(*takenOff);
        for (const auto &[block, content] : row.Holds)
            EXPECT_EQ(card.Block(block), content) << "block " << int(block);
    }
}

} // namespace
} // namespace ruzor

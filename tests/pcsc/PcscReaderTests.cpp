#include "CardAccess.h"
#include "Hex.h"
#include "OperationsRig.h"
#include "PcscField.h"
#include "PcscReader.h"
#include "SqlRegister.h"

#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <winscard.h>

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <ostream>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace ruzor {

namespace sim {
// The family's name in the cases' names and traces.
void PrintTo(ReaderKeys keys, std::ostream *out)
{
    constexpr std::array<const char *, 5> Names = {"Slots", "Session", "KeyType", "NonVolatile",
                                                   "None"};
    *out << Names.at(static_cast<std::size_t>(keys));
}
} // namespace sim

namespace {

using sim::ClassicSize;
using sim::TSimCard;
using sim::TSimClassicCard;
using sim::TSimPlusCard;
using test::CardUid;
using test::TDialogRecorder;
using test::TFormSettings;
using test::TPcscField;
using test::TViewRecorder;
using testing::HasSubstr;

TEST(PcscAtr, TellsTheKindOfCard)
{
    struct Case
    {
        std::vector<std::uint8_t> Atr;
        std::optional<std::uint8_t> Sak;
    };
    const std::vector<std::uint8_t> storage = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C,
                                               0xA0, 0x00, 0x00, 0x03, 0x06, 0x03};
    const auto named = [&storage](std::uint8_t first, std::uint8_t second) {
        auto atr = storage;
        atr.insert(atr.end(), {first, second, 0x00, 0x00, 0x00, 0x00, 0x6A});
        return atr;
    };
    const std::vector<Case> cases = {
            {named(0x00, 0x01), 0x08},
            {named(0x00, 0x02), 0x18},
            {named(0xFF, 0x28), 0x28},
            {named(0x00, 0x26), 0x09},
            {named(0x00, 0x36), 0x08},
            {named(0x00, 0x37), 0x18},
            {named(0x00, 0x38), 0x10},
            {named(0x00, 0x39), 0x11},
            {named(0x00, 0x03), std::nullopt}, // a storage card the system has no use for
            {named(0x01, 0x01), std::nullopt},
            {{0x3B, 0x81, 0x80, 0x01, 0x80, 0x80}, 0x20},
            {{0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00}, std::nullopt}, // cut short
            {{0x3B, 0x02, 0x14, 0x50}, std::nullopt},
            {{}, std::nullopt},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(testing::PrintToString(row.Atr));
        EXPECT_EQ(SakOfAtr(row.Atr), row.Sak);
    }
}

TEST(PcscChoice, TakesTheNamedReaderElseAContactlessOneElseTheFirst)
{
    const std::vector<std::string> readers = {"Gemalto USB Smart Card Reader 00 00",
                                              "ACME Dual Reader [Contactless] 01 00",
                                              "ACME Dual Reader [PICC] 02 00"};
    EXPECT_EQ(ChooseReader(readers, ""), readers[1]);
    EXPECT_EQ(ChooseReader(readers, "picc"), readers[2]);
    EXPECT_EQ(ChooseReader(readers, "gemalto"), readers[0]);
    EXPECT_EQ(ChooseReader(readers, "Omnikey"), std::nullopt);
    EXPECT_EQ(ChooseReader({"Reader A", "Reader B"}, ""), "Reader A");
    EXPECT_EQ(ChooseReader({}, ""), std::nullopt);
    // A whole name is that reader, though another's name holds it first.
    EXPECT_EQ(ChooseReader({"Reader 1 00 00", "Reader 1 00 0"}, "Reader 1 00 0"), "Reader 1 00 0");
    EXPECT_EQ(ChooseReader(readers, "all"), readers[1]);
}

// The readers of a run on several: each name takes a reader not taken yet, "all" every
// contactless one left (every one, where no name says contactless), and a name that finds no
// reader left is the one said missing.
TEST(PcscChoice, GivesARunOfSeveralReadersEachReaderOnce)
{
    const std::vector<std::string> mixed = {"Gemalto USB Smart Card Reader 00 00",
                                            "ACME Dual Reader [Contactless] 01 00",
                                            "ACME Dual Reader [PICC] 02 00"};
    const std::vector<std::string> virtuals = {"Virtual PCD 00 00", "Virtual PCD 00 01"};
    struct Case
    {
        std::vector<std::string> Readers;
        std::vector<std::string> Names;
        std::vector<std::string> Chosen;
        std::string Missing;
    };
    const std::vector<Case> cases = {
            {mixed, {"all"}, {mixed[1], mixed[2]}, ""},
            {mixed, {"picc", "all"}, {mixed[2], mixed[1]}, ""},
            {mixed, {"gemalto", "all"}, {mixed[0], mixed[1], mixed[2]}, ""},
            {virtuals, {"all"}, virtuals, ""},
            {virtuals, {"00 01", "virtual"}, {virtuals[1], virtuals[0]}, ""},
            {virtuals, {"virtual", "virtual", "virtual"}, virtuals, "virtual"},
            {virtuals, {"", ""}, virtuals, ""},
            {virtuals, {"Omnikey", "virtual"}, {virtuals[0]}, "Omnikey"},
            {{}, {"all"}, {}, ""},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(testing::PrintToString(row.Names));
        std::string missing;
        EXPECT_EQ(ChooseReaders(row.Readers, row.Names, missing), row.Chosen);
        EXPECT_EQ(missing, row.Missing);
    }
}

class TStatusRecorder final : public StatusOwner
{
public:
    void ShowReaderStatus(const std::string &text) override { Shown.push_back(text); }
    std::vector<std::string> Shown;
};

// The card operations through one reader: the desktop reader in this process, or the virtual
// PC/SC reader behind pcscd.
struct OperationsOn
{
    explicit OperationsOn(ReaderLink &link) : Operations(link, Source, Dialogs, View) { }

    TDialogRecorder Dialogs;
    TFormSettings Source {Dialogs};
    TViewRecorder View;
    TCardOperations Operations;
};

std::vector<sim::CardBlock> Memory(const TSimCard *card)
{
    std::vector<sim::CardBlock> blocks;
    if (const auto *classic = dynamic_cast<const TSimClassicCard *>(card)) {
        for (std::size_t block = 0; block < classic->BlockCount(); ++block)
            blocks.push_back(classic->Block(static_cast<std::uint8_t>(block)));
    }
    return blocks;
}

std::unique_ptr<TSimCard> FreshCard(const std::string &kind)
{
    if (kind == "plus")
        return std::make_unique<TSimPlusCard>(ClassicSize::cs4K, test::Bytes {4, 1, 2, 3, 4, 5, 6});
    return std::make_unique<TSimClassicCard>(kind == "4k" ? ClassicSize::cs4K : ClassicSize::cs1K,
                                             CardUid);
}

using Step = std::function<std::string(TCardOperations &)>;

std::string Outcome(OperationOutcome outcome)
{
    return outcome == OperationOutcome::ooDone ? "done" : "not done";
}

// Every operation on both readers, card by card: the same dialogs, the same card status and the
// same card bytes after every step.
class BothReaders : public testing::Test
{
protected:
    explicit BothReaders(sim::ReaderKeys keys = sim::ReaderKeys::rkSlots) : Field(keys) { }

    TPcscField Field;
    test::TReaderRig Serial;
    TPcscReader Pcsc;
};

// The four reader families, each with its own key convention.
const auto Families = testing::Values(sim::ReaderKeys::rkSlots, sim::ReaderKeys::rkSession,
                                      sim::ReaderKeys::rkKeyType, sim::ReaderKeys::rkNonVolatile);

std::string FamilyName(const testing::TestParamInfo<sim::ReaderKeys> &family)
{
    return testing::PrintToString(family.param);
}

// Both readers, the PC/SC one of each family.
class BothReadersOfEveryFamily : public BothReaders,
                                 public testing::WithParamInterface<sim::ReaderKeys>
{
protected:
    BothReadersOfEveryFamily() : BothReaders(GetParam()) { }
};

INSTANTIATE_TEST_SUITE_P(Families, BothReadersOfEveryFamily, Families, FamilyName);

TEST_P(BothReadersOfEveryFamily, EveryOperationLeavesTheSameBytes)
{
    CreateGroup group;
    group.Facility = 10;
    group.Code = 500;
    const Step read = [](TCardOperations &operations) {
        const auto kind = operations.ReadCard();
        return kind ? std::to_string(*kind) : std::string("no card");
    };
    const Step working = [group](TCardOperations &operations) {
        CreateGroup copy = group;
        return std::to_string(static_cast<int>(operations.MakeWorkingCard(copy).Outcome));
    };
    const Step programming = [group](TCardOperations &operations) {
        return Outcome(operations.MakeProgrammingCard(group));
    };
    const Step newInit = [](TCardOperations &operations) {
        return Outcome(operations.MakeInitCard(InitCardKind::ikNewReaders));
    };
    const Step systemInit = [](TCardOperations &operations) {
        return Outcome(operations.MakeInitCard(InitCardKind::ikSystemReaders));
    };
    const Step remove = [](TCardOperations &operations) {
        return Outcome(operations.RemoveCard());
    };
    const Step convert = [](TCardOperations &operations) {
        return Outcome(operations.ConvertToSl1());
    };
    const Step dump = [](TCardOperations &operations) {
        std::string lines;
        for (const DumpedSector &sector : operations.DumpCard().Sectors)
            lines += sector.Label + " " + std::to_string(sector.OpenedBy.value_or(0xFF)) + "\n";
        return lines;
    };
    struct Case
    {
        std::string Card;
        std::vector<Step> Steps;
    };
    const std::vector<Case> cases = {
            {"1k", {read, working, read, dump, working, remove, read}},
            {"4k", {working, read, remove}},
            {"1k", {programming, read, remove, read}},
            {"1k", {newInit, read, remove, systemInit, read, remove}},
            {"plus", {read, convert, read, working, read}},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.Card);
        Serial.Reader.LayCard(FreshCard(row.Card));
        Field.Lay(FreshCard(row.Card));
        OperationsOn serial(Serial.KestLib);
        OperationsOn pcsc(Pcsc);
        for (std::size_t step = 0; step < row.Steps.size(); ++step) {
            SCOPED_TRACE(step);
            serial.Dialogs.Answers = {DialogAnswer::daOk, DialogAnswer::daOk};
            pcsc.Dialogs.Answers = {DialogAnswer::daOk, DialogAnswer::daOk};
            EXPECT_EQ(row.Steps[step](pcsc.Operations), row.Steps[step](serial.Operations));
            EXPECT_EQ(pcsc.Dialogs.Shown, serial.Dialogs.Shown);
            EXPECT_EQ(pcsc.View.Status, serial.View.Status);
            const auto onSerial = Memory(Serial.Reader.CardInField());
            Field.WithReader([&onSerial](sim::TVirtualPcscReader &, TSimCard *card) {
                EXPECT_EQ(Memory(card), onSerial);
            });
        }
        (void)Serial.Reader.TakeCard();
        (void)Field.Take();
    }
}

// What goes to the reader for one recognition of a fresh card and one working card made on it.
TEST_F(BothReaders, SendsTheStorageCardCommandsAndNothingMore)
{
    Field.Lay(FreshCard("1k"));
    OperationsOn pcsc(Pcsc);
    const auto clearLog = [this] {
        Field.WithReader([](sim::TVirtualPcscReader &reader, TSimCard *) { reader.ClearLog(); });
    };
    const auto log = [this] {
        return Field.WithReader(
                [](sim::TVirtualPcscReader &reader, TSimCard *) { return reader.Log(); });
    };
    (void)Pcsc.Identify();
    clearLog();
    ASSERT_EQ(pcsc.Operations.ReadCard(), ckTransport);
    // Each refused key halts the card, which a reset wakes for the next key.
    const std::vector<std::string> recognition = {
            "-> FF CA 00 00 00",
            "<- 0A 1B 2C 3D 90 00",
            "-> reset",
            "-> FF CA 00 00 00",
            "<- 0A 1B 2C 3D 90 00",
            "-> FF 82 00 00 06 11 22 33 44 55 66",
            "<- 90 00",
            "-> FF 86 00 00 05 01 00 04 60 00",
            "<- 63 00",
            "-> reset",
            "-> FF 82 00 00 06 FF FF FF FF FF FF",
            "<- 90 00",
            "-> FF 86 00 00 05 01 00 04 60 00",
            "<- 90 00",
            "-> FF B0 00 04 10",
            "<- 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 90 00",
            "-> FF 82 00 00 06 11 22 33 44 55 66",
            "<- 90 00",
            "-> FF 86 00 00 05 01 00 08 60 00",
            "<- 63 00",
            "-> reset",
            "-> FF 82 00 00 06 FF FF FF FF FF FF",
            "<- 90 00",
            "-> FF 86 00 00 05 01 00 08 60 00",
            "<- 90 00",
            "-> FF B0 00 08 10",
            "<- 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 90 00",
    };
    EXPECT_EQ(log(), recognition);

    clearLog();
    CreateGroup group;
    group.Facility = 10;
    group.Code = 500;
    (void)pcsc.Operations.MakeWorkingCard(group);
    // The requests alone: the trailer, the work block, then the card read back after a reset.
    const std::vector<std::string> working = {
            "-> FF 82 00 00 06 11 22 33 44 55 66",
            "-> FF 86 00 00 05 01 00 04 60 00",
            "-> reset",
            "-> FF 82 00 00 06 FF FF FF FF FF FF",
            "-> FF 86 00 00 05 01 00 04 60 00",
            "-> FF B0 00 04 10",
            "-> FF B0 00 04 10",
            "-> FF 82 00 00 06 11 22 33 44 55 66",
            "-> FF 86 00 00 05 01 00 08 60 00",
            "-> reset",
            "-> FF 82 00 00 06 FF FF FF FF FF FF",
            "-> FF 86 00 00 05 01 00 08 60 00",
            "-> FF B0 00 08 10",
            "-> FF D6 00 0B 10 11 22 33 44 55 66 FF 07 80 DD 11 22 33 44 55 66",
            "-> FF D6 00 08 10 00 00 00 0A 01 F4 00 00 00 00 00 00 00 00 00 00",
            "-> reset",
            "-> FF CA 00 00 00",
            "-> FF B0 00 04 10",
            "-> reset",
            "-> FF CA 00 00 00",
            "-> FF 82 00 00 06 11 22 33 44 55 66",
            "-> FF 86 00 00 05 01 00 04 60 00",
            "-> reset",
            "-> FF 82 00 00 06 FF FF FF FF FF FF",
            "-> FF 86 00 00 05 01 00 04 60 00",
            "-> FF B0 00 04 10",
            "-> FF 82 00 00 06 11 22 33 44 55 66",
            "-> FF 86 00 00 05 01 00 08 60 00",
            "-> FF B0 00 08 10",
    };
    std::vector<std::string> requests;
    for (const std::string &line : log()) {
        if (line.starts_with("->"))
            requests.push_back(line);
    }
    EXPECT_EQ(requests, working);
}

// Answers every question with OK, taking the card off the reader first.
class TTakingDialogs final : public Dialogs
{
public:
    explicit TTakingDialogs(TPcscField &field) : Field(field) { }
    void ShowError(const std::string &text) override { Recorder.ShowError(text); }
    void ShowWarning(const std::string &text) override { Recorder.ShowWarning(text); }
    void ShowInformation(const std::string &text) override { Recorder.ShowInformation(text); }
    DialogAnswer AskOkCancel(const std::string &) override
    {
        if (!Taken)
            Taken = Field.Take();
        return DialogAnswer::daOk;
    }

    TDialogRecorder Recorder;
    std::unique_ptr<TSimCard> Taken;

private:
    TPcscField &Field;
};

// A wrong key, a card taken off half-way, a reader another program holds, the reader gone.
TEST_F(BothReaders, TroublesAreToldAndNothingIsWrittenUnasked)
{
    TStatusRecorder status;
    Pcsc.Owner = &status;
    OperationsOn pcsc(Pcsc);

    // A card with a key the system does not know: every try refused, the card untouched, and
    // the card usable again after each refusal.
    auto foreign = std::make_unique<TSimClassicCard>(ClassicSize::cs1K, CardUid);
    test::KeySector(*foreign, 4, test::ForeignKey);
    test::KeySector(*foreign, 8, test::ForeignKey);
    const auto before = Memory(foreign.get());
    Field.Lay(std::move(foreign));
    EXPECT_EQ(pcsc.Operations.MakeWorkingCard(CreateGroup {}).Outcome, OperationOutcome::ooRefused);
    EXPECT_EQ(pcsc.Operations.ReadCard(), ckNone);
    Field.WithReader([&before](sim::TVirtualPcscReader &, TSimCard *card) {
        EXPECT_EQ(Memory(card), before);
    });
    (void)Field.Take();

    // A card taken off between the removal's question and its writes: the failure is told and
    // the card keeps what it held.
    Field.Lay(FreshCard("1k"));
    ASSERT_EQ(pcsc.Operations.MakeProgrammingCard(CreateGroup {}), OperationOutcome::ooDone);
    const auto programming = Field.WithReader(
            [](sim::TVirtualPcscReader &, TSimCard *card) { return Memory(card); });
    TTakingDialogs taking(Field);
    TCardOperations removal(Pcsc, pcsc.Source, taking, pcsc.View);
    EXPECT_EQ(removal.RemoveCard(), OperationOutcome::ooFailed);
    EXPECT_EQ(taking.Recorder.Shown.back().Kind, test::DialogKind::dkError);
    EXPECT_EQ(Memory(taking.Taken.get()), programming);

    // Another program holds the reader: the status bar says so, and the card is not reached.
    Field.Lay(FreshCard("1k"));
    (void)Pcsc.Halt();
    SCARDCONTEXT context = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context),
              SCARD_S_SUCCESS);
    SCARDHANDLE other = 0;
    DWORD protocol = 0;
    ASSERT_EQ(SCardConnect(context, test::TPcscdServer::ReaderName, SCARD_SHARE_EXCLUSIVE,
                           SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &other, &protocol),
              SCARD_S_SUCCESS);
    (void)pcsc.Operations.ReadCard();
    EXPECT_EQ(pcsc.View.Status, "Нет карты");
    EXPECT_THAT(status.Shown.back(), HasSubstr("held by another program"));
    (void)SCardDisconnect(other, SCARD_LEAVE_CARD);
    (void)SCardReleaseContext(context);
    EXPECT_EQ(pcsc.Operations.ReadCard(), ckTransport);
    EXPECT_EQ(status.Shown.back(), "Reader Virtual PCD 00 00 (PC/SC, keys: slots)");

    // The reader gone: first its card, then pcscd itself.
    (void)Field.Take();
    (void)pcsc.Operations.ReadCard();
    EXPECT_EQ(pcsc.View.Status, "Нет карты");
    ASSERT_TRUE(Field.Server.Stop());
    (void)pcsc.Operations.ReadCard();
    EXPECT_EQ(pcsc.View.Status, "Нет карты");
    EXPECT_EQ(Pcsc.Halt(), Result::rcLinkFailure);
    EXPECT_EQ(Pcsc.Identify(), Result::rcLinkFailure);
    EXPECT_EQ(status.Shown.back(), "No reader: pcscd is not running");
}

// How the reader fails a working card at its work block write.
enum class WriteFault : std::uint8_t {
    // The reader answers the write as done and never passes it to the card.
    wfReaderLies,
    // The card takes the write and leaves the field before the reader is asked anything more.
    wfCardLeaves,
};

constexpr std::uint8_t WorkBlock = 8;
// The head of an UPDATE BINARY of the work block.
constexpr std::array<std::uint8_t, 4> UpdateWorkBlock = {0xFF, 0xD6, 0x00, WorkBlock};

// One of the two readers with the card operations recording in a register of their own.
struct RecordingDesk
{
    RecordingDesk(std::string name, ReaderLink &link, const QString &file)
        : Name(std::move(name)), Register({true, file, {}}), On(link)
    {
        On.Operations.RecordIn(Register);
    }

    // The numbers of facility 6 the register says the card holds, as "6:1 0A1B2C3D".
    std::vector<std::string> Holdings()
    {
        std::vector<std::string> holdings;
        for (const std::uint16_t code : std::array<std::uint16_t, 2> {1, 2}) {
            for (const NumberHolder &holder : Register.StatusOf(6, code).Holders)
                holdings.push_back("6:" + std::to_string(code) + " " + holder.Uid);
        }
        return holdings;
    }
    // The entries for 6:2.
    std::vector<RegisterEntry> EntriesOfCode2()
    {
        return Register.List({.Facility = 6, .Code = 2}).Entries;
    }

    std::string Name;
    std::function<void(std::unique_ptr<TSimCard>)> Lay;
    std::function<std::unique_ptr<TSimCard>()> Take;
    std::function<void(WriteFault)> FailNextWorkBlockWrite;
    TSqlRegister Register;
    OperationsOn On;
};

CreateGroup Facility6(std::uint16_t code)
{
    CreateGroup group;
    group.Facility = 6;
    group.Code = code;
    return group;
}

// A card carrying 6:1, recorded, is made 6:2 and the reader fails the work block write: the
// register holds what the card is read carrying, on either reader, and the next reading of the
// card settles what the operation could not.
TEST_F(BothReaders, TheRegisterHoldsWhatTheCardIsReadCarrying)
{
    struct Case
    {
        std::string Name;
        WriteFault Fault;
        OperationOutcome Outcome;
        RegisterOutcome Entry;
        std::string Detail;
        // The code the card carries after the operation.
        std::uint16_t Carried;
        std::vector<std::string> Held;
        // After the card is laid again and read.
        RegisterOutcome Settled;
        std::vector<std::string> HeldThen;
    };
    const std::vector<Case> cases = {
            {"the reader lies",
             WriteFault::wfReaderLies,
             OperationOutcome::ooFailed,
             RegisterOutcome::reFailed,
             "reads back 6:1 mask 00.00.00.00.00.00.00.00",
             1,
             {"6:1 0A1B2C3D"},
             RegisterOutcome::reFailed,
             {"6:1 0A1B2C3D"}},
            {"the card leaves",
             WriteFault::wfCardLeaves,
             OperationOutcome::ooUnconfirmed,
             RegisterOutcome::rePending,
             "",
             2,
             {"6:1 0A1B2C3D", "6:2 0A1B2C3D"},
             RegisterOutcome::reDone,
             {"6:2 0A1B2C3D"}},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.Name);
        QTemporaryDir folder;
        RecordingDesk serial("serial", Serial.KestLib, folder.filePath("serial.sqlite"));
        std::unique_ptr<TSimCard> leftSerial;
        serial.Lay = [this](std::unique_ptr<TSimCard> card) {
            Serial.Reader.LayCard(std::move(card));
        };
        serial.Take = [this, &leftSerial] {
            return leftSerial ? std::move(leftSerial) : Serial.Reader.TakeCard();
        };
        serial.FailNextWorkBlockWrite = [this, &leftSerial](WriteFault fault) {
            // The watcher runs before the reader acts on a request: a card that leaves after the
            // write leaves as the next request comes.
            bool written = false;
            Serial.Reader.WatchRequests([this, &leftSerial, fault,
                                         written](const sim::LoggedRequest &request) mutable {
                if (written) {
                    leftSerial = Serial.Reader.TakeCard();
                    Serial.Reader.WatchRequests({});
                } else if (request.Command == cmWriteBlock && request.Payload.at(0) == WorkBlock) {
                    written = true;
                    if (fault == WriteFault::wfReaderLies) {
                        Serial.Reader.DropWritesNext(1);
                        Serial.Reader.WatchRequests({});
                    }
                }
            });
        };
        RecordingDesk pcsc("PC/SC", Pcsc, folder.filePath("pcsc.sqlite"));
        pcsc.Lay = [this](std::unique_ptr<TSimCard> card) { Field.Lay(std::move(card)); };
        pcsc.Take = [this] { return Field.Take(); };
        pcsc.FailNextWorkBlockWrite = [this](WriteFault fault) {
            bool written = false;
            Field.WatchApdus([fault, written](sim::TVirtualPcscReader &reader,
                                              std::span<const std::uint8_t> apdu) mutable {
                if (written
                    || !std::ranges::equal(apdu.first(std::min<std::size_t>(apdu.size(), 4)),
                                           UpdateWorkBlock))
                    return false;
                written = true;
                if (fault == WriteFault::wfReaderLies) {
                    reader.DropWritesNext(1);
                    return false;
                }
                return true;
            });
        };

        for (RecordingDesk *desk : {&serial, &pcsc}) {
            SCOPED_TRACE(desk->Name);
            desk->Lay(FreshCard("1k"));
            ASSERT_EQ(desk->On.Operations.MakeWorkingCard(Facility6(1)).Outcome,
                      OperationOutcome::ooDone);
            desk->FailNextWorkBlockWrite(row.Fault);
            EXPECT_EQ(desk->On.Operations.MakeWorkingCard(Facility6(2)).Outcome, row.Outcome);
            std::vector<RegisterEntry> entries = desk->EntriesOfCode2();
            ASSERT_EQ(entries.size(), 1U);
            EXPECT_EQ(entries[0].Outcome, row.Entry);
            EXPECT_EQ(entries[0].Detail, row.Detail);
            EXPECT_EQ(desk->Holdings(), row.Held);

            std::unique_ptr<TSimCard> card = desk->Take();
            ASSERT_TRUE(card);
            EXPECT_EQ(static_cast<TSimClassicCard &>(*card).Block(WorkBlock),
                      WorkingBlock(WorkingNumber(6, row.Carried, {}, 48), 48));
            desk->Lay(std::move(card));
            EXPECT_EQ(desk->On.Operations.ReadCard(), ckSystem);
            entries = desk->EntriesOfCode2();
            ASSERT_EQ(entries.size(), 1U);
            EXPECT_EQ(entries[0].Outcome, row.Settled);
            EXPECT_EQ(desk->Holdings(), row.HeldThen);
            (void)desk->Take();
        }
    }
}

// Where a card of a series leaves the field: not at all, once the look found it, or once the
// reader has answered the first read or write of a block.
enum class Leaving : std::uint8_t {
    lvStays,
    lvOnceFound,
    lvAfterReading4,
    lvAfterReading8,
    lvAfterTrailer,
    lvAfterBlock,
};

// The command and block whose answer a card leaves after: a read or a write.
std::optional<std::pair<bool, std::uint8_t>> LeavingCommand(Leaving leaving)
{
    switch (leaving) {
    case Leaving::lvAfterReading4:
        return std::pair {false, std::uint8_t {4}};
    case Leaving::lvAfterReading8:
        return std::pair {false, WorkBlock};
    case Leaving::lvAfterTrailer:
        return std::pair {true, std::uint8_t {11}};
    case Leaving::lvAfterBlock:
        return std::pair {true, WorkBlock};
    default:
        return std::nullopt;
    }
}

// What making a card of a series left behind: the result, what the operator was told, the card
// status, every byte of the card and the register's entries.
struct SeriesCardTrace
{
    std::string Result;
    std::vector<test::ShownDialog> Shown;
    std::string Status;
    std::vector<sim::CardBlock> Card;
    std::vector<std::string> Entries;
    bool operator==(const SeriesCardTrace &) const = default;
};

void PrintTo(const SeriesCardTrace &trace, std::ostream *out)
{
    *out << trace.Result << " / " << testing::PrintToString(trace.Shown) << " / " << trace.Status
         << " / " << testing::PrintToString(trace.Entries);
}

std::string ResultText(const WorkingCardResult &result)
{
    std::string text = std::to_string(static_cast<int>(result.Outcome)) + " code "
            + std::to_string(result.Code) + " counter " + std::to_string(result.Counter)
            + " written " + std::to_string(result.WrittenCode);
    if (result.Check) {
        text += " read " + std::to_string(result.Check->Read) + " matches "
                + std::to_string(result.Check->Matches) + " " + ReadBackFailure(*result.Check);
    }
    return text + " " + result.RefusedAs.value_or("");
}

std::vector<std::string> EntryTexts(TSqlRegister &cardRegister)
{
    std::vector<std::string> texts;
    for (const RegisterEntry &entry : cardRegister.List({}).Entries) {
        texts.push_back(entry.Uid + " " + std::string(OperationName(entry.Operation)) + " "
                        + (entry.Number ? std::to_string(entry.Number->Facility) + ":"
                                           + std::to_string(entry.Number->Code)
                                        : std::string("-"))
                        + " " + std::string(OutcomeName(entry.Outcome)) + " " + entry.Detail);
    }
    return texts;
}

// The cards a series meets: MIFARE Classic 1K and 4K with 4- and 7-byte UIDs, MIFARE Plus in
// levels 0 and 1, and a card that is not MIFARE.
enum class Laid : std::uint8_t {
    ld1K4,
    ld1K7,
    ld4K4,
    ld4K7,
    ldPlus0,
    ldPlus1,
    ldOther,
};

std::unique_ptr<TSimCard> CardOf(Laid laid)
{
    const test::Bytes uid7 = {0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    switch (laid) {
    case Laid::ld1K4:
        return std::make_unique<TSimClassicCard>(ClassicSize::cs1K, CardUid);
    case Laid::ld1K7:
        return std::make_unique<TSimClassicCard>(ClassicSize::cs1K, uid7);
    case Laid::ld4K4:
        return std::make_unique<TSimClassicCard>(ClassicSize::cs4K, CardUid);
    case Laid::ld4K7:
        return std::make_unique<TSimClassicCard>(ClassicSize::cs4K, uid7);
    case Laid::ldPlus0:
    case Laid::ldPlus1:
        return std::make_unique<TSimPlusCard>(ClassicSize::cs4K, uid7);
    case Laid::ldOther:
        return sim::MakeOtherCard(uid7);
    }
    return nullptr;
}

// A card of every kind made in a series by the series' own path and by the single card's path
// with its read-back, as the series made them before, on either reader: the same card bytes,
// the same dialogs and card status, the same register entries. A card that stays in the field is
// given its memory back between the two, as laying cards costs a PC/SC reader its polling.
TEST_F(BothReaders, TheSeriesPathEndsEveryCardAsTheSingleCardPathDoes)
{
    using Preparation = std::function<void(TSimClassicCard &)>;
    const Preparation fresh = [](TSimClassicCard &) {};
    struct Case
    {
        std::string Name;
        Laid Card = Laid::ld1K4;
        Preparation Prepare;
        Leaving Leaves = Leaving::lvStays;
        // A working card's entry for the card left pending by an earlier write.
        bool PendingBefore = false;
        // Every card laid costs the PC/SC reader pcscd's polling, twice: it runs the rows that
        // take other branches of either path, and leaves to the desktop reader the sizes and
        // UIDs that 4K with a 7-byte UID covers, and the steps of leaving that end as a
        // neighbour's do.
        bool SerialOnly = false;
    };
    std::vector<Case> cases = {
            {"fresh 1K, 4-byte UID", Laid::ld1K4, fresh},
            {"fresh, an earlier write left pending", Laid::ld1K4, fresh, Leaving::lvStays, true},
            {"block 4 not empty", Laid::ld1K4,
             [](TSimClassicCard &card) { card.SetBlock(4, test::BlockStarting({1})); }},
            {"work block not empty", Laid::ld1K4,
             [](TSimClassicCard &card) { card.SetBlock(WorkBlock, test::BlockStarting({1})); }},
            {"working card", Laid::ld1K4,
             [](TSimClassicCard &card) {
                 test::KeySector(card, WorkBlock, test::SystemKey);
                 card.SetBlock(WorkBlock, WorkingBlock(WorkingNumber(6, 1, {}, 48), 48));
             }},
            {"programming card", Laid::ld1K4,
             [](TSimClassicCard &card) { test::KeySector(card, 4, DefaultProgrammingKey); }},
            {"for new readers, own cell", Laid::ld1K4,
             [](TSimClassicCard &card) { card.SetBlock(4, test::InitBlock(0)); }},
            {"for new readers, other cell", Laid::ld1K4,
             [](TSimClassicCard &card) { card.SetBlock(4, test::InitBlock(3)); }},
            {"for system readers", Laid::ld1K4,
             [](TSimClassicCard &card) {
                 test::KeySector(card, WorkBlock, test::SystemKey);
                 card.SetBlock(WorkBlock, test::InitBlock(3));
             }},
            {"D card", Laid::ld1K4,
             [](TSimClassicCard &card) {
                 test::KeySector(card, 4, DefaultDKey);
                 card.SetBlock(4, DMarker);
                 card.SetBlock(5, DMarker);
             }},
            {"foreign keys", Laid::ld1K4,
             [](TSimClassicCard &card) {
                 test::KeySector(card, 4, test::ForeignKey);
                 test::KeySector(card, WorkBlock, test::ForeignKey);
             }},
            {"fresh 1K, 7-byte UID", Laid::ld1K7, fresh, Leaving::lvStays, false, true},
            {"fresh 4K, 4-byte UID", Laid::ld4K4, fresh, Leaving::lvStays, false, true},
            {"fresh 4K, 7-byte UID", Laid::ld4K7, fresh},
            {"MIFARE Plus, level 0", Laid::ldPlus0, fresh},
            {"MIFARE Plus, level 1", Laid::ldPlus1, fresh},
            {"not MIFARE", Laid::ldOther, fresh},
    };
    const std::vector<std::tuple<Leaving, std::string, bool>> leavings = {
            {Leaving::lvOnceFound, "once found", true},
            {Leaving::lvAfterReading4, "after block 4 read", true},
            {Leaving::lvAfterReading8, "after the work block read", false},
            {Leaving::lvAfterTrailer, "after the trailer written", true},
            {Leaving::lvAfterBlock, "after the work block written", false},
    };
    for (const auto &[leaves, when, serialOnly] : leavings)
        cases.push_back(
                {"fresh, taken off " + when, Laid::ld1K4, fresh, leaves, false, serialOnly});

    // The reader's end of a desk: lays a card, takes it or picks up the card that left, gives the
    // card in the field to a look, and makes the card leave after the answer to the read or
    // write named.
    struct ReaderEnd
    {
        std::string Name;
        ReaderLink &Link;
        std::function<void(std::unique_ptr<TSimCard>)> Lay;
        std::function<std::unique_ptr<TSimCard>()> Take;
        std::function<void(const std::function<void(TSimCard *)> &)> WithCard;
        std::function<void(Leaving)> LeaveAt;
    };
    std::unique_ptr<TSimCard> leftSerial;
    const ReaderEnd serial {
            "serial",
            Serial.KestLib,
            [this](std::unique_ptr<TSimCard> card) { Serial.Reader.LayCard(std::move(card)); },
            [this, &leftSerial] {
                return leftSerial ? std::move(leftSerial) : Serial.Reader.TakeCard();
            },
            [this](const std::function<void(TSimCard *)> &look) {
                look(Serial.Reader.CardInField());
            },
            [this, &leftSerial](Leaving leaves) {
                const auto command = LeavingCommand(leaves);
                if (!command) {
                    Serial.Reader.WatchRequests({});
                    return;
                }
                // The watcher runs before the reader acts on a request: the card leaves as the
                // request after the one named comes.
                bool answered = false;
                Serial.Reader.WatchRequests([this, &leftSerial, command,
                                             answered](const sim::LoggedRequest &request) mutable {
                    if (answered) {
                        leftSerial = Serial.Reader.TakeCard();
                        Serial.Reader.WatchRequests({});
                    } else {
                        answered = request.Command == (command->first ? cmWriteBlock : cmReadBlock)
                                && request.Payload.at(0) == command->second;
                    }
                });
            }};
    const ReaderEnd pcsc {
            "PC/SC",
            Pcsc,
            [this](std::unique_ptr<TSimCard> card) { Field.Lay(std::move(card)); },
            [this] { return Field.Take(); },
            [this](const std::function<void(TSimCard *)> &look) {
                Field.WithReader(
                        [&look](sim::TVirtualPcscReader &, TSimCard *card) { look(card); });
            },
            [this](Leaving leaves) {
                const auto command = LeavingCommand(leaves);
                if (!command) {
                    Field.WatchApdus({});
                    return;
                }
                const std::array<std::uint8_t, 4> head = {
                        0xFF, static_cast<std::uint8_t>(command->first ? 0xD6 : 0xB0), 0x00,
                        command->second};
                bool left = false;
                Field.WatchApdus([head, left](sim::TVirtualPcscReader &,
                                              std::span<const std::uint8_t> apdu) mutable {
                    if (left || apdu.size() < head.size()
                        || !std::ranges::equal(apdu.first(head.size()), head))
                        return false;
                    left = true;
                    return true;
                });
            }};

    CreateGroup group;
    group.Facility = 10;
    group.Code = 500;
    for (const ReaderEnd *desk : {&serial, &pcsc}) {
        SCOPED_TRACE(desk->Name);
        // The card in the field, of which kind, and its memory as laid.
        std::optional<Laid> inField;
        std::vector<sim::CardBlock> asLaid;
        const auto layCard = [&](Laid kind) {
            if (inField)
                (void)desk->Take();
            desk->Lay(CardOf(kind));
            if (kind == Laid::ldPlus1) {
                OperationsOn converting(desk->Link);
                ASSERT_EQ(converting.Operations.ConvertToSl1(), OperationOutcome::ooDone);
            }
            inField = kind;
            desk->WithCard([&asLaid](TSimCard *card) { asLaid = Memory(card); });
        };
        for (const Case &row : cases) {
            if (row.SerialOnly && desk != &serial)
                continue;
            SCOPED_TRACE(row.Name);
            std::vector<SeriesCardTrace> traces;
            for (const bool lean : {true, false}) {
                if (inField != row.Card)
                    layCard(row.Card);
                desk->WithCard([&](TSimCard *card) {
                    if (auto *classic = dynamic_cast<TSimClassicCard *>(card)) {
                        for (std::size_t block = 0; block < asLaid.size(); ++block)
                            classic->SetBlock(static_cast<std::uint8_t>(block), asLaid[block]);
                        row.Prepare(*classic);
                    }
                });
                QTemporaryDir folder;
                TSqlRegister cardRegister({true, folder.filePath("register.sqlite"), {}});
                OperationsOn on(desk->Link);
                on.Operations.RecordIn(cardRegister);
                ASSERT_EQ(on.Operations.GatherSettings(), SettingsCheck::scPassed);
                const std::optional<ruzor::CardUid> found = on.Operations.PresentCard();
                ASSERT_TRUE(found);
                if (row.PendingBefore) {
                    ASSERT_TRUE(
                            cardRegister
                                    .Open({FormatHexBytes(*found, ""), RegisterOperation::opWorking,
                                           CardNumber {10, 9, {}}},
                                          false)
                                    .Id);
                }
                std::unique_ptr<TSimCard> takenOff;
                if (row.Leaves == Leaving::lvOnceFound)
                    takenOff = desk->Take();
                desk->LeaveAt(row.Leaves);
                const WorkingCardResult result = lean
                        ? on.Operations.MakeSeriesWorkingCard(
                                group, WorkBlockOverwrite::woOnlyEmpty, HeldNumber::hnSkip)
                        : on.Operations.MakeWorkingCard(group, WorkBlockOverwrite::woOnlyEmpty,
                                                        HeldNumber::hnSkip,
                                                        WorkingReadBack::wrCheck);
                desk->LeaveAt(Leaving::lvStays);
                std::vector<sim::CardBlock> memory;
                if (row.Leaves == Leaving::lvStays) {
                    desk->WithCard([&memory](TSimCard *card) { memory = Memory(card); });
                } else {
                    if (!takenOff)
                        takenOff = desk->Take();
                    ASSERT_TRUE(takenOff);
                    memory = Memory(takenOff.get());
                    inField.reset();
                }
                traces.push_back({ResultText(result), on.Dialogs.Shown, on.View.Status, memory,
                                  EntryTexts(cardRegister)});
            }
            EXPECT_EQ(traces[0], traces[1]);
        }
        if (inField)
            (void)desk->Take();
    }
}

std::vector<std::string> LogOf(TPcscField &field)
{
    return field.WithReader([](sim::TVirtualPcscReader &reader, TSimCard *) {
        auto log = reader.Log();
        reader.ClearLog();
        return log;
    });
}

std::vector<std::string> RequestsIn(const std::vector<std::string> &log)
{
    std::vector<std::string> requests;
    std::ranges::copy_if(log, std::back_inserter(requests),
                         [](const std::string &line) { return line.starts_with("->"); });
    return requests;
}

std::vector<std::string> LoadsIn(const std::vector<std::string> &log)
{
    std::vector<std::string> loads;
    std::ranges::copy_if(log, std::back_inserter(loads),
                         [](const std::string &line) { return line.starts_with("-> FF 82"); });
    return loads;
}

const MifareKey TransportKey = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// One family's PC/SC reader, and what the program is to find in it.
struct FamilyCase
{
    sim::ReaderKeys Family;
    std::string Convention;
    // The key number General Authenticate names key A by.
    std::string KeyNumber;
    // The first key load: every convention tried until the family's, and the authentication
    // with the key number of the family's convention.
    std::vector<std::string> FirstLoad;
};

void PrintTo(const FamilyCase &family, std::ostream *out)
{
    *out << family.Convention;
}

class PcscKeyConventions : public testing::TestWithParam<FamilyCase>
{
protected:
    PcscKeyConventions() : Field(GetParam().Family) { Pcsc.Owner = &Status; }

    TPcscField Field;
    TStatusRecorder Status;
    TPcscReader Pcsc;
};

// The family's convention is found at the first key load and kept: the keys go where the reader
// takes them, the authentication names them as the reader does, a wrong key is a refusal, not a
// reader that does not understand, and a card taken off is no card.
TEST_P(PcscKeyConventions, FoundAtTheFirstLoadAndKeptForEveryCommand)
{
    const FamilyCase &family = GetParam();
    Field.Lay(FreshCard("1k"));
    ASSERT_EQ(Pcsc.DetectCard(), Result::rcSuccess);
    (void)LogOf(Field);

    EXPECT_EQ(Pcsc.Authenticate(amGivenKeyA, 4, TransportKey), Result::rcSuccess);
    EXPECT_EQ(LogOf(Field), family.FirstLoad);
    EXPECT_EQ(Status.Shown.back(),
              "Reader Virtual PCD 00 00 (PC/SC, keys: " + family.Convention + ")");

    const sim::CardBlock data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(Pcsc.WriteBlock(5, data), Result::rcSuccess);
    ASSERT_EQ(Pcsc.ReadBlock(5), Result::rcSuccess);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), Pcsc.RxBuffer.begin()));
    Field.WithReader([&data](sim::TVirtualPcscReader &, TSimCard *card) {
        EXPECT_EQ(static_cast<TSimClassicCard *>(card)->Block(5), data);
    });

    // The key the reader holds already is not loaded again.
    (void)LogOf(Field);
    EXPECT_EQ(Pcsc.Authenticate(amGivenKeyA, 8, TransportKey), Result::rcSuccess);
    EXPECT_EQ(RequestsIn(LogOf(Field)),
              std::vector<std::string> {"-> FF 86 00 00 05 01 00 08 60 " + family.KeyNumber});

    EXPECT_EQ(Pcsc.Authenticate(amGivenKeyA, 8, test::ForeignKey),
              Result {rrAuthenticationRefused});
    EXPECT_EQ(Pcsc.SelectAgain(), Result::rcSuccess);
    EXPECT_EQ(Pcsc.Authenticate(amGivenKeyA, 8, TransportKey), Result::rcSuccess);

    (void)Field.Take();
    EXPECT_EQ(Pcsc.ReadBlock(8), Result::rcNoCard);
    EXPECT_EQ(Status.Shown.back(),
              "Reader Virtual PCD 00 00 (PC/SC, keys: " + family.Convention + ")");
}

const std::string LoadFactoryKey = "06 FF FF FF FF FF FF";

INSTANTIATE_TEST_SUITE_P(
        Families, PcscKeyConventions,
        testing::Values(FamilyCase {sim::ReaderKeys::rkSlots,
                                    "slots",
                                    "00",
                                    {"-> FF 82 00 00 " + LoadFactoryKey, "<- 90 00",
                                     "-> FF 86 00 00 05 01 00 04 60 00", "<- 90 00"}},
                        FamilyCase {sim::ReaderKeys::rkSession,
                                    "session",
                                    "20",
                                    {"-> FF 82 00 00 " + LoadFactoryKey, "<- 63 00",
                                     "-> FF 82 00 20 " + LoadFactoryKey, "<- 90 00",
                                     "-> FF 86 00 00 05 01 00 04 60 20", "<- 90 00"}},
                        FamilyCase {sim::ReaderKeys::rkKeyType,
                                    "keytype",
                                    "60",
                                    {"-> FF 82 00 00 " + LoadFactoryKey, "<- 69 88",
                                     "-> FF 82 00 20 " + LoadFactoryKey, "<- 69 88",
                                     "-> FF 82 00 60 " + LoadFactoryKey, "<- 90 00",
                                     "-> FF 86 00 00 05 01 00 04 60 60", "<- 90 00"}},
                        FamilyCase {sim::ReaderKeys::rkNonVolatile,
                                    "nonvolatile",
                                    "00",
                                    {"-> FF 82 00 00 " + LoadFactoryKey, "<- 69 86",
                                     "-> FF 82 00 20 " + LoadFactoryKey, "<- 69 86",
                                     "-> FF 82 00 60 " + LoadFactoryKey, "<- 69 86",
                                     "-> FF 82 20 00 " + LoadFactoryKey, "<- 90 00",
                                     "-> FF 86 00 00 05 01 00 04 60 00", "<- 90 00"}}),
        [](const testing::TestParamInfo<FamilyCase> &family) {
            return FamilyName({family.param.Family, family.index});
        });

// A reader that takes no key convention: the status bar says so, and from then on no card is
// spoken to, so no card is written or misread.
TEST(PcscKeyProbe, AReaderThatTakesNoConventionGetsNoCardOperation)
{
    TPcscField field(sim::ReaderKeys::rkNone);
    TStatusRecorder status;
    TPcscReader pcsc;
    pcsc.Owner = &status;
    OperationsOn operations(pcsc);
    field.Lay(FreshCard("1k"));
    const auto before = field.WithReader(
            [](sim::TVirtualPcscReader &, TSimCard *card) { return Memory(card); });

    EXPECT_EQ(operations.Operations.ReadCard(), ckNone);
    EXPECT_EQ(status.Shown.back(),
              "Reader Virtual PCD 00 00: its key commands are not understood (PC/SC)");
    const auto probe = LoadsIn(LogOf(field));
    ASSERT_EQ(probe.size(), 4U);
    EXPECT_THAT(probe.back(), HasSubstr("FF 82 20 00"));

    EXPECT_NE(operations.Operations.MakeWorkingCard(Facility6(1)).Outcome,
              OperationOutcome::ooDone);
    EXPECT_EQ(operations.View.Status, "Нет карты");
    EXPECT_THAT(RequestsIn(LogOf(field)), testing::IsEmpty());
    field.WithReader([&before](sim::TVirtualPcscReader &, TSimCard *card) {
        EXPECT_EQ(Memory(card), before);
    });
}

// The settings' convention is taken without asking the reader; a key goes into the reader's
// non-volatile memory once, however often the cards need it.
TEST(PcscKeyProbe, TheSettingsConventionIsTakenAsItIs)
{
    TPcscField field(sim::ReaderKeys::rkNonVolatile);
    TStatusRecorder status;
    TPcscReader pcsc({}, KeyConvention::kcNonVolatile);
    pcsc.Owner = &status;
    OperationsOn operations(pcsc);
    field.Lay(FreshCard("1k"));

    ASSERT_EQ(operations.Operations.ReadCard(), ckTransport);
    EXPECT_EQ(status.Shown.front(), "Reader Virtual PCD 00 00 (PC/SC, keys: nonvolatile)");
    // The system key of the form's settings, then the transport key.
    EXPECT_EQ(LoadsIn(LogOf(field)),
              (std::vector<std::string> {"-> FF 82 20 00 06 11 22 33 44 55 66",
                                         "-> FF 82 20 01 " + LoadFactoryKey}));
    ASSERT_EQ(operations.Operations.ReadCard(), ckTransport);
    EXPECT_THAT(LoadsIn(LogOf(field)), testing::IsEmpty());
}

// Cards as readers name them in the ATR: a Mini and a MIFARE Plus in security level 1 work as
// the MIFARE Classic card they stand for, the Plus that a personalisation has just made
// included; a Plus in level 2 is not written.
TEST(PcscAtrNames, EachNamedCardWorksAsTheCardItIs)
{
    struct Case
    {
        sim::StorageCardName Name;
        std::string Card;
        std::optional<CardKind> Kind;
        OperationOutcome Working;
    };
    const std::vector<Case> cases = {
            {{0x00, 0x26}, "1k", ckTransport, OperationOutcome::ooDone},
            {{0x00, 0x36}, "1k", ckTransport, OperationOutcome::ooDone},
            {{0x00, 0x37}, "4k", ckTransport, OperationOutcome::ooDone},
            {{0x00, 0x37}, "plus", ckTransport, OperationOutcome::ooDone},
            {{0x00, 0x38}, "1k", ckNone, OperationOutcome::ooRefused},
            {{0x00, 0x39}, "4k", ckNone, OperationOutcome::ooRefused},
    };
    TPcscField field;
    TPcscReader pcsc;
    for (const Case &row : cases) {
        SCOPED_TRACE(row.Card + " named " + testing::PrintToString(row.Name));
        OperationsOn operations(pcsc);
        operations.Dialogs.Answers = {DialogAnswer::daOk};
        field.WithReader([&row](sim::TVirtualPcscReader &reader, TSimCard *) {
            reader.NameStorageCards(row.Name);
        });
        field.Lay(FreshCard(row.Card));
        if (row.Card == "plus") {
            ASSERT_EQ(operations.Operations.ConvertToSl1(), OperationOutcome::ooDone);
        }
        const auto before = field.WithReader(
                [](sim::TVirtualPcscReader &, TSimCard *card) { return Memory(card); });
        EXPECT_EQ(operations.Operations.ReadCard(), row.Kind);
        EXPECT_EQ(operations.Operations.MakeWorkingCard(Facility6(1)).Outcome, row.Working);
        if (row.Working != OperationOutcome::ooDone) {
            field.WithReader([&before](sim::TVirtualPcscReader &, TSimCard *card) {
                EXPECT_EQ(Memory(card), before);
            });
        }
        (void)field.Take();
    }
}

// After Commit Perso the card is reset before anything else reaches it, so that no key is loaded
// while the card is still an active ISO 14443-4 card.
TEST(PcscPersonalisation, TheCardIsResetAfterCommitBeforeAnyKey)
{
    TPcscField field;
    TPcscReader pcsc;
    OperationsOn operations(pcsc);
    operations.Dialogs.Answers = {DialogAnswer::daOk};
    field.Lay(FreshCard("plus"));
    (void)LogOf(field);
    ASSERT_EQ(operations.Operations.ConvertToSl1(), OperationOutcome::ooDone);
    const auto requests = RequestsIn(LogOf(field));
    const auto commit = std::ranges::find(requests, "-> AA");
    ASSERT_NE(commit, requests.end());
    ASSERT_NE(commit + 1, requests.end());
    EXPECT_EQ(commit[1], "-> reset");
}

// Answers of the reader that are not the card's: a bare 90 00 to a personalisation step is a card
// that did not answer, and a UID that could not be read leaves no card held, nor the UID of the
// card before.
TEST(PcscStatusWords, AreNotTakenForTheCardsAnswer)
{
    TPcscField field;
    TPcscReader pcsc;
    const auto answerOnce = [&field](std::uint8_t instruction, std::vector<std::uint8_t> answer) {
        field.WatchApdus(
                [instruction, answer, done = false](sim::TVirtualPcscReader &reader,
                                                    std::span<const std::uint8_t> apdu) mutable {
                    const bool storage = apdu.size() > 1 && apdu[0] == 0xFF;
                    if (!done && (storage ? apdu[1] : apdu[0]) == instruction) {
                        reader.AnswerNextWith(answer);
                        done = true;
                    }
                    return false;
                });
    };

    {
        SCOPED_TRACE("a bare 90 00 to Write Perso");
        OperationsOn operations(pcsc);
        operations.Dialogs.Answers = {DialogAnswer::daOk};
        field.Lay(FreshCard("plus"));
        answerOnce(0xA8, {0x90, 0x00});
        (void)LogOf(field);
        EXPECT_NE(operations.Operations.ConvertToSl1(), OperationOutcome::ooDone);
        EXPECT_EQ(std::ranges::count(RequestsIn(LogOf(field)), "-> AA"), 0);
        EXPECT_THAT(operations.Dialogs.Shown.front().Text, HasSubstr("Ошибка записи ключей"));
        (void)field.Take();
    }
    {
        SCOPED_TRACE("a UID read cut short after the card was swapped");
        field.Lay(FreshCard("1k"));
        ASSERT_EQ(pcsc.DetectCard(), Result::rcSuccess);
        ASSERT_EQ(pcsc.Halt(), Result::rcSuccess);
        (void)field.Take();
        field.Lay(std::make_unique<TSimClassicCard>(ClassicSize::cs1K,
                                                    test::Bytes {0x01, 0x02, 0x03, 0x04}));
        answerOnce(0xCA, {0x6F});
        EXPECT_NE(pcsc.DetectCard(), Result::rcSuccess);
        EXPECT_EQ(pcsc.SelectAgain(), Result::rcNoCard);
    }
}

} // namespace
} // namespace ruzor

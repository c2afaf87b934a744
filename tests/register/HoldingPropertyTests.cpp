// Random sequences of card operations and faults on one or two readers, each program recording
// in a run of its own on one register. After each sequence the cards' bytes are held against the
// register, as left and again once a new program has read every card: no two cards carry one
// number, and every number a card carries is held by the card's UID.

#include "Hex.h"
#include "OperationsRig.h"
#include "RegisterRig.h"
#include "SqlRegister.h"
#include "WorkingBlock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace ruzor::test {
namespace {

using sim::TSimClassicCard;

// Sequences per engine; each takes its seed for its facility, which is a byte of the number.
constexpr std::uint32_t SqliteSequences = 250;
constexpr std::uint32_t ServerSequences = 150;
static_assert(SqliteSequences <= 0xFF && ServerSequences <= 0xFF);
constexpr std::uint16_t FirstCode = 500;
constexpr std::uint32_t CodeCount = 3;
constexpr std::size_t PoolSize = 4;
constexpr std::uint8_t WorkBlock = 8;
constexpr std::uint8_t WorkTrailer = 11;
// The interface width of the settings tab's defaults.
constexpr std::uint8_t Width = 48;
// Key A and the access bytes at the head of a trailer.
constexpr std::size_t KeyAAndAccess = 9;

// One program at a reader: its card operations, recording in a run of the register of its own.
struct TProgram
{
    TProgram(TReaderRig &rig, const RegisterLocation &location)
        : Register(location), Operations(rig.KestLib, rig.Source, rig.Dialogs, rig.View)
    {
        Operations.RecordIn(Register);
    }

    TSqlRegister Register;
    TCardOperations Operations;
};

struct TDesk
{
    TReaderRig Rig;
    std::unique_ptr<TProgram> Program;
    // The reader selects again whatever card lies in its field.
    bool SelectsAnyCard = false;
};

enum class Action : std::uint8_t { acLay, acTake, acSingle, acBatch, acRead, acRemove };

enum class Fault : std::uint8_t {
    fkNone,
    // The card taken off the reader.
    fkTakeOff,
    // The card taken off, and laid back a few requests later.
    fkBounce,
    // The reader silent until the operation ends.
    fkUnplug,
    // The next block write answered as done and never made.
    fkLie,
    // The card taken off and another of the pool laid in its place.
    fkSwap,
    // The reader silent, and the program gone once the operation ends: a new one takes its place.
    fkKill,
    // At a write, a card of the same UID on the other reader recognised by another program.
    fkClone,
};

constexpr std::array<const char *, 8> FaultNames = {"",    "take-off", "bounce", "unplug",
                                                    "lie", "swap",     "kill",   "clone"};
constexpr std::array<const char *, 8> OutcomeNames = {
        "done", "skipped", "refused", "failed", "cancelled", "occupied", "held", "unconfirmed"};

struct FaultPlan
{
    Fault Kind = Fault::fkNone;
    // The request of the operation, counted from 0, at which it strikes.
    std::size_t At = 0;
    // fkBounce: how many requests later the card comes back; fkSwap: the card laid instead;
    // fkClone: the write, counted from 0, at which it strikes instead of At.
    std::size_t Extra = 0;
};

// The request at which a fault struck, for the steps written down: "read 8", "authenticate".
std::string RequestText(const sim::LoggedRequest &request)
{
    const auto block = [&] { return " " + std::to_string(request.Payload.at(0)); };
    switch (request.Command) {
    case cmHalt:
        return "halt";
    case cmDetectCard:
        return "detect";
    case cmSelectAgain:
        return "select again";
    case cmAuthenticate:
        return "authenticate";
    case cmReadBlock:
        return "read" + block();
    case cmWriteBlock:
        return "write" + block();
    default:
        return "command " + std::to_string(request.Command);
    }
}

// A number as a card carries it.
using Number = std::pair<std::int32_t, std::uint16_t>;

// What a reader of the system finds on the card: the number in the work block that the system key
// opens; nothing when the key does not open it or the block is empty.
std::optional<Number> CarriedNumber(const TSimClassicCard &card, std::string &problem)
{
    const sim::CardBlock trailer = card.Block(WorkTrailer);
    const sim::CardBlock opened = Trailer(SystemKey, SystemTrailerByte, SystemKey);
    if (!std::equal(opened.begin(), opened.begin() + KeyAAndAccess, trailer.begin()))
        return std::nullopt;
    const sim::CardBlock block = card.Block(WorkBlock);
    if (block == sim::CardBlock {})
        return std::nullopt;
    const WorkingCardFields fields =
            DecodeWorkingBlock(std::span(block).first<WorkingMask {}.size()>(), Width);
    if (block != WorkingBlock(WorkingNumber(fields.Facility, fields.Code, {}, Width), Width))
        problem = "block 8 holds " + FormatHexBytes(block, " ") + ", which no operation writes";
    return Number {fields.Facility, fields.Code};
}

// One sequence, drawn from its seed as it runs: a pool of cards, one or two readers, a program
// at each, and a handful of steps, each written down as it was carried out.
class THoldingSequence
{
public:
    THoldingSequence(const RegisterLocation &location, std::uint32_t seed)
        : Location(location), Random(seed), Facility(static_cast<std::int32_t>(seed))
    {
        for (std::size_t card = 0; card < PoolSize; ++card) {
            auto made = std::make_unique<TSimClassicCard>(
                    sim::ClassicSize::cs1K,
                    std::vector<std::uint8_t> {0x5A, static_cast<std::uint8_t>(seed >> 8),
                                               static_cast<std::uint8_t>(seed),
                                               static_cast<std::uint8_t>(card + 1)});
            Cards.push_back(made.get());
            Shelf.push_back(std::move(made));
        }
        const std::size_t desks = 1 + Draw(2);
        for (std::size_t desk = 0; desk < desks; ++desk) {
            Desks.push_back(std::make_unique<TDesk>());
            const bool any = Draw(4) != 0;
            Desks.back()->Rig.Reader.SelectAgainAnyCard(any);
            Desks.back()->SelectsAnyCard = any;
            Desks.back()->Program = std::make_unique<TProgram>(Desks.back()->Rig, Location);
            Note("reader " + std::to_string(desk) + (any ? " selects again any card" : ""));
            LayOn(desk, desk);
        }
    }

    void Run()
    {
        const std::size_t steps = 4 + Draw(5);
        for (std::size_t step = 0; step < steps; ++step)
            Step();
    }

    // What the cards and the register say against the promise as the sequence left them, and
    // again once every program has gone and a new one has read each card, which settles every
    // entry left pending. Empty when the promise is kept.
    std::vector<std::string> Problems()
    {
        std::vector<std::string> problems = Held("as left: ");
        for (const std::unique_ptr<TDesk> &desk : Desks)
            desk->Program.reset();
        TDesk reading;
        reading.Program = std::make_unique<TProgram>(reading.Rig, Location);
        for (std::size_t card = 0; card < PoolSize; ++card) {
            for (std::size_t desk = 0; desk < Desks.size(); ++desk) {
                if (CardOn(desk) == card)
                    TakeFrom(desk);
            }
            reading.Rig.Reader.LayCard(std::move(Shelf[card]));
            (void)reading.Program->Operations.ReadCard();
            Shelf[card] = reading.Rig.Reader.TakeCard();
        }
        const std::vector<std::string> settled = Held("read again: ");
        problems.insert(problems.end(), settled.begin(), settled.end());
        TSqlRegister observer(Location);
        for (const TSimClassicCard *card : Cards) {
            const std::string uid = FormatHexBytes(card->Uid(), "");
            const UidStatus status = observer.StatusOf(uid);
            if (!status.Problem.empty() || !status.Pending.empty()) {
                problems.push_back("read again: " + uid + " has "
                                   + std::to_string(status.Pending.size()) + " entries pending "
                                   + status.Problem);
            }
        }
        return problems;
    }

    const std::string &Steps() const { return Log; }

private:
    // What the cards and the register say against the promise, each problem led by when.
    std::vector<std::string> Held(const std::string &when)
    {
        std::vector<std::string> problems;
        std::map<Number, std::string> carriers;
        TSqlRegister observer(Location);
        for (const TSimClassicCard *card : Cards) {
            const std::string uid = FormatHexBytes(card->Uid(), "");
            std::string problem;
            const std::optional<Number> number = CarriedNumber(*card, problem);
            if (!problem.empty())
                problems.push_back(when + uid + ": " + problem);
            if (!number)
                continue;
            const std::string text =
                    std::to_string(number->first) + ":" + std::to_string(number->second);
            if (const auto [other, first] = carriers.emplace(*number, uid); !first)
                problems.push_back(when + text + " is carried by " + other->second + " and " + uid);
            const NumberStatus status = observer.StatusOf(number->first, number->second);
            if (!status.Problem.empty()) {
                problems.push_back(when + status.Problem);
                continue;
            }
            std::string holders;
            bool held = false;
            for (const NumberHolder &holder : status.Holders) {
                holders += " " + holder.Uid;
                held = held || holder.Uid == uid;
            }
            if (!held)
                problems.push_back(when + uid + " carries " + text + ", held by:" + holders);
            // "failed" is said only of a write known not to have reached the card: the card's
            // latest entry for the number it carries is never one.
            const std::vector<RegisterEntry> entries = observer.List({.Uid = uid}).Entries;
            const auto latest =
                    std::find_if(entries.rbegin(), entries.rend(), [&](const RegisterEntry &entry) {
                        return entry.Operation == RegisterOperation::opWorking && entry.Number
                                && entry.Number->Facility == number->first
                                && entry.Number->Code == number->second;
                    });
            if (latest != entries.rend() && latest->Outcome == RegisterOutcome::reFailed)
                problems.push_back(when + uid + " carries " + text
                                   + ", yet its entry for it says failed: " + latest->Detail);
        }
        return problems;
    }

    std::size_t Draw(std::size_t count)
    {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(Random);
    }

    void Note(const std::string &line) { Log += line + "\n"; }

    // The card of the pool on the desk's reader, or PoolSize.
    std::size_t CardOn(std::size_t desk)
    {
        const sim::TSimCard *laid = Desks[desk]->Rig.Reader.CardInField();
        std::size_t card = 0;
        while (card < PoolSize && Cards[card] != laid)
            ++card;
        return card;
    }

    // The card on the reader, if any, goes back to the pool's shelf.
    void TakeFrom(std::size_t desk)
    {
        std::unique_ptr<sim::TSimCard> taken = Desks[desk]->Rig.Reader.TakeCard();
        for (std::size_t card = 0; card < PoolSize; ++card) {
            if (Cards[card] == taken.get())
                Shelf[card] = std::move(taken);
        }
    }

    // Lays the card on the desk's reader, from the shelf or from the other reader.
    void LayOn(std::size_t card, std::size_t desk)
    {
        for (std::size_t other = 0; other < Desks.size(); ++other) {
            if (CardOn(other) == card)
                TakeFrom(other);
        }
        TakeFrom(desk);
        Desks[desk]->Rig.Reader.LayCard(std::move(Shelf[card]));
    }

    void Step()
    {
        static constexpr std::array Weights = {3, 1, 3, 3, 2, 1};
        std::discrete_distribution<std::size_t> actions(Weights.begin(), Weights.end());
        const auto action = static_cast<Action>(actions(Random));
        const std::size_t desk = Draw(Desks.size());
        const std::string where = "reader " + std::to_string(desk) + ": ";
        if (action == Action::acLay) {
            const std::size_t card = Draw(PoolSize);
            LayOn(card, desk);
            Note(where + "lay card " + std::to_string(card));
            return;
        }
        if (action == Action::acTake) {
            TakeFrom(desk);
            Note(where + "take the card off");
            return;
        }
        const FaultPlan fault = DrawFault(Desks[desk]->SelectsAnyCard);
        const auto code = static_cast<std::uint16_t>(FirstCode + Draw(CodeCount));
        std::string fired;
        Watch(desk, fault, fired);
        TDesk &at = *Desks[desk];
        TCardOperations &operations = at.Program->Operations;
        CreateGroup group;
        group.Facility = Facility;
        group.Code = code;
        const std::string number = std::to_string(Facility) + ":" + std::to_string(code);
        std::string done;
        switch (action) {
        case Action::acSingle:
        case Action::acBatch: {
            const bool batch = action == Action::acBatch;
            const WorkingCardResult result = batch
                    ? operations.MakeWorkingCard(group, WorkBlockOverwrite::woOnlyEmpty,
                                                 HeldNumber::hnSkip, WorkingReadBack::wrCheck)
                    : operations.MakeWorkingCard(group, WorkBlockOverwrite::woAlways,
                                                 HeldNumber::hnRefuse);
            done = std::string(batch ? "batch card " : "single card ") + number + ": "
                    + OutcomeNames.at(static_cast<std::size_t>(result.Outcome)) + " code "
                    + std::to_string(result.WrittenCode);
            break;
        }
        case Action::acRead: {
            (void)operations.ReadCard();
            done = "read: " + at.Rig.View.Status;
            break;
        }
        default:
            at.Rig.Dialogs.Answers = {DialogAnswer::daOk, DialogAnswer::daOk};
            done = "remove: "
                    + std::string(
                            OutcomeNames.at(static_cast<std::size_t>(operations.RemoveCard())));
            break;
        }
        Recover(desk, fault, fired);
        Note(where + done + (fault.Kind == Fault::fkNone ? "" : "; " + fired));
        at.Rig.Dialogs.Shown.clear();
        at.Rig.Reader.ClearRequests();
    }

    // A reader that selects again whatever card it finds answers without a UID: a card swapped
    // for another in the moment between a refused key and that select cannot be told from it by
    // any request, so such a reader sees cards swapped between operations only (the take-off and
    // lay steps), and a card taken off part-way comes back as itself.
    FaultPlan DrawFault(bool selectsAnyCard)
    {
        FaultPlan fault;
        if (Draw(5) < 2)
            return fault;
        fault.Kind = static_cast<Fault>(1 + Draw(Desks.size() > 1 ? 7 : 6));
        if (selectsAnyCard && fault.Kind == Fault::fkSwap)
            fault.Kind = Fault::fkBounce;
        fault.At = Draw(30);
        fault.Extra = fault.Kind == Fault::fkSwap ? Draw(PoolSize)
                : fault.Kind == Fault::fkClone    ? Draw(2)
                                                  : 1 + Draw(3);
        return fault;
    }

    // Sets the fault to strike at its request of the operation on the desk's reader.
    void Watch(std::size_t desk, const FaultPlan &fault, std::string &fired)
    {
        sim::TVirtualReader &reader = Desks[desk]->Rig.Reader;
        fired = std::string(FaultNames.at(static_cast<std::size_t>(fault.Kind)))
                + (fault.Kind == Fault::fkClone ? " at write " + std::to_string(fault.Extra)
                                                : " at request " + std::to_string(fault.At))
                + " not reached";
        reader.WatchRequests([this, desk, fault, &fired, &reader, seen = std::size_t {0},
                              writes = std::size_t {0}](const sim::LoggedRequest &request) mutable {
            const std::size_t index = seen++;
            const std::string what = FaultNames.at(static_cast<std::size_t>(fault.Kind))
                    + std::string(" at request ") + std::to_string(index) + " ("
                    + RequestText(request) + ")";
            switch (fault.Kind) {
            case Fault::fkTakeOff:
            case Fault::fkBounce:
                if (index == fault.At) {
                    fired = what + " card " + std::to_string(CardOn(desk));
                    if (fault.Kind == Fault::fkBounce)
                        Bounced = CardOn(desk);
                    TakeFrom(desk);
                } else if (fault.Kind == Fault::fkBounce && index == fault.At + fault.Extra) {
                    LayBack(desk);
                    fired += ", back at request " + std::to_string(index);
                }
                break;
            case Fault::fkUnplug:
            case Fault::fkKill:
            case Fault::fkLie:
                if (index != fault.At)
                    break;
                fired = what;
                if (fault.Kind == Fault::fkLie)
                    reader.DropWritesNext(1);
                else
                    reader.Unplug();
                break;
            case Fault::fkSwap:
                if (index == fault.At) {
                    const std::size_t taken = CardOn(desk);
                    const std::size_t laid =
                            fault.Extra == taken ? (fault.Extra + 1) % PoolSize : fault.Extra;
                    fired = what + " card " + std::to_string(taken) + " for card "
                            + std::to_string(laid);
                    LayOn(laid, desk);
                }
                break;
            case Fault::fkClone:
                if (request.Command == cmWriteBlock && writes++ == fault.Extra)
                    fired = what + ": " + ReadClone(desk);
                break;
            case Fault::fkNone:
                break;
            }
        });
    }

    void LayBack(std::size_t desk)
    {
        if (Bounced < PoolSize && CardOn(desk) == PoolSize && Shelf[Bounced])
            Desks[desk]->Rig.Reader.LayCard(std::move(Shelf[Bounced]));
        Bounced = PoolSize;
    }

    // A card of the same UID as the one being written, laid on the other reader in place of its
    // card and recognised there. A program of its own reads it: one that has written nothing, so
    // that it holds nothing open of its own for that UID.
    std::string ReadClone(std::size_t desk)
    {
        const sim::TSimCard *original = Desks[desk]->Rig.Reader.CardInField();
        if (original == nullptr)
            return "no card to clone";
        TDesk &other = *Desks[1 - desk];
        std::unique_ptr<sim::TSimCard> aside = other.Rig.Reader.TakeCard();
        other.Rig.Reader.LayCard(std::make_unique<TSimClassicCard>(
                sim::ClassicSize::cs1K,
                std::vector<std::uint8_t>(original->Uid().begin(), original->Uid().end())));
        std::string found;
        {
            TProgram program(other.Rig, Location);
            (void)program.Operations.ReadCard();
            found = "clone of " + FormatHexBytes(original->Uid(), "")
                    + " read: " + other.Rig.View.Status;
        }
        (void)other.Rig.Reader.TakeCard();
        other.Rig.Reader.LayCard(std::move(aside));
        return found;
    }

    // Puts right what the fault left once the operation has ended.
    void Recover(std::size_t desk, const FaultPlan &fault, std::string &fired)
    {
        TDesk &at = *Desks[desk];
        at.Rig.Reader.WatchRequests({});
        at.Rig.Reader.DropWritesNext(0);
        if (Bounced < PoolSize) {
            fired += ", back after the operation";
            LayBack(desk);
        }
        at.Rig.Reader.Plug();
        if (fault.Kind == Fault::fkKill) {
            // The program is gone: a new one starts on the reader, knowing no card.
            at.Program.reset();
            at.Rig.KestLib.Card = {};
            at.Program = std::make_unique<TProgram>(at.Rig, Location);
        }
    }

    RegisterLocation Location;
    std::mt19937 Random;
    std::int32_t Facility;
    std::vector<TSimClassicCard *> Cards;
    // The cards of the pool on no reader, by their place in the pool.
    std::vector<std::unique_ptr<sim::TSimCard>> Shelf;
    std::vector<std::unique_ptr<TDesk>> Desks;
    // The card a bounce took off, until it is laid back.
    std::size_t Bounced = PoolSize;
    std::string Log;
};

class HoldingPropertyTest : public RegisterTest
{ };

// Each sequence has a facility and cards of its own, so that one register serves them all.
TEST_P(HoldingPropertyTest, EveryNumberACardCarriesIsHeldByItAlone)
{
    const std::uint32_t sequences =
            GetParam() == RegisterEngine::enSqlite ? SqliteSequences : ServerSequences;
    for (std::uint32_t seed = 1; seed <= sequences; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        THoldingSequence sequence(Location, seed);
        sequence.Run();
        SCOPED_TRACE(sequence.Steps());
        ASSERT_THAT(sequence.Problems(), testing::IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, HoldingPropertyTest,
                         ::testing::Values(RegisterEngine::enSqlite, RegisterEngine::enPostgres),
                         EngineName);

} // namespace
} // namespace ruzor::test

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ruzor {

// How a dialog or a message starts when the register could not be read or written.
inline constexpr const char *RegisterProblemText = "Журнал недоступен: ";

// What an entry of the register records.
enum class RegisterOperation : std::uint8_t {
    opWorking,
    opProgramming,
    opInitNew,
    opInitSystem,
    opD,
    opRemove,
    opPersonalise,
    // A number marked as lost: the card carrying it is gone, yet it still exists.
    opLost,
    // A number freed from the card that held it, on purpose: the card's UID is now carried by
    // another card, or the card is destroyed.
    opRelease,
};

enum class RegisterOutcome : std::uint8_t {
    rePending,
    reDone,
    reFailed,
};

// The names the register stores and shows: "working", "init-new", "pending", ...
[[nodiscard]] std::string_view OperationName(RegisterOperation operation);
[[nodiscard]] std::optional<RegisterOperation> OperationNamed(std::string_view name);
[[nodiscard]] std::string_view OutcomeName(RegisterOutcome outcome);
[[nodiscard]] std::optional<RegisterOutcome> OutcomeNamed(std::string_view name);

// The number a working or programming card carries.
struct CardNumber
{
    std::int32_t Facility = 0;
    std::uint16_t Code = 0;
    std::string MaskText;

    bool operator==(const CardNumber &) const = default;
};

// One entry as the register keeps it.
struct RegisterEntry
{
    std::int64_t Id = 0;
    // UTC, ISO 8601 with milliseconds: "2026-12-17T10:15:04.123Z".
    std::string Time;
    // The host name and the login name of the station that wrote the entry.
    std::string Station;
    std::string Operator;
    // Hexadecimal, capitals, no separators; empty for a number marked as lost.
    std::string Uid;
    RegisterOperation Operation = RegisterOperation::opWorking;
    std::optional<CardNumber> Number;
    RegisterOutcome Outcome = RegisterOutcome::rePending;
    // Why the write failed, or that a number was issued again on purpose.
    std::string Detail;
};

// The entry a writing operation opens before its first write to a card.
struct EntryToOpen
{
    std::string Uid;
    RegisterOperation Operation = RegisterOperation::opWorking;
    // Only for working and programming cards, and for a working card only in the number modes
    // that write a number.
    std::optional<CardNumber> Number;
    // Whether the card was read to the end before it is written, and the working number it
    // carries then, if any: a card whose UID holds a number that it does not carry is not the
    // card that took the number.
    bool Read = false;
    std::optional<CardNumber> Carried {};
};

// A card that holds a number: its latest done entry wrote that number as a working card, or an
// entry writing it is still pending.
struct NumberHolder
{
    std::string Uid;
    // The time of that entry, as RegisterEntry::Time.
    std::string Time;
};

using RegisterEntryId = std::int64_t;

// A card read clean, or carrying another number, whose UID the register holds for a number: a
// second card with the UID of the card that took the number, or that card rewritten past RU ZOR.
struct UidInQuestion
{
    CardNumber Held;
    // The time of the entry by which the UID holds it, as RegisterEntry::Time.
    std::string Time;
};

// What opening an entry came to: exactly one of the four is set.
struct OpenedEntry
{
    // The pending entry appended.
    std::optional<RegisterEntryId> Id;
    // Another card holds the working number, and no reissue was asked: nothing was appended.
    std::optional<NumberHolder> HeldBy;
    // The register could not be read or written: why, for the operator.
    std::string Problem;
    // The card's UID holds a number the card does not carry: nothing was appended, and the
    // number stays held until it is released on purpose.
    std::optional<UidInQuestion> InQuestion {};
};

struct PendingEntries
{
    std::vector<RegisterEntry> Entries;
    // Set when the register could not be read.
    std::string Problem;
};

// Where the card operations record what they write. Every call is durable when it returns: a
// card's row is on disk, or on the server, before the card is written and before the operator
// hears the outcome.
class CardRegister
{
public:
    virtual ~CardRegister() = default;
    // Appends a pending entry. For a working card with a number, the register decides in the
    // same transaction whether another card holds the number, so that two stations can never
    // both take it: when one does and reissue is false, nothing is appended and the holder
    // returned; with reissue the entry says the number was issued again on purpose. The card
    // itself never holds against its own entry.
    [[nodiscard]] virtual OpenedEntry Open(const EntryToOpen &entry, bool reissue) = 0;
    // Settles a pending entry as done or failed, once; detail says why it failed. Returns the
    // problem, empty when settled.
    [[nodiscard]] virtual std::string Settle(RegisterEntryId id, RegisterOutcome outcome,
                                             const std::string &detail) = 0;
    // The card's entries still pending whose operations have ended, oldest first: those of this
    // register's own run, and those a program left when it ended between its first write and the
    // read that settles it. An entry that another running program, or another run of this one,
    // still has open is not among them.
    [[nodiscard]] virtual PendingEntries PendingOf(const std::string &uid) = 0;
};

// The register when recording is off: it takes everything and keeps nothing.
class TNoRegister final : public CardRegister
{
public:
    [[nodiscard]] OpenedEntry Open(const EntryToOpen &, bool) override { return {0, {}, {}}; }
    [[nodiscard]] std::string Settle(RegisterEntryId, RegisterOutcome, const std::string &) override
    {
        return {};
    }
    [[nodiscard]] PendingEntries PendingOf(const std::string &) override { return {}; }
};

} // namespace ruzor

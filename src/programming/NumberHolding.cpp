/*
 * Composes the operator's texts about working-card numbers and takes a working card's register
 * entry from opening to settling. OpenWorkingEntry runs before the write and settles with the
 * register, and if need be the operator, which number the card gets. After the write,
 * CheckFromRecognition compares what the card carries with what was meant, and SettleWorkingCard
 * turns that check into the entry's outcome and the next code and counter. SettlePending does the
 * same later for entries left pending, from whatever recognition finds. OpenedEntryId,
 * OpenedEntryUid and WriteSent link these steps.
 */
#include "NumberHolding.h"

#include "CardOperations.h"
#include "CardOperationsInternal.h"
#include "Hex.h"

#include <array>
#include <charconv>
#include <ctime>
#include <limits>
#include <tuple>

namespace ruzor {

namespace {

constexpr const char *Interrupted = "interrupted; the card does not hold what was written";

// "2026-12-17T10:15:04.123Z" as "2026-12-17 10:15" in the station's time zone; the text as it
// stands when it is not such a time.
std::string LocalMinuteText(const std::string &utc)
{
    std::tm fields {};
    const auto number = [&](std::size_t at, std::size_t length, int &value) {
        const char *first = utc.data() + at;
        // The field must lie inside the text and be digits to its last character, so a short or
        // malformed time is refused, not half read.
        return at + length <= utc.size()
                && std::from_chars(first, first + length, value).ptr == first + length;
    };
    if (!number(0, 4, fields.tm_year) || !number(5, 2, fields.tm_mon)
        || !number(8, 2, fields.tm_mday) || !number(11, 2, fields.tm_hour)
        || !number(14, 2, fields.tm_min))
        return utc;
    // std::tm counts years from 1900 and months from 0: 2026-12 becomes 126 and 11.
    fields.tm_year -= 1900;
    fields.tm_mon -= 1;
    // timegm takes the fields as UTC; localtime_r then applies the station's zone. Seconds stay 0,
    // so a valid time is a multiple of 60 and -1 can only mean failure.
    const std::time_t when = timegm(&fields);
    std::tm local {};
    if (when == -1 || localtime_r(&when, &local) == nullptr)
        return utc;
    std::array<char, 32> text {};
    const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M", &local);
    return std::string(text.data(), length);
}

} // namespace

WrittenNumber WrittenNumberOf(std::int32_t facility, std::uint16_t code,
                              const std::string &maskText, std::uint8_t width)
{
    WorkingMask mask {};
    (void)ParseHex(maskText, mask);
    WrittenNumber written;
    written.Block = WorkingBlock(WorkingNumber(facility, code, mask, width), width);
    const WorkingCardFields carried =
            DecodeWorkingBlock(std::span(written.Block).first<WorkingMask {}.size()>(), width);
    written.Number = {carried.Facility, carried.Code, carried.MaskText};
    return written;
}

std::string NumberText(const CardNumber &number)
{
    return std::to_string(number.Facility) + ":" + std::to_string(number.Code);
}

std::string HeldNumberText(const CardNumber &number, const NumberHolder &holder)
{
    return "Номер " + NumberText(number) + " уже выдан карте " + holder.Uid + " "
            + LocalMinuteText(holder.Time) + ".";
}

std::string UidInQuestionText(const std::string &uid, const UidInQuestion &question)
{
    return "Карта " + uid + " не содержит номер " + NumberText(question.Held)
            + ", выданный карте с этим UID " + LocalMinuteText(question.Time)
            + ". Карта не записана, номер остаётся за той картой. Если та карта уничтожена или "
              "номер с неё стёрт, освободите номер: ruzor-cli register release "
            + NumberText(question.Held) + ".";
}

bool WrittenAsTyped(std::int32_t facility, std::uint16_t code, const CardNumber &written)
{
    // The mask is not compared, so a mask that alone differs on the card adds nothing to
    // TypedNumberText.
    return written.Facility == facility && written.Code == code;
}

std::string TypedNumberText(std::int32_t facility, std::uint16_t code, const CardNumber &written)
{
    if (WrittenAsTyped(facility, code, written))
        return {};
    // The leading space lets HeldNumberQuestion put this straight after a finished sentence.
    return " Набрано " + std::to_string(facility) + ":" + std::to_string(code)
            + ", на карту записывается " + NumberText(written) + ".";
}

std::string HeldNumberQuestion(const CardNumber &number, const NumberHolder &holder,
                               const std::string &typed)
{
    return HeldNumberText(number, holder) + typed + " Записать ещё одну карту с этим номером?";
}

std::string ReadBackFailure(const WorkingCardCheck &check)
{
    if (!check.Read)
        return UnconfirmedText;
    if (!check.Found)
        return "does not read back";
    return "reads back " + std::to_string(check.Found->Facility) + ":"
            + std::to_string(check.Found->Code) + " mask " + check.Found->MaskText;
}

std::optional<std::uint16_t> TCardOperations::CodeAfterHeld(const CreateGroup &group)
{
    // When SkipCodes is set it alone decides, even if it has no code left. Otherwise the next code
    // is one higher, and nothing is returned without Increment or at 65535, where adding 1 would
    // wrap to 0.
    if (SkipCodes)
        return SkipCodes->Take();
    if (!group.Increment || group.Code == std::numeric_limits<std::uint16_t>::max())
        return std::nullopt;
    return static_cast<std::uint16_t>(group.Code + 1);
}

// Returns true with a pending entry open, or false with the reason in result. Skipping may change
// group.Code, so the card must be written from the group as this leaves it.
bool TCardOperations::OpenWorkingEntry(CreateGroup &group, HeldNumber held,
                                       WorkingCardResult &result)
{
    OperatorDialogs.LastError.clear();
    const bool numbered = ControlsForNumberMode(Settings.NumberMode).CreateFieldsEnabled;
    for (;;) {
        EntryToOpen entry = EntryOfCard(RegisterOperation::opWorking, std::nullopt);
        std::string typed;
        if (numbered) {
            entry.Number = WrittenNumberOf(group.Facility, group.Code, group.MaskText,
                                           InterfaceWidth(Settings))
                                   .Number;
            typed = TypedNumberText(group.Facility, group.Code, *entry.Number);
        }
        // Set before the register answers, so a refused or cancelled result also tells which
        // number was tried.
        result.Number = entry.Number;
        OpenedEntry opened = OpenInRegister(entry, held == HeldNumber::hnReissue);
        // The operator is asked only under hnAsk. On OK the second answer replaces the first and
        // passes through the same checks below, since the register may still refuse or fail; on
        // Cancel HeldBy stays set.
        if (opened.HeldBy && held == HeldNumber::hnAsk
            && OperatorDialogs.AskOkCancel(HeldNumberQuestion(*entry.Number, *opened.HeldBy, typed))
                    == DialogAnswer::daOk)
            opened = OpenInRegister(entry, true);
        else if (opened.HeldBy && held == HeldNumber::hnSkip) {
            // With Increment, no SkipCodes, and codes 500 and 501 held, two passes record both in
            // Skipped and the third opens an entry for 502. Without a next code the loop does not
            // repeat and the card ends as ooHeld.
            const std::optional<std::uint16_t> next = CodeAfterHeld(group);
            if (next) {
                result.Skipped.push_back({group.Code, *opened.HeldBy, *entry.Number});
                group.Code = *next;
                continue;
            }
        }

        if (opened.InQuestion) {
            result.RefusedAs = UidInQuestionText(entry.Uid, *opened.InQuestion);
            OperatorDialogs.ShowWarning(*result.RefusedAs);
            result.Outcome = OperationOutcome::ooRefused;
            return false;
        }
        // Still set when the operator declined or no code was left to skip to.
        if (opened.HeldBy) {
            result.Outcome = held == HeldNumber::hnAsk ? OperationOutcome::ooCancelled
                                                       : OperationOutcome::ooHeld;
            result.HeldBy = opened.HeldBy;
            return false;
        }
        if (!opened.Id) {
            OperatorDialogs.ShowError(RegisterProblemText + opened.Problem);
            result.Outcome = OperationOutcome::ooRefused;
            result.RegisterProblem = opened.Problem;
            return false;
        }
        // Settling relies on these three: the UID ties the read-back to this very card, and
        // WriteSent, false until a write is sent, tells an untouched card from one that may have
        // changed.
        OpenedEntryId = opened.Id;
        OpenedEntryUid = entry.Uid;
        WriteSent = false;
        return true;
    }
}

WorkingCardCheck TCardOperations::CheckFromRecognition(const CreateGroup &group) const
{
    WorkingCardCheck check;
    // Only the card written, read to the end, tells what it carries.
    check.Read = Findings.Detected && Findings.Conclusive && CardUidText() == OpenedEntryUid;
    // A card read to the end without a system working block returns with Read set and Found empty,
    // which ReadBackFailure reports as "does not read back".
    if (!check.Read || !Findings.SystemWorkBlock)
        return check;
    // The whole block is compared, so a card with the right facility and code but another mask
    // does not match.
    check.Found = Findings.Working;
    // A number mode that writes no number makes a working card of the system key alone.
    check.Matches = !ControlsForNumberMode(Settings.NumberMode).CreateFieldsEnabled
            || *Findings.SystemWorkBlock == WorkingBlockOf(group);
    return check;
}

// Three questions are asked in order: whether anything was sent, whether the card could be read
// afterwards, and whether it carries the block meant. What the card shows outweighs what the write
// reported, in both directions: a reported failure can become ooDone and a reported success
// ooFailed.
void TCardOperations::SettleWorkingCard(WorkingCardResult &result, const CreateGroup &group)
{
    const WorkingCardCheck check = result.Check.value_or(WorkingCardCheck {});
    // Taken before Outcome is overwritten. A write already counted as done keeps its outcome,
    // ooSkipped included, and the Code and Counter already in result.
    const bool wasDone = result.Outcome == OperationOutcome::ooDone
            || result.Outcome == OperationOutcome::ooSkipped;
    std::string problem;
    if (!WriteSent) {
        // Nothing reached the card: it is known not to carry the number.
        problem = SettleEntry(OperationOutcome::ooFailed);
        result.Outcome = OperationOutcome::ooFailed;
    } else if (!check.Read) {
        // The card may carry the number: the entry stays pending and the number held until the
        // card is recognised again, so the next card gets the next code.
        OpenedEntryId.reset();
        result.Outcome = OperationOutcome::ooUnconfirmed;
        std::tie(result.Code, result.Counter) = StepsAfter(group);
    } else if (check.Matches) {
        problem = SettleEntry(OperationOutcome::ooDone);
        if (!wasDone) {
            // The reader said the write failed, yet the card carries it.
            result.Outcome = OperationOutcome::ooDone;
            std::tie(result.Code, result.Counter) = StepsAfter(group);
        }
    } else {
        problem = SettleEntry(OperationOutcome::ooFailed, ReadBackFailure(check));
        result.Outcome = OperationOutcome::ooFailed;
    }
    // After a failure the group's own values go back, so a card that failed with code 500 leaves
    // 500 for the next try.
    if (result.Outcome != OperationOutcome::ooDone && result.Outcome != OperationOutcome::ooSkipped
        && result.Outcome != OperationOutcome::ooUnconfirmed) {
        result.Code = group.Code;
        result.Counter = group.Counter;
    }
    if (!problem.empty()) {
        // The card's entry was not settled: the register still holds it pending.
        OperatorDialogs.ShowError(RegisterProblemText + problem);
        // Comes after the code and counter are chosen, so they stay advanced: the card does carry
        // the number, and only the register lags behind. A failed outcome is left as it is.
        if (result.Outcome == OperationOutcome::ooDone)
            result.Outcome = OperationOutcome::ooUnconfirmed;
    }
}

// Settles the recognised card's leftover entries by asking, for each, whether the card now shows
// what that operation would have left on it: done if so, otherwise failed as interrupted.
void TCardOperations::SettlePending(CardKind kind)
{
    // A recognition cut short by the card or the reader tells nothing for certain: whatever it
    // cannot settle now waits for the card's next recognition, as it does when the register is
    // down.
    if (!Findings.Detected || !Findings.Conclusive || !RegisterFailure.empty())
        return;
    const PendingEntries pending = Register->PendingOf(CardUidText());
    // A problem kept here makes later calls return at once for as long as it stays set.
    RegisterFailure = pending.Problem;
    for (const RegisterEntry &entry : pending.Entries) {
        // The entry of the operation in progress belongs to that operation's own settling.
        // SettleWorkingCard clears OpenedEntryId for an unconfirmed card, which is what lets a
        // later recognition settle that entry here.
        if (entry.Id == OpenedEntryId)
            continue;
        bool holds = false;
        switch (entry.Operation) {
        case RegisterOperation::opWorking:
            // An entry without a number is met by any working card. One with a number needs the
            // same facility and code, and the same mask only if the entry names one: 10:500 with
            // an empty mask text matches a card carrying 10:500 under any mask, but not 10:501.
            holds = Findings.Working
                    && (!entry.Number
                        || (Findings.Working->Facility == entry.Number->Facility
                            && Findings.Working->Code == entry.Number->Code
                            && (entry.Number->MaskText.empty()
                                || Findings.Working->MaskText == entry.Number->MaskText)));
            break;
        case RegisterOperation::opProgramming:
            holds = kind == ckProgramming;
            break;
        case RegisterOperation::opInitNew:
            holds = NewReadersCell.has_value();
            break;
        case RegisterOperation::opInitSystem:
            holds = Findings.SystemInitBlock;
            break;
        case RegisterOperation::opD:
            holds = kind == ckD;
            break;
        case RegisterOperation::opRemove:
            // The transport kind alone is not enough here, unlike for opPersonalise: a new-readers
            // cell still found on the card means the removal did not finish.
            holds = kind == ckTransport && !NewReadersCell;
            break;
        case RegisterOperation::opPersonalise:
            holds = kind == ckTransport;
            break;
        case RegisterOperation::opLost:
        case RegisterOperation::opRelease:
            // Goes to the next entry instead of leaving the switch: holds is still false, and a
            // break would settle the entry as failed.
            continue;
        }
        // Only entries the register accepted as settled are listed; any other stays pending there
        // for a later recognition.
        if (Register->Settle(entry.Id, holds ? RegisterOutcome::reDone : RegisterOutcome::reFailed,
                             holds ? std::string() : Interrupted)
                    .empty())
            SettledByRecognition.push_back(entry);
    }
}

} // namespace ruzor

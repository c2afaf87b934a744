#include "CardOperations.h"

#include "CardOperationsInternal.h"
#include "Hex.h"
#include "ReaderSettings.h"

#include <array>
#include <charconv>
#include <ctime>
#include <limits>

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
        return at + length <= utc.size()
                && std::from_chars(first, first + length, value).ptr == first + length;
    };
    if (!number(0, 4, fields.tm_year) || !number(5, 2, fields.tm_mon)
        || !number(8, 2, fields.tm_mday) || !number(11, 2, fields.tm_hour)
        || !number(14, 2, fields.tm_min))
        return utc;
    fields.tm_year -= 1900;
    fields.tm_mon -= 1;
    const std::time_t when = timegm(&fields);
    std::tm local {};
    if (when == -1 || localtime_r(&when, &local) == nullptr)
        return utc;
    std::array<char, 32> text {};
    const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M", &local);
    return std::string(text.data(), length);
}

std::string NumberText(const CardNumber &number)
{
    return std::to_string(number.Facility) + ":" + std::to_string(number.Code);
}

} // namespace

CardNumber CardNumberOf(const CreateGroup &group)
{
    WorkingMask mask {};
    (void)ParseHex(group.MaskText, mask);
    return {group.Facility, group.Code, FormatHexBytes(mask)};
}

std::string HeldNumberText(const CardNumber &number, const NumberHolder &holder)
{
    return "Номер " + NumberText(number) + " уже выдан карте " + holder.Uid + " "
            + LocalMinuteText(holder.Time) + ".";
}

std::string HeldNumberQuestion(const CardNumber &number, const NumberHolder &holder)
{
    return HeldNumberText(number, holder) + " Записать ещё одну карту с этим номером?";
}

void TCardOperations::RecordIn(CardRegister &cardRegister)
{
    Register = &cardRegister;
}

void TCardOperations::DrawCodesFrom(CodeSource &codes)
{
    SkipCodes = &codes;
}

std::string TCardOperations::CardUidText() const
{
    const CardState &state = KestLib.Card;
    return FormatHexBytes(std::span(state.Uid).first(state.UidLength), "");
}

bool TCardOperations::OpenEntry(RegisterOperation operation, std::optional<CardNumber> number)
{
    OperatorDialogs.LastError.clear();
    const OpenedEntry opened = Register->Open({CardUidText(), operation, std::move(number)}, false);
    if (!opened.Id) {
        OperatorDialogs.ShowError(RegisterProblemText + opened.Problem);
        return false;
    }
    OpenedEntryId = opened.Id;
    return true;
}

std::optional<std::uint16_t> TCardOperations::CodeAfterHeld(const CreateGroup &group)
{
    if (SkipCodes)
        return SkipCodes->Take();
    if (!group.Increment || group.Code == std::numeric_limits<std::uint16_t>::max())
        return std::nullopt;
    return static_cast<std::uint16_t>(group.Code + 1);
}

bool TCardOperations::OpenWorkingEntry(CreateGroup &group, HeldNumber held,
                                       WorkingCardResult &result)
{
    OperatorDialogs.LastError.clear();
    const bool numbered = ControlsForNumberMode(Settings.NumberMode).CreateFieldsEnabled;
    for (;;) {
        EntryToOpen entry {CardUidText(), RegisterOperation::opWorking, std::nullopt};
        if (numbered)
            entry.Number = CardNumberOf(group);
        OpenedEntry opened = Register->Open(entry, held == HeldNumber::hnReissue);
        if (opened.HeldBy && held == HeldNumber::hnAsk
            && OperatorDialogs.AskOkCancel(HeldNumberQuestion(*entry.Number, *opened.HeldBy))
                    == DialogAnswer::daOk)
            opened = Register->Open(entry, true);
        else if (opened.HeldBy && held == HeldNumber::hnSkip) {
            const std::optional<std::uint16_t> next = CodeAfterHeld(group);
            if (next) {
                result.Skipped.push_back({group.Code, *opened.HeldBy});
                group.Code = *next;
                continue;
            }
        }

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
        OpenedEntryId = opened.Id;
        return true;
    }
}

std::string TCardOperations::SettleEntry(OperationOutcome outcome, const std::string &failure)
{
    if (!OpenedEntryId)
        return {};
    const RegisterEntryId id = *OpenedEntryId;
    OpenedEntryId.reset();
    if (outcome == OperationOutcome::ooDone || outcome == OperationOutcome::ooSkipped)
        return Register->Settle(id, RegisterOutcome::reDone, {});
    const std::string &shown = OperatorDialogs.LastError;
    std::string detail = failure;
    if (detail.empty())
        detail = shown.empty() ? "not written" : shown;
    return Register->Settle(id, RegisterOutcome::reFailed, detail);
}

void TCardOperations::EndEntry(OperationOutcome outcome)
{
    Conclude(outcome, nullptr);
}

void TCardOperations::Conclude(OperationOutcome outcome, const char *text,
                               const std::string &failure)
{
    const std::string problem = SettleEntry(outcome, failure);
    if (text != nullptr)
        OperatorDialogs.ShowInformation(text);
    if (!problem.empty())
        OperatorDialogs.ShowError(RegisterProblemText + problem);
}

OperationOutcome TCardOperations::Succeed(const char *text)
{
    Conclude(OperationOutcome::ooDone, text);
    return OperationOutcome::ooDone;
}

void TCardOperations::SettlePending(CardKind kind)
{
    if (!Findings.Detected)
        return;
    // Recognition goes on without the register: whatever it cannot settle now waits for the
    // card's next recognition.
    const PendingEntries pending = Register->PendingOf(CardUidText());
    for (const RegisterEntry &entry : pending.Entries) {
        if (entry.Id == OpenedEntryId)
            continue;
        bool holds = false;
        switch (entry.Operation) {
        case RegisterOperation::opWorking:
            holds = Findings.Working
                    && (!entry.Number
                        || (Findings.Working->Facility == entry.Number->Facility
                            && Findings.Working->Code == entry.Number->Code));
            break;
        case RegisterOperation::opProgramming:
            holds = kind == ckProgramming;
            break;
        case RegisterOperation::opInitNew:
            holds = FoundNewReadersBlock;
            break;
        case RegisterOperation::opInitSystem:
            holds = Findings.SystemInitBlock;
            break;
        case RegisterOperation::opD:
            holds = kind == ckD;
            break;
        case RegisterOperation::opRemove:
            holds = kind == ckTransport && !FoundNewReadersBlock;
            break;
        case RegisterOperation::opPersonalise:
            holds = kind == ckTransport;
            break;
        case RegisterOperation::opLost:
            continue;
        }
        (void)Register->Settle(entry.Id,
                               holds ? RegisterOutcome::reDone : RegisterOutcome::reFailed,
                               holds ? std::string() : Interrupted);
    }
}

} // namespace ruzor

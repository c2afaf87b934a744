/*
 * Ties a card operation to its entry in the register. OpenEntry opens the entry and remembers its
 * id, and a false result means the operation must not write. Conclude, called directly or through
 * EndEntry or Succeed, settles that entry and may change the outcome returned. RecordIn has to
 * supply the register first, since opening and settling go through its pointer.
 */
#include "CardOperations.h"

#include "CardOperationsInternal.h"
#include "Hex.h"
#include "NumberHolding.h"
#include "ReaderSettings.h"

namespace ruzor {

CardNumber CardNumberOf(const CreateGroup &group)
{
    // The mask goes through bytes and back, so the number carries it in one uniform notation
    // instead of as typed.
    WorkingMask mask {};
    (void)ParseHex(group.MaskText, mask);
    return {group.Facility, group.Code, FormatHexBytes(mask)};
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
    // Cleared so that SettleEntry cannot quote an error shown before this entry was opened.
    OperatorDialogs.LastError.clear();
    const std::string uid = CardUidText();
    const OpenedEntry opened = OpenInRegister(EntryOfCard(operation, std::move(number)), false);
    if (opened.InQuestion) {
        OperatorDialogs.ShowWarning(UidInQuestionText(uid, *opened.InQuestion));
        return false;
    }
    if (!opened.Id) {
        OperatorDialogs.ShowError(RegisterProblemText + opened.Problem);
        return false;
    }
    OpenedEntryId = opened.Id;
    OpenedEntryUid = uid;
    WriteSent = false;
    return true;
}

EntryToOpen TCardOperations::EntryOfCard(RegisterOperation operation,
                                         std::optional<CardNumber> number) const
{
    EntryToOpen entry;
    entry.Uid = CardUidText();
    entry.Operation = operation;
    entry.Number = std::move(number);
    // A carried number is recorded only from a conclusive reading; otherwise Carried stays empty
    // even if a working card was found.
    entry.Read = Findings.Detected && Findings.Conclusive;
    if (entry.Read && Findings.Working) {
        entry.Carried = CardNumber {Findings.Working->Facility, Findings.Working->Code,
                                    Findings.Working->MaskText};
    }
    return entry;
}

OpenedEntry TCardOperations::OpenInRegister(const EntryToOpen &entry, bool reissue)
{
    // A problem reported by Open is kept, and while it is set later openings return it without
    // asking the register.
    if (!RegisterFailure.empty())
        return {{}, {}, RegisterFailure};
    OpenedEntry opened = Register->Open(entry, reissue);
    RegisterFailure = opened.Problem;
    return opened;
}

std::string TCardOperations::SettleEntry(OperationOutcome outcome, const std::string &failure)
{
    if (!OpenedEntryId)
        return {};
    const RegisterEntryId id = *OpenedEntryId;
    // Forgetting the id before settling makes a second call find no entry and return no problem,
    // so one entry is not settled twice.
    OpenedEntryId.reset();
    if (outcome == OperationOutcome::ooDone || outcome == OperationOutcome::ooSkipped)
        return Register->Settle(id, RegisterOutcome::reDone, {});
    const std::string &shown = OperatorDialogs.LastError;
    std::string detail = failure;
    // The caller's failure text comes first, then the last error shown, then the fixed words.
    if (detail.empty())
        detail = shown.empty() ? "not written" : shown;
    return Register->Settle(id, RegisterOutcome::reFailed, detail);
}

void TCardOperations::EndEntry(OperationOutcome outcome)
{
    (void)Conclude(outcome, nullptr);
}

OperationOutcome TCardOperations::Conclude(OperationOutcome outcome, const char *text,
                                           const std::string &failure)
{
    // Settling comes before the dialogs here, so the recorded detail is the operation's own error
    // and not the register's.
    const std::string problem = SettleEntry(outcome, failure);
    if (text != nullptr)
        OperatorDialogs.ShowInformation(text);
    if (problem.empty())
        return outcome;
    OperatorDialogs.ShowError(RegisterProblemText + problem);
    // The card holds what was written, and the register still says pending: the card is
    // settled when it is recognised next. Until then it is not done.
    return outcome == OperationOutcome::ooDone ? OperationOutcome::ooUnconfirmed : outcome;
}

OperationOutcome TCardOperations::Succeed(const char *text)
{
    return Conclude(OperationOutcome::ooDone, text);
}

} // namespace ruzor

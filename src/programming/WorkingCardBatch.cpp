#include "WorkingCardBatch.h"

#include "Hex.h"

#include <algorithm>
#include <utility>

namespace ruzor {

namespace {

// Why a run must end after a card, although it has not made its count.
std::optional<BatchEnd> EndAfter(const BatchCard &card, const CreateGroup &next)
{
    // The code steps no further than 65535, and not at all without stepping on: the next card
    // would carry the number of the card just written.
    if ((card.Outcome == BatchCardOutcome::bcWritten
         || card.Outcome == BatchCardOutcome::bcUnconfirmed)
        && next.Code == card.Code)
        return next.Increment ? BatchEnd::beCodeRangeEnd : BatchEnd::beCodeRepeats;
    return std::nullopt;
}

} // namespace

TWorkingCardBatch::TWorkingCardBatch(TCardOperations &operations, Clock &clock, BatchView &view,
                                     BatchRewrite rewrite, HeldNumber held, BatchTroubles troubles)
    : Operations(operations)
    , PollClock(clock)
    , View(view)
    , Rewrite(rewrite)
    , Held(held)
    , Troubles(troubles)
{ }

BatchSummary TWorkingCardBatch::Run(const CreateGroup &group, std::uint32_t count)
{
    BatchSummary summary;
    summary.NextCode = group.Code;
    summary.NextCounter = group.Counter;
    if (!ControlsForNumberMode(Operations.Settings.NumberMode).CreateFieldsEnabled) {
        summary.End = BatchEnd::beNothingToWrite;
        return summary;
    }
    CreateGroup next = group;
    std::vector<CardUid> written;
    while (Share ? !Share->Done() : summary.Written < count) {
        const std::optional<CardUid> uid = WaitForCard(summary);
        if (!uid) {
            summary.End = StopEnd();
            break;
        }
        if (std::find(written.begin(), written.end(), *uid) != written.end()) {
            View.ShowCardWrittenBefore(*uid);
            WaitForTakeOff(*uid, summary);
            continue;
        }
        if (Share) {
            if (!WaitForPlace(*uid)) {
                if (Stopping()) {
                    summary.End = StopEnd();
                    break;
                }
                continue;
            }
            // A UID may stand on two cards (4-byte UIDs repeat, and cards are cloned): only one of
            // them is written at a time, so that a card's entries are its own.
            if (!Share->ClaimCard(*uid)) {
                Share->Released();
                BatchCard busy {summary.Written + 1,
                                *uid,
                                next.Facility,
                                next.Code,
                                next.MaskText,
                                BatchCardOutcome::bcBusy,
                                "another reader is writing a card of this UID"};
                View.ShowCard(busy, summary);
                WaitForTakeOff(*uid, summary);
                continue;
            }
            const std::optional<std::uint16_t> code = Share->Take();
            if (!code) {
                Share->Released();
                Share->ReleaseCard(*uid);
                summary.End =
                        Share->Increments() ? BatchEnd::beCodeRangeEnd : BatchEnd::beCodeRepeats;
                break;
            }
            next.Code = *code;
        }

        BatchCard card = MakeCard(next, *uid, summary);
        card.Place = summary.Written + 1;
        if (Share) {
            Settle(card);
            Share->ReleaseCard(*uid);
        }
        if (card.Outcome == BatchCardOutcome::bcUnrecorded
            || card.Outcome == BatchCardOutcome::bcUnchecked) {
            View.ShowCard(card, summary);
            Pause(RetryPauseMs);
            continue;
        }
        if (card.Outcome == BatchCardOutcome::bcWritten) {
            ++summary.Written;
            summary.Codes.push_back(card.Code);
            written.push_back(*uid);
        } else if (card.Outcome == BatchCardOutcome::bcFailed) {
            ++summary.Failed;
        } else if (card.Outcome == BatchCardOutcome::bcUnconfirmed) {
            summary.Unconfirmed.push_back(card.Code);
            UnconfirmedCards.push_back(*uid);
        }
        summary.NextCode = Share ? Share->NextCode().value_or(next.Code) : next.Code;
        summary.NextCounter = next.Counter;
        View.ShowCard(card, summary);
        if (Share ? Share->Done() : summary.Written == count)
            break;
        if (card.Outcome == BatchCardOutcome::bcHeld) {
            summary.End = BatchEnd::beNumbersHeld;
            break;
        }
        if (const auto end = EndAfter(card, next); end && !Share) {
            summary.End = *end;
            break;
        }
        WaitForTakeOff(*uid, summary);
        if (Stopping()) {
            summary.End = StopEnd();
            break;
        }
    }
    return summary;
}

void TWorkingCardBatch::ShareRun(TSharedRun &run)
{
    Share = &run;
    Operations.DrawCodesFrom(run);
}

bool TWorkingCardBatch::Stopping()
{
    return View.StopRequested() || (Share && Share->Done());
}

BatchEnd TWorkingCardBatch::StopEnd() const
{
    return Share && Share->Done() ? BatchEnd::beCounted : BatchEnd::beStopped;
}

bool TWorkingCardBatch::WaitForPlace(const CardUid &uid)
{
    // The card waits on the reader while the cards the other readers make fill the count, and is
    // made once one of them fails; taken off meanwhile, it is forgotten.
    while (!Share->Claim()) {
        PollClock.Sleep(PollPauseMs);
        if (Stopping() || Operations.PresentCard() != uid)
            return false;
    }
    return true;
}

void TWorkingCardBatch::Settle(BatchCard &card)
{
    // A card's place is among the cards of the whole run: written, the place it took; else the
    // place the next card written will take.
    if (card.Outcome == BatchCardOutcome::bcWritten) {
        card.Place = Share->Written();
        return;
    }
    card.Place = Share->WrittenCards() + 1;
    Share->Released();
    // A held code stays taken: the register gives it to no one else either; nor does it give the
    // code of a card that may carry it.
    if (card.Outcome != BatchCardOutcome::bcHeld && card.Outcome != BatchCardOutcome::bcUnconfirmed)
        Share->GiveBack(card.Code);
}

std::optional<CardUid> TWorkingCardBatch::WaitForCard(const BatchSummary &summary)
{
    View.ShowWaiting(BatchWait::bwForCard, summary);
    bool readerMissing = false;
    for (;;) {
        if (Stopping())
            return std::nullopt;
        // The look that saw the last card gone found this one in its place, selected: the card
        // is taken at once, without another look and its pause.
        if (std::optional<CardUid> laid = std::exchange(CardInPlace, std::nullopt))
            return laid;
        // Only a run that waits out its troubles tells a missing reader from an empty field.
        const CardLook look = Troubles == BatchTroubles::btWait
                ? Operations.LookForCard()
                : CardLook {Operations.PresentCard()};
        const bool missing = look.Link == LinkState::rlMissing;
        if (missing != readerMissing) {
            readerMissing = missing;
            View.ShowWaiting(missing ? BatchWait::bwForReader : BatchWait::bwForCard, summary);
        }
        if (look.Uid)
            return look.Uid;
        if (missing)
            Pause(ReaderRetryPauseMs);
        else
            PollClock.Sleep(PollPauseMs);
    }
}

void TWorkingCardBatch::Pause(std::uint32_t milliseconds)
{
    for (std::uint32_t paused = 0; paused < milliseconds && !Stopping(); paused += PollPauseMs)
        PollClock.Sleep(PollPauseMs);
}

void TWorkingCardBatch::WaitForTakeOff(const CardUid &uid, const BatchSummary &summary)
{
    View.ShowWaiting(BatchWait::bwForTakeOff, summary);
    CardInPlace.reset();
    while (!Stopping()) {
        std::optional<CardUid> look = Operations.PresentCard();
        if (look != uid) {
            CardInPlace = std::move(look);
            return;
        }
        PollClock.Sleep(PollPauseMs);
    }
}

BatchCard TWorkingCardBatch::MakeCard(CreateGroup &group, const CardUid &uid, BatchSummary &summary)
{
    BatchCard card {0, uid, group.Facility, group.Code, group.MaskText, BatchCardOutcome::bcFailed,
                    {}};
    const WorkingCardResult result = Operations.MakeSeriesWorkingCard(
            group,
            Rewrite == BatchRewrite::brRewrite ? WorkBlockOverwrite::woAlways
                                               : WorkBlockOverwrite::woOnlyEmpty,
            Held);
    for (std::size_t skipped = 0; skipped < result.Skipped.size(); ++skipped) {
        View.ShowNumberSkipped(result.Skipped[skipped],
                               skipped + 1 < result.Skipped.size()
                                       ? result.Skipped[skipped + 1].Code
                                       : result.WrittenCode);
    }
    for (const RegisterEntry &settled : result.Settled) {
        const auto unconfirmed = std::find_if(
                UnconfirmedCards.begin(), UnconfirmedCards.end(), [&](const CardUid &laid) {
                    return settled.Operation == RegisterOperation::opWorking
                            && FormatHexBytes(laid, "") == settled.Uid;
                });
        if (unconfirmed == UnconfirmedCards.end())
            continue;
        summary.Unconfirmed.erase(summary.Unconfirmed.begin()
                                  + (unconfirmed - UnconfirmedCards.begin()));
        UnconfirmedCards.erase(unconfirmed);
    }
    // The codes skipped are held: none of them is tried again. A card that fails leaves its code
    // for the next one.
    card.Code = result.WrittenCode;
    group.Code = result.WrittenCode;
    if (result.RefusedAs) {
        // A card of the system that takes no number is kept as it is, named.
        card.Outcome = BatchCardOutcome::bcOccupied;
        card.Failure = *result.RefusedAs;
        return card;
    }
    switch (result.Outcome) {
    case OperationOutcome::ooDone:
        break;
    case OperationOutcome::ooOccupied:
        card.Outcome = BatchCardOutcome::bcOccupied;
        return card;
    case OperationOutcome::ooHeld:
        card.Outcome = BatchCardOutcome::bcHeld;
        card.Failure = "held by " + result.HeldBy->Uid;
        return card;
    case OperationOutcome::ooFailed:
        card.Failure = result.Check && result.Check->Read ? ReadBackFailure(*result.Check)
                                                          : "write failed";
        return card;
    case OperationOutcome::ooUnconfirmed:
        // The card may carry the number: the next card gets the next code.
        card.Outcome = BatchCardOutcome::bcUnconfirmed;
        card.Failure = UnconfirmedText;
        group.Code = result.Code;
        group.Counter = result.Counter;
        return card;
    default:
        if (Troubles == BatchTroubles::btWait && result.Gathering != SettingsCheck::scPassed) {
            card.Outcome = BatchCardOutcome::bcUnchecked;
            card.Failure = "settings check failed";
        } else if (Troubles == BatchTroubles::btWait && result.RegisterProblem) {
            card.Outcome = BatchCardOutcome::bcUnrecorded;
            card.Failure = "register unavailable: " + *result.RegisterProblem;
        } else
            card.Failure = "refused";
        return card;
    }
    card.Outcome = BatchCardOutcome::bcWritten;
    group.Code = result.Code;
    group.Counter = result.Counter;
    return card;
}

} // namespace ruzor

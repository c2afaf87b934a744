#include "WorkingCardBatch.h"

#include <algorithm>

namespace ruzor {

namespace {

constexpr const char *NothingToWrite = "the number mode writes nothing on the card";

std::string FieldsText(const WorkingCardFields &fields)
{
    return std::to_string(fields.Facility) + ":" + std::to_string(fields.Code) + " mask "
            + fields.MaskText;
}

} // namespace

TWorkingCardBatch::TWorkingCardBatch(TCardOperations &operations, Clock &clock, BatchView &view)
    : Operations(operations), PollClock(clock), View(view)
{ }

BatchSummary TWorkingCardBatch::Run(const CreateGroup &group, std::uint32_t count)
{
    BatchSummary summary;
    summary.NextCode = group.Code;
    CreateGroup next = group;
    std::vector<CardUid> written;
    while (summary.Written < count) {
        const std::optional<CardUid> uid = WaitForCard(summary);
        if (!uid) {
            summary.EndedEarly = true;
            break;
        }
        if (std::find(written.begin(), written.end(), *uid) != written.end()) {
            View.ShowCardWrittenBefore(*uid);
            WaitForTakeOff(*uid, summary);
            continue;
        }

        BatchCard card = MakeCard(next, *uid);
        card.Place = summary.Written + 1;
        if (card.Outcome == BatchCardOutcome::bcWritten) {
            ++summary.Written;
            summary.Codes.push_back(card.Code);
            written.push_back(*uid);
        } else {
            ++summary.Failed;
        }
        summary.NextCode = next.Code;
        View.ShowCard(card, summary);
        // Settings that make nothing to write make nothing for every card to come.
        if (card.Failure == NothingToWrite) {
            summary.EndedEarly = true;
            break;
        }
        if (summary.Written < count)
            WaitForTakeOff(*uid, summary);
        if (View.StopRequested()) {
            summary.EndedEarly = summary.Written < count;
            break;
        }
    }
    return summary;
}

std::optional<CardUid> TWorkingCardBatch::WaitForCard(const BatchSummary &summary)
{
    View.ShowWaiting(BatchWait::bwForCard, summary);
    for (;;) {
        if (View.StopRequested())
            return std::nullopt;
        if (auto uid = Operations.PresentCard())
            return uid;
        PollClock.Sleep(PollPauseMs);
    }
}

void TWorkingCardBatch::WaitForTakeOff(const CardUid &uid, const BatchSummary &summary)
{
    View.ShowWaiting(BatchWait::bwForTakeOff, summary);
    while (!View.StopRequested() && Operations.PresentCard() == uid)
        PollClock.Sleep(PollPauseMs);
}

BatchCard TWorkingCardBatch::MakeCard(CreateGroup &group, const CardUid &uid)
{
    BatchCard card {0, uid, group.Facility, group.Code, group.MaskText, BatchCardOutcome::bcFailed,
                    {}};
    const WorkingCardResult result = Operations.MakeWorkingCard(group);
    switch (result.Outcome) {
    case OperationOutcome::ooDone:
        break;
    case OperationOutcome::ooSkipped:
        card.Failure = NothingToWrite;
        return card;
    case OperationOutcome::ooFailed:
        card.Failure = "write failed";
        return card;
    default:
        card.Failure = "refused";
        return card;
    }
    // The reader's word that the write was done is not enough: the card must carry the number.
    const WorkingCardCheck check = Operations.ReadBackWorkingCard(group);
    if (check.Matches) {
        card.Outcome = BatchCardOutcome::bcWritten;
        group.Code = result.Code;
        group.Counter = result.Counter;
    } else if (check.Found)
        card.Failure = "reads back " + FieldsText(*check.Found);
    else
        card.Failure = "does not read back";
    return card;
}

} // namespace ruzor

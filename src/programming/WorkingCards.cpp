#include "CardOperations.h"

#include "CardAccess.h"
#include "CardOperationsInternal.h"
#include "Geometry.h"
#include "Hex.h"

#include <algorithm>
#include <span>
#include <tuple>

namespace ruzor {

namespace {

constexpr const char *WriteError = "Ошибка записи";
constexpr const char *UnconfirmedDialogText =
        "Запись не подтверждена: карта не прочитана после записи, номер остаётся за ней. "
        "Положите карту снова и нажмите «Прочесть карту».";

// What a working card's operation comes to before it touches the card: refused, the group's code
// and counter left for the next card.
WorkingCardResult Untouched(const CreateGroup &group)
{
    WorkingCardResult result;
    result.Outcome = OperationOutcome::ooRefused;
    result.Code = group.Code;
    result.Counter = group.Counter;
    result.WrittenCode = group.Code;
    return result;
}

} // namespace

WorkingCardResult TCardOperations::MakeWorkingCard(const CreateGroup &group,
                                                   WorkBlockOverwrite overwrite, HeldNumber held,
                                                   WorkingReadBack readBack)
{
    BeginOperation();
    WorkingCardResult result = Untouched(group);
    result.Gathering = GatherSettings();
    if (result.Gathering != SettingsCheck::scPassed)
        return result;
    return MakeRecognisedCard(group, overwrite, held, readBack, std::move(result));
}

WorkingCardResult TCardOperations::MakeSeriesWorkingCard(const CreateGroup &group,
                                                         WorkBlockOverwrite overwrite,
                                                         HeldNumber held)
{
    // Only a card that a look has just found is known to be selected, with nothing sent to it.
    const bool found = FreshlySelected;
    BeginOperation();
    WorkingCardResult result = Untouched(group);
    result.Gathering = GatherSettings();
    if (result.Gathering != SettingsCheck::scPassed)
        return result;
    const MifareKey &systemKey = KestLib.Keys[kiSystemA].Key;
    // Recognition tries the system key before the transport key: a card that the transport key
    // opens is the clean card recognition finds only while the system key is another key. A
    // system key of zeros writes no trailer, and a number mode without numbers writes no block:
    // such cards go the whole way.
    const bool fits = found && IsClassic(KestLib.Handle) && KeyIsSet(systemKey)
            && systemKey != KestLib.Keys[kiTransport].Key
            && ControlsForNumberMode(Settings.NumberMode).CreateFieldsEnabled;
    if (fits && ReadsAsFresh()) {
        TakeAsFresh();
        CreateGroup numbered = group;
        ActOnCard(ckTransport, numbered, overwrite, held, result);
        return ConcludeWorkingCard(numbered, WorkingReadBack::wrCheck, WorkingClose::wcSystemKey,
                                   std::move(result));
    }
    if (fits) {
        // Not a fresh card: it is looked for afresh, and made as any card is, from the start.
        (void)PresentCard();
        BeginOperation();
    }
    return MakeRecognisedCard(group, overwrite, held, WorkingReadBack::wrCheck, std::move(result));
}

WorkingCardResult TCardOperations::MakeRecognisedCard(const CreateGroup &group,
                                                      WorkBlockOverwrite overwrite, HeldNumber held,
                                                      WorkingReadBack readBack,
                                                      WorkingCardResult result)
{
    // The group as written: its code steps past the numbers skipped.
    CreateGroup numbered = group;
    ActOnCard(RecogniseCard(), numbered, overwrite, held, result);
    return ConcludeWorkingCard(numbered, readBack, WorkingClose::wcRecognition, std::move(result));
}

bool TCardOperations::ReadsAsFresh()
{
    const auto blockRead = std::span(KestLib.RxBuffer).first<BlockSize>();
    KestLib.Card.KeyMask = 1U << kiTransport;
    for (const std::uint8_t block : {ServiceBlock, Settings.WorkBlock}) {
        if (ReadBlock(KestLib, KestLib.Handle, block) != Result::rcSuccess
            || std::any_of(blockRead.begin(), blockRead.end(), [](auto byte) { return byte != 0; }))
            return false;
    }
    return true;
}

void TCardOperations::TakeAsFresh()
{
    KestLib.Card.KeyMask = RecognitionMask;
    InitMark = imTransportBlock;
    NewReadersCell.reset();
    Findings = {};
    Findings.Detected = true;
    Findings.Conclusive = true;
    View.ShowCardStatus("Clean card");
    SettlePending(ckTransport);
}

void TCardOperations::WriteNumber(const CreateGroup &numbered, WorkingCardResult &result)
{
    std::vector<SkippedNumber> skipped = std::move(result.Skipped);
    const std::optional<CardNumber> number = result.Number;
    result = WriteWorkingCard(numbered);
    result.Skipped = std::move(skipped);
    result.Number = number;
}

void TCardOperations::ActOnCard(CardKind card, CreateGroup &numbered, WorkBlockOverwrite overwrite,
                                HeldNumber held, WorkingCardResult &result)
{
    // An initialisation card for new readers that took a number would both open doors and
    // initialise new readers, whichever cell it names: it is not a card to number.
    if (NewReadersCell && (card == ckSystem || card == ckTransport)) {
        result.RefusedAs = NewReadersCardText(*NewReadersCell);
        OperatorDialogs.ShowWarning(*result.RefusedAs);
        result.Outcome = OperationOutcome::ooRefused;
        return;
    }
    switch (card) {
    case ckSystem: {
        // Recognition leaves the work block it read in the receive buffer.
        const auto workBlock = std::span(KestLib.RxBuffer).first<BlockSize>();
        if (overwrite == WorkBlockOverwrite::woOnlyEmpty
            && std::any_of(workBlock.begin(), workBlock.end(), [](auto byte) { return byte != 0; }))
            result.Outcome = OperationOutcome::ooOccupied;
        // A number mode that writes no number leaves such a card as it is.
        else if (!ControlsForNumberMode(Settings.NumberMode).CreateFieldsEnabled
                 || OpenWorkingEntry(numbered, held, result))
            WriteNumber(numbered, result);
        break;
    }
    case ckTransport: {
        // Recognition leaves the work block it read with the transport key in the receive
        // buffer.
        const auto workBlock = std::span(KestLib.RxBuffer).first<BlockSize>();
        const bool leftOver = std::any_of(workBlock.begin(), workBlock.end(),
                                          [](auto byte) { return byte != 0; });
        if (!OpenWorkingEntry(numbered, held, result))
            break;
        const MifareKey &systemKey = KestLib.Keys[kiSystemA].Key;
        const auto keyTheSector = [&] {
            return WriteTrailerImage(SectorOfBlock(Settings.WorkBlock), systemKey,
                                     SystemTrailerByte, systemKey);
        };
        if (leftOver) {
            // Whatever the block holds is no number while the sector opens with the transport
            // key. Written first, the block never shows that under the system key, should the
            // block's write fail after the trailer's.
            WriteNumber(numbered, result);
            if ((result.Outcome == OperationOutcome::ooDone
                 || result.Outcome == OperationOutcome::ooSkipped)
                && !keyTheSector())
                result.Outcome = OperationOutcome::ooFailed;
        } else if (keyTheSector()) {
            // The transport key that opened the work sector stays valid for the block write
            // after its own trailer has been rewritten.
            WriteNumber(numbered, result);
        } else {
            result.Outcome = OperationOutcome::ooFailed;
        }
        break;
    }
    default:
        result.Outcome = RefuseCard(card);
        break;
    }
}

WorkingCardResult TCardOperations::ConcludeWorkingCard(const CreateGroup &numbered,
                                                       WorkingReadBack readBack, WorkingClose close,
                                                       WorkingCardResult result)
{
    result.WrittenCode = numbered.Code;
    result.Settled = SettledByRecognition;
    if (!OpenedEntryId) {
        // Nothing was recorded, nothing is to be settled: the card was not written, or holds no
        // number and keeps its trailer.
        const bool said = result.Outcome == OperationOutcome::ooDone && numbered.Increment;
        (void)Conclude(result.Outcome, said ? "OK" : nullptr);
        EndWithRecognition();
        return result;
    }
    if (close == WorkingClose::wcSystemKey && result.Outcome == OperationOutcome::ooDone
        && ReadsBackAsWritten(numbered, result)) {
        SettleWorkingCard(result, numbered);
        return result;
    }
    // The reader's word that the write was done is not proof that the card carries the number:
    // the entry is settled from what the card is read carrying. A batch reads the card back on
    // its own; for a single card the closing recognition is that read.
    if (readBack == WorkingReadBack::wrCheck && WriteSent)
        result.Check = ReadBackWorkingCard(numbered);
    const bool saidFailure = !OperatorDialogs.LastError.empty();
    EndWithRecognition();
    if (!result.Check || !result.Check->Read)
        result.Check = CheckFromRecognition(numbered);
    SettleWorkingCard(result, numbered);
    if (readBack == WorkingReadBack::wrCheck)
        return result;
    switch (result.Outcome) {
    case OperationOutcome::ooDone:
        if (numbered.Increment)
            OperatorDialogs.ShowInformation("OK");
        break;
    case OperationOutcome::ooUnconfirmed:
        OperatorDialogs.ShowError(UnconfirmedDialogText);
        break;
    case OperationOutcome::ooFailed:
        // The reader said the write was done, and the card does not carry it.
        if (!saidFailure)
            OperatorDialogs.ShowError(WriteError);
        break;
    default:
        break;
    }
    return result;
}

bool TCardOperations::ReadsBackAsWritten(const CreateGroup &group, WorkingCardResult &result)
{
    // The work sector was opened with the transport key before its trailer was rewritten: the
    // system key opens it anew, and must.
    KestLib.Card.KeyMask = 1U << kiSystemA;
    const Result read = ReadBlock(KestLib, KestLib.Handle, Settings.WorkBlock);
    KestLib.Card.KeyMask = RecognitionMask;
    const auto blockRead = std::span(KestLib.RxBuffer).first<BlockSize>();
    const CardBlockBytes meant = WorkingBlockOf(group);
    if (read != Result::rcSuccess || !std::equal(meant.begin(), meant.end(), blockRead.begin()))
        return false;
    WorkingCardCheck check;
    check.Read = true;
    check.Matches = true;
    check.Found =
            DecodeWorkingBlock(blockRead.first<WorkingMask {}.size()>(), InterfaceWidth(Settings));
    result.Check = check;
    // What the closing recognition finds of the card read so, and shows; it stays selected.
    Findings = {};
    Findings.Detected = true;
    Findings.Conclusive = true;
    NoteSystemWorkBlock();
    SettlePending(ckSystem);
    FreshlySelected = false;
    return true;
}

WorkingCardResult TCardOperations::WriteWorkingCard(const CreateGroup &group)
{
    WorkingCardResult result = Untouched(group);
    if (GatherSettings() != SettingsCheck::scPassed)
        return result;
    ClearBlockImage();

    result.Outcome = OperationOutcome::ooSkipped;
    if (Settings.NumberMode == nmUidOnAuthOk)
        return result;
    if (Settings.NumberMode == nmUidNoAuth) {
        OperatorDialogs.ShowInformation("Не требуется");
        return result;
    }

    PrepareImage(WorkingBlockOf(group));
    if (!WriteImage(Settings.WorkBlock)) {
        result.Outcome = OperationOutcome::ooFailed;
        return result;
    }

    result.Outcome = OperationOutcome::ooDone;
    if (group.Increment) {
        std::tie(result.Code, result.Counter) = StepsAfter(group);
    }
    return result;
}

CardBlockBytes TCardOperations::WorkingBlockOf(const CreateGroup &group) const
{
    return WrittenNumberOf(group.Facility, group.Code, group.MaskText, InterfaceWidth(Settings))
            .Block;
}

WorkingCardCheck TCardOperations::ReadBackWorkingCard(const CreateGroup &group)
{
    WorkingCardCheck check;
    // Another card laid in its place tells nothing of the card written.
    if (!PresentCard() || (OpenedEntryId && CardUidText() != OpenedEntryUid))
        return check;
    KestLib.Card.KeyMask = RecognitionMask;
    const std::uint32_t lost = KestLib.AnswersLost;
    const Result read = ReadBlock(KestLib, KestLib.Handle, Settings.WorkBlock);
    check.Read = AnsweredByTheCard(read, lost);
    if (read != Result::rcSuccess || KestLib.Card.AuthKeyIndex != kiSystemA)
        return check;
    const auto blockRead = std::span(KestLib.RxBuffer).first<BlockSize>();
    const CardBlockBytes meant = WorkingBlockOf(group);
    check.Matches = std::equal(meant.begin(), meant.end(), blockRead.begin());
    check.Found =
            DecodeWorkingBlock(blockRead.first<WorkingMask {}.size()>(), InterfaceWidth(Settings));
    return check;
}

} // namespace ruzor

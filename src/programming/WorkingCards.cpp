#include "CardOperations.h"

#include "CardAccess.h"
#include "Geometry.h"
#include "Hex.h"

#include <algorithm>
#include <limits>
#include <span>

namespace ruzor {

namespace {

constexpr std::uint16_t LargestSpinValue = std::numeric_limits<std::uint16_t>::max();

std::uint16_t StepOn(std::uint16_t value)
{
    return value == LargestSpinValue ? value : static_cast<std::uint16_t>(value + 1);
}

} // namespace

std::string ReadBackFailure(const WorkingCardCheck &check)
{
    if (!check.Found)
        return "does not read back";
    return "reads back " + std::to_string(check.Found->Facility) + ":"
            + std::to_string(check.Found->Code) + " mask " + check.Found->MaskText;
}

WorkingCardResult TCardOperations::MakeWorkingCard(const CreateGroup &group,
                                                   WorkBlockOverwrite overwrite, HeldNumber held,
                                                   WorkingReadBack readBack)
{
    WorkingCardResult result {
            OperationOutcome::ooRefused, group.Code, group.Counter, group.Code, {}, {}, {}, {},
            SettingsCheck::scPassed};
    result.Gathering = GatherSettings();
    if (result.Gathering != SettingsCheck::scPassed)
        return result;

    // The group as written: its code steps past the numbers skipped.
    CreateGroup numbered = group;
    const auto write = [&] {
        std::vector<SkippedNumber> skipped = std::move(result.Skipped);
        result = WriteWorkingCard(numbered);
        result.Skipped = std::move(skipped);
    };
    switch (const CardKind card = RecogniseCard()) {
    case ckSystem: {
        // Recognition leaves the work block it read in the receive buffer.
        const auto workBlock = std::span(KestLib.RxBuffer).first<BlockSize>();
        if (overwrite == WorkBlockOverwrite::woOnlyEmpty
            && std::any_of(workBlock.begin(), workBlock.end(), [](auto byte) { return byte != 0; }))
            result.Outcome = OperationOutcome::ooOccupied;
        // A number mode that writes no number leaves such a card as it is.
        else if (!ControlsForNumberMode(Settings.NumberMode).CreateFieldsEnabled
                 || OpenWorkingEntry(numbered, held, result))
            write();
        break;
    }
    case ckTransport: {
        if (!OpenWorkingEntry(numbered, held, result))
            break;
        // The transport key that opened the work sector stays valid for the block write after
        // its own trailer has been rewritten.
        const MifareKey &systemKey = KestLib.Keys[kiSystemA].Key;
        if (WriteTrailerImage(SectorOfBlock(Settings.WorkBlock), systemKey, SystemTrailerByte,
                              systemKey))
            write();
        else
            result.Outcome = OperationOutcome::ooFailed;
        break;
    }
    default:
        result.Outcome = RefuseCard(card);
        break;
    }
    result.WrittenCode = numbered.Code;
    // The reader's word that the write was done is not proof that the card carries the number.
    if (result.Outcome == OperationOutcome::ooDone && readBack == WorkingReadBack::wrCheck)
        result.Check = ReadBackWorkingCard(numbered);
    const bool carried = !result.Check || result.Check->Matches;
    const bool said = result.Outcome == OperationOutcome::ooDone && carried && numbered.Increment;
    Conclude(carried ? result.Outcome : OperationOutcome::ooFailed, said ? "OK" : nullptr,
             carried ? std::string() : ReadBackFailure(*result.Check));
    EndWithRecognition();
    return result;
}

WorkingCardResult TCardOperations::WriteWorkingCard(const CreateGroup &group)
{
    WorkingCardResult result {
            OperationOutcome::ooRefused, group.Code, group.Counter, group.Code, {}, {}, {}, {},
            SettingsCheck::scPassed};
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
        result.Code = StepOn(group.Code);
        result.Counter = StepOn(group.Counter);
    }
    return result;
}

CardBlockBytes TCardOperations::WorkingBlockOf(const CreateGroup &group) const
{
    const std::uint8_t width = InterfaceWidth(Settings);
    WorkingMask mask {};
    (void)ParseHex(group.MaskText, mask);
    return WorkingBlock(WorkingNumber(group.Facility, group.Code, mask, width), width);
}

WorkingCardCheck TCardOperations::ReadBackWorkingCard(const CreateGroup &group)
{
    WorkingCardCheck check;
    if (!PresentCard())
        return check;
    KestLib.Card.KeyMask = RecognitionMask;
    if (ReadBlock(KestLib, KestLib.Handle, Settings.WorkBlock) != Result::rcSuccess
        || KestLib.Card.AuthKeyIndex != kiSystemA)
        return check;
    const auto blockRead = std::span(KestLib.RxBuffer).first<BlockSize>();
    const CardBlockBytes meant = WorkingBlockOf(group);
    check.Matches = std::equal(meant.begin(), meant.end(), blockRead.begin());
    check.Found =
            DecodeWorkingBlock(blockRead.first<WorkingMask {}.size()>(), InterfaceWidth(Settings));
    return check;
}

} // namespace ruzor

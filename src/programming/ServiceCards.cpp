#include "CardOperations.h"

#include "CardAccess.h"
#include "CardOperationsInternal.h"
#include "Geometry.h"
#include "Hex.h"

#include <algorithm>
#include <span>

namespace ruzor {

namespace {

constexpr const char *ReadError = "Ошибка чтения";

} // namespace

template<typename Write>
OperationOutcome TCardOperations::WithWorkBlockHeld(std::uint8_t block, Write write)
{
    OperationOutcome outcome = OperationOutcome::ooRefused;
    {
        const TWorkBlockHold hold(*this, block);
        outcome = write();
    }
    EndEntry(outcome);
    EndWithRecognition();
    return outcome;
}

OperationOutcome TCardOperations::MakeProgrammingCard(const CreateGroup &group)
{
    BeginOperation();
    if (GatherSettings() != SettingsCheck::scPassed)
        return OperationOutcome::ooRefused;
    // Both reads of recognition then concern sector 1.
    const std::uint8_t operatorsWorkBlock = Settings.WorkBlock;
    return WithWorkBlockHeld(ServiceBlock,
                             [&] { return WriteProgrammingCard(group, operatorsWorkBlock); });
}

OperationOutcome TCardOperations::WriteProgrammingCard(const CreateGroup &group,
                                                       std::uint8_t operatorsWorkBlock)
{
    const CardKind card = RecogniseCard();
    if (card != ckSystem && card != ckTransport && card != ckProgramming)
        return RefuseCard(card);
    if (!OpenEntry(RegisterOperation::opProgramming, CardNumberOf(group)))
        return OperationOutcome::ooRefused;
    if (card != ckProgramming
        && !WriteTrailerImage(SectorOfBlock(ServiceBlock), KestLib.Keys[kiProgramming].Key,
                              SystemTrailerByte, MifareKey {}))
        return OperationOutcome::ooFailed;

    // The card carries the operator's work block, not the one this operation works on.
    ReaderSettings carried = Settings;
    carried.WorkBlock = operatorsWorkBlock;
    PrepareImage(EncodeSettingsBlock(carried, KestLib.Keys[kiSystemA].Key));
    if (!WriteImage(ServiceBlock))
        return OperationOutcome::ooFailed;
    PrepareImage(EncodeEmissionBlock(group.MaskText, group.Facility, group.Code));
    if (!WriteImage(EmissionBlockNumber))
        return OperationOutcome::ooFailed;
    return Succeed("OK");
}

OperationOutcome TCardOperations::LoadProgrammingCard()
{
    BeginOperation();
    if (GatherSettings() != SettingsCheck::scPassed)
        return OperationOutcome::ooRefused;
    View.ShowCardSum({});
    if (RecogniseCard() != ckProgramming) {
        OperatorDialogs.ShowError("Нет данных");
        return OperationOutcome::ooRefused;
    }

    const auto blockRead = std::span(KestLib.RxBuffer).first<BlockSize>();
    unsigned sum = 0;
    const auto addToSum = [&] {
        for (std::uint8_t byte : blockRead)
            sum += byte;
    };
    if (ReadBlock(KestLib, KestLib.Handle, ServiceBlock) != Result::rcSuccess) {
        OperatorDialogs.ShowError(ReadError);
        return OperationOutcome::ooFailed;
    }
    addToSum();
    if (const std::vector<std::string> unshown = ApplySettingsBlock(); !unshown.empty()) {
        std::string text = "Карта программирования несет недопустимые настройки. На вкладке "
                           "\"Настройки\" они показаны в пределах полей; проверьте их перед "
                           "записью карт:";
        for (const std::string &field : unshown)
            text += "\n" + field;
        OperatorDialogs.ShowWarning(text);
    }

    if (ReadBlock(KestLib, KestLib.Handle, EmissionBlockNumber) != Result::rcSuccess) {
        OperatorDialogs.ShowError(ReadError);
        return OperationOutcome::ooFailed;
    }
    addToSum();
    EmissionBlock emission {};
    std::copy(blockRead.begin(), blockRead.end(), emission.begin());
    View.ShowEmissionValues(DecodeEmissionBlock(emission));
    View.ShowCardSum(FormatHexNumber(sum, 4));
    OperatorDialogs.ShowInformation("OK");
    return OperationOutcome::ooDone;
}

std::vector<std::string> TCardOperations::ApplySettingsBlock()
{
    SettingsBlock block {};
    std::copy_n(KestLib.RxBuffer.begin(), block.size(), block.begin());
    Settings = DecodeSettingsBlock(block);
    Source.ShowSettingsBlock(block);
    return UnshownSettings(block);
}

OperationOutcome TCardOperations::MakeInitCard(InitCardKind kind)
{
    BeginOperation();
    if (GatherSettings() != SettingsCheck::scPassed)
        return OperationOutcome::ooRefused;
    // A card for new readers works on block 4, one for system readers on the operator's block.
    const std::uint8_t block =
            kind == InitCardKind::ikNewReaders ? ServiceBlock : Settings.WorkBlock;
    return WithWorkBlockHeld(block, [&] { return WriteInitCard(kind); });
}

OperationOutcome TCardOperations::WriteInitCard(InitCardKind kind)
{
    // Two recognitions in a row: the second starts from the card state the first settled,
    // whatever an earlier operation left.
    (void)RecogniseCard();
    const CardKind card = RecogniseCard();
    const bool forNewReaders = kind == InitCardKind::ikNewReaders;
    switch (card) {
    case ckSystem:
    case ckTransport:
        if (!OpenEntry(forNewReaders ? RegisterOperation::opInitNew
                                     : RegisterOperation::opInitSystem))
            return OperationOutcome::ooRefused;
        // The sector gets the key its reader opens it with, unless it opens with it already.
        if (forNewReaders && card == ckSystem) {
            const MifareKey &transportKey = KestLib.Keys[kiTransport].Key;
            if (!WriteTrailerImage(SectorOfBlock(ServiceBlock), transportKey, SystemTrailerByte,
                                   transportKey))
                return OperationOutcome::ooFailed;
        } else if (!forNewReaders && card == ckTransport) {
            const MifareKey &systemKey = KestLib.Keys[kiSystemA].Key;
            if (!WriteTrailerImage(SectorOfBlock(Settings.WorkBlock), systemKey, SystemTrailerByte,
                                   systemKey))
                return OperationOutcome::ooFailed;
        }
        break;
    default:
        // Block 4 opened with the transport key: a card of the system's readers that only the
        // work block does not show. Nothing is said of it.
        if (InitMark != imNone)
            return OperationOutcome::ooRefused;
        return RefuseCard(card);
    }

    CardBlockBytes block {};
    std::copy(InitMarker.begin(), InitMarker.end(), block.begin());
    block[InitCellByte] = Settings.Cell;
    PrepareImage(block);
    if (!WriteImage(Settings.WorkBlock))
        return OperationOutcome::ooFailed;
    return Succeed("OK");
}

OperationOutcome TCardOperations::MakeDCard()
{
    BeginOperation();
    if (GatherSettings() != SettingsCheck::scPassed)
        return OperationOutcome::ooRefused;
    return WithWorkBlockHeld(ServiceBlock, [&] { return WriteDCard(); });
}

OperationOutcome TCardOperations::WriteDCard()
{
    const CardKind card = RecogniseCard();
    if (card != ckSystem && card != ckTransport && card != ckD)
        return RefuseCard(card);
    if (!OpenEntry(RegisterOperation::opD))
        return OperationOutcome::ooRefused;
    switch (card) {
    case ckSystem:
    case ckTransport:
        // The trailer before the blocks: the marker is written with the D key.
        if (!WriteTrailerImage(SectorOfBlock(ServiceBlock), KestLib.Keys[kiD].Key,
                               SystemTrailerByte, MifareKey {}))
            return OperationOutcome::ooFailed;
        return WriteDBlocks();
    default:
        return WriteDBlocks();
    }
}

OperationOutcome TCardOperations::WriteDBlocks()
{
    PrepareImage(DMarker);
    if (!WriteImage(ServiceBlock) || !WriteImage(EmissionBlockNumber))
        return OperationOutcome::ooFailed;
    return Succeed("OK");
}

OperationOutcome TCardOperations::RemoveCard()
{
    BeginOperation();
    if (GatherSettings() != SettingsCheck::scPassed)
        return OperationOutcome::ooRefused;

    // The blocks are cleared before the trailer: the key that opened the card stays valid for
    // the trailer write, and a card that leaves half-way keeps its key with empty blocks.
    OperationOutcome outcome = OperationOutcome::ooRefused;
    switch (const CardKind card = RecogniseCard()) {
    case ckSystem:
        if (!OpenEntry(RegisterOperation::opRemove))
            break;
        ClearBlockImage();
        outcome = OperationOutcome::ooFailed;
        if (WriteImage(Settings.WorkBlock)
            && WriteTrailerImage(SectorOfBlock(Settings.WorkBlock), KestLib.Keys[kiTransport].Key,
                                 RemovedTrailerByte, MifareKey {}))
            outcome = Succeed("OK");
        break;
    case ckTransport: {
        // Its block 4 makes a card initialise new readers, whatever its cell: clearing it takes
        // the card out of the system. Any other card that opens with the transport key is clean
        // already, and only its work block is cleared.
        const bool initialisesReaders = NewReadersCell.has_value();
        if (!OpenEntry(RegisterOperation::opRemove))
            break;
        ClearBlockImage();
        outcome = OperationOutcome::ooFailed;
        if (WriteImage(initialisesReaders ? ServiceBlock : Settings.WorkBlock))
            outcome = Succeed(initialisesReaders ? "OK" : "Карта уже чистая");
        break;
    }
    case ckProgramming:
        // Cancel leaves the card as recognition left it: not released, not recognised again.
        if (OperatorDialogs.AskOkCancel("!!! Это карта программирования !!!  Вы уверены?")
                    != DialogAnswer::daOk
            || OperatorDialogs.AskOkCancel(
                       "!!! Это карта программирования !!!  Вы ДЕЙСТВИТЕЛЬНО уверены?")
                    != DialogAnswer::daOk)
            return OperationOutcome::ooCancelled;
        [[fallthrough]];
    case ckD:
        if (OpenEntry(RegisterOperation::opRemove))
            outcome = ClearSector1();
        break;
    default:
        outcome = RefuseCard(card);
        break;
    }
    EndEntry(outcome);
    EndWithRecognition();
    return outcome;
}

OperationOutcome TCardOperations::ClearSector1()
{
    ClearBlockImage();
    if (!WriteImage(ServiceBlock) || !WriteImage(EmissionBlockNumber))
        return OperationOutcome::ooFailed;
    if (!WriteTrailerImage(SectorOfBlock(ServiceBlock), KestLib.Keys[kiTransport].Key,
                           RemovedTrailerByte, MifareKey {}))
        return OperationOutcome::ooFailed;
    return Succeed("OK");
}

} // namespace ruzor

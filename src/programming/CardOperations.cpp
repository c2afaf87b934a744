#include "CardOperations.h"

#include "CardAccess.h"
#include "Geometry.h"
#include "Hex.h"

#include <algorithm>
#include <limits>
#include <span>

namespace ruzor {

namespace {

constexpr const char *WriteError = "Ошибка записи";
constexpr std::uint16_t LargestSpinValue = std::numeric_limits<std::uint16_t>::max();

// The image of a block to write is TxBuffer bytes 1..16.
constexpr std::size_t ImageOffset = 1;
// Where the parts of a trailer image lie in TxBuffer.
constexpr std::size_t TrailerKeyAOffset = ImageOffset;
constexpr std::size_t TrailerByteOffset = ImageOffset + 9;
constexpr std::size_t TrailerKeyBOffset = ImageOffset + 10;

// A cell number as "%1.1x" prints it: capital hexadecimal, at least one digit.
std::string CellText(std::uint8_t cell)
{
    static constexpr std::string_view Digits = "0123456789ABCDEF";
    std::string text;
    if (cell >= 0x10)
        text += Digits[cell >> 4];
    text += Digits[cell & 0x0F];
    return text;
}

std::uint16_t StepOn(std::uint16_t value)
{
    return value == LargestSpinValue ? value : static_cast<std::uint16_t>(value + 1);
}

} // namespace

TCardOperations::TCardOperations(TKestLib &kestLib, SettingsSource &settingsSource,
                                 Dialogs &dialogs, OperationView &view)
    : KestLib(kestLib), Source(settingsSource), OperatorDialogs(dialogs), View(view)
{ }

SettingsCheck TCardOperations::GatherSettings()
{
    return Source.GatherSettings(Settings, KestLib.Keys);
}

CardKind TCardOperations::RecogniseCard()
{
    const CardHandle card = KestLib.Handle;
    const auto blockRead = std::span(KestLib.RxBuffer).first<BlockSize>();
    const auto startsWithInitMarker = [&] {
        return std::equal(InitMarker.begin(), InitMarker.end(), blockRead.begin());
    };

    InitMark = imNone;
    View.ShowCardStatus("Нет карты");
    // A card that has left the field, or was swapped, fails this read and is detected afresh;
    // one that is still there stays selected.
    (void)ReadBlock(KestLib, card, ServiceBlock);
    if (DetectCard(KestLib, card) != Result::rcSuccess)
        return ckNone;
    KestLib.Card.KeyMask = RecognitionMask;
    View.ShowCardStatus("Unknown card");

    if (ReadBlock(KestLib, card, ServiceBlock) == Result::rcSuccess) {
        switch (KestLib.Card.AuthKeyIndex) {
        case kiTransport:
            InitMark = imTransportBlock;
            if (startsWithInitMarker()) {
                const std::uint8_t cell = blockRead[InitCellByte];
                View.ShowCardStatus("Инициализационная карта для новых считывателей, Ячейка "
                                    + CellText(cell));
                if (cell == Settings.Cell)
                    InitMark = imOwnCell;
            }
            break;
        case kiProgramming:
            View.ShowCardStatus("Programming card");
            return ckProgramming;
        case kiD:
            if (std::equal(DMarker.begin(), DMarker.end(), blockRead.begin()))
                View.ShowCardStatus("D card");
            return ckD;
        default:
            break;
        }
    }

    if (ReadBlock(KestLib, card, Settings.WorkBlock) != Result::rcSuccess)
        return ckNone;
    switch (KestLib.Card.AuthKeyIndex) {
    case kiSystemA:
        if (startsWithInitMarker()) {
            View.ShowCardStatus("Инициализационная карта для Системных считывателей, Ячейка "
                                + CellText(blockRead[InitCellByte]));
        } else {
            View.ShowCardStatus("Рабочая карта");
            ShowWorkingCard();
        }
        return ckSystem;
    case kiTransport:
        if (InitMark != imOwnCell)
            View.ShowCardStatus("Clean card");
        return ckTransport;
    default:
        return ckNone;
    }
}

void TCardOperations::ShowWorkingCard()
{
    if (GatherSettings() != SettingsCheck::scPassed)
        return;
    const WorkingCardFields fields = DecodeWorkingBlock(
            std::span(KestLib.RxBuffer).first<WorkingMask {}.size()>(), InterfaceWidth(Settings));
    View.ShowCardStatus("Рабочая карта " + std::to_string(fields.Facility) + ":"
                        + std::to_string(fields.Code));
    View.ShowCheckFields(fields);
}

std::optional<CardKind> TCardOperations::ReadCard()
{
    if (GatherSettings() != SettingsCheck::scPassed)
        return std::nullopt;
    return RecogniseCard();
}

WorkingCardResult TCardOperations::MakeWorkingCard(const CreateGroup &group)
{
    WorkingCardResult result {OperationOutcome::ooRefused, group.Code, group.Counter};
    if (GatherSettings() != SettingsCheck::scPassed)
        return result;

    switch (RecogniseCard()) {
    case ckSystem:
        result = WriteWorkingCard(group);
        break;
    case ckTransport: {
        // The transport key that opened the work sector stays valid for the block write after
        // its own trailer has been rewritten.
        const MifareKey &systemKey = KestLib.Keys[kiSystemA].Key;
        PrepareTrailer(systemKey, SystemTrailerByte, systemKey);
        if (WriteTrailer(KestLib, KestLib.Handle, SectorOfBlock(Settings.WorkBlock))
            != Result::rcSuccess) {
            OperatorDialogs.ShowError(WriteError);
            result.Outcome = OperationOutcome::ooFailed;
        } else {
            result = WriteWorkingCard(group);
        }
        break;
    }
    case ckProgramming:
        OperatorDialogs.ShowWarning("!!! Это карта программирования !!!");
        break;
    case ckD:
        OperatorDialogs.ShowWarning("!!! Это карта D !!!");
        break;
    default:
        OperatorDialogs.ShowError("Неизвестная карта");
        break;
    }
    EndWithRecognition();
    return result;
}

WorkingCardResult TCardOperations::WriteWorkingCard(const CreateGroup &group)
{
    WorkingCardResult result {OperationOutcome::ooRefused, group.Code, group.Counter};
    if (GatherSettings() != SettingsCheck::scPassed)
        return result;
    const std::uint8_t width = InterfaceWidth(Settings);
    ClearBlockImage();

    result.Outcome = OperationOutcome::ooSkipped;
    if (Settings.NumberMode == nmUidOnAuthOk)
        return result;
    if (Settings.NumberMode == nmUidNoAuth) {
        OperatorDialogs.ShowInformation("Не требуется");
        return result;
    }

    WorkingMask mask {};
    (void)ParseHex(group.MaskText, mask);
    const CardBlockBytes block =
            WorkingBlock(WorkingNumber(group.Facility, group.Code, mask, width), width);
    std::copy(block.begin(), block.end(), KestLib.TxBuffer.begin() + ImageOffset);
    if (WriteBlock(KestLib, KestLib.Handle, Settings.WorkBlock) != Result::rcSuccess) {
        OperatorDialogs.ShowError(WriteError);
        result.Outcome = OperationOutcome::ooFailed;
        return result;
    }

    result.Outcome = OperationOutcome::ooDone;
    if (!group.Increment)
        return result;
    result.Code = StepOn(group.Code);
    result.Counter = StepOn(group.Counter);
    OperatorDialogs.ShowInformation("OK");
    return result;
}

void TCardOperations::PrepareTrailer(const MifareKey &keyA, std::uint8_t trailerByte,
                                     const MifareKey &keyB)
{
    ClearBlockImage();
    std::copy(keyA.begin(), keyA.end(), KestLib.TxBuffer.begin() + TrailerKeyAOffset);
    KestLib.TxBuffer[TrailerByteOffset] = trailerByte;
    std::copy(keyB.begin(), keyB.end(), KestLib.TxBuffer.begin() + TrailerKeyBOffset);
}

void TCardOperations::ClearBlockImage()
{
    std::fill_n(KestLib.TxBuffer.begin() + ImageOffset, BlockSize, 0);
}

void TCardOperations::EndWithRecognition()
{
    (void)ReleaseCard(KestLib, KestLib.Handle);
    (void)RecogniseCard();
}

} // namespace ruzor

#include "CardOperations.h"

#include "CardAccess.h"
#include "CardOperationsInternal.h"
#include "Geometry.h"

#include <algorithm>
#include <span>

namespace ruzor {

namespace {

constexpr const char *WriteError = "Ошибка записи";

// The image of a block to write is TxBuffer bytes 1..16.
constexpr std::size_t ImageOffset = 1;
// Where the parts of a trailer image lie in TxBuffer.
constexpr std::size_t TrailerKeyAOffset = ImageOffset;
constexpr std::size_t TrailerByteOffset = ImageOffset + 9;
constexpr std::size_t TrailerKeyBOffset = ImageOffset + 10;

} // namespace

TCardOperations::TCardOperations(ReaderLink &kestLib, SettingsSource &settingsSource,
                                 Dialogs &dialogs, OperationView &view)
    : KestLib(kestLib), Source(settingsSource), OperatorDialogs(dialogs), View(view)
{ }

void TCardOperations::TNotedDialogs::ShowError(const std::string &text)
{
    LastError = text;
    Operator.ShowError(text);
}

void TCardOperations::TNotedDialogs::ShowWarning(const std::string &text)
{
    Operator.ShowWarning(text);
}

void TCardOperations::TNotedDialogs::ShowInformation(const std::string &text)
{
    Operator.ShowInformation(text);
}

DialogAnswer TCardOperations::TNotedDialogs::AskOkCancel(const std::string &text)
{
    return Operator.AskOkCancel(text);
}

TCardOperations::TWorkBlockHold::TWorkBlockHold(TCardOperations &operations, std::uint8_t block)
    : Saved(operations.Settings.WorkBlock), Operations(operations)
{
    Operations.HeldWorkBlock = block;
    Operations.Settings.WorkBlock = block;
}

TCardOperations::TWorkBlockHold::~TWorkBlockHold()
{
    Operations.HeldWorkBlock.reset();
    Operations.Settings.WorkBlock = Saved;
}

SettingsCheck TCardOperations::GatherSettings()
{
    const SettingsCheck check = Source.GatherSettings(Settings, KestLib.Keys);
    // A gathering inside an operation that works on a block of its own leaves that block.
    if (HeldWorkBlock)
        Settings.WorkBlock = *HeldWorkBlock;
    return check;
}

CardKind TCardOperations::RecogniseCard()
{
    const CardKind kind = RecogniseKind();
    SettlePending(kind);
    return kind;
}

void TCardOperations::BeginOperation()
{
    SettledByRecognition.clear();
    RegisterFailure.clear();
    // A card state left by an earlier operation, its card selected or not, names the card that
    // was there then.
    SelectionCarried = !FreshlySelected;
    FreshlySelected = false;
}

void TCardOperations::ProbeSelection()
{
    const bool carried = SelectionCarried;
    SelectionCarried = false;
    const std::uint32_t selections = KestLib.SelectionsAgain;
    // A card that has left the field fails this read and is detected afresh; one that is still
    // there stays selected.
    (void)ReadBlock(KestLib, KestLib.Handle, ServiceBlock);
    // A card left by an earlier operation proves it is still the one there by answering within
    // its session. Selected again, it proves nothing on a reader whose select takes whatever card
    // lies in its field and answers without a UID: the operator may have swapped it. It is let go,
    // and the card in the field detected afresh.
    if (carried && KestLib.Card.Present != 0 && KestLib.SelectionsAgain != selections
        && !KestLib.SelectAgainKeepsTheCard())
        (void)ReleaseCard(KestLib, KestLib.Handle);
}

Result TCardOperations::RecognitionRead(std::uint8_t block)
{
    const std::uint32_t lost = KestLib.AnswersLost;
    const Result result = ReadBlock(KestLib, KestLib.Handle, block);
    if (!AnsweredByTheCard(result, lost))
        Findings.Conclusive = false;
    return result;
}

bool TCardOperations::LostTheCard() const
{
    return !Findings.Conclusive && !KestLib.SelectAgainKeepsTheCard();
}

bool TCardOperations::AnsweredByTheCard(Result read, std::uint32_t answersLostBefore) const
{
    // A card away for a moment leaves the card that answers afterwards in doubt.
    if (KestLib.AnswersLost != answersLostBefore)
        return false;
    // A refusal of every key leaves the card selected, and is the card's answer; a block command
    // that failed, or a card that could not be selected again, tells nothing of the card.
    return read == Result::rcSuccess || KestLib.Card.Present != 0;
}

CardKind TCardOperations::RecogniseKind()
{
    const CardHandle card = KestLib.Handle;
    const auto blockRead = std::span(KestLib.RxBuffer).first<BlockSize>();

    InitMark = imNone;
    NewReadersCell.reset();
    Findings = {};
    View.ShowCardStatus("Нет карты");
    ProbeSelection();
    if (DetectCard(KestLib, card) != Result::rcSuccess)
        return ckNone;
    Findings.Detected = true;
    Findings.Conclusive = true;
    KestLib.Card.KeyMask = RecognitionMask;
    View.ShowCardStatus("Unknown card");

    const Result serviceRead = RecognitionRead(ServiceBlock);
    // A card lost part-way cannot be told from one laid in its place on a reader whose select
    // takes whatever card it finds: the recognition ends without a kind, as it would where the
    // select finds the card detected only.
    if (LostTheCard())
        return ckNone;
    if (serviceRead == Result::rcSuccess) {
        switch (KestLib.Card.AuthKeyIndex) {
        case kiTransport:
            InitMark = imTransportBlock;
            if (Carries(blockRead, InitMarker)) {
                const std::uint8_t cell = blockRead[InitCellByte];
                NewReadersCell = cell;
                View.ShowCardStatus(NewReadersCardText(cell));
                if (cell == Settings.Cell)
                    InitMark = imOwnCell;
            }
            break;
        case kiProgramming:
            View.ShowCardStatus("Programming card");
            return ckProgramming;
        case kiD:
            if (Carries(blockRead, DMarker))
                View.ShowCardStatus("D card");
            return ckD;
        default:
            break;
        }
    }

    if (RecognitionRead(Settings.WorkBlock) != Result::rcSuccess || LostTheCard())
        return ckNone;
    switch (KestLib.Card.AuthKeyIndex) {
    case kiSystemA:
        NoteSystemWorkBlock();
        return ckSystem;
    case kiTransport:
        if (InitMark != imOwnCell)
            View.ShowCardStatus("Clean card");
        return ckTransport;
    default:
        return ckNone;
    }
}

void TCardOperations::NoteSystemWorkBlock()
{
    const auto blockRead = std::span(KestLib.RxBuffer).first<BlockSize>();
    Findings.SystemWorkBlock.emplace();
    std::copy(blockRead.begin(), blockRead.end(), Findings.SystemWorkBlock->begin());
    if (Carries(blockRead, InitMarker)) {
        Findings.SystemInitBlock = true;
        View.ShowCardStatus("Инициализационная карта для Системных считывателей, Ячейка "
                            + CellText(blockRead[InitCellByte]));
    } else {
        View.ShowCardStatus("Рабочая карта");
        Findings.Working = ShowWorkingCard();
    }
}

std::optional<WorkingCardFields> TCardOperations::ShowWorkingCard()
{
    if (GatherSettings() != SettingsCheck::scPassed)
        return std::nullopt;
    const WorkingCardFields fields = DecodeWorkingBlock(
            std::span(KestLib.RxBuffer).first<WorkingMask {}.size()>(), InterfaceWidth(Settings));
    View.ShowCardStatus("Рабочая карта " + std::to_string(fields.Facility) + ":"
                        + std::to_string(fields.Code));
    View.ShowCheckFields(fields);
    return fields;
}

std::optional<CardKind> TCardOperations::ReadCard()
{
    BeginOperation();
    if (GatherSettings() != SettingsCheck::scPassed)
        return std::nullopt;
    return RecogniseCard();
}

std::optional<CardUid> TCardOperations::PresentCard()
{
    (void)ReleaseCard(KestLib, KestLib.Handle);
    return DetectedUid();
}

std::optional<CardUid> TCardOperations::DetectedUid()
{
    if (DetectCard(KestLib, KestLib.Handle) != Result::rcSuccess)
        return std::nullopt;
    FreshlySelected = true;
    const CardState &state = KestLib.Card;
    return CardUid(state.Uid.begin(), state.Uid.begin() + state.UidLength);
}

CardLook TCardOperations::LookForCard()
{
    // The reader answers the halt whether a card is in the field or not, so a halt that fails on
    // the link is a reader that is missing; each detection would wait out the same time-outs.
    const Result halt = KestLib.Halt();
    KestLib.Card = CardState {};
    if (IsLinkFailure(halt))
        return {std::nullopt, LinkState::rlMissing};
    return {DetectedUid(), LinkState::rlAnswered};
}

bool TCardOperations::WriteImage(std::uint8_t block)
{
    WriteSent = true;
    if (WriteBlock(KestLib, KestLib.Handle, block) == Result::rcSuccess)
        return true;
    OperatorDialogs.ShowError(WriteError);
    return false;
}

bool TCardOperations::WriteTrailerImage(std::uint8_t sector, const MifareKey &keyA,
                                        std::uint8_t trailerByte, const MifareKey &keyB)
{
    ClearBlockImage();
    std::copy(keyA.begin(), keyA.end(), KestLib.TxBuffer.begin() + TrailerKeyAOffset);
    KestLib.TxBuffer[TrailerByteOffset] = trailerByte;
    std::copy(keyB.begin(), keyB.end(), KestLib.TxBuffer.begin() + TrailerKeyBOffset);
    const Result result = WriteTrailer(KestLib, KestLib.Handle, sector);
    // A trailer without key A is refused before anything is sent.
    WriteSent = WriteSent || result != Result::rcTrailerWithoutKeyA;
    if (result == Result::rcSuccess)
        return true;
    OperatorDialogs.ShowError(WriteError);
    return false;
}

void TCardOperations::PrepareImage(std::span<const std::uint8_t, BlockSize> block)
{
    std::copy(block.begin(), block.end(), KestLib.TxBuffer.begin() + ImageOffset);
}

void TCardOperations::ClearBlockImage()
{
    std::fill_n(KestLib.TxBuffer.begin() + ImageOffset, BlockSize, 0);
}

void TCardOperations::EndWithRecognition()
{
    (void)ReleaseCard(KestLib, KestLib.Handle);
    (void)RecogniseCard();
    // The card stays selected for the operator, who may swap it before the next operation.
    FreshlySelected = false;
}

OperationOutcome TCardOperations::RefuseCard(CardKind kind)
{
    switch (kind) {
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
    return OperationOutcome::ooRefused;
}

} // namespace ruzor

/*
 * Carries out the operator's card jobs: recognising cards and making, checking, loading, removing,
 * converting and listing them. The making and removing jobs gather the settings, then let
 * RecogniseCard find the key that opens the card; that kind decides whether a sector trailer is
 * rewritten, only blocks are written, or the job is refused. The methods hand data on through
 * KestLib: a read leaves its block in RxBuffer and its key in AuthKeyIndex until the next read,
 * and a write sends TxBuffer bytes 1..16. Jobs on sector 1 borrow the work block setting through
 * TWorkBlockHold.
 */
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
constexpr const char *ReadError = "Ошибка чтения";
constexpr std::uint16_t LargestSpinValue = std::numeric_limits<std::uint16_t>::max();

// The image of a block to write is TxBuffer bytes 1..16.
constexpr std::size_t ImageOffset = 1;
// Where the parts of a trailer image lie in TxBuffer.
constexpr std::size_t TrailerKeyAOffset = ImageOffset;
constexpr std::size_t TrailerByteOffset = ImageOffset + 9;
constexpr std::size_t TrailerKeyBOffset = ImageOffset + 10;

// A number in capital hexadecimal with at least the given digits, as "%4.4X" prints it.
std::string HexText(unsigned value, std::size_t digits)
{
    static constexpr std::string_view Digits = "0123456789ABCDEF";
    std::string text;
    // The body runs once even for 0, so 0 gives "0" and not an empty text. 0x1A3 with four digits
    // grows as "3", "A3", "1A3" and is padded to "01A3"; a longer number is not cut.
    do {
        text.insert(text.begin(), Digits[value & 0x0F]);
        value >>= 4;
    } while (value != 0);
    if (text.size() < digits)
        text.insert(0, digits - text.size(), '0');
    return text;
}

// A cell number as "%1.1x" prints it.
std::string CellText(std::uint8_t cell)
{
    return HexText(cell, 1);
}

// MIFARE Plus personalisation: Write Perso (command, address low byte first, 16 bytes) and
// Commit Perso, and the card's status bytes.
constexpr std::uint8_t WritePersoCommand = 0xA8;
constexpr std::uint8_t CommitPersoCommand = 0xAA;
constexpr std::uint8_t PlusDone = 0x90;
// An address the card does not have, such as the sectors 32..39 of a 2K card: counts as written.
constexpr std::uint8_t PlusNoSuchAddress = 0x09;
// A command the card does not take in its state: the first key refused so means the card was
// personalised before.
constexpr std::uint8_t PlusNotInThisState = 0x0B;
// Key A and key B of sectors 0..39, then the card master key, the card configuration key, the
// level 2 and level 3 switch keys and the SL1 card authentication key.
constexpr std::uint16_t FirstAesSectorKey = 0x4000;
// Two keys for each of 40 sectors, 80 in all: addresses 0x4000..0x404F.
constexpr std::uint16_t AesSectorKeyCount = 2 * (LastSector4K + 1);
constexpr std::uint16_t FirstCardKey = 0x9000;
constexpr std::uint16_t CardKeyCount = 5;
using PlusValue = std::array<std::uint8_t, BlockSize>;
// The published default of every AES key.
constexpr PlusValue DefaultAesKey = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// A sector trailer as a MIFARE Classic card leaves the factory: the transport key as key A and
// key B, access bytes FF 07 80.
constexpr PlusValue TransportTrailer = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07,
                                        0x80, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr const char *KeysWriteError = "Ошибка записи ключей! Попробуйте повторить.";

// Whether a Write Perso counts as done. PlusNotInThisState does not, so PersonaliseToSL1 has to
// test for it before it asks here.
bool Taken(Result result)
{
    return Code(result) == PlusDone || Code(result) == PlusNoSuchAddress;
}

// "*%3d: ": the sector number right-aligned in three places.
std::string SectorLineStart(std::uint8_t sector)
{
    std::string number = std::to_string(sector);
    // Sector 7 gives "*  7: ". The min keeps the unsigned subtraction from wrapping below zero.
    number.insert(0, 3 - std::min<std::size_t>(number.size(), 3), ' ');
    return "*" + number + ": ";
}

// Whether a block read starts with a marker of the system's service cards.
bool Carries(std::span<const std::uint8_t, BlockSize> block, std::span<const std::uint8_t> marker)
{
    // Only as many bytes as the marker has are compared, so the cell in byte 15 of an
    // initialisation block plays no part; the D marker takes all 16. A marker must not be longer
    // than a block.
    return std::equal(marker.begin(), marker.end(), block.begin());
}

// The next card number or counter, held at the top: 41 gives 42, but 65535 stays 65535 instead of
// wrapping to 0.
std::uint16_t StepOn(std::uint16_t value)
{
    return value == LargestSpinValue ? value : static_cast<std::uint16_t>(value + 1);
}

} // namespace

TCardOperations::TCardOperations(TKestLib &kestLib, SettingsSource &settingsSource,
                                 Dialogs &dialogs, OperationView &view)
    : KestLib(kestLib), Source(settingsSource), OperatorDialogs(dialogs), View(view)
{ }

// Puts a job's own block in place of the operator's work block while the hold lives. HeldWorkBlock
// makes GatherSettings keep that block when settings are gathered again meanwhile. Holds must not
// be nested: the destructor empties HeldWorkBlock instead of putting back the value of an outer
// hold.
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

// Runs write with the work block held, then recognises the card afresh. The inner scope ends the
// hold first, so that the closing recognition reads the operator's own work block and not the
// borrowed one. The outcome is that of write alone.
template<typename Write>
OperationOutcome TCardOperations::WithWorkBlockHeld(std::uint8_t block, Write write)
{
    OperationOutcome outcome = OperationOutcome::ooRefused;
    {
        const TWorkBlockHold hold(*this, block);
        outcome = write();
    }
    EndWithRecognition();
    return outcome;
}

SettingsCheck TCardOperations::GatherSettings()
{
    const SettingsCheck check = Source.GatherSettings(Settings, KestLib.Keys);
    // A gathering inside an operation that works on a block of its own leaves that block.
    if (HeldWorkBlock)
        Settings.WorkBlock = *HeldWorkBlock;
    return check;
}

// Finds the card's kind from the key that opens it, first at block 4, then at the work block.
// Programming and D cards are settled by block 4; any other card is judged by the work block,
// where only the system and the transport key count. On the way it sets InitMark and the status
// line, and it leaves the last block read in RxBuffer, which MakeWorkingCard relies on. The
// settings have to be gathered before the call, as Settings.WorkBlock is used as it stands.
CardKind TCardOperations::RecogniseCard()
{
    const CardHandle card = KestLib.Handle;
    const auto blockRead = std::span(KestLib.RxBuffer).first<BlockSize>();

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
            // InitMark grows with what block 4 shows: imTransportBlock when the transport key
            // opens it, imOwnCell when it also carries the marker with the cell set here.
            // WriteInitCard later asks whether it is still imNone.
            InitMark = imTransportBlock;
            if (Carries(blockRead, InitMarker)) {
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
            // The key alone makes the kind ckD. The marker only decides the status text, so a card
            // with the D key but no marker stays "Unknown card" there.
            if (Carries(blockRead, DMarker))
                View.ShowCardStatus("D card");
            return ckD;
        default:
            break;
        }
    }

    // InitMark may be set by now although the kind is none: block 4 opened, the work block did
    // not.
    if (ReadBlock(KestLib, card, Settings.WorkBlock) != Result::rcSuccess)
        return ckNone;
    switch (KestLib.Card.AuthKeyIndex) {
    case kiSystemA:
        if (Carries(blockRead, InitMarker)) {
            View.ShowCardStatus("Инициализационная карта для Системных считывателей, Ячейка "
                                + CellText(blockRead[InitCellByte]));
        } else {
            View.ShowCardStatus("Рабочая карта");
            ShowWorkingCard();
        }
        return ckSystem;
    case kiTransport:
        // A card initialised for the cell set here keeps its status text. With cell 3 set, a card
        // marked for cell 5 is shown as "Clean card".
        if (InitMark != imOwnCell)
            View.ShowCardStatus("Clean card");
        return ckTransport;
    default:
        return ckNone;
    }
}

// Decodes the work block that RecogniseCard has just left in RxBuffer, so no card read may come
// between. When the settings are refused, the status stays without a number.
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

// Nothing means that the settings were refused and the card was not touched; ckNone means that it
// was looked for and not recognised.
std::optional<CardKind> TCardOperations::ReadCard()
{
    if (GatherSettings() != SettingsCheck::scPassed)
        return std::nullopt;
    return RecogniseCard();
}

// Makes a working card and hands back the numbers for the next one. A card that opens with the
// system key only gets its block written; one with the transport key gets the system key first.
// The result starts with the group's own code and counter, which stay put unless WriteWorkingCard
// steps them on.
WorkingCardResult TCardOperations::MakeWorkingCard(const CreateGroup &group,
                                                   WorkBlockOverwrite overwrite)
{
    WorkingCardResult result {OperationOutcome::ooRefused, group.Code, group.Counter};
    if (GatherSettings() != SettingsCheck::scPassed)
        return result;

    switch (RecogniseCard()) {
    case ckSystem: {
        // Recognition leaves the work block it read in the receive buffer.
        const auto workBlock = std::span(KestLib.RxBuffer).first<BlockSize>();
        // One byte other than zero makes the block occupied, an initialisation mark as much as a
        // card number. A card opened with the transport key is written whatever overwrite says.
        if (overwrite == WorkBlockOverwrite::woOnlyEmpty
            && std::any_of(workBlock.begin(), workBlock.end(), [](auto byte) { return byte != 0; }))
            result.Outcome = OperationOutcome::ooOccupied;
        else
            result = WriteWorkingCard(group);
        break;
    }
    case ckTransport: {
        // The transport key that opened the work sector stays valid for the block write after
        // its own trailer has been rewritten.
        const MifareKey &systemKey = KestLib.Keys[kiSystemA].Key;
        if (WriteTrailerImage(SectorOfBlock(Settings.WorkBlock), systemKey, SystemTrailerByte,
                              systemKey))
            result = WriteWorkingCard(group);
        else
            result.Outcome = OperationOutcome::ooFailed;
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
    ClearBlockImage();

    // In both UID modes no block is written: the result is ooSkipped with code and counter
    // unchanged, silently in the first mode and with a message in the second.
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
    // Without Increment the card is done, but no dialog is shown and the numbers stay. With it,
    // code 100 and counter 7 come back as 101 and 8.
    if (!group.Increment)
        return result;
    result.Code = StepOn(group.Code);
    result.Counter = StepOn(group.Counter);
    OperatorDialogs.ShowInformation("OK");
    return result;
}

// The block that stands for the group's number at the current interface width. WriteWorkingCard
// writes it and ReadBackWorkingCard compares with it, so both have to see the same settings and
// the same group.
CardBlockBytes TCardOperations::WorkingBlockOf(const CreateGroup &group) const
{
    const std::uint8_t width = InterfaceWidth(Settings);
    WorkingMask mask {};
    (void)ParseHex(group.MaskText, mask);
    return WorkingBlock(WorkingNumber(group.Facility, group.Code, mask, width), width);
}

// Releases the card before detecting it, so that a card still lying on the reader is selected
// anew. Only the first UidLength bytes of the stored UID belong to it.
std::optional<CardUid> TCardOperations::PresentCard()
{
    (void)ReleaseCard(KestLib, KestLib.Handle);
    if (DetectCard(KestLib, KestLib.Handle) != Result::rcSuccess)
        return std::nullopt;
    const CardState &state = KestLib.Card;
    return CardUid(state.Uid.begin(), state.Uid.begin() + state.UidLength);
}

// Selects the card anew and compares its work block with the one the group stands for. The group
// has to be the one that was written: after a card with code 100 the stepped-on result says 101,
// which is the next card's number. No settings are gathered here; those of the operation before
// are used.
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
    // Decoded even when it does not match, so that the caller learns which number the card carries
    // instead.
    check.Found =
            DecodeWorkingBlock(blockRead.first<WorkingMask {}.size()>(), InterfaceWidth(Settings));
    return check;
}

OperationOutcome TCardOperations::MakeProgrammingCard(const CreateGroup &group)
{
    if (GatherSettings() != SettingsCheck::scPassed)
        return OperationOutcome::ooRefused;
    // Both reads of recognition then concern sector 1.
    const std::uint8_t operatorsWorkBlock = Settings.WorkBlock;
    return WithWorkBlockHeld(ServiceBlock,
                             [&] { return WriteProgrammingCard(group, operatorsWorkBlock); });
}

// Gives sector 1 the programming key if the card lacks it, then writes the settings to block 4 and
// the emission values to block 5. A failure returns at once and leaves the earlier writes on the
// card; run again, a card whose trailer was already written is recognised as ckProgramming and
// only gets its blocks.
OperationOutcome TCardOperations::WriteProgrammingCard(const CreateGroup &group,
                                                       std::uint8_t operatorsWorkBlock)
{
    switch (RecogniseCard()) {
    case ckSystem:
    case ckTransport:
        if (!WriteTrailerImage(SectorOfBlock(ServiceBlock), KestLib.Keys[kiProgramming].Key,
                               SystemTrailerByte, MifareKey {}))
            return OperationOutcome::ooFailed;
        break;
    case ckProgramming:
        break;
    case ckD:
        OperatorDialogs.ShowWarning("!!! Это карта D !!!");
        return OperationOutcome::ooRefused;
    default:
        OperatorDialogs.ShowError("Неизвестная карта");
        return OperationOutcome::ooRefused;
    }

    // The card carries the operator's work block, not the one this operation works on.
    ReaderSettings carried = Settings;
    carried.WorkBlock = operatorsWorkBlock;
    PrepareImage(EncodeSettingsBlock(carried, KestLib.Keys[kiSystemA].Key));
    if (!WriteImage(ServiceBlock))
        return OperationOutcome::ooFailed;
    PrepareImage(EncodeEmissionBlock(group.MaskText, group.Facility, group.Code));
    if (!WriteImage(EmissionBlockNumber))
        return OperationOutcome::ooFailed;
    OperatorDialogs.ShowInformation("OK");
    return OperationOutcome::ooDone;
}

// Takes the settings and emission values over from a programming card and shows the sum of both
// blocks. A failure at block 5 leaves the settings of block 4 already taken over, with the sum
// left empty.
OperationOutcome TCardOperations::LoadProgrammingCard()
{
    if (GatherSettings() != SettingsCheck::scPassed)
        return OperationOutcome::ooRefused;
    View.ShowCardSum({});
    if (RecogniseCard() != ckProgramming) {
        OperatorDialogs.ShowError("Нет данных");
        return OperationOutcome::ooRefused;
    }

    const auto blockRead = std::span(KestLib.RxBuffer).first<BlockSize>();
    unsigned sum = 0;
    // Adds up the block now in RxBuffer, so it is called after each read and before the next. Two
    // blocks of 16 bytes reach at most 32 * 255 = 8160, 1FE0 in hexadecimal, so four digits hold
    // the sum.
    const auto addToSum = [&] {
        for (std::uint8_t byte : blockRead)
            sum += byte;
    };
    if (ReadBlock(KestLib, KestLib.Handle, ServiceBlock) != Result::rcSuccess) {
        OperatorDialogs.ShowError(ReadError);
        return OperationOutcome::ooFailed;
    }
    addToSum();
    // Has to run before block 5 is read, since it takes block 4 out of RxBuffer.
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
    View.ShowCardSum(HexText(sum, 4));
    OperatorDialogs.ShowInformation("OK");
    return OperationOutcome::ooDone;
}

std::vector<std::string> TCardOperations::ApplySettingsBlock()
{
    SettingsBlock block {};
    std::copy_n(KestLib.RxBuffer.begin(), block.size(), block.begin());
    // Takes effect at once. The source is shown the block as well, because the next GatherSettings
    // fills Settings from the source again.
    Settings = DecodeSettingsBlock(block);
    Source.ShowSettingsBlock(block);
    return UnshownSettings(block);
}

OperationOutcome TCardOperations::MakeInitCard(InitCardKind kind)
{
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
    case ckProgramming:
        OperatorDialogs.ShowWarning("!!! Это карта программирования !!!");
        return OperationOutcome::ooRefused;
    case ckD:
        OperatorDialogs.ShowWarning("!!! Это карта D !!!");
        return OperationOutcome::ooRefused;
    default:
        // Block 4 opened with the transport key: a card of the system's readers that only the
        // work block does not show. Nothing is said of it.
        if (InitMark == imNone)
            OperatorDialogs.ShowError("Неизвестная карта");
        return OperationOutcome::ooRefused;
    }

    // Marker and cell fill the block exactly, 15 bytes and one. Settings.WorkBlock is the held
    // block, 4 for new readers, so one write serves both kinds of card.
    CardBlockBytes block {};
    std::copy(InitMarker.begin(), InitMarker.end(), block.begin());
    block[InitCellByte] = Settings.Cell;
    PrepareImage(block);
    if (!WriteImage(Settings.WorkBlock))
        return OperationOutcome::ooFailed;
    OperatorDialogs.ShowInformation("OK");
    return OperationOutcome::ooDone;
}

OperationOutcome TCardOperations::MakeDCard()
{
    if (GatherSettings() != SettingsCheck::scPassed)
        return OperationOutcome::ooRefused;
    return WithWorkBlockHeld(ServiceBlock, [&] { return WriteDCard(); });
}

OperationOutcome TCardOperations::WriteDCard()
{
    switch (RecogniseCard()) {
    case ckSystem:
    case ckTransport:
        // The trailer before the blocks: the marker is written with the D key.
        if (!WriteTrailerImage(SectorOfBlock(ServiceBlock), KestLib.Keys[kiD].Key,
                               SystemTrailerByte, MifareKey {}))
            return OperationOutcome::ooFailed;
        return WriteDBlocks();
    // The sector has the D key already, so only the marker is written. This also completes a card
    // whose first attempt stopped after the trailer.
    case ckD:
        return WriteDBlocks();
    case ckProgramming:
        OperatorDialogs.ShowWarning("!!! Это карта программирования !!!");
        return OperationOutcome::ooRefused;
    default:
        OperatorDialogs.ShowError("Неизвестная карта");
        return OperationOutcome::ooRefused;
    }
}

OperationOutcome TCardOperations::WriteDBlocks()
{
    PrepareImage(DMarker);
    // One image serves both writes, so nothing may change TxBuffer bytes 1..16 between them. When
    // block 4 fails, block 5 is not tried.
    if (!WriteImage(ServiceBlock) || !WriteImage(EmissionBlockNumber))
        return OperationOutcome::ooFailed;
    OperatorDialogs.ShowInformation("OK");
    return OperationOutcome::ooDone;
}

OperationOutcome TCardOperations::RemoveCard()
{
    if (GatherSettings() != SettingsCheck::scPassed)
        return OperationOutcome::ooRefused;

    // The blocks are cleared before the trailer: the key that opened the card stays valid for
    // the trailer write, and a card that leaves half-way keeps its key with empty blocks.
    OperationOutcome outcome = OperationOutcome::ooRefused;
    switch (RecogniseCard()) {
    case ckSystem:
        ClearBlockImage();
        outcome = OperationOutcome::ooFailed;
        if (WriteImage(Settings.WorkBlock)) {
            if (WriteTrailerImage(SectorOfBlock(Settings.WorkBlock), KestLib.Keys[kiTransport].Key,
                                  RemovedTrailerByte, MifareKey {})) {
                OperatorDialogs.ShowInformation("OK");
                outcome = OperationOutcome::ooDone;
            }
        }
        break;
    // The transport key is already in place, so the trailer is left alone. The work block is
    // cleared all the same, as an initialisation mark or other data may be in it.
    case ckTransport:
        ClearBlockImage();
        outcome = OperationOutcome::ooFailed;
        if (WriteImage(Settings.WorkBlock)) {
            OperatorDialogs.ShowInformation("Карта уже чистая");
            outcome = OperationOutcome::ooDone;
        }
        break;
    case ckProgramming:
        // Cancel leaves the card as recognition left it: not released, not recognised again.
        if (OperatorDialogs.AskOkCancel("!!! Это карта программирования !!!  Вы уверены?")
                    != DialogAnswer::daOk
            || OperatorDialogs.AskOkCancel(
                       "!!! Это карта программирования !!!  Вы ДЕЙСТВИТЕЛЬНО уверены?")
                    != DialogAnswer::daOk)
            return OperationOutcome::ooCancelled;
        outcome = ClearSector1();
        break;
    // Unlike a programming card, a D card is cleared without asking.
    case ckD:
        outcome = ClearSector1();
        break;
    default:
        OperatorDialogs.ShowError("Неизвестная карта");
        break;
    }
    EndWithRecognition();
    return outcome;
}

// Turns a programming or D card back: zeros in blocks 4 and 5, then the transport key in the
// trailer. WriteTrailerImage builds its image in the same TxBuffer bytes, so the zeros have to be
// written before it.
OperationOutcome TCardOperations::ClearSector1()
{
    ClearBlockImage();
    if (!WriteImage(ServiceBlock) || !WriteImage(EmissionBlockNumber))
        return OperationOutcome::ooFailed;
    if (!WriteTrailerImage(SectorOfBlock(ServiceBlock), KestLib.Keys[kiTransport].Key,
                           RemovedTrailerByte, MifareKey {}))
        return OperationOutcome::ooFailed;
    OperatorDialogs.ShowInformation("OK");
    return OperationOutcome::ooDone;
}

// PersonaliseToSL1 returns nothing and shows its own errors; the outcome rests on the recognition
// alone. A card converted earlier can therefore end as done, and a failed conversion can show two
// messages, its own and the final one.
OperationOutcome TCardOperations::ConvertToSl1()
{
    View.ShowCardSum({});
    if (GatherSettings() != SettingsCheck::scPassed)
        return OperationOutcome::ooRefused;
    PersonaliseToSL1();
    // The final check runs whatever the conversion did: a card that opens with the transport key
    // at the work block is what the system takes.
    if (RecogniseCard() == ckTransport) {
        // The О is the Cyrillic capital letter, the K the Latin one.
        OperatorDialogs.ShowInformation("\u041EK!");
        return OperationOutcome::ooDone;
    }
    OperatorDialogs.ShowError("Ошибка финальной проверки! Попробуйте повторить.");
    return OperationOutcome::ooFailed;
}

// Takes a MIFARE Plus card from level 0 to level 1 in a fixed order: sector keys, sector trailers,
// card keys, commit. The commit ends the personalisation, so it comes last, and an error before it
// returns without sending it.
void TCardOperations::PersonaliseToSL1()
{
    const CardHandle card = KestLib.Handle;
    // The card is detected afresh, so that a committed personalisation takes effect.
    const auto selectAfresh = [&] {
        (void)ReleaseCard(KestLib, card);
        (void)DetectCard(KestLib, card);
    };

    (void)ReleaseCard(KestLib, card);
    if (DetectCard(KestLib, card) != Result::rcSuccess) {
        OperatorDialogs.ShowError("Нет карты");
        return;
    }
    // The commands that follow travel in ISO/IEC 14443-4 I-blocks, which a card takes only after
    // its ATS has been requested.
    if (RequestAts(KestLib, card) != Result::rcSuccess) {
        OperatorDialogs.ShowError("Карта не Mifare Plus");
        return;
    }
    for (std::uint16_t key = 0; key < AesSectorKeyCount; ++key) {
        const Result result = WritePerso(FirstAesSectorKey + key, DefaultAesKey);
        if (Code(result) == PlusNotInThisState) {
            // The request for an ATS has moved the card to ISO/IEC 14443-4, so it is selected
            // again for the Classic reads of the final check. No error is shown.
            selectAfresh();
            return;
        }
        if (!Taken(result)) {
            OperatorDialogs.ShowError(KeysWriteError);
            return;
        }
    }
    for (std::uint8_t sector = 0; sector <= LastSector4K; ++sector) {
        // The address of a trailer is its block number: 3 for sector 0, 143 for sector 32, where
        // sectors grow to 16 blocks, and 255 for sector 39.
        if (!Taken(WritePerso(TrailerBlockOfSector(sector), TransportTrailer))) {
            OperatorDialogs.ShowError("Ошибка записи прав доступа! Попробуйте повторить.");
            return;
        }
    }
    for (std::uint16_t key = 0; key < CardKeyCount; ++key) {
        if (!Taken(WritePerso(FirstCardKey + key, DefaultAesKey))) {
            OperatorDialogs.ShowError(KeysWriteError);
            return;
        }
    }
    const std::array<std::uint8_t, 1> commit = {CommitPersoCommand};
    std::array<std::uint8_t, BlockSize> answer {};
    // Compared with PlusDone alone, not through Taken: the commit names no address, so
    // PlusNoSuchAddress would not mean that it was done.
    if (Code(ExchangeIBlock(KestLib, card, commit, answer)) != PlusDone) {
        OperatorDialogs.ShowError("Ошибка перевода SL0>>SL1! Попробуйте повторить.");
        return;
    }
    selectAfresh();
}

Result TCardOperations::WritePerso(std::uint16_t address,
                                   std::span<const std::uint8_t, BlockSize> value)
{
    // Nineteen bytes: command, address and value. Address 0x4001 goes out as A8 01 40.
    std::array<std::uint8_t, 3 + BlockSize> command {WritePersoCommand,
                                                     static_cast<std::uint8_t>(address & 0xFF),
                                                     static_cast<std::uint8_t>(address >> 8)};
    std::copy(value.begin(), value.end(), command.begin() + 3);
    std::array<std::uint8_t, BlockSize> answer {};
    // Callers judge the card's status by the code of this Result; the bytes in answer are not
    // looked at.
    return ExchangeIBlock(KestLib, KestLib.Handle, command, answer);
}

// Lists what opens each sector, in the test log and in the CardDump alike. Refused settings leave
// the dump as constructed; a missing card and a card of another kind set their own outcome, the
// latter with SAK and UID filled in.
CardDump TCardOperations::DumpCard()
{
    CardDump dump;
    if (GatherSettings() != SettingsCheck::scPassed)
        return dump;
    const CardHandle card = KestLib.Handle;
    // A card that has left the field fails this read, and is looked for afresh.
    (void)ReadBlock(KestLib, card, ServiceBlock);
    View.SetTestLog("== Searching... ==");
    if (DetectCard(KestLib, card) != Result::rcSuccess) {
        View.SetTestLog("== No card ==");
        dump.Outcome = DumpOutcome::doNoCard;
        return dump;
    }
    const CardState &state = KestLib.Card;
    dump.Sak = state.Sak;
    dump.Uid.assign(state.Uid.begin(), state.Uid.begin() + state.UidLength);
    if (!IsClassic(card)) {
        View.SetTestLog("== Not MFStd card ==");
        dump.Outcome = DumpOutcome::doNotClassic;
        return dump;
    }

    KestLib.Card.KeyMask = RecognitionMask;
    switch (state.UidLength) {
    case 4:
    case 7:
        View.AddTestLogLine("Found Mifare Standard " + std::to_string(state.UidLength)
                            + "-byte UID card " + FormatHexBytes(dump.Uid, ""));
        break;
    default:
        View.AddTestLogLine("Found unknown card with UID len " + HexText(state.UidLength, 2));
        break;
    }
    for (std::uint8_t sector = 0; sector <= LastSector(card); ++sector) {
        DumpedSector dumped = DumpSector(sector);
        View.AddTestLogLine(SectorLineStart(sector) + dumped.Label);
        dump.Sectors.push_back(std::move(dumped));
    }
    View.AddTestLogLine("== End reading ==");
    dump.Outcome = DumpOutcome::doListed;
    return dump;
}

// Names a sector by the key that opened its first data block. The marker checks count on that
// block being ServiceBlock in sector 1. The key index is absent only when the read failed.
DumpedSector TCardOperations::DumpSector(std::uint8_t sector)
{
    if (ReadBlock(KestLib, KestLib.Handle, FirstDataBlockOfSector(sector)) != Result::rcSuccess)
        return {std::nullopt, "?"};
    const auto blockRead = std::span(KestLib.RxBuffer).first<BlockSize>();
    const bool serviceSector = sector == SectorOfBlock(ServiceBlock);
    const std::uint8_t opener = KestLib.Card.AuthKeyIndex;
    switch (opener) {
    case kiSystemA:
        return {opener, "Work Key"};
    case kiTransport:
        if (serviceSector && Carries(blockRead, InitMarker))
            return {opener,
                    "Инициализационная карта для Новых считывателей, Ячейка "
                            + CellText(blockRead[InitCellByte])};
        return {opener, "Transport Key"};
    case kiProgramming:
        return {opener, serviceSector ? "Programming Card" : "Key Programming"};
    case kiD:
        if (serviceSector && Carries(blockRead, DMarker))
            return {opener, "D Card"};
        return {opener, "Key D"};
    default:
        return {opener, "?"};
    }
}

// Sends the image in TxBuffer to the block. It tells the operator of a failure itself, so a caller
// only has to return.
bool TCardOperations::WriteImage(std::uint8_t block)
{
    if (WriteBlock(KestLib, KestLib.Handle, block) == Result::rcSuccess)
        return true;
    OperatorDialogs.ShowError(WriteError);
    return false;
}

// Builds a trailer in TxBuffer and writes it to the sector. It overwrites any block image prepared
// there, so a caller prepares its block after this call, not before.
bool TCardOperations::WriteTrailerImage(std::uint8_t sector, const MifareKey &keyA,
                                        std::uint8_t trailerByte, const MifareKey &keyB)
{
    ClearBlockImage();
    std::copy(keyA.begin(), keyA.end(), KestLib.TxBuffer.begin() + TrailerKeyAOffset);
    KestLib.TxBuffer[TrailerByteOffset] = trailerByte;
    std::copy(keyB.begin(), keyB.end(), KestLib.TxBuffer.begin() + TrailerKeyBOffset);
    if (WriteTrailer(KestLib, KestLib.Handle, sector) == Result::rcSuccess)
        return true;
    OperatorDialogs.ShowError(WriteError);
    return false;
}

// Replaces all 16 bytes of the image, so nothing has to be cleared first; TxBuffer byte 0 is not
// touched.
void TCardOperations::PrepareImage(std::span<const std::uint8_t, BlockSize> block)
{
    std::copy(block.begin(), block.end(), KestLib.TxBuffer.begin() + ImageOffset);
}

void TCardOperations::ClearBlockImage()
{
    std::fill_n(KestLib.TxBuffer.begin() + ImageOffset, BlockSize, 0);
}

// Closes an operation: the release makes the card be selected anew, and the recognition brings the
// status line up to date with what is on it now. Both results are dropped, as the operation's
// outcome is already settled.
void TCardOperations::EndWithRecognition()
{
    (void)ReleaseCard(KestLib, KestLib.Handle);
    (void)RecogniseCard();
}

} // namespace ruzor

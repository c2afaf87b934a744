/*
 * Moves the reader configuration between the form that mirrors the controls, the ReaderSettings
 * fields and the 16-byte block on a card. Towards the card, GatherSettingsFrom checks and narrows
 * the form into fields, and EncodeSettingsBlock lays them out. On the way back,
 * DecodeSettingsBlock takes the bytes as they are and SettingsFormOfBlock fits them to the
 * controls. UnshownSettings reports cell, block, number mode and format values that do not survive
 * this, so its limits must stay in step with the other two. No state is kept between calls.
 */
#include "ReaderSettings.h"

#include "Geometry.h"
#include "Hex.h"

#include <algorithm>

namespace ruzor {

namespace {

constexpr std::uint8_t LastCell = 7;
constexpr std::uint8_t CellZeroEnabled = 0x01;
constexpr std::uint8_t KnownInterfaceFlags =
        ifLeftParity | ifLeftInverted | ifStripMakerCode | ifRightInverted | ifRightParity;

// A control's value as the settings byte takes it: its low 8 bits.
std::uint8_t LowByte(int value)
{
    // A list without a chosen item has index -1, which becomes 0xFF, the value of nmNone.
    return static_cast<std::uint8_t>(value & 0xFF);
}

} // namespace

InterfaceFormat StandardFormatOf(int itemIndex)
{
    if (itemIndex < 0 || itemIndex >= static_cast<int>(StandardFormats.size()))
        return StandardFormats[0];
    return StandardFormats[static_cast<std::size_t>(itemIndex)];
}

std::optional<std::size_t> FindStandardFormat(InterfaceFormat format)
{
    const auto found = std::find(StandardFormats.begin(), StandardFormats.end(), format);
    if (found == StandardFormats.end())
        return std::nullopt;
    return static_cast<std::size_t>(found - StandardFormats.begin());
}

std::optional<std::size_t> ShownStandardFormat(InterfaceFormat format)
{
    if (const auto row = FindStandardFormat(format))
        return row;
    // Only length 0 gets this second lookup: {0, 0x10} becomes {0, 0x00} and finds row 0, while
    // {24, 0x93} stays without a row.
    if (format.Length == StandardFormats[0].Length)
        return FindStandardFormat(
                {format.Length, static_cast<std::uint8_t>(format.Flags & ~ifStripMakerCode)});
    return std::nullopt;
}

std::vector<std::string> UnshownSettings(const SettingsBlock &block)
{
    std::vector<std::string> unshown;
    const ReaderSettings settings = DecodeSettingsBlock(block);
    if (settings.Cell > LastCell)
        unshown.push_back("Ячейка: " + std::to_string(settings.Cell));
    if (!IsDataBlock(settings.WorkBlock))
        unshown.push_back("Рабочий Блок карты: " + std::to_string(settings.WorkBlock)
                          + " (Запрещен!)");
    // 0xFF passes without a report because a gathering with no item chosen writes it; 6 to 254 are
    // reported.
    if (settings.NumberMode > nmNoCode && settings.NumberMode != nmNone)
        unshown.push_back("Режим генерации номера карты: " + std::to_string(settings.NumberMode));
    const InterfaceFormat format {settings.InterfaceLength, settings.InterfaceFlags};
    // A custom format is limited by its boxes as well as its length: {26, 0x04} is reported
    // because no box stands for bit 0x04.
    const bool customShown = format.Length >= ShortestCustomLength
            && format.Length <= LongestCustomLength && (format.Flags & ~KnownInterfaceFlags) == 0;
    if (!ShownStandardFormat(format) && !customShown)
        unshown.push_back("Формат интерфейса: длина " + std::to_string(format.Length) + ", флаги "
                          + FormatHexBytes(std::span(&format.Flags, 1)));
    return unshown;
}

SettingsBlock EncodeSettingsBlock(const ReaderSettings &settings, const MifareKey &systemKey)
{
    // The zero fill is what keeps bytes 8 and 9 at 0, since nothing below writes them.
    SettingsBlock block {};
    block[sbCell] = settings.Cell;
    block[sbIncrement] = settings.Increment;
    block[sbInterfaceFlags] = settings.InterfaceFlags;
    block[sbNumberMode] = settings.NumberMode;
    block[sbEnabledCells] = settings.EnabledCells;
    block[sbInterfaceLength] = settings.InterfaceLength;
    block[sbWorkBlock] = settings.WorkBlock;
    block[sbMifarePlus] = settings.MifarePlus;
    std::copy(systemKey.begin(), systemKey.end(), block.begin() + sbSystemKey);
    return block;
}

ReaderSettings DecodeSettingsBlock(const SettingsBlock &block)
{
    ReaderSettings settings;
    settings.Cell = block[sbCell];
    settings.Increment = block[sbIncrement];
    settings.InterfaceFlags = block[sbInterfaceFlags];
    settings.NumberMode = block[sbNumberMode];
    settings.EnabledCells = block[sbEnabledCells];
    settings.InterfaceLength = block[sbInterfaceLength];
    settings.WorkBlock = block[sbWorkBlock];
    settings.MifarePlus = block[sbMifarePlus];
    return settings;
}

MifareKey SystemKeyOf(const SettingsBlock &block)
{
    MifareKey key {};
    std::copy_n(block.begin() + sbSystemKey, key.size(), key.begin());
    return key;
}

std::optional<bool> MifarePlusChoice(std::uint8_t mifarePlus)
{
    // 0x51 gives true, 0x50 gives false, and 0x41 gives nothing although its bit 0 is set.
    if ((mifarePlus & MifarePlusMarkMask) != MifarePlusMark)
        return std::nullopt;
    return (mifarePlus & MifarePlusAllowed) != 0;
}

SettingsForm SettingsFormOfBlock(const SettingsBlock &block, const SettingsForm &current)
{
    const ReaderSettings settings = DecodeSettingsBlock(block);
    // Starting from the current form lets the steps below leave a control untouched when the block
    // has nothing valid for it.
    SettingsForm form = current;
    form.Cell = std::min(settings.Cell, LastCell);
    // The block number is passed on unlimited; a forbidden one is refused by IsDataBlock at the
    // next gathering.
    form.Block = settings.WorkBlock;
    form.KeyText = FormatHexBytes(SystemKeyOf(block));
    // Box 0 stands for cell 1, hence the shift by box + 1: 0x05 ticks only box 1, which is cell 2.
    // Bit 0 has no box.
    for (std::size_t box = 0; box < form.CellsEnabled.size(); ++box)
        form.CellsEnabled[box] = (settings.EnabledCells >> (box + 1) & 1) != 0;

    form.Format = fcCustom;
    if (const auto row = ShownStandardFormat({settings.InterfaceLength, settings.InterfaceFlags})) {
        form.Format = fcStandard;
        form.StandardFormatIndex = static_cast<int>(*row);
    }
    // The custom controls follow the block even when a standard item is shown. For the DS1990
    // emulation the length 0 is raised to 7, which does no harm while the standard choice is
    // active.
    form.LeftParity = (settings.InterfaceFlags & ifLeftParity) != 0;
    form.LeftInverted = (settings.InterfaceFlags & ifLeftInverted) != 0;
    form.RightParity = (settings.InterfaceFlags & ifRightParity) != 0;
    form.RightInverted = (settings.InterfaceFlags & ifRightInverted) != 0;
    form.CustomLength =
            std::clamp(settings.InterfaceLength, ShortestCustomLength, LongestCustomLength);

    // The stored 0xFF becomes -1 here, and gathering turns -1 back into 0xFF, so "no item"
    // survives the round trip.
    form.NumberModeIndex = settings.NumberMode < NumberModeItems ? settings.NumberMode : -1;
    form.StripMakerCode = (settings.InterfaceFlags & ifStripMakerCode) != 0;
    // Needs NumberModeIndex set just above. Only bit 0 of the byte counts, so a stored 2 shows an
    // empty box.
    form.Increment = (settings.Increment & 1) != 0
            && !ControlsForNumberMode(form.NumberModeIndex).ClearIncrement;
    if (const auto mifarePlus = MifarePlusChoice(settings.MifarePlus))
        form.MifarePlusAllowed = *mifarePlus;
    return form;
}

SettingsForm DefaultSettingsForm()
{
    SettingsForm form;
    form.KeyText = "00.00.00.00.00.00    // No Key";
    form.Block = 8;
    form.Format = fcStandard;
    form.StandardFormatIndex = 0;
    // The custom format starts as the pair of Wiegand 26.
    form.CustomLength = 24;
    // These three boxes give 0x80 | 0x01 | 0x02 = 0x83, the flags of the Wiegand 26 row.
    form.LeftParity = true;
    form.RightParity = true;
    form.RightInverted = true;
    form.NumberModeIndex = nmProtectedOnly;
    form.Increment = true;
    return form;
}

SettingsCheck GatherSettingsFrom(const SettingsForm &form, ReaderSettings &settings, KeyTable &keys,
                                 const OwnCardKeys &ownKeys, Dialogs &dialogs)
{
    PutFixedKeys(keys, ownKeys);

    KeyEntry &systemA = keys[kiSystemA];
    // The text is parsed straight into the table entry, so a text that is too short has already
    // changed key bytes when the check refuses it.
    if (ParseHex(form.KeyText, systemA.Key) < systemA.Key.size()) {
        dialogs.ShowError("Ключ должен иметь длину 6 байт!");
        return SettingsCheck::scKeyTooShort;
    }
    systemA.Flags = kfKeyA;
    keys[kiSystemB] = KeyEntry {systemA.Key, kfKeyB, 0};

    // Narrowing comes before the check, so that the check sees the byte that will be stored: 264
    // is judged as block 8.
    const std::uint8_t block = LowByte(form.Block);
    if (!IsDataBlock(block)) {
        dialogs.ShowError("Запрещенный блок!");
        return SettingsCheck::scForbiddenBlock;
    }
    settings.WorkBlock = block;

    const std::uint8_t cell = LowByte(form.Cell);
    // A cell out of range becomes 0 here, whereas SettingsFormOfBlock shows it as 7.
    settings.Cell = cell > LastCell ? 0 : cell;

    // Assigning instead of adding drops cells enabled by an earlier gathering. Box 2 then adds
    // 0x01 << 3 = 0x08, the bit of cell 3.
    settings.EnabledCells = CellZeroEnabled;
    for (std::size_t box = 0; box < form.CellsEnabled.size(); ++box) {
        if (form.CellsEnabled[box])
            settings.EnabledCells |= static_cast<std::uint8_t>(CellZeroEnabled << (box + 1));
    }

    // Both branches assign the flags byte anew, so they must run before the maker code bit is
    // added further down; otherwise that bit would be lost.
    if (form.Format == fcStandard) {
        const InterfaceFormat format = StandardFormatOf(form.StandardFormatIndex);
        settings.InterfaceLength = format.Length;
        settings.InterfaceFlags = format.Flags;
    } else {
        settings.InterfaceLength = LowByte(form.CustomLength);
        settings.InterfaceFlags = static_cast<std::uint8_t>(
                (form.LeftParity ? ifLeftParity : 0) | (form.LeftInverted ? ifLeftInverted : 0)
                | (form.RightParity ? ifRightParity : 0)
                | (form.RightInverted ? ifRightInverted : 0));
    }

    settings.NumberMode = LowByte(form.NumberModeIndex);
    // The mode is asked again because the form may still carry a ticked box in modes 1 and 3; the
    // result is strictly 0 or 1.
    settings.Increment =
            form.Increment && !ControlsForNumberMode(form.NumberModeIndex).ClearIncrement ? 1 : 0;
    // The box counts whether or not the number mode leaves it usable.
    if (form.StripMakerCode)
        settings.InterfaceFlags |= ifStripMakerCode;
    settings.MifarePlus =
            form.MifarePlusAllowed ? MifarePlusMark | MifarePlusAllowed : MifarePlusMark;
    return SettingsCheck::scPassed;
}

NumberModeControls ControlsForNumberMode(int itemIndex)
{
    // The values follow the member order of NumberModeControls: create button, create fields,
    // clear increment, strip maker code. The default also serves -1, no item chosen.
    switch (itemIndex) {
    case nmUidOnAuthOk:
        return {true, false, true, true};
    case nmUidNoAuth:
        return {false, false, true, true};
    default:
        return {true, true, false, false};
    }
}

std::optional<char> AcceptKeyCharacter(char32_t typed)
{
    // Folding to capitals comes first, so the test below needs only A to F; a typed g becomes G
    // and is refused.
    if (typed >= U'a' && typed <= U'z')
        typed = typed - U'a' + U'A';
    const bool accepted = (typed >= U'0' && typed <= U'9') || (typed >= U'A' && typed <= U'F')
            || typed == U' ' || typed == U'\b' || typed == U'.' || typed == U'-';
    if (!accepted)
        return std::nullopt;
    // Each accepted character is ASCII, so the narrowing loses nothing.
    return static_cast<char>(typed);
}

} // namespace ruzor

// The first 16 bytes are a settings block as a programming card delivers it, taken the way
// loading the card takes it, without the window: decoding, naming what the settings tab cannot
// show and choosing the format item must hold for any bytes, and a block the tab can show comes
// back from the tab as it was, but for what its controls cannot hold. The rest of the input is
// a form of controls, keys and settings for the gathering, which must leave the settings and
// keys as it promises when it refuses the form.
#include "Geometry.h"
#include "Hex.h"
#include "ReaderSettings.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using namespace ruzor;

// Bytes 8 and 9, between the fields and the key, are always written as 0.
constexpr std::size_t FirstZeroByte = sbMifarePlus + 1;
constexpr std::size_t EndOfZeroBytes = sbSystemKey;
constexpr std::uint8_t LastCell = 7;

class TCountingDialogs final : public Dialogs
{
public:
    void ShowError(const std::string &) override { ++Errors; }
    void ShowWarning(const std::string &) override { ++Others; }
    void ShowInformation(const std::string &) override { ++Others; }
    DialogAnswer AskOkCancel(const std::string &) override
    {
        ++Others;
        return DialogAnswer::daCancel;
    }

    int Errors = 0;
    int Others = 0;
};

bool SameKeys(const KeyTable &left, const KeyTable &right)
{
    return std::equal(left.begin(), left.end(), right.begin(),
                      [](const KeyEntry &one, const KeyEntry &other) {
                          return one.Key == other.Key && one.Flags == other.Flags
                                  && one.Spare == other.Spare;
                      });
}

// The controls of the settings tab as showing the block sets them. A MIFARE Plus byte without
// the system's mark leaves its box as it was, here cleared.
SettingsForm FormShowing(const SettingsBlock &block)
{
    const ReaderSettings settings = DecodeSettingsBlock(block);
    SettingsForm form;
    form.KeyText = FormatHexBytes(SystemKeyOf(block));
    form.Block = settings.WorkBlock;
    form.Cell = settings.Cell;
    for (std::size_t box = 0; box < form.CellsEnabled.size(); ++box)
        form.CellsEnabled[box] = (settings.EnabledCells >> (box + 1) & 1) != 0;
    if (const auto row = ShownStandardFormat({settings.InterfaceLength, settings.InterfaceFlags})) {
        form.Format = fcStandard;
        form.StandardFormatIndex = static_cast<int>(*row);
    } else {
        form.Format = fcCustom;
    }
    form.CustomLength = settings.InterfaceLength;
    form.LeftParity = (settings.InterfaceFlags & ifLeftParity) != 0;
    form.LeftInverted = (settings.InterfaceFlags & ifLeftInverted) != 0;
    form.RightParity = (settings.InterfaceFlags & ifRightParity) != 0;
    form.RightInverted = (settings.InterfaceFlags & ifRightInverted) != 0;
    form.StripMakerCode = (settings.InterfaceFlags & ifStripMakerCode) != 0;
    // A number mode beyond the list leaves no item chosen.
    form.NumberModeIndex = settings.NumberMode == nmNone ? -1 : settings.NumberMode;
    // The increment box holds one bit, and the number modes that give the UID clear it.
    form.Increment = (settings.Increment & 1) != 0
            && !ControlsForNumberMode(form.NumberModeIndex).ClearIncrement;
    if (const auto mifarePlus = MifarePlusChoice(settings.MifarePlus))
        form.MifarePlusAllowed = *mifarePlus;
    return form;
}

void CheckBlock(const SettingsBlock &block)
{
    const ReaderSettings settings = DecodeSettingsBlock(block);
    const MifareKey systemKey = SystemKeyOf(block);
    const SettingsBlock encoded = EncodeSettingsBlock(settings, systemKey);
    for (std::size_t byte = 0; byte < block.size(); ++byte) {
        const bool zeroByte = byte >= FirstZeroByte && byte < EndOfZeroBytes;
        if (encoded[byte] != (zeroByte ? 0 : block[byte]))
            __builtin_trap();
    }

    // The item shown carries the block's format; the DS1990 emulation may strip the maker code.
    const InterfaceFormat format {settings.InterfaceLength, settings.InterfaceFlags};
    if (const auto row = ShownStandardFormat(format)) {
        if (*row >= StandardFormats.size())
            __builtin_trap();
        const InterfaceFormat shown = StandardFormats[*row];
        const bool stripsOnDs1990 = shown.Length == 0 && format.Length == 0
                && format.Flags == (shown.Flags | ifStripMakerCode);
        if (shown.Length != format.Length || (shown.Flags != format.Flags && !stripsOnDs1990))
            __builtin_trap();
    }

    const std::vector<std::string> unshown = UnshownSettings(block);
    if (std::any_of(unshown.begin(), unshown.end(),
                    [](const std::string &text) { return text.empty(); }))
        __builtin_trap();
    if (!unshown.empty())
        return;

    // Nothing is unshown, so the tab gives every byte back but the increment's other bits, cell
    // 0 (always enabled), the MIFARE Plus byte (a mark and one bit) and the two zero bytes.
    const SettingsForm form = FormShowing(block);
    ReaderSettings gathered;
    KeyTable keys {};
    TCountingDialogs dialogs;
    if (GatherSettingsFrom(form, gathered, keys, {}, dialogs) != SettingsCheck::scPassed
        || dialogs.Errors != 0 || dialogs.Others != 0)
        __builtin_trap();
    if (keys[kiSystemA].Key != systemKey || keys[kiSystemB].Key != systemKey)
        __builtin_trap();
    SettingsBlock expected = block;
    expected[sbIncrement] = form.Increment ? 1 : 0;
    expected[sbEnabledCells] |= 0x01;
    expected[sbMifarePlus] = static_cast<std::uint8_t>(
            MifarePlusMark | (form.MifarePlusAllowed ? MifarePlusAllowed : 0));
    std::fill(expected.begin() + FirstZeroByte, expected.begin() + EndOfZeroBytes, 0);
    if (EncodeSettingsBlock(gathered, keys[kiSystemA].Key) != expected)
        __builtin_trap();
}

void CheckGathering(const ReaderSettings &before, FuzzedDataProvider &provider)
{
    KeyTable keysBefore {};
    provider.ConsumeData(keysBefore.data(), sizeof(keysBefore));
    OwnCardKeys ownKeys;
    provider.ConsumeData(ownKeys.Programming.data(), ownKeys.Programming.size());
    provider.ConsumeData(ownKeys.D.data(), ownKeys.D.size());

    SettingsForm form;
    form.Block = provider.ConsumeIntegral<int>();
    form.Cell = provider.ConsumeIntegral<int>();
    for (bool &box : form.CellsEnabled)
        box = provider.ConsumeBool();
    form.MifarePlusAllowed = provider.ConsumeBool();
    form.Format = provider.ConsumeBool() ? fcStandard : fcCustom;
    form.StandardFormatIndex = provider.ConsumeIntegral<int>();
    form.CustomLength = provider.ConsumeIntegral<int>();
    form.LeftParity = provider.ConsumeBool();
    form.LeftInverted = provider.ConsumeBool();
    form.RightParity = provider.ConsumeBool();
    form.RightInverted = provider.ConsumeBool();
    form.NumberModeIndex = provider.ConsumeIntegral<int>();
    form.Increment = provider.ConsumeBool();
    form.StripMakerCode = provider.ConsumeBool();
    form.KeyText = provider.ConsumeRemainingBytesAsString();

    ReaderSettings settings = before;
    KeyTable keys = keysBefore;
    TCountingDialogs dialogs;
    const SettingsCheck check = GatherSettingsFrom(form, settings, keys, ownKeys, dialogs);
    if (dialogs.Others != 0)
        __builtin_trap();

    // The fixed keys and the key's six bytes are written whatever the checks find.
    KeyTable expectedKeys = keysBefore;
    PutFixedKeys(expectedKeys, ownKeys);
    const std::size_t keyRead = ParseHex(form.KeyText, expectedKeys[kiSystemA].Key);
    const std::uint8_t block = static_cast<std::uint8_t>(form.Block & 0xFF);
    if (check == SettingsCheck::scKeyTooShort) {
        if (keyRead == sizeof(MifareKey) || dialogs.Errors != 1 || settings != before
            || !SameKeys(keys, expectedKeys))
            __builtin_trap();
        return;
    }
    if (keyRead != sizeof(MifareKey))
        __builtin_trap();
    expectedKeys[kiSystemA].Flags = kfKeyA;
    expectedKeys[kiSystemB] = KeyEntry {expectedKeys[kiSystemA].Key, kfKeyB, 0};
    if (!SameKeys(keys, expectedKeys))
        __builtin_trap();
    if (check == SettingsCheck::scForbiddenBlock) {
        if (IsDataBlock(block) || dialogs.Errors != 1 || settings != before)
            __builtin_trap();
        return;
    }
    if (check != SettingsCheck::scPassed || dialogs.Errors != 0)
        __builtin_trap();
    if (settings.WorkBlock != block || !IsDataBlock(settings.WorkBlock) || settings.Cell > LastCell
        || (settings.EnabledCells & 0x01) == 0
        || MifarePlusChoice(settings.MifarePlus) != form.MifarePlusAllowed)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    SettingsBlock block {};
    if (size < block.size())
        return 0;
    std::copy_n(data, block.size(), block.begin());
    CheckBlock(block);

    FuzzedDataProvider provider(data + block.size(), size - block.size());
    CheckGathering(DecodeSettingsBlock(block), provider);
    return 0;
}

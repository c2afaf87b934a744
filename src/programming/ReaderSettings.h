#pragma once

#include "CardRecords.h"
#include "Dialogs.h"
#include "Keys.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ruzor {

// Flag bits of the reader's output interface format; the other bits are always 0.
enum InterfaceFlag : std::uint8_t {
    ifLeftParity = 0x80,
    ifLeftInverted = 0x40,
    ifStripMakerCode = 0x10,
    ifRightInverted = 0x02,
    ifRightParity = 0x01,
};

// How the reader makes a card number: the item index of the number-mode list.
enum NumberMode : std::uint8_t {
    nmProtectedOnly = 0,
    nmUidOnAuthOk = 1,
    nmUidOnAuthFail = 2,
    nmUidNoAuth = 3,
    nmCampus = 4,
    nmNoCode = 5,
    // No item chosen.
    nmNone = 0xFF,
};

// The high nibble marks the byte as written by this system; bit 0 allows MIFARE Plus cards.
inline constexpr std::uint8_t MifarePlusMark = 0x50;
inline constexpr std::uint8_t MifarePlusMarkMask = 0xF0;
inline constexpr std::uint8_t MifarePlusAllowed = 0x01;

// The configuration that a reader of the family receives from a programming card.
struct ReaderSettings
{
    // The reader's cell, 0..7.
    std::uint8_t Cell = 0;
    // 1 when code and counter step on after each working card.
    std::uint8_t Increment = 0;
    std::uint8_t InterfaceFlags = 0;
    std::uint8_t NumberMode = 0;
    // Bit n set: cell n enabled. Bit 0 is always set.
    std::uint8_t EnabledCells = 0;
    // Data bits of the output format without its parity bits; 0 is the DS1990 emulation.
    std::uint8_t InterfaceLength = 0;
    // The card block that working and initialisation cards use.
    std::uint8_t WorkBlock = 0;
    std::uint8_t MifarePlus = 0;

    bool operator==(const ReaderSettings &) const = default;
};

struct InterfaceFormat
{
    std::uint8_t Length = 0;
    std::uint8_t Flags = 0;

    bool operator==(const InterfaceFormat &) const = default;
};

// The standard output formats, in the order of the items of the format list. The length counts
// the data bits only: Wiegand 26 is 24 data bits between a left and a right parity bit.
inline constexpr std::array<InterfaceFormat, 7> StandardFormats = {{
        {0, 0x00}, // DS1990 emulation
        {24, 0x83}, // Wiegand 26
        {35, 0x83}, // Wiegand 37
        {31, 0x83}, // KSF (Wiegand 33)
        {40, 0x00}, // Wiegand 40
        {40, 0x83}, // Wiegand 42
        {32, 0x83}, // Wiegand 34
}};

// The format of an item of the list; no item (or an index outside the list) is the DS1990
// emulation.
[[nodiscard]] InterfaceFormat StandardFormatOf(int itemIndex);

// The first standard format with exactly this length and these flags.
[[nodiscard]] std::optional<std::size_t> FindStandardFormat(InterfaceFormat format);

// The item of the format list that shows a format taken from a settings block: the one with
// exactly this length and these flags. The whole flags byte counts, so Wiegand 26 that strips
// the maker code shows as a custom format; the DS1990 emulation that strips it shows as its own
// item all the same, since a custom format cannot be 0 bits long.
[[nodiscard]] std::optional<std::size_t> ShownStandardFormat(InterfaceFormat format);

// The range of the custom format's length box.
inline constexpr std::uint8_t ShortestCustomLength = 7;
inline constexpr std::uint8_t LongestCustomLength = 64;

// The settings as a programming card carries them in one block, with the system key.
using SettingsBlock = std::array<std::uint8_t, 16>;

enum SettingsBlockByte : std::size_t {
    sbCell = 0,
    sbIncrement = 1,
    sbInterfaceFlags = 2,
    sbNumberMode = 3,
    sbEnabledCells = 4,
    sbInterfaceLength = 5,
    sbWorkBlock = 6,
    sbMifarePlus = 7,
    // Bytes 8 and 9 are 0.
    sbSystemKey = 10,
};
static_assert(sbSystemKey + std::tuple_size_v<MifareKey> == std::tuple_size_v<SettingsBlock>);

[[nodiscard]] SettingsBlock EncodeSettingsBlock(const ReaderSettings &settings,
                                                const MifareKey &systemKey);
// All eight fields as the block holds them, unchecked.
[[nodiscard]] ReaderSettings DecodeSettingsBlock(const SettingsBlock &block);
[[nodiscard]] MifareKey SystemKeyOf(const SettingsBlock &block);

// The fields of a settings block that the settings tab cannot show as they stand, one text each
// in the tab's own words: a cell above 7, a work block that is block 0 or a trailer, a number
// mode that is no item of the list, and an interface format that is no standard item and no
// custom format the tab can make. The tab shows such a field within its limits, and that is
// what the next gathering takes, so the operator must hear of it. Empty for every block that
// the system itself writes.
[[nodiscard]] std::vector<std::string> UnshownSettings(const SettingsBlock &block);

// Whether a MifarePlus byte allows MIFARE Plus cards; nothing when the byte does not carry the
// system's mark, so that a byte written by something else changes no choice.
[[nodiscard]] std::optional<bool> MifarePlusChoice(std::uint8_t mifarePlus);

enum FormatChoice : std::uint8_t {
    fcStandard,
    fcCustom,
};

// What the settings tab and the increment box of the emission tab show, control by control.
struct SettingsForm
{
    std::string KeyText;
    int Block = 0;
    int Cell = 0;
    // The boxes of cells 1..7.
    std::array<bool, 7> CellsEnabled {};
    bool MifarePlusAllowed = false;
    FormatChoice Format = fcStandard;
    int StandardFormatIndex = 0;
    int CustomLength = 0;
    bool LeftParity = false;
    bool LeftInverted = false;
    bool RightParity = false;
    bool RightInverted = false;
    int NumberModeIndex = 0;
    bool Increment = false;
    bool StripMakerCode = false;

    bool operator==(const SettingsForm &) const = default;
};

// The settings tab and the increment box as the window opens them, for every front end.
[[nodiscard]] SettingsForm DefaultSettingsForm();

// The number of items of the number-mode list.
inline constexpr int NumberModeItems = nmNoCode + 1;

// What the settings tab shows after a settings block read from a card has been put into its
// controls, each field within its control's limits: the cell box takes 0..7 and the custom
// length box 7..64, a number mode that is no item of the list leaves the list without an item
// (-1), a format that is no standard item is shown as a custom format and leaves the standard
// list's item as it was, and a MifarePlus byte without the system's mark leaves the MIFARE
// Plus box as it was. A number mode that clears the increment box clears it here too.
[[nodiscard]] SettingsForm SettingsFormOfBlock(const SettingsBlock &block,
                                               const SettingsForm &current);

enum class SettingsCheck : std::uint8_t {
    scPassed,
    // The key text gives fewer than 6 bytes.
    scKeyTooShort,
    // Block 0 or a sector trailer as the work block.
    scForbiddenBlock,
};

// Takes the form into the settings and fills the key table with the fixed keys and the system
// key. A number mode that clears the increment box gathers no increment, whatever the form's
// box says. A failed check shows its error dialog and stops there: the fixed keys and the six bytes
// of the system key entry are written before any check, the rest only as far as the checks
// pass, so a refused key leaves every field as it was, and a refused block leaves the fields
// as they were with both system key entries set.
[[nodiscard]] SettingsCheck GatherSettingsFrom(const SettingsForm &form, ReaderSettings &settings,
                                               KeyTable &keys, const OwnCardKeys &ownKeys,
                                               Dialogs &dialogs);

// Which controls of the emission tab the number mode leaves usable. In modes 1 and 3 the reader
// takes the card's UID as its number: a working card gets no number (mode 1 still keys a clean
// card's work sector), and mode 3 makes no working card at all.
struct NumberModeControls
{
    // Working cards can be made.
    bool CreateButtonEnabled = true;
    // Facility, code, mask and the increment box; a working card made gets the number.
    bool CreateFieldsEnabled = true;
    bool ClearIncrement = false;
    bool StripMakerCodeEnabled = false;
};
[[nodiscard]] NumberModeControls ControlsForNumberMode(int itemIndex);

// The key text takes hexadecimal digits (small letters become capitals), spaces, dots, dashes
// and backspace; nothing when the typed character is refused.
[[nodiscard]] std::optional<char> AcceptKeyCharacter(char32_t typed);

} // namespace ruzor

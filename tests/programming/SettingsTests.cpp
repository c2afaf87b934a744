/*
 * Checks the path of reader settings between typed text, the form, the 16-byte settings block and
 * the gathered ReaderSettings. Hex parsing and key reading come first, since the form keeps its
 * key as text. The block tests then encode settings with a key, decode them, turn them into a form
 * and gather that form back. Values the form cannot represent are adjusted for display and named
 * separately by UnshownSettings.
 */
#include "DialogRecorder.h"
#include "Hex.h"
#include "Keys.h"
#include "ReaderSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ruzor {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reading stops at the requested count or at the first character that is neither a digit nor an
// accepted separator. A lone digit before a separator or the end is a whole byte, so "12 3" gives
// 12 and 03.
TEST(ParseHex, ReadsTypedByteTexts)
{
    struct Case
    {
        std::string Text;
        std::size_t Count;
        Bytes Expected;
        std::size_t Read;
    };
    const Bytes ff6(6, 0xFF);
    // The text with an embedded NUL is given an explicit length of 5, or it would end at the NUL.
    // Its literal, like the one with the \x9A escape, is split so that the digits after the escape
    // are not read as part of it.
    const std::vector<Case> cases = {
            {"FF.FF.FF.FF.FF.FF    // Default Key", 6, ff6, 6},
            {"ffffffffffff", 6, ff6, 6},
            {"1.2.3.4.5.6", 6, {1, 2, 3, 4, 5, 6}, 6},
            {"00.11.22.33.44.55.66", 6, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, 6},
            {"12G4", 6, {0x12, 0, 0, 0, 0, 0}, 1},
            {"12 3", 6, {0x12, 0x03, 0, 0, 0, 0}, 2},
            {"123", 3, {0x12, 0x03, 0}, 2},
            {"a-b,c\r\nd", 4, {0x0A, 0x0B, 0x0C, 0x0D}, 4},
            {"", 6, Bytes(6, 0), 0},
            {std::string("12\0"
                         "34",
                         5),
             2,
             {0x12, 0},
             1},
            {"12/34", 2, {0x12, 0}, 1},
            {"12\xD0\x9A"
             "34",
             2,
             {0x12, 0},
             1},
            {"ABCD", 1, {0xAB}, 1},
    };
    for (const Case &entry : cases) {
        SCOPED_TRACE(entry.Text);
        // The filler shows that ParseHex sets the bytes it did not read to zero: "12G4" returns 1,
        // yet the other five bytes must come out as 0 and not as EE.
        Bytes out(entry.Count, 0xEE);
        EXPECT_EQ(ParseHex(entry.Text, out), entry.Read);
        EXPECT_EQ(out, entry.Expected);
    }
}

TEST(FormatHexNumber, PadsToTheDigitsAskedAndNeverCuts)
{
    struct Case
    {
        unsigned Value;
        std::size_t Digits;
        std::string Text;
    };
    // The digit count is a minimum width: 0A with two digits keeps its zero, and A5 with one digit
    // still prints both.
    const std::vector<Case> cases = {
            {0, 1, "0"},         {0x7, 1, "7"},         {0xA, 1, "A"},
            {0xA5, 1, "A5"},     {0x0A, 2, "0A"},       {0, 4, "0000"},
            {0x1FE0, 4, "1FE0"}, {0x12345, 4, "12345"}, {0xFFFFFFFF, 1, "FFFFFFFF"},
    };
    for (const Case &entry : cases) {
        SCOPED_TRACE(entry.Text);
        EXPECT_EQ(FormatHexNumber(entry.Value, entry.Digits), entry.Text);
    }
}

// Key reading is stricter than ParseHex: it wants exactly six bytes of two digits each, in either
// case and with or without separators. It returns a key or a problem text.
TEST(KeySetting, TakesSixBytesAndNamesWhatIsWrong)
{
    const MifareKey key = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB};
    for (const char *text : {"01.23.45.67.89.AB", "0123456789ab", "01 23:45-67,89.ab"}) {
        SCOPED_TRACE(text);
        const KeySetting read = ReadKeySetting(text);
        ASSERT_TRUE(read.Key);
        EXPECT_EQ(*read.Key, key);
    }

    // Some texts break more than one rule, and the row fixes which problem is named. Eleven digits
    // are reported as a one-digit byte rather than as too few bytes, and in "AG" the bad character
    // wins over the lone A. The well-known keys are matched by value, so dots and letter case make
    // no difference.
    const std::vector<std::pair<std::string, std::string>> refused = {
            {"", "has fewer than 6 bytes"},
            {"01.23.45.67.89", "has fewer than 6 bytes"},
            {"01.23.45.67.89.AB.CD", "has more than 6 bytes"},
            {"01.2.34.56.78.9A", "has a byte written with one digit"},
            {"0123456789A", "has a byte written with one digit"},
            {"01.23.45.67.89.AG", "holds a character that is not a hexadecimal digit"},
            {"00.00.00.00.00.00", "is all zero"},
            {"ff.ff.ff.ff.ff.ff", "is the transport key FF.FF.FF.FF.FF.FF"},
            {"A0A1A2A3A4A5", "is the MAD key A0.A1.A2.A3.A4.A5"},
    };
    for (const auto &[text, problem] : refused) {
        SCOPED_TRACE(text);
        const KeySetting read = ReadKeySetting(text);
        EXPECT_FALSE(read.Key);
        EXPECT_EQ(read.Problem, problem);
    }
}

TEST(SettingsBlock, KeepsEachFieldInItsByte)
{
    // The values differ from one another, so two fields swapped in the encoding would show.
    const ReaderSettings settings {3, 1, 0x93, nmCampus, 0x85, 24, 126, 0x51};
    const MifareKey systemKey = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};
    const SettingsBlock block = EncodeSettingsBlock(settings, systemKey);
    // Settings take bytes 0 to 7 in member order, bytes 8 and 9 are zero and the key fills bytes
    // 10 to 15. The outer parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(block,
              (SettingsBlock {3, 1, 0x93, 4, 0x85, 24, 126, 0x51, 0, 0, 0xA1, 0xB2, 0xC3, 0xD4,
                              0xE5, 0xF6}));
    EXPECT_EQ(DecodeSettingsBlock(block), settings);
    EXPECT_EQ(SystemKeyOf(block), systemKey);
}

// A block the system writes shows as it stands; each field out of the tab's reach is named.
TEST(SettingsBlock, ShowsEachFieldWithinItsControlsLimits)
{
    // The form shown before the block is read. A custom format leaves its standard index at 4, and
    // Mifare Plus starts as allowed so that the row with 0x50 has to switch it off.
    SettingsForm current;
    current.StandardFormatIndex = 4;
    current.MifarePlusAllowed = true;
    struct Case
    {
        ReaderSettings Settings;
        int Cell;
        FormatChoice Format;
        int StandardIndex;
        int CustomLength;
        int NumberMode;
        bool Increment;
        bool MifarePlus;
    };
    // Out-of-range values are pulled to the nearest limit: cell 9 shows as 7, length 80 as 64 and
    // length 2 as 7. An unknown number mode becomes -1, meaning no selection. The last row has an
    // increment of 1 in its block but shows the box off, because its mode takes the UID.
    const std::vector<Case> cases = {
            {{3, 1, 0x83, nmCampus, 0x01, 24, 8, 0x50},
             3,
             fcStandard,
             1,
             24,
             nmCampus,
             true,
             false},
            // Wiegand 26 stripping the maker code is custom and leaves the standard item.
            {{0, 0, 0x93, nmCampus, 0x01, 24, 8, 0x51}, 0, fcCustom, 4, 24, nmCampus, false, true},
            {{9, 3, 0x00, 9, 0x01, 80, 7, 0x00}, 7, fcCustom, 4, 64, -1, true, true},
            {{0, 1, 0x01, nmUidOnAuthOk, 0x01, 2, 8, 0x41},
             0,
             fcCustom,
             4,
             7,
             nmUidOnAuthOk,
             false,
             true},
    };
    for (const Case &row : cases) {
        const SettingsBlock block = EncodeSettingsBlock(row.Settings, {1, 2, 3, 4, 5, 0xAB});
        SCOPED_TRACE(testing::PrintToString(block));
        const SettingsForm form = SettingsFormOfBlock(block, current);
        EXPECT_EQ(form.KeyText, "01.02.03.04.05.AB");
        // The work block is shown without adjustment, even the 7 of the third row.
        EXPECT_EQ(form.Block, row.Settings.WorkBlock);
        EXPECT_EQ(form.Cell, row.Cell);
        EXPECT_EQ(form.Format, row.Format);
        EXPECT_EQ(form.StandardFormatIndex, row.StandardIndex);
        EXPECT_EQ(form.CustomLength, row.CustomLength);
        EXPECT_EQ(form.NumberModeIndex, row.NumberMode);
        EXPECT_EQ(form.Increment, row.Increment);
        EXPECT_EQ(form.MifarePlusAllowed, row.MifarePlus);
        EXPECT_EQ(form.RightParity, (row.Settings.InterfaceFlags & ifRightParity) != 0);
        EXPECT_EQ(form.StripMakerCode, (row.Settings.InterfaceFlags & ifStripMakerCode) != 0);
    }
}

TEST(SettingsBlock, ShownBlockGathersBackUnchanged)
{
    // Each value here lies within what the form can show; a cell of 9, for instance, would come
    // back changed.
    const ReaderSettings settings {5, 1, 0x93, nmCampus, 0xA5, 24, 6, 0x51};
    const MifareKey key = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    test::TDialogRecorder dialogs;
    ReaderSettings gathered;
    KeyTable keys {};
    ASSERT_EQ(GatherSettingsFrom(SettingsFormOfBlock(EncodeSettingsBlock(settings, key), {}),
                                 gathered, keys, OwnCardKeys {}, dialogs),
              SettingsCheck::scPassed);
    EXPECT_EQ(gathered, settings);
    EXPECT_EQ(keys[kiSystemA].Key, key);
}

TEST(SettingsBlock, NamesTheFieldsTheSettingsTabCannotShow)
{
    struct Case
    {
        ReaderSettings Settings;
        std::vector<std::string> Unshown;
    };
    // An empty list means the whole block can be shown. Work block 254 is accepted while 0 and 255
    // are reported. Interface flags 83 pass with length 24 or 40 but not with length 0, so the
    // format is judged as a pair. The text gives the length in decimal and the flags in
    // hexadecimal.
    const std::vector<Case> cases = {
            {{7, 1, 0x83, nmNoCode, 0xFF, 40, 255 - 1, 0x51}, {}},
            // Wiegand 26 stripping the maker code is a custom format; DS1990 stripping it
            // shows as its own item.
            {{0, 0, 0x93, nmCampus, 0x01, 24, 8, 0x50}, {}},
            {{0, 0, 0x10, nmNone, 0x01, 0, 8, 0x50}, {}},
            {{8, 0, 0x00, 6, 0x01, 0, 8, 0x50}, {"Ячейка: 8", "Режим генерации номера карты: 6"}},
            {{0, 0, 0x00, 0, 0x01, 0, 0, 0x50}, {"Рабочий Блок карты: 0 (Запрещен!)"}},
            {{0, 0, 0x00, 0, 0x01, 0, 255, 0x50}, {"Рабочий Блок карты: 255 (Запрещен!)"}},
            {{0, 0, 0x83, 0, 0x01, 0, 8, 0x50}, {"Формат интерфейса: длина 0, флаги 83"}},
            {{0, 0, 0x00, 0, 0x01, 65, 8, 0x50}, {"Формат интерфейса: длина 65, флаги 00"}},
            {{0, 0, 0x24, 0, 0x01, 30, 8, 0x50}, {"Формат интерфейса: длина 30, флаги 24"}},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(testing::PrintToString(EncodeSettingsBlock(row.Settings, {})));
        EXPECT_EQ(UnshownSettings(EncodeSettingsBlock(row.Settings, {})), row.Unshown);
    }
}

// Gathering turns a cell above seven into 0, unlike the display of a block, which stops at 7. No
// dialog is raised.
TEST(GatherSettingsFrom, ResetsACellAboveSeven)
{
    SettingsForm form;
    // Gathering accepts the transport key, although ReadKeySetting refuses the same bytes.
    form.KeyText = "FF.FF.FF.FF.FF.FF";
    form.Block = 8;
    form.Cell = 9;
    ReaderSettings settings;
    // A starting value other than 0 proves that the cell is overwritten and not just left alone.
    settings.Cell = 5;
    KeyTable keys {};
    test::TDialogRecorder dialogs;
    ASSERT_EQ(GatherSettingsFrom(form, settings, keys, {}, dialogs), SettingsCheck::scPassed);
    EXPECT_EQ(settings.Cell, 0);
    EXPECT_TRUE(dialogs.Shown.empty());
}

// The number modes that take the UID as the card's number step nothing on, whatever the
// increment box says: the window clears the box, and a form without a window gathers the same.
TEST(GatherSettingsFrom, GathersNoIncrementInTheModesThatTakeTheUid)
{
    // Starts at -1, the index of a form with no mode selected, which must also pass.
    for (int mode = -1; mode < NumberModeItems; ++mode) {
        SCOPED_TRACE(mode);
        SettingsForm form = DefaultSettingsForm();
        form.NumberModeIndex = mode;
        ReaderSettings settings;
        KeyTable keys {};
        test::TDialogRecorder dialogs;
        ASSERT_EQ(GatherSettingsFrom(form, settings, keys, {}, dialogs), SettingsCheck::scPassed);
        const bool takesUid = mode == nmUidOnAuthOk || mode == nmUidNoAuth;
        // The default form has the increment box on, so the 0 in the UID modes comes from the
        // gathering itself.
        EXPECT_EQ(settings.Increment, takesUid ? 0 : 1);
    }
}

} // namespace
} // namespace ruzor

#include "WindowRig.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>

namespace ruzor {
namespace {

using test::DialogKind;
using test::ShownDialog;
using test::WindowRig;

const ShownDialog KeyLengthError {DialogKind::dkError, "Ключ должен иметь длину 6 байт!"};
const ShownDialog ForbiddenBlockError {DialogKind::dkError, "Запрещенный блок!"};

ReaderSettings Gathered(WindowRig &rig)
{
    EXPECT_EQ(rig.Window.GatherSettings(), SettingsCheck::scPassed);
    return rig.Window.Settings();
}

TEST(WindowStartUp, ShowsTheReaderFoundByTheFirstSearch)
{
    WindowRig rig({1});
    EXPECT_EQ(rig.Panel0(), "Reader 12.34.56.78 at COM1");
    EXPECT_EQ(rig.Panel1(), "");
    EXPECT_EQ(rig.Find<QTabWidget>("PageControl1").currentWidget()->objectName(), "TabSheet5");
    ASSERT_FALSE(rig.Reader.Requests().empty());
    EXPECT_EQ(rig.Reader.Requests().front().Command, cmIdentify);
    EXPECT_TRUE(rig.KestLib.PortHandle->IsOpen());
}

TEST(WindowStartUp, OpensWithoutAReader)
{
    WindowRig rig;
    EXPECT_EQ(rig.Panel0(), "No reader");
    EXPECT_EQ(rig.Panel1(), "");
    EXPECT_FALSE(rig.KestLib.PortHandle->IsOpen());
    EXPECT_FALSE(rig.Shown("Button8"));
}

TEST(WindowStartUp, ShowsTheHelpFileOrSaysItIsMissing)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const auto write = [&](const char *name, QByteArrayView content) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content.data(), content.size());
        return file.fileName();
    };
    const QString good = write("good.rtf", R"({\rtf1\ansi Card \b help\b0  text\par})");
    const QString broken = write("broken.rtf", "plain text, no rich text");

    const std::vector<std::pair<QString, QString>> cases = {
            {good, "Card help text"},
            {broken, "Not found HELP.rtf"},
            {folder.filePath("missing.rtf"), "Not found HELP.rtf"},
    };
    for (const auto &[file, shown] : cases) {
        SCOPED_TRACE(file.toStdString());
        WindowRig rig({}, file);
        auto &help = rig.Find<QTextEdit>("RichEdit1");
        EXPECT_EQ(help.toPlainText().trimmed(), shown);
        EXPECT_FALSE(help.document()->isModified());
        EXPECT_TRUE(help.isReadOnly());
    }
}

TEST(WindowSettings, GathersTheDefaultsAndFillsTheKeyTable)
{
    WindowRig rig;
    EXPECT_EQ(Gathered(rig), (ReaderSettings {0, 1, 0x00, nmProtectedOnly, 0x01, 0, 8, 0x50}));

    KeyTable expected {};
    expected[kiMad] = {MadKey, kfKeyA, 0};
    expected[kiSystemA] = {MifareKey {}, kfKeyA, 0};
    expected[kiSystemB] = {MifareKey {}, kfKeyB, 0};
    expected[kiTransport] = {TransportKey, kfKeyA, 0};
    expected[kiProgramming] = {DefaultProgrammingKey, kfKeyA, 0};
    expected[kiD] = {DefaultDKey, kfKeyA, 0};
    for (std::size_t entry = 0; entry < expected.size(); ++entry) {
        SCOPED_TRACE(entry);
        EXPECT_EQ(rig.KestLib.Keys[entry].Key, expected[entry].Key);
        EXPECT_EQ(rig.KestLib.Keys[entry].Flags, expected[entry].Flags);
    }
    EXPECT_TRUE(rig.Dialogs.Shown.empty());
}

TEST(WindowSettings, GathersTheChoicesOfTheTab)
{
    struct Case
    {
        const char *Name;
        std::function<void(WindowRig &)> Choose;
        std::function<void(const ReaderSettings &)> Check;
    };
    const auto format = [](std::uint8_t length, std::uint8_t flags) {
        return [=](const ReaderSettings &settings) {
            EXPECT_EQ(settings.InterfaceLength, length);
            EXPECT_EQ(settings.InterfaceFlags, flags);
        };
    };
    const std::vector<Case> cases = {
            {"Wiegand 42", [](WindowRig &rig) { rig.SelectFormat("Wiegand 42"); },
             format(40, 0x83)},
            {"Wiegand 40", [](WindowRig &rig) { rig.SelectFormat("Wiegand 40"); },
             format(40, 0x00)},
            {"Wiegand 34", [](WindowRig &rig) { rig.SelectFormat("Wiegand 34"); },
             format(32, 0x83)},
            {"Wiegand 26 without the maker code",
             [](WindowRig &rig) {
                 rig.SelectFormat("Wiegand 26");
                 rig.Tick("CheckBox14");
             },
             format(24, 0x93)},
            {"custom 30 bits with every parity box",
             [](WindowRig &rig) {
                 rig.Find<QRadioButton>("RadioButton2").setChecked(true);
                 rig.SetValue("CSpinEdit2", 30);
                 for (const char *box : {"CheckBox2", "CheckBox3", "CheckBox4", "CheckBox5"})
                     rig.Tick(box);
             },
             format(30, 0xC3)},
            {"every cell, MIFARE Plus, no stepping, mode 4",
             [](WindowRig &rig) {
                 for (const char *box : {"CheckBox6", "CheckBox7", "CheckBox8", "CheckBox9",
                                         "CheckBox10", "CheckBox11", "CheckBox12", "CheckBox13"})
                     rig.Tick(box);
                 rig.Tick("CheckBox1", false);
                 rig.SelectMode(nmCampus);
                 rig.SetValue("CSpinEdit10", 7);
             },
             [](const ReaderSettings &settings) {
                 EXPECT_EQ(settings.EnabledCells, 0xFF);
                 EXPECT_EQ(settings.MifarePlus, 0x51);
                 EXPECT_EQ(settings.Increment, 0);
                 EXPECT_EQ(settings.NumberMode, nmCampus);
                 EXPECT_EQ(settings.Cell, 7);
             }},
    };
    for (const Case &entry : cases) {
        SCOPED_TRACE(entry.Name);
        WindowRig rig;
        entry.Choose(rig);
        entry.Check(Gathered(rig));
    }
}

TEST(WindowSettings, AShortKeyIsRefusedBeforeAnyField)
{
    WindowRig rig;
    rig.SetKeyText("11.22.33.44.55.66");
    const ReaderSettings before = Gathered(rig);
    const KeyTable keysBefore = rig.KestLib.Keys;

    rig.SetKeyText("12.34.56");
    rig.SetValue("CSpinEdit5", 126);
    rig.Tick("CheckBox6");
    EXPECT_EQ(rig.Window.GatherSettings(), SettingsCheck::scKeyTooShort);
    EXPECT_EQ(rig.Dialogs.Shown, std::vector {KeyLengthError});
    EXPECT_EQ(rig.Window.Settings(), before);
    // The bytes read stand in the system key entry; its flags and key B keep the old key.
    EXPECT_EQ(rig.KestLib.Keys[kiSystemA].Key, (MifareKey {0x12, 0x34, 0x56, 0, 0, 0}));
    EXPECT_EQ(rig.KestLib.Keys[kiSystemA].Flags, kfKeyA);
    EXPECT_EQ(rig.KestLib.Keys[kiSystemB].Key, keysBefore[kiSystemB].Key);
}

TEST(WindowSettings, AForbiddenBlockIsRefusedAfterTheKey)
{
    for (int block : {0, 3, 7, 127, 143, 255}) {
        SCOPED_TRACE(block);
        WindowRig rig;
        const ReaderSettings before = Gathered(rig);
        rig.SetKeyText("ab.cd.ef.01.23.45");
        rig.SetValue("CSpinEdit5", block);
        rig.Tick("CheckBox6");
        EXPECT_EQ(rig.Window.GatherSettings(), SettingsCheck::scForbiddenBlock);
        EXPECT_EQ(rig.Dialogs.Shown, std::vector {ForbiddenBlockError});
        EXPECT_EQ(rig.Window.Settings(), before);
        const MifareKey typed = {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45};
        EXPECT_EQ(rig.KestLib.Keys[kiSystemA].Key, typed);
        EXPECT_EQ(rig.KestLib.Keys[kiSystemB].Key, typed);
        EXPECT_EQ(rig.KestLib.Keys[kiSystemB].Flags, kfKeyB);
    }
}

TEST(WindowSettings, BlockBoxMarksForbiddenBlocksAndTheSectorFollows)
{
    WindowRig rig;
    struct Case
    {
        int Block;
        bool Forbidden;
        int Sector;
    };
    for (const Case entry : {Case {0, true, 0}, Case {3, true, 0}, Case {7, true, 1},
                             Case {127, true, 31}, Case {143, true, 32}, Case {255, true, 39},
                             Case {1, false, 0}, Case {8, false, 2}, Case {6, false, 1},
                             Case {126, false, 31}, Case {128, false, 32}, Case {142, false, 32}}) {
        SCOPED_TRACE(entry.Block);
        rig.SetValue("CSpinEdit5", entry.Block);
        EXPECT_EQ(rig.Shown("Label13"), entry.Forbidden);
        EXPECT_EQ(rig.Value("CSpinEdit1"), entry.Sector);
        // The block chosen stays, also across a sector boundary.
        EXPECT_EQ(rig.Value("CSpinEdit5"), entry.Block);
    }
}

TEST(WindowSettings, SectorBoxMovesTheBlockToItsFirstDataBlock)
{
    WindowRig rig;
    for (const auto &[sector, block] :
         {std::pair {0, 1}, {5, 20}, {31, 124}, {32, 128}, {39, 240}}) {
        SCOPED_TRACE(sector);
        rig.SetValue("CSpinEdit1", sector);
        EXPECT_EQ(rig.Value("CSpinEdit5"), block);
        EXPECT_FALSE(rig.Shown("Label13"));
    }
}

TEST(WindowSettings, RadioButtonsSwitchBetweenStandardAndCustomFormat)
{
    WindowRig rig;
    const auto customControls = {"CSpinEdit2", "CheckBox2", "CheckBox3", "CheckBox4", "CheckBox5"};
    rig.Find<QRadioButton>("RadioButton2").click();
    EXPECT_FALSE(rig.Enabled("ComboBox2"));
    for (const char *name : customControls)
        EXPECT_TRUE(rig.Enabled(name)) << name;

    rig.Find<QRadioButton>("RadioButton1").click();
    EXPECT_TRUE(rig.Enabled("ComboBox2"));
    for (const char *name : customControls)
        EXPECT_FALSE(rig.Enabled(name)) << name;
}

TEST(WindowSettings, NumberModeDecidesWhatTheEmissionTabOffers)
{
    struct Case
    {
        int Mode;
        bool CreateButton;
        bool CreateFields;
        bool IncrementKept;
        bool StripMakerCode;
    };
    for (const Case entry : {Case {-1, true, true, true, false}, Case {0, true, true, true, false},
                             Case {1, true, false, false, true}, Case {2, true, true, true, false},
                             Case {3, false, false, false, true}, Case {4, true, true, true, false},
                             Case {5, true, true, true, false}}) {
        SCOPED_TRACE(entry.Mode);
        WindowRig rig;
        rig.SelectMode(entry.Mode);
        EXPECT_EQ(rig.Enabled("Button15"), entry.CreateButton);
        for (const char *field : {"CSpinEdit3", "CSpinEdit4", "Edit1", "CheckBox1"})
            EXPECT_EQ(rig.Enabled(field), entry.CreateFields) << field;
        EXPECT_EQ(rig.Ticked("CheckBox1"), entry.IncrementKept);
        EXPECT_EQ(rig.Enabled("CheckBox14"), entry.StripMakerCode);
    }
}

TEST(WindowSettings, MakerCodeBoxStaysTickedAndGatheredWhenItsModeEnds)
{
    WindowRig rig;
    rig.SelectMode(nmUidNoAuth);
    rig.Tick("CheckBox14");
    rig.SelectMode(nmProtectedOnly);
    EXPECT_FALSE(rig.Enabled("CheckBox14"));
    EXPECT_TRUE(rig.Ticked("CheckBox14"));
    EXPECT_TRUE(rig.Enabled("Button15"));
    EXPECT_EQ(Gathered(rig).InterfaceFlags & ifStripMakerCode, ifStripMakerCode);
}

TEST(WindowSettings, KeyBoxTakesOnlyHexadecimalText)
{
    WindowRig rig;
    rig.SetKeyText("");
    for (char32_t typed : {U'0', U'a', U'g', U'F', U'.', U'-', U' ', U'z', U'/', U'Ж', U'\r'})
        rig.Type(typed);
    EXPECT_EQ(rig.KeyText(), "0AF.- ");
    rig.Type(U'\b');
    EXPECT_EQ(rig.KeyText(), "0AF.-");
}

TEST(WindowSettings, AppliesASettingsBlock)
{
    WindowRig rig;
    const MifareKey key = {0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB};
    const ReaderSettings custom {5, 1, 0x93, nmUidOnAuthOk, 0xA5, 24, 6, 0x51};
    rig.Apply(EncodeSettingsBlock(custom, key));

    EXPECT_EQ(rig.Window.Settings(), custom);
    EXPECT_EQ(rig.Value("CSpinEdit10"), 5);
    EXPECT_EQ(rig.KeyText(), "AB.AB.AB.AB.AB.AB");
    // The card's block stays in the block box; the sector box shows its sector.
    EXPECT_EQ(rig.Value("CSpinEdit5"), 6);
    EXPECT_EQ(rig.Value("CSpinEdit1"), 1);
    EXPECT_FALSE(rig.Shown("Label13"));
    for (const auto &[box, ticked] : {std::pair {"CheckBox6", false},
                                      {"CheckBox7", true},
                                      {"CheckBox8", false},
                                      {"CheckBox9", false},
                                      {"CheckBox10", true},
                                      {"CheckBox11", false},
                                      {"CheckBox12", true}})
        EXPECT_EQ(rig.Ticked(box), ticked) << box;
    // The maker-code flag makes Wiegand 26 a custom format.
    EXPECT_TRUE(rig.Find<QRadioButton>("RadioButton2").isChecked());
    EXPECT_EQ(rig.Value("CSpinEdit2"), 24);
    for (const auto &[box, ticked] : {std::pair {"CheckBox2", true},
                                      {"CheckBox3", true},
                                      {"CheckBox4", false},
                                      {"CheckBox5", true},
                                      {"CheckBox14", true},
                                      {"CheckBox13", true}})
        EXPECT_EQ(rig.Ticked(box), ticked) << box;
    // Mode 1 closes the create fields and clears stepping once the block is shown.
    EXPECT_EQ(rig.Find<QComboBox>("ComboBox3").currentIndex(), nmUidOnAuthOk);
    EXPECT_FALSE(rig.Enabled("CSpinEdit3"));
    EXPECT_FALSE(rig.Ticked("CheckBox1"));
    EXPECT_TRUE(rig.Dialogs.Shown.empty());
}

TEST(WindowSettings, AppliedStandardBlockGathersBackUnchanged)
{
    WindowRig rig;
    const MifareKey key = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    const ReaderSettings standard {2, 1, 0x83, nmCampus, 0x0F, 40, 200, 0x50};
    rig.Apply(EncodeSettingsBlock(standard, key));
    EXPECT_TRUE(rig.Find<QRadioButton>("RadioButton1").isChecked());
    EXPECT_EQ(rig.Find<QComboBox>("ComboBox2").currentText(), "Wiegand 42");

    EXPECT_EQ(Gathered(rig), standard);
    EXPECT_EQ(rig.KestLib.Keys[kiSystemA].Key, key);
}

TEST(WindowSettings, AppliesOutOfRangeBytesWithinTheControlsLimits)
{
    WindowRig rig;
    rig.Tick("CheckBox13");
    const ReaderSettings odd {9, 2, 0x00, 9, 0x01, 80, 7, 0x00};
    rig.Apply(EncodeSettingsBlock(odd, MifareKey {}));

    EXPECT_EQ(rig.Window.Settings(), odd);
    EXPECT_EQ(rig.Value("CSpinEdit10"), 7);
    EXPECT_EQ(rig.Value("CSpinEdit2"), 64);
    EXPECT_EQ(rig.Find<QComboBox>("ComboBox3").currentIndex(), -1);
    EXPECT_EQ(rig.KeyText(), "00.00.00.00.00.00");
    EXPECT_FALSE(rig.Ticked("CheckBox1"));
    // Without the system's mark the MIFARE Plus choice stays as it was.
    EXPECT_TRUE(rig.Ticked("CheckBox13"));
    EXPECT_EQ(rig.Value("CSpinEdit5"), 7);
    EXPECT_TRUE(rig.Shown("Label13"));
    EXPECT_EQ(rig.Window.GatherSettings(), SettingsCheck::scForbiddenBlock);
}

TEST(WindowSettings, MifarePlusByteTicksTheBoxOnlyWithTheSystemsMark)
{
    for (const auto &[byte, before, after] : {std::tuple {0x51, false, true},
                                              {0x50, true, false},
                                              {0x00, true, true},
                                              {0x00, false, false},
                                              {0x41, false, false}}) {
        SCOPED_TRACE(byte);
        WindowRig rig;
        rig.Tick("CheckBox13", before);
        ReaderSettings settings {0, 1, 0, 0, 1, 0, 8, static_cast<std::uint8_t>(byte)};
        rig.Apply(EncodeSettingsBlock(settings, MifareKey {}));
        EXPECT_EQ(rig.Ticked("CheckBox13"), after);
    }
}

TEST(WindowSettings, ForbiddingChangesLocksForTheRestOfTheRun)
{
    WindowRig rig;
    auto &pages = rig.Find<QTabWidget>("PageControl1");
    pages.setCurrentWidget(&rig.Find<QWidget>("TabSheet1"));
    rig.Find<QPushButton>("Button4").click();

    const auto locked = {"TabSheet5", "CSpinEdit3", "CSpinEdit4", "Edit1",
                         "CheckBox1", "Button1",    "Button4",    "Button6"};
    const auto hidden = {"GroupBox6", "GroupBox7", "GroupBox8", "GroupBox10"};
    const auto check = [&] {
        for (const char *name : locked)
            EXPECT_FALSE(rig.Enabled(name)) << name;
        for (const char *name : hidden)
            EXPECT_FALSE(rig.Shown(name)) << name;
        EXPECT_TRUE(rig.Shown("GroupBox5"));
        EXPECT_TRUE(rig.Enabled("Button15"));
    };
    check();

    // Every change of tab gathers the settings; the number mode must not open the fields again.
    pages.setCurrentWidget(&rig.Find<QWidget>("TabSheet5"));
    EXPECT_TRUE(rig.Shown("TabSheet5"));
    pages.setCurrentWidget(&rig.Find<QWidget>("TabSheet1"));
    check();
    EXPECT_EQ(pages.count(), 5);
    EXPECT_TRUE(rig.Dialogs.Shown.empty());
}

TEST(WindowSettings, ChangingTabGathersAndShowsTheChecksDialog)
{
    WindowRig rig;
    rig.SetKeyText("1");
    rig.Find<QTabWidget>("PageControl1").setCurrentIndex(0);
    EXPECT_EQ(rig.Dialogs.Shown, std::vector {KeyLengthError});
}

} // namespace
} // namespace ruzor

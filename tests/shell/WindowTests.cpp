/*
 * Drives the main window through its named controls and checks what it gathers, shows and refuses.
 * Gathering reads the settings tab into the window's settings and the library's key table;
 * applying goes the other way, from an encoded block in the receive buffer to the settings and the
 * controls. A refused check leaves its dialog in the recorder and the previous settings in place,
 * so tests compare all three. Cases that would disturb each other build a new rig, because the
 * window keeps its control states between steps. The question box and the settings file reader are
 * tested without a rig.
 */
#include "Application.h"
#include "Configuration.h"
#include "MessageBoxDialogs.h"
#include "NoReader.h"
#include "WindowRig.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QTranslator>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>

namespace ruzor {
namespace {

using test::DialogKind;
using test::ShownDialog;
using test::WindowRig;

// Tests compare these with the recorder's whole list, so a match also proves that exactly one
// dialog was shown.
const ShownDialog KeyLengthError {DialogKind::dkError, "Ключ должен иметь длину 6 байт!"};
const ShownDialog ForbiddenBlockError {DialogKind::dkError, "Запрещенный блок!"};

// Gathers with a check that must pass and returns the result. EXPECT is used since ASSERT cannot
// stand in a function that returns a value; after a refused check the caller gets the settings of
// the last gather that passed. The call also rewrites the system keys in the library's table.
ReaderSettings Gathered(WindowRig &rig)
{
    EXPECT_EQ(rig.Window.GatherSettings(), SettingsCheck::scPassed);
    return rig.Window.Settings();
}

// With Qt's Russian texts installed, a question's buttons read as the window speaks, and Cancel
// is the default: Return keeps the card. OK is still there to be clicked.
TEST(WindowDialogs, QuestionsSpeakTheWindowsLanguageAndDefaultToCancel)
{
    // The translator serves the whole application and has to be in place before a box is made, as
    // the buttons take their texts then.
    QTranslator qtTexts;
    ASSERT_TRUE(InstallQtTexts(qtTexts)) << "Qt's translations are missing";
    TMessageBoxDialogs dialogs;
    struct Case
    {
        bool PressReturn;
        DialogAnswer Answer;
    };
    for (const Case &row :
         {Case {true, DialogAnswer::daCancel}, Case {false, DialogAnswer::daOk}}) {
        SCOPED_TRACE(row.PressReturn);
        QString cancelText;
        bool cancelIsDefault = false;
        // AskOkCancel blocks until the box is answered, so the answer is queued before the call
        // and runs inside the box's own event loop.
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            // The text and the default button are copied out while the box is open, because the
            // answer below closes it.
            cancelText = box->button(QMessageBox::Cancel)->text();
            cancelIsDefault = box->defaultButton() == box->button(QMessageBox::Cancel);
            if (row.PressReturn) {
                // The key goes to the box and not to a button, so it is the default button that
                // answers.
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QApplication::sendEvent(box, &press);
            } else {
                box->button(QMessageBox::Ok)->click();
            }
        });
        EXPECT_EQ(dialogs.AskOkCancel("Вы уверены?"), row.Answer);
        EXPECT_EQ(cancelText, "Отмена");
        EXPECT_TRUE(cancelIsDefault);
    }
    // The tests share one application object, so the Russian texts are taken out again before the
    // next one runs.
    QCoreApplication::removeTranslator(&qtTexts);
}

TEST(WindowStartUp, ShowsTheReaderFoundByTheFirstSearch)
{
    // Nothing here starts a search: building the rig is enough for the panel to show the reader.
    WindowRig rig({1});
    EXPECT_EQ(rig.ReaderStatus(), "Reader 12.34.56.78 at COM1");
    EXPECT_EQ(rig.CardStatus(), "");
    EXPECT_EQ(rig.Find<QTabWidget>("tabs").currentWidget()->objectName(), "settingsTab");
    // Calling front() on an empty list is undefined, so the test stops here if no request was
    // logged.
    ASSERT_FALSE(rig.Reader.Requests().empty());
    EXPECT_EQ(rig.Reader.Requests().front().Command, cmIdentify);
    // The port of the reader found stays open; with no reader, as in the next test, it is left
    // closed.
    EXPECT_TRUE(rig.KestLib.PortHandle->IsOpen());
}

TEST(WindowStartUp, OpensWithoutAReader)
{
    WindowRig rig;
    EXPECT_EQ(rig.ReaderStatus(), "No reader");
    EXPECT_EQ(rig.CardStatus(), "");
    EXPECT_FALSE(rig.KestLib.PortHandle->IsOpen());
    // Shown() looks at isHidden(), which tells a control hidden on purpose from one whose window
    // has not been shown, as here.
    EXPECT_FALSE(rig.Shown("makeDCardButton"));
}

// The reader panel says why no reader answered, as ruzor-cli does: the devices tried and what
// stood in the way at each, in its tooltip; a reader found has no such tooltip.
TEST(WindowStartUp, SaysWhyNoReaderAnswered)
{
    WindowRig rig;
    const QTemporaryDir folder;
    // The folder is new and empty, so the device file surely does not exist and the reason given
    // is the missing file.
    const QString device = folder.filePath(QStringLiteral("ttyRZ0"));
    // The explanation is handed over as a function, after the search has already failed; the text
    // is checked only once the tooltip has been asked for.
    rig.Window.ExplainNoReader([device] { return NoReaderText(SearchedDevices({device}), true); });
    auto &panel = rig.Find<QLabel>("readerStatusPanel");
    // The operator points at the panel.
    const auto pointAt = [](QLabel &label) {
        // Qt asks for a tooltip with this event, so sending it stands in for the mouse resting on
        // the label. It is delivered at once, and the tooltip can be read right after.
        QHelpEvent pointed(QEvent::ToolTip, QPoint(1, 1), label.mapToGlobal(QPoint(1, 1)));
        QApplication::sendEvent(&label, &pointed);
    };
    pointAt(panel);
    // The label is read directly because ReaderStatus() returns the tooltip when there is one,
    // which would hide the short text.
    EXPECT_EQ(panel.text(), "No reader");
    EXPECT_EQ(panel.toolTip(),
              QStringLiteral("Считыватель не найден: %1 — нет такого файла").arg(device));

    WindowRig found({1});
    // With a reader found, this text must not reach the tooltip.
    found.Window.ExplainNoReader([] { return std::string("never asked"); });
    pointAt(found.Find<QLabel>("readerStatusPanel"));
    EXPECT_EQ(found.Find<QLabel>("readerStatusPanel").toolTip(), "");
}

// A settings file the program cannot take stops it with a message in the window's language,
// which names the file and the key as they are written.
TEST(WindowStartUp, RefusesABadSettingsFileInRussian)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("ruzor.conf"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Two bytes where six are needed: the value is readable hexadecimal, so the length is what
    // gets it refused.
    file.write("[keys]\nprogramming=12.34\n");
    // Closing writes the buffered text to disk before QSettings opens the same path.
    file.close();
    const ConfigurationRead read = ReadConfiguration(QSettings(path, QSettings::IniFormat));
    ASSERT_FALSE(read.Taken);
    EXPECT_EQ(read.Problem,
              QStringLiteral("Ошибка в файле настроек %1: keys/programming — меньше 6 байт "
                             "(ожидается: 6 байт, 12 шестнадцатеричных цифр, например "
                             "01.23.45.67.89.AB).")
                      .arg(path));
}

TEST(WindowStartUp, ShowsTheHelpFileOrSaysItIsMissing)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Writes a file into the temporary folder and returns its full path, which is what the window
    // is given.
    const auto write = [&](const char *name, QByteArrayView content) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content.data(), content.size());
        return file.fileName();
    };
    // In RTF the space right after a control word only ends that word. So the first space after
    // \b0 is dropped and the second is text, which gives "Card help text".
    const QString good = write("good.rtf", R"({\rtf1\ansi Card \b help\b0  text\par})");
    // This file exists but has no RTF header; it must lead to the same message as a file that is
    // missing.
    const QString broken = write("broken.rtf", "plain text, no rich text");

    const std::vector<std::pair<QString, QString>> cases = {
            {good, "Card help text"},
            {broken, "Not found HELP.rtf"},
            {folder.filePath("missing.rtf"), "Not found HELP.rtf"},
    };
    for (const auto &[file, shown] : cases) {
        SCOPED_TRACE(file.toStdString());
        WindowRig rig({}, file);
        auto &help = rig.Find<QTextEdit>("helpView");
        // The closing \par may leave an empty line at the end, so the text is trimmed before it is
        // compared.
        EXPECT_EQ(help.toPlainText().trimmed(), shown);
        EXPECT_FALSE(help.document()->isModified());
        EXPECT_TRUE(help.isReadOnly());
    }
}

TEST(WindowSettings, GathersTheDefaultsAndFillsTheKeyTable)
{
    WindowRig rig;
    // In order: cell 0, stepping on, no interface flags, the number mode, the enabled cells,
    // interface length 0, block 8, and 0x50 for an unticked MIFARE Plus box. Bit 0 of the enabled
    // cells has no box and is set although none is ticked.
    EXPECT_EQ(Gathered(rig), (ReaderSettings {0, 1, 0x00, nmProtectedOnly, 0x01, 0, 8, 0x50}));

    KeyTable expected {};
    expected[kiMad] = {MadKey, kfKeyA, 0};
    expected[kiSystemA] = {MifareKey {}, kfKeyA, 0};
    expected[kiSystemB] = {MifareKey {}, kfKeyB, 0};
    expected[kiTransport] = {TransportKey, kfKeyA, 0};
    expected[kiProgramming] = {DefaultProgrammingKey, kfKeyA, 0};
    expected[kiD] = {DefaultDKey, kfKeyA, 0};
    // Key and flags are compared entry by entry, so a failure names the index; the third value of
    // an entry is not compared.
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
    // Makes a check for one length and flag byte. The returned function runs after this one has
    // ended, so it captures both by value.
    const auto format = [](std::uint8_t length, std::uint8_t flags) {
        return [=](const ReaderSettings &settings) {
            EXPECT_EQ(settings.InterfaceLength, length);
            EXPECT_EQ(settings.InterfaceFlags, flags);
        };
    };
    // The length counts data bits without parity: Wiegand 42 gives 40 bits with flags 0x83, while
    // Wiegand 40 gives the same 40 with no flags. Only the flags tell these two apart.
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
                 // The box is disabled in the default number mode, but setChecked still ticks it
                 // and the tick counts: it adds 0x10, making 0x93 out of 0x83.
                 rig.Tick("stripMakerCodeBox");
             },
             format(24, 0x93)},
            {"custom 30 bits with every parity box",
             [](WindowRig &rig) {
                 // All four boxes give 0xC3, which is 0x83 plus 0x40 for the left inverted parity.
                 rig.Find<QRadioButton>("customFormatButton").setChecked(true);
                 rig.SetValue("customLengthBox", 30);
                 for (const char *box :
                      {"leftParityBox", "rightParityBox", "leftInvertedBox", "rightInvertedBox"})
                     rig.Tick(box);
             },
             format(30, 0xC3)},
            {"every cell, MIFARE Plus, no stepping, mode 4",
             [](WindowRig &rig) {
                 // Box n stands for bit n, so the seven boxes give 0xFE, and bit 0 makes it 0xFF.
                 // The MIFARE Plus box turns 0x50 into 0x51.
                 for (const char *box :
                      {"enabledCell1Box", "enabledCell2Box", "enabledCell3Box", "enabledCell4Box",
                       "enabledCell5Box", "enabledCell6Box", "enabledCell7Box", "mifarePlusBox"})
                     rig.Tick(box);
                 // Mode 4 leaves stepping as it is, so the 0 gathered comes from this line alone.
                 rig.Tick("incrementBox", false);
                 rig.SelectMode(nmCampus);
                 rig.SetValue("cellBox", 7);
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
        // Choices stay in the controls, so a shared window would carry one case into the next.
        WindowRig rig;
        entry.Choose(rig);
        entry.Check(Gathered(rig));
    }
}

TEST(WindowSettings, AShortKeyIsRefusedBeforeAnyField)
{
    WindowRig rig;
    // A first gather with a full key puts known values in both system key entries, against which
    // the refused gather is compared.
    rig.SetKeyText("11.22.33.44.55.66");
    const ReaderSettings before = Gathered(rig);
    const KeyTable keysBefore = rig.KestLib.Keys;

    rig.SetKeyText("12.34.56");
    // Block 126 is allowed and the cell box is a plain change. Both would show in the settings if
    // any field were taken before the key was checked.
    rig.SetValue("workBlockBox", 126);
    rig.Tick("enabledCell1Box");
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
    // Block 0 is the first of the card, and the rest each end a sector: 3, 7 and 127 in sectors of
    // four blocks, 143 (128 + 15) and 255 in the sectors of sixteen that start at block 128.
    for (int block : {0, 3, 7, 127, 143, 255}) {
        SCOPED_TRACE(block);
        WindowRig rig;
        const ReaderSettings before = Gathered(rig);
        // The key is complete, so the check gets past it and fails at the block. By then both
        // system key entries hold the new key, while the settings are still the old ones.
        rig.SetKeyText("ab.cd.ef.01.23.45");
        rig.SetValue("workBlockBox", block);
        rig.Tick("enabledCell1Box");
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
    // Below block 128 the sector is block / 4, so 126 gives 31; from there on it is 32 + (block -
    // 128) / 16, so 142 gives 32 and 255 gives 39.
    for (const Case entry : {Case {0, true, 0}, Case {3, true, 0}, Case {7, true, 1},
                             Case {127, true, 31}, Case {143, true, 32}, Case {255, true, 39},
                             Case {1, false, 0}, Case {8, false, 2}, Case {6, false, 1},
                             Case {126, false, 31}, Case {128, false, 32}, Case {142, false, 32}}) {
        SCOPED_TRACE(entry.Block);
        // Setting the block changes the sector box, and a sector chosen by hand moves the block.
        // Going from 8 to 6 takes the sector from 2 to 1, whose first block is 4; the block must
        // still read 6.
        rig.SetValue("workBlockBox", entry.Block);
        EXPECT_EQ(rig.Shown("forbiddenBlockLabel"), entry.Forbidden);
        EXPECT_EQ(rig.Value("workSectorBox"), entry.Sector);
        // The block chosen stays, also across a sector boundary.
        EXPECT_EQ(rig.Value("workBlockBox"), entry.Block);
    }
}

TEST(WindowSettings, SectorBoxMovesTheBlockToItsFirstDataBlock)
{
    WindowRig rig;
    // Sector 0 gives block 1, as block 0 is forbidden. The others give their first block: 5 * 4 =
    // 20, 31 * 4 = 124, and 128 + (39 - 32) * 16 = 240. The window starts in sector 2, so even the
    // first row is a change that the spin box signals.
    for (const auto &[sector, block] :
         {std::pair {0, 1}, {5, 20}, {31, 124}, {32, 128}, {39, 240}}) {
        SCOPED_TRACE(sector);
        rig.SetValue("workSectorBox", sector);
        EXPECT_EQ(rig.Value("workBlockBox"), block);
        EXPECT_FALSE(rig.Shown("forbiddenBlockLabel"));
    }
}

TEST(WindowSettings, FormatChoiceEnablesTheStandardListOrTheCustomControls)
{
    WindowRig rig;
    const auto customControls = {"customLengthBox", "leftParityBox", "rightParityBox",
                                 "leftInvertedBox", "rightInvertedBox"};
    // Custom comes first and standard second, so the second half proves that the custom controls
    // are closed again after having been open.
    rig.Find<QRadioButton>("customFormatButton").click();
    EXPECT_FALSE(rig.Enabled("standardFormatList"));
    for (const char *name : customControls)
        EXPECT_TRUE(rig.Enabled(name)) << name;

    rig.Find<QRadioButton>("standardFormatButton").click();
    EXPECT_TRUE(rig.Enabled("standardFormatList"));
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
    // -1 is a list with nothing chosen and must offer the same as mode 0. Modes 1 and 3 close the
    // create fields and open the maker code box; only mode 3 also closes the button.
    for (const Case entry : {Case {-1, true, true, true, false}, Case {0, true, true, true, false},
                             Case {1, true, false, false, true}, Case {2, true, true, true, false},
                             Case {3, false, false, false, true}, Case {4, true, true, true, false},
                             Case {5, true, true, true, false}}) {
        SCOPED_TRACE(entry.Mode);
        WindowRig rig;
        rig.SelectMode(entry.Mode);
        EXPECT_EQ(rig.Enabled("makeWorkingCardButton"), entry.CreateButton);
        for (const char *field : {"facilityBox", "codeBox", "maskEdit", "incrementBox"})
            EXPECT_EQ(rig.Enabled(field), entry.CreateFields) << field;
        // Stepping is ticked in a new window, so an unticked box here was cleared by the mode.
        EXPECT_EQ(rig.Ticked("incrementBox"), entry.IncrementKept);
        EXPECT_EQ(rig.Enabled("stripMakerCodeBox"), entry.StripMakerCode);
    }
}

TEST(WindowSettings, MakerCodeBoxStaysTickedAndGatheredWhenItsModeEnds)
{
    WindowRig rig;
    rig.SelectMode(nmUidNoAuth);
    rig.Tick("stripMakerCodeBox");
    // Leaving the mode disables the box without unticking it. Gathering goes by the tick and not
    // by whether the box is enabled, so the flag is still set below.
    rig.SelectMode(nmProtectedOnly);
    EXPECT_FALSE(rig.Enabled("stripMakerCodeBox"));
    EXPECT_TRUE(rig.Ticked("stripMakerCodeBox"));
    EXPECT_TRUE(rig.Enabled("makeWorkingCardButton"));
    EXPECT_EQ(Gathered(rig).InterfaceFlags & ifStripMakerCode, ifStripMakerCode);
}

TEST(WindowSettings, KeyBoxTakesOnlyHexadecimalText)
{
    WindowRig rig;
    // The box is emptied first, so that the text below holds the typed characters and nothing
    // else.
    rig.SetKeyText("");
    // 0, a, F, the dot, the dash and the space are taken, with a turned into a capital. The
    // letters g, z and Ж, the slash just below '0' in the character table, and Return add nothing.
    for (char32_t typed : {U'0', U'a', U'g', U'F', U'.', U'-', U' ', U'z', U'/', U'Ж', U'\r'})
        rig.Type(typed);
    EXPECT_EQ(rig.KeyText(), "0AF.- ");
    // Backspace has to pass the filter as well; it removes the trailing space.
    rig.Type(U'\b');
    EXPECT_EQ(rig.KeyText(), "0AF.-");
}

TEST(WindowSettings, AppliesASettingsBlock)
{
    WindowRig rig;
    const MifareKey key = {0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB};
    // The values differ from a new window's wherever the test looks for a change. 0xA5 has bits 0,
    // 2, 5 and 7 set, hence boxes 2, 5 and 7 below.
    const ReaderSettings custom {5, 1, 0x93, nmUidOnAuthOk, 0xA5, 24, 6, 0x51};
    rig.Apply(EncodeSettingsBlock(custom, key));

    // The settings hold the block's bytes as they came, with stepping 1, even though mode 1 has
    // unticked the stepping box by the end.
    EXPECT_EQ(rig.Window.Settings(), custom);
    EXPECT_EQ(rig.Value("cellBox"), 5);
    EXPECT_EQ(rig.KeyText(), "AB.AB.AB.AB.AB.AB");
    // The card's block stays in the block box; the sector box shows its sector.
    EXPECT_EQ(rig.Value("workBlockBox"), 6);
    // Block 6 lies in sector 1, since 6 / 4 is 1.
    EXPECT_EQ(rig.Value("workSectorBox"), 1);
    EXPECT_FALSE(rig.Shown("forbiddenBlockLabel"));
    for (const auto &[box, ticked] : {std::pair {"enabledCell1Box", false},
                                      {"enabledCell2Box", true},
                                      {"enabledCell3Box", false},
                                      {"enabledCell4Box", false},
                                      {"enabledCell5Box", true},
                                      {"enabledCell6Box", false},
                                      {"enabledCell7Box", true}})
        EXPECT_EQ(rig.Ticked(box), ticked) << box;
    // The maker-code flag makes Wiegand 26 a custom format.
    EXPECT_TRUE(rig.Find<QRadioButton>("customFormatButton").isChecked());
    EXPECT_EQ(rig.Value("customLengthBox"), 24);
    // 0x93 is 0x83, for both parities and the right inverted one, plus 0x10 for the maker code;
    // 0x40 is absent, so the left inverted box stays clear.
    for (const auto &[box, ticked] : {std::pair {"leftParityBox", true},
                                      {"rightParityBox", true},
                                      {"leftInvertedBox", false},
                                      {"rightInvertedBox", true},
                                      {"stripMakerCodeBox", true},
                                      {"mifarePlusBox", true}})
        EXPECT_EQ(rig.Ticked(box), ticked) << box;
    // Mode 1 closes the create fields and clears stepping once the block is shown.
    EXPECT_EQ(rig.Find<QComboBox>("numberModeList").currentIndex(), nmUidOnAuthOk);
    EXPECT_FALSE(rig.Enabled("facilityBox"));
    EXPECT_FALSE(rig.Ticked("incrementBox"));
    EXPECT_TRUE(rig.Dialogs.Shown.empty());
}

TEST(WindowSettings, AppliedStandardBlockGathersBackUnchanged)
{
    WindowRig rig;
    const MifareKey key = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    // Length 40 with 0x83 is exactly Wiegand 42, so the standard list can show it. Mode 4 keeps
    // stepping, without which the 1 would not gather back, and block 200 is allowed: it is the
    // ninth of the sixteen in sector 36.
    const ReaderSettings standard {2, 1, 0x83, nmCampus, 0x0F, 40, 200, 0x50};
    rig.Apply(EncodeSettingsBlock(standard, key));
    EXPECT_TRUE(rig.Find<QRadioButton>("standardFormatButton").isChecked());
    EXPECT_EQ(rig.Find<QComboBox>("standardFormatList").currentText(), "Wiegand 42");

    // This gather reads the controls again, so equality proves that they carry every field of the
    // block.
    EXPECT_EQ(Gathered(rig), standard);
    EXPECT_EQ(rig.KestLib.Keys[kiSystemA].Key, key);
}

TEST(WindowSettings, AppliesOutOfRangeBytesWithinTheControlsLimits)
{
    WindowRig rig;
    // Ticked beforehand, so that a box left alone can be told from one that was cleared.
    rig.Tick("mifarePlusBox");
    // Cell 9 is shown as 7, stepping 2 as unticked, mode 9 as no choice and length 80 as 64.
    const ReaderSettings odd {9, 2, 0x00, 9, 0x01, 80, 7, 0x00};
    rig.Apply(EncodeSettingsBlock(odd, MifareKey {}));

    // Only the controls are limited; the settings keep the bytes of the block as they are.
    EXPECT_EQ(rig.Window.Settings(), odd);
    EXPECT_EQ(rig.Value("cellBox"), 7);
    EXPECT_EQ(rig.Value("customLengthBox"), 64);
    EXPECT_EQ(rig.Find<QComboBox>("numberModeList").currentIndex(), -1);
    EXPECT_EQ(rig.KeyText(), "00.00.00.00.00.00");
    EXPECT_FALSE(rig.Ticked("incrementBox"));
    // Without the system's mark the MIFARE Plus choice stays as it was.
    EXPECT_TRUE(rig.Ticked("mifarePlusBox"));
    EXPECT_EQ(rig.Value("workBlockBox"), 7);
    EXPECT_TRUE(rig.Shown("forbiddenBlockLabel"));
    // Applying takes a forbidden block without a check, and it is the next gather that refuses it.
    EXPECT_EQ(rig.Window.GatherSettings(), SettingsCheck::scForbiddenBlock);
}

TEST(WindowSettings, MifarePlusByteTicksTheBoxOnlyWithTheSystemsMark)
{
    // 0x51 ticks the box and 0x50 clears it. 0x00 leaves either state as it was, and 0x41, though
    // it shares the low bit of 0x51, does not tick the box.
    for (const auto &[byte, before, after] : {std::tuple {0x51, false, true},
                                              {0x50, true, false},
                                              {0x00, true, true},
                                              {0x00, false, false},
                                              {0x41, false, false}}) {
        SCOPED_TRACE(byte);
        WindowRig rig;
        rig.Tick("mifarePlusBox", before);
        // The bytes of the list are plain ints, and a braced initializer does not allow narrowing
        // them without the cast.
        ReaderSettings settings {0, 1, 0, 0, 1, 0, 8, static_cast<std::uint8_t>(byte)};
        rig.Apply(EncodeSettingsBlock(settings, MifareKey {}));
        EXPECT_EQ(rig.Ticked("mifarePlusBox"), after);
    }
}

TEST(WindowSettings, ForbiddingChangesLocksForTheRestOfTheRun)
{
    WindowRig rig;
    auto &pages = rig.Find<QTabWidget>("tabs");
    // The button is pressed on its own tab, so the two tab changes further down both really change
    // the page and each causes a gather.
    pages.setCurrentWidget(&rig.Find<QWidget>("emissionTab"));
    rig.Find<QPushButton>("forbidChangesButton").click();

    const auto locked = {"settingsTab",
                         "facilityBox",
                         "codeBox",
                         "maskEdit",
                         "incrementBox",
                         "loadProgrammingCardButton",
                         "forbidChangesButton",
                         "useReadValuesButton"};
    const auto hidden = {"keyGroup", "numberModeGroup", "formatGroup", "serviceCardGroup"};
    // Runs once right after the press and again after the tab changes, with the same result
    // expected.
    const auto check = [&] {
        for (const char *name : locked)
            EXPECT_FALSE(rig.Enabled(name)) << name;
        for (const char *name : hidden)
            EXPECT_FALSE(rig.Shown(name)) << name;
        EXPECT_TRUE(rig.Shown("cellGroup"));
        // Locking stops changes to the settings, but working cards can still be made.
        EXPECT_TRUE(rig.Enabled("makeWorkingCardButton"));
    };
    check();

    // Every change of tab gathers the settings; the number mode must not open the fields again.
    pages.setCurrentWidget(&rig.Find<QWidget>("settingsTab"));
    EXPECT_TRUE(rig.Shown("settingsTab"));
    pages.setCurrentWidget(&rig.Find<QWidget>("emissionTab"));
    check();
    // Locking disables the settings page and hides groups on it, but takes no tab away.
    EXPECT_EQ(pages.count(), 6);
    EXPECT_TRUE(rig.Dialogs.Shown.empty());
}

TEST(WindowSettings, ChangingTabGathersAndShowsTheChecksDialog)
{
    WindowRig rig;
    // One digit is far short of six bytes, so the gather that follows is refused at the key.
    rig.SetKeyText("1");
    // Qt signals a tab only when the current one changes. The window opens on the settings tab,
    // and index 0 is another, so this causes one gather and one dialog.
    rig.Find<QTabWidget>("tabs").setCurrentIndex(0);
    EXPECT_EQ(rig.Dialogs.Shown, std::vector {KeyLengthError});
}

} // namespace
} // namespace ruzor

#include "CardFixtures.h"
#include "WindowRig.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ruzor {
namespace {

using test::Authentication;
using test::Bytes;
using test::DialogKind;
using test::Request;
using test::ShownDialog;
using test::SystemKey;
using test::WindowRig;
using test::Write;
using testing::ElementsAre;
using testing::ElementsAreArray;

ReaderSettings Gathered(WindowRig &rig)
{
    EXPECT_EQ(rig.Window.GatherSettings(), SettingsCheck::scPassed);
    return rig.Window.Settings();
}

// A window that found the reader at COM1 on start-up, with a factory-fresh 1K card laid on
// afterwards.
struct CardWindowRig : WindowRig
{
    CardWindowRig() : WindowRig({1})
    {
        auto card = std::make_unique<sim::TSimClassicCard>(sim::ClassicSize::cs1K, test::CardUid);
        Card = card.get();
        Reader.LayCard(std::move(card));
        Reader.ClearRequests();
    }

    void Click(const char *button) { Find<QPushButton>(button).click(); }
    QString Text(const char *edit) { return Find<QLineEdit>(edit).text(); }
    void SetText(const char *edit, const char *text)
    {
        Find<QLineEdit>(edit).setText(QString::fromUtf8(text));
    }

    // A fresh card in place of the one on the reader.
    void LayFreshCard()
    {
        (void)Reader.TakeCard();
        auto card = std::make_unique<sim::TSimClassicCard>(sim::ClassicSize::cs1K, test::CardUid);
        Card = card.get();
        Reader.LayCard(std::move(card));
    }

    sim::TSimClassicCard *Card = nullptr;
};

const ShownDialog Done {DialogKind::dkInformation, "OK"};

unsigned SumOf(const sim::CardBlock &first, const sim::CardBlock &second)
{
    unsigned sum = 0;
    for (const auto *block : {&first, &second})
        for (std::uint8_t byte : *block)
            sum += byte;
    return sum;
}

const Request SelectAgain {cmSelectAgain, {}};
const Request Detect {cmDetectCard, {0x00}};
const Request Halt {cmHalt, {}};

Request Read(std::uint8_t block)
{
    return {cmReadBlock, {block}};
}

TEST(WindowOperations, ReadingAFreshCardAfterStartUpSendsWhatRecognitionNeeds)
{
    CardWindowRig rig;
    rig.Click("readCardButton");
    EXPECT_EQ(rig.CardStatus(), "Clean card");
    // The first read finds no card selected and none detected: it only tries to select again.
    EXPECT_THAT(test::RequestsSeen(rig.Reader),
                ElementsAre(SelectAgain, Detect, Authentication(4, TransportKey), Read(4),
                            Authentication(8, TransportKey), Read(8)));
    EXPECT_TRUE(rig.Dialogs.Shown.empty());
}

TEST(WindowOperations, MakesAWorkingCardFromTheCreateGroupAndChecksIt)
{
    CardWindowRig rig;
    rig.SetKeyText("11.22.33.44.55.66");
    rig.SetValue("facilityBox", 10);
    rig.SetValue("codeBox", 500);
    rig.Click("makeWorkingCardButton");

    const sim::CardBlock block = test::BlockStarting({0, 0, 0, 0x0A, 0x01, 0xF4});
    const sim::CardBlock trailer = test::Trailer(SystemKey, 0xDD, SystemKey);
    EXPECT_THAT(test::RequestsSeen(rig.Reader),
                ElementsAreArray(std::vector<Request> {
                        // Recognition: a clean card.
                        SelectAgain, Detect, Authentication(4, SystemKey), SelectAgain,
                        Authentication(4, TransportKey), Read(4), Authentication(8, SystemKey),
                        SelectAgain, Authentication(8, TransportKey), Read(8),
                        // The work sector gets the system key, then the working block.
                        Write(11, trailer), Write(8, block),
                        // Released and recognised again: a halted card is selected again
                        // with no card type known, so its first read fails and it is detected.
                        Halt, SelectAgain, Read(4), Detect, Authentication(4, SystemKey),
                        SelectAgain, Authentication(4, TransportKey), Read(4),
                        Authentication(8, SystemKey), Read(8)}));
    EXPECT_EQ(rig.Card->Block(8), block);
    EXPECT_EQ(rig.Card->Block(11), trailer);
    EXPECT_THAT(rig.Dialogs.Shown, ElementsAre(ShownDialog {DialogKind::dkInformation, "OK"}));
    EXPECT_EQ(rig.Value("codeBox"), 501);
    EXPECT_EQ(rig.Value("counterBox"), 1);
    EXPECT_EQ(rig.CardStatus(), "Рабочая карта 10:500");
    EXPECT_EQ(rig.Value("checkFacilityBox"), 10);
    EXPECT_EQ(rig.Value("checkCodeBox"), 500);
    EXPECT_EQ(rig.Text("checkMaskEdit"), "00.00.00.00.00.00.00.00");
}

// A facility above 255 is read back as its low byte with the rest in the mask; carried up with
// "^", those values make the same card again.
TEST(WindowOperations, CarryingReadValuesUpMakesTheSameCard)
{
    CardWindowRig rig;
    rig.SetKeyText("11.22.33.44.55.66");
    rig.SetValue("facilityBox", 300);
    rig.SetValue("codeBox", 9);
    rig.SetText("maskEdit", "00.00.00.00.00.00.00.00");
    rig.Click("makeWorkingCardButton");
    const sim::CardBlock written = rig.Card->Block(8);

    rig.SetValue("facilityBox", 0);
    rig.SetText("maskEdit", "");
    rig.Click("readCardButton");
    rig.Click("useReadValuesButton");
    EXPECT_EQ(rig.Value("facilityBox"), 44);
    EXPECT_EQ(rig.Value("codeBox"), 9);
    EXPECT_EQ(rig.Text("maskEdit"), "00.00.00.00.01.00.00.00");

    rig.Card->SetBlock(8, {});
    rig.Click("makeWorkingCardButton");
    EXPECT_EQ(rig.Card->Block(8), written);
}

// Everything a programming card carries comes back into a window whose settings have changed
// since: the settings tab, the create group's values and the sum of the two blocks.
TEST(WindowOperations, LoadsBackTheProgrammingCardItMade)
{
    CardWindowRig rig;
    rig.SetValue("cellBox", 5);
    rig.Tick("enabledCell2Box");
    rig.Tick("mifarePlusBox");
    rig.SetKeyText("AB.CD.EF.01.23.45");
    rig.SetValue("workBlockBox", 6);
    rig.SelectFormat("Wiegand 42");
    rig.SelectMode(nmCampus);
    rig.SetText("maskEdit", "01.02");
    rig.SetValue("facilityBox", 300);
    rig.SetValue("codeBox", 0x1234);
    rig.Click("makeProgrammingCardButton");
    ASSERT_THAT(rig.Dialogs.Shown, ElementsAre(Done));
    EXPECT_EQ(rig.CardStatus(), "Programming card");
    const ReaderSettings made = rig.Window.Settings();

    rig.SetValue("cellBox", 0);
    rig.Tick("enabledCell2Box", false);
    rig.SetKeyText("11.22.33.44.55.66");
    rig.SetValue("workBlockBox", 8);
    rig.SelectFormat("Wiegand 26");
    rig.SelectMode(nmProtectedOnly);
    rig.SetText("maskEdit", "");
    rig.SetValue("facilityBox", 1);
    rig.SetValue("codeBox", 2);
    rig.Dialogs.Shown.clear();
    rig.Reader.ClearRequests();
    rig.Click("loadProgrammingCardButton");

    EXPECT_THAT(rig.Dialogs.Shown, ElementsAre(Done));
    EXPECT_EQ(rig.Value("cellBox"), 5);
    EXPECT_TRUE(rig.Ticked("enabledCell2Box"));
    EXPECT_TRUE(rig.Ticked("mifarePlusBox"));
    EXPECT_EQ(rig.KeyText(), "AB.CD.EF.01.23.45");
    EXPECT_EQ(rig.Value("workBlockBox"), 6);
    EXPECT_EQ(rig.Find<QComboBox>("standardFormatList").currentText(), "Wiegand 42");
    EXPECT_EQ(rig.Find<QComboBox>("numberModeList").currentIndex(), nmCampus);
    EXPECT_EQ(rig.Text("maskEdit"), "01.02.00.00.00.00.00.00");
    EXPECT_EQ(rig.Value("facilityBox"), 44);
    EXPECT_EQ(rig.Value("codeBox"), 0x1234);
    const unsigned sum = SumOf(rig.Card->Block(4), rig.Card->Block(5));
    EXPECT_EQ(rig.Find<QLabel>("cardSumLabel").text(),
              QStringLiteral("%1").arg(sum, 4, 16, QLatin1Char('0')).toUpper());
    EXPECT_EQ(Gathered(rig), made);
    // Loading leaves the card selected.
    EXPECT_EQ(std::ranges::count(test::CommandsSeen(rig.Reader), cmHalt), 0);
}

TEST(WindowOperations, LoadingShowsTheSumOfTheTwoBlocks)
{
    const std::vector<std::pair<std::uint8_t, const char *>> cases = {{0xFF, "1FE0"},
                                                                      {0x00, "0000"}};
    for (const auto &[byte, sum] : cases) {
        SCOPED_TRACE(sum);
        CardWindowRig rig;
        test::KeySector(*rig.Card, 4, DefaultProgrammingKey);
        sim::CardBlock block {};
        block.fill(byte);
        rig.Card->SetBlock(4, block);
        rig.Card->SetBlock(5, block);
        rig.Click("loadProgrammingCardButton");
        EXPECT_EQ(rig.Find<QLabel>("cardSumLabel").text(), sum);
        ASSERT_FALSE(rig.Dialogs.Shown.empty());
        EXPECT_EQ(rig.Dialogs.Shown.back(), Done);
    }
}

TEST(WindowOperations, LoadingFromACardThatIsNoProgrammingCardChangesNothing)
{
    CardWindowRig rig;
    rig.SetValue("facilityBox", 7);
    rig.Click("loadProgrammingCardButton");
    EXPECT_THAT(rig.Dialogs.Shown, ElementsAre(ShownDialog {DialogKind::dkError, "Нет данных"}));
    EXPECT_EQ(rig.Value("facilityBox"), 7);
    EXPECT_EQ(rig.Find<QLabel>("cardSumLabel").text(), "");
}

// A programming card is outside input: bytes the settings tab cannot hold are shown within its
// limits, and the operator is told which, before anything is written with them.
TEST(WindowOperations, LoadingAHostileSettingsBlockNamesWhatTheTabCannotShow)
{
    CardWindowRig rig;
    test::KeySector(*rig.Card, 4, DefaultProgrammingKey);
    const ReaderSettings hostile {9, 1, 0x2C, 9, 0x01, 80, 7, 0x50};
    rig.Card->SetBlock(4, EncodeSettingsBlock(hostile, SystemKey));
    rig.Click("loadProgrammingCardButton");

    ASSERT_EQ(rig.Dialogs.Shown.size(), 2u);
    const ShownDialog &warning = rig.Dialogs.Shown.front();
    EXPECT_EQ(warning.Kind, DialogKind::dkWarning);
    for (const char *field :
         {"Ячейка: 9", "Рабочий Блок карты: 7 (Запрещен!)", "Режим генерации номера карты: 9",
          "Формат интерфейса: длина 80, флаги 2C"})
        EXPECT_NE(warning.Text.find(field), std::string::npos) << field;
    EXPECT_EQ(rig.Dialogs.Shown.back(), Done);
    EXPECT_TRUE(rig.Shown("forbiddenBlockLabel"));
    EXPECT_EQ(rig.Value("cellBox"), 7);
    EXPECT_EQ(rig.Value("customLengthBox"), 64);
    EXPECT_EQ(rig.Find<QComboBox>("numberModeList").currentIndex(), -1);
    // Nothing is written while the tab holds the forbidden block.
    rig.Dialogs.Shown.clear();
    rig.Click("makeProgrammingCardButton");
    EXPECT_THAT(rig.Dialogs.Shown,
                ElementsAre(ShownDialog {DialogKind::dkError, "Запрещенный блок!"}));
}

// The DS1990 emulation that strips the maker code comes back as itself, not as a custom format,
// which cannot be 0 bits long and would come back as 7.
TEST(WindowOperations, AProgrammingCardForDs1990WithoutMakerCodeLoadsBackUnchanged)
{
    CardWindowRig rig;
    rig.SetKeyText("11.22.33.44.55.66");
    rig.Tick("stripMakerCodeBox");
    rig.Click("makeProgrammingCardButton");
    const ReaderSettings made = rig.Window.Settings();
    EXPECT_EQ(made.InterfaceFlags, ifStripMakerCode);

    rig.Tick("stripMakerCodeBox", false);
    rig.SelectFormat("Wiegand 26");
    rig.Dialogs.Shown.clear();
    rig.Click("loadProgrammingCardButton");
    EXPECT_THAT(rig.Dialogs.Shown, ElementsAre(Done));
    EXPECT_TRUE(rig.Find<QRadioButton>("standardFormatButton").isChecked());
    EXPECT_EQ(rig.Find<QComboBox>("standardFormatList").currentIndex(), 0);
    EXPECT_TRUE(rig.Ticked("stripMakerCodeBox"));
    EXPECT_EQ(Gathered(rig), made);
}

// Each button of a service card on a fresh card (the hidden "D" button too), then removal of
// what it made.
TEST(WindowOperations, ServiceCardButtonsMakeTheirCardsAndRemovalUndoesThem)
{
    struct Case
    {
        const char *Button;
        QString Made;
    };
    const std::vector<Case> cases = {
            {"makeNewReadersInitCardButton",
             "Инициализационная карта для новых считывателей, Ячейка 2"},
            {"makeSystemReadersInitCardButton",
             "Инициализационная карта для Системных считывателей, Ячейка 2"},
            {"makeDCardButton", "D card"},
            {"makeProgrammingCardButton", "Programming card"},
    };
    CardWindowRig rig;
    rig.SetKeyText("11.22.33.44.55.66");
    rig.SetValue("cellBox", 2);
    for (const Case &row : cases) {
        SCOPED_TRACE(row.Button);
        rig.LayFreshCard();
        rig.Dialogs.Shown.clear();
        rig.Click(row.Button);
        EXPECT_THAT(rig.Dialogs.Shown, ElementsAre(Done));
        EXPECT_EQ(rig.CardStatus(), row.Made);

        rig.Dialogs.Answers = {DialogAnswer::daOk, DialogAnswer::daOk};
        rig.Click("removeCardButton");
        EXPECT_EQ(rig.CardStatus(), "Clean card");
    }
}

// The initialisation cards' names are longer than the card panel: the panel keeps its width, the
// text ends in "…" and the tooltip has the whole of it; a text that fits has no tooltip.
TEST(WindowOperations, StatusPanelsCutLongTextsAndTellThemInTheirTooltips)
{
    CardWindowRig rig;
    rig.SetKeyText("11.22.33.44.55.66");
    rig.SetValue("cellBox", 2);
    rig.Click("makeSystemReadersInitCardButton");
    const auto &card = rig.Find<QLabel>("cardStatusPanel");
    EXPECT_EQ(card.width(), 140);
    EXPECT_TRUE(card.text().startsWith("Инициализационн")) << card.text().toStdString();
    EXPECT_TRUE(card.text().endsWith(QChar(0x2026)));
    EXPECT_EQ(card.toolTip(), "Инициализационная карта для Системных считывателей, Ячейка 2");

    rig.Dialogs.Answers = {DialogAnswer::daOk, DialogAnswer::daOk};
    rig.Click("removeCardButton");
    EXPECT_EQ(card.text(), "Clean card");
    EXPECT_EQ(card.toolTip(), "");

    const auto &reader = rig.Find<QLabel>("readerStatusPanel");
    const std::string longName = "Reader Contactless PICC Interface of a long name 00 00 (PC/SC)";
    rig.Window.ShowReaderStatus(longName);
    EXPECT_EQ(reader.width(), 180);
    EXPECT_TRUE(reader.text().endsWith(QChar(0x2026)));
    EXPECT_EQ(reader.toolTip().toStdString(), longName);
}

// Return and Enter press the button that has the focus; in a spin box they press nothing.
TEST(WindowOperations, ReturnAndEnterPressTheFocusedButton)
{
    CardWindowRig rig;
    rig.Window.show();
    auto &read = rig.Find<QPushButton>("readCardButton");
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key);
        rig.Reader.ClearRequests();
        auto &cell = rig.Find<QSpinBox>("cellBox");
        cell.setFocus();
        QKeyEvent inBox(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&cell, &inBox);
        EXPECT_TRUE(rig.Reader.Requests().empty());

        read.setFocus();
        QKeyEvent onButton(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&read, &onButton);
        EXPECT_FALSE(rig.Reader.Requests().empty());
        EXPECT_EQ(rig.CardStatus(), "Clean card");
    }
}

// The log grows a line at a time while the card is read, so a 4K card is watched being listed.
TEST(WindowOperations, TheTestLogGrowsAsTheSectorsAreRead)
{
    CardWindowRig rig;
    auto &log = rig.Find<QPlainTextEdit>("testLog");
    std::vector<int> linesShownAtRead;
    rig.Reader.WatchRequests([&](const sim::LoggedRequest &request) {
        if (request.Command == cmReadBlock)
            linesShownAtRead.push_back(log.document()->blockCount());
    });
    rig.Click("dumpCardButton");
    // "== Searching... ==" and the header, then one line more at each read.
    ASSERT_EQ(linesShownAtRead.size(), 16u);
    for (std::size_t sector = 0; sector < linesShownAtRead.size(); ++sector)
        EXPECT_EQ(linesShownAtRead[sector], static_cast<int>(2 + sector));
    const QStringList lines = log.toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 19);
    EXPECT_EQ(lines[1], "Found Mifare Standard 4-byte UID card 0A1B2C3D");
    EXPECT_EQ(lines[2], "*  0: Transport Key");
    EXPECT_EQ(lines[18], "== End reading ==");
}

TEST(WindowOperations, ConvertsAMifarePlusCardAndClearsTheSum)
{
    CardWindowRig rig;
    (void)rig.Reader.TakeCard();
    rig.Reader.LayCard(sim::MakePlusSl0({4, 1, 2, 3, 4, 5, 6}));
    rig.Find<QLabel>("cardSumLabel").setText("0456");
    rig.Click("convertToSl1Button");
    EXPECT_THAT(rig.Dialogs.Shown, ElementsAre(ShownDialog {DialogKind::dkInformation, "ОK!"}));
    EXPECT_EQ(rig.Find<QLabel>("cardSumLabel").text(), "");
    EXPECT_EQ(rig.CardStatus(), "Clean card");
}

// Every card operation blocks the window while the reader answers; the cursor says so, and
// comes back when the operation ends.
TEST(WindowOperations, EveryCardOperationShowsTheBusyCursor)
{
    for (const char *button :
         {"makeWorkingCardButton", "readCardButton", "makeProgrammingCardButton",
          "loadProgrammingCardButton", "makeNewReadersInitCardButton",
          "makeSystemReadersInitCardButton", "makeDCardButton", "removeCardButton",
          "convertToSl1Button", "dumpCardButton"}) {
        SCOPED_TRACE(button);
        CardWindowRig rig;
        std::optional<Qt::CursorShape> cursorDuringRequests;
        rig.Reader.WatchRequests([&](const sim::LoggedRequest &) {
            const QCursor *cursor = QApplication::overrideCursor();
            cursorDuringRequests = cursor ? cursor->shape() : Qt::ArrowCursor;
        });
        rig.Click(button);
        EXPECT_EQ(cursorDuringRequests, Qt::WaitCursor);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

} // namespace
} // namespace ruzor

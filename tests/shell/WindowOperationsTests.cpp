#include "CardFixtures.h"
#include "WindowRig.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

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
    rig.Click("Button2");
    EXPECT_EQ(rig.Panel1(), "Clean card");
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
    rig.SetValue("CSpinEdit3", 10);
    rig.SetValue("CSpinEdit4", 500);
    rig.Click("Button15");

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
    EXPECT_EQ(rig.Value("CSpinEdit4"), 501);
    EXPECT_EQ(rig.Value("CSpinEdit9"), 1);
    EXPECT_EQ(rig.Panel1(), "Рабочая карта 10:500");
    EXPECT_EQ(rig.Value("CSpinEdit7"), 10);
    EXPECT_EQ(rig.Value("CSpinEdit8"), 500);
    EXPECT_EQ(rig.Text("Edit2"), "00.00.00.00.00.00.00.00");
}

// A facility above 255 is read back as its low byte with the rest in the mask; carried up with
// "^", those values make the same card again.
TEST(WindowOperations, CarryingReadValuesUpMakesTheSameCard)
{
    CardWindowRig rig;
    rig.SetKeyText("11.22.33.44.55.66");
    rig.SetValue("CSpinEdit3", 300);
    rig.SetValue("CSpinEdit4", 9);
    rig.SetText("Edit1", "00.00.00.00.00.00.00.00");
    rig.Click("Button15");
    const sim::CardBlock written = rig.Card->Block(8);

    rig.SetValue("CSpinEdit3", 0);
    rig.SetText("Edit1", "");
    rig.Click("Button2");
    rig.Click("Button6");
    EXPECT_EQ(rig.Value("CSpinEdit3"), 44);
    EXPECT_EQ(rig.Value("CSpinEdit4"), 9);
    EXPECT_EQ(rig.Text("Edit1"), "00.00.00.00.01.00.00.00");

    rig.Card->SetBlock(8, {});
    rig.Click("Button15");
    EXPECT_EQ(rig.Card->Block(8), written);
}

// Everything a programming card carries comes back into a window whose settings have changed
// since: the settings tab, the create group's values and the sum of the two blocks.
TEST(WindowOperations, LoadsBackTheProgrammingCardItMade)
{
    CardWindowRig rig;
    rig.SetValue("CSpinEdit10", 5);
    rig.Tick("CheckBox7");
    rig.Tick("CheckBox13");
    rig.SetKeyText("AB.CD.EF.01.23.45");
    rig.SetValue("CSpinEdit5", 6);
    rig.SelectFormat("Wiegand 42");
    rig.SelectMode(nmCampus);
    rig.SetText("Edit1", "01.02");
    rig.SetValue("CSpinEdit3", 300);
    rig.SetValue("CSpinEdit4", 0x1234);
    rig.Click("Button14");
    ASSERT_THAT(rig.Dialogs.Shown, ElementsAre(Done));
    EXPECT_EQ(rig.Panel1(), "Programming card");
    const ReaderSettings made = rig.Window.Settings();

    rig.SetValue("CSpinEdit10", 0);
    rig.Tick("CheckBox7", false);
    rig.SetKeyText("11.22.33.44.55.66");
    rig.SetValue("CSpinEdit5", 8);
    rig.SelectFormat("Wiegand 26");
    rig.SelectMode(nmProtectedOnly);
    rig.SetText("Edit1", "");
    rig.SetValue("CSpinEdit3", 1);
    rig.SetValue("CSpinEdit4", 2);
    rig.Dialogs.Shown.clear();
    rig.Reader.ClearRequests();
    rig.Click("Button1");

    EXPECT_THAT(rig.Dialogs.Shown, ElementsAre(Done));
    EXPECT_EQ(rig.Value("CSpinEdit10"), 5);
    EXPECT_TRUE(rig.Ticked("CheckBox7"));
    EXPECT_TRUE(rig.Ticked("CheckBox13"));
    EXPECT_EQ(rig.KeyText(), "AB.CD.EF.01.23.45");
    EXPECT_EQ(rig.Value("CSpinEdit5"), 6);
    EXPECT_EQ(rig.Find<QComboBox>("ComboBox2").currentText(), "Wiegand 42");
    EXPECT_EQ(rig.Find<QComboBox>("ComboBox3").currentIndex(), nmCampus);
    EXPECT_EQ(rig.Text("Edit1"), "01.02.00.00.00.00.00.00");
    EXPECT_EQ(rig.Value("CSpinEdit3"), 44);
    EXPECT_EQ(rig.Value("CSpinEdit4"), 0x1234);
    const unsigned sum = SumOf(rig.Card->Block(4), rig.Card->Block(5));
    EXPECT_EQ(rig.Find<QLabel>("Label9").text(),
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
        rig.Click("Button1");
        EXPECT_EQ(rig.Find<QLabel>("Label9").text(), sum);
        ASSERT_FALSE(rig.Dialogs.Shown.empty());
        EXPECT_EQ(rig.Dialogs.Shown.back(), Done);
    }
}

TEST(WindowOperations, LoadingFromACardThatIsNoProgrammingCardChangesNothing)
{
    CardWindowRig rig;
    rig.SetValue("CSpinEdit3", 7);
    rig.Click("Button1");
    EXPECT_THAT(rig.Dialogs.Shown, ElementsAre(ShownDialog {DialogKind::dkError, "Нет данных"}));
    EXPECT_EQ(rig.Value("CSpinEdit3"), 7);
    EXPECT_EQ(rig.Find<QLabel>("Label9").text(), "");
}

// A programming card is outside input: bytes the settings tab cannot hold are shown within its
// limits, and the operator is told which, before anything is written with them.
TEST(WindowOperations, LoadingAHostileSettingsBlockNamesWhatTheTabCannotShow)
{
    CardWindowRig rig;
    test::KeySector(*rig.Card, 4, DefaultProgrammingKey);
    const ReaderSettings hostile {9, 1, 0x2C, 9, 0x01, 80, 7, 0x50};
    rig.Card->SetBlock(4, EncodeSettingsBlock(hostile, SystemKey));
    rig.Click("Button1");

    ASSERT_EQ(rig.Dialogs.Shown.size(), 2u);
    const ShownDialog &warning = rig.Dialogs.Shown.front();
    EXPECT_EQ(warning.Kind, DialogKind::dkWarning);
    for (const char *field :
         {"Ячейка: 9", "Рабочий Блок карты: 7 (Запрещен!)", "Режим генерации номера карты: 9",
          "Формат интерфейса: длина 80, флаги 2C"})
        EXPECT_NE(warning.Text.find(field), std::string::npos) << field;
    EXPECT_EQ(rig.Dialogs.Shown.back(), Done);
    EXPECT_TRUE(rig.Shown("Label13"));
    EXPECT_EQ(rig.Value("CSpinEdit10"), 7);
    EXPECT_EQ(rig.Value("CSpinEdit2"), 64);
    EXPECT_EQ(rig.Find<QComboBox>("ComboBox3").currentIndex(), -1);
    // Nothing is written while the tab holds the forbidden block.
    rig.Dialogs.Shown.clear();
    rig.Click("Button14");
    EXPECT_THAT(rig.Dialogs.Shown,
                ElementsAre(ShownDialog {DialogKind::dkError, "Запрещенный блок!"}));
}

// The DS1990 emulation that strips the maker code comes back as itself, not as a custom format,
// which cannot be 0 bits long and would come back as 7.
TEST(WindowOperations, AProgrammingCardForDs1990WithoutMakerCodeLoadsBackUnchanged)
{
    CardWindowRig rig;
    rig.SetKeyText("11.22.33.44.55.66");
    rig.Tick("CheckBox14");
    rig.Click("Button14");
    const ReaderSettings made = rig.Window.Settings();
    EXPECT_EQ(made.InterfaceFlags, ifStripMakerCode);

    rig.Tick("CheckBox14", false);
    rig.SelectFormat("Wiegand 26");
    rig.Dialogs.Shown.clear();
    rig.Click("Button1");
    EXPECT_THAT(rig.Dialogs.Shown, ElementsAre(Done));
    EXPECT_TRUE(rig.Find<QRadioButton>("RadioButton1").isChecked());
    EXPECT_EQ(rig.Find<QComboBox>("ComboBox2").currentIndex(), 0);
    EXPECT_TRUE(rig.Ticked("CheckBox14"));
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
            {"Button9", "Инициализационная карта для новых считывателей, Ячейка 2"},
            {"Button5", "Инициализационная карта для Системных считывателей, Ячейка 2"},
            {"Button8", "D card"},
            {"Button14", "Programming card"},
    };
    CardWindowRig rig;
    rig.SetKeyText("11.22.33.44.55.66");
    rig.SetValue("CSpinEdit10", 2);
    for (const Case &row : cases) {
        SCOPED_TRACE(row.Button);
        rig.LayFreshCard();
        rig.Dialogs.Shown.clear();
        rig.Click(row.Button);
        EXPECT_THAT(rig.Dialogs.Shown, ElementsAre(Done));
        EXPECT_EQ(rig.Panel1(), row.Made);

        rig.Dialogs.Answers = {DialogAnswer::daOk, DialogAnswer::daOk};
        rig.Click("Button3");
        EXPECT_EQ(rig.Panel1(), "Clean card");
    }
}

// The log grows a line at a time while the card is read, so a 4K card is watched being listed.
TEST(WindowOperations, TheTestLogGrowsAsTheSectorsAreRead)
{
    CardWindowRig rig;
    auto &log = rig.Find<QPlainTextEdit>("Memo1");
    std::vector<int> linesShownAtRead;
    rig.Reader.WatchRequests([&](const sim::LoggedRequest &request) {
        if (request.Command == cmReadBlock)
            linesShownAtRead.push_back(log.document()->blockCount());
    });
    rig.Click("Button7");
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
    rig.Find<QLabel>("Label9").setText("0456");
    rig.Click("Button10");
    EXPECT_THAT(rig.Dialogs.Shown, ElementsAre(ShownDialog {DialogKind::dkInformation, "ОK!"}));
    EXPECT_EQ(rig.Find<QLabel>("Label9").text(), "");
    EXPECT_EQ(rig.Panel1(), "Clean card");
}

// Every card operation blocks the window while the reader answers; the cursor says so, and
// comes back when the operation ends.
TEST(WindowOperations, EveryCardOperationShowsTheBusyCursor)
{
    for (const char *button : {"Button15", "Button2", "Button14", "Button1", "Button9", "Button5",
                               "Button8", "Button3", "Button10", "Button7"}) {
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

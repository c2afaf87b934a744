#include "CardFixtures.h"
#include "WindowRig.h"

#include <QLineEdit>
#include <QPushButton>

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

    sim::TSimClassicCard *Card = nullptr;
};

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

} // namespace
} // namespace ruzor

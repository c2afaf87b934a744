/*
 * Drives the program through its widgets against a virtual Mifare reader and checks both what the
 * operator sees and what lands on the card. A scenario calls Start, fills named boxes, presses
 * named buttons, then takes the dialogs shown since the last look and compares labels and raw
 * blocks. Console commands change the reader or card behind the program's back. Answers to
 * questions are queued before the click, because the dialogs come up while the click is still
 * running. Blocks carry their absolute number, so sector 1 is blocks 4 to 7 and sector 2 is blocks
 * 8 to 11, the last of each being its trailer.
 */
#include "EndToEndRig.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableView>

#include <gmock/gmock.h>

namespace ruzor {
namespace {

using test::DialogKind;
using test::EndToEnd;
using test::ShownDialog;
using testing::ElementsAre;

const ShownDialog Done {DialogKind::dkInformation, "OK"};
const ShownDialog WriteError {DialogKind::dkError, "Ошибка записи"};
// The card could not be read after its write: it may carry the number.
const ShownDialog Unconfirmed {DialogKind::dkError,
                               "Запись не подтверждена: карта не прочитана после записи, номер "
                               "остаётся за ней. Положите карту снова и нажмите «Прочесть карту»."};
const std::string ReaderFound = "Reader 12.34.56.78 at COM1";
const std::string Zeros = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
// A Mifare Classic trailer holds key A in six bytes, three bytes of access bits, one free byte and
// key B in six bytes. The access bits FF 07 80 are the same in every trailer expected here; the
// keys and the free byte tell the states apart.
const std::string FactoryTrailer = "FF FF FF FF FF FF FF 07 80 69 FF FF FF FF FF FF";
const std::string SystemTrailer = "11 22 33 44 55 66 FF 07 80 DD 11 22 33 44 55 66";
// Removal does not bring back the factory trailer: the last seven bytes, the free byte and key B,
// differ from FactoryTrailer.
const std::string RemovedTrailer = "FF FF FF FF FF FF FF 07 80 00 00 00 00 00 00 00";
// The number is stored high byte first: facility 10 is 0A in byte 3, and code 500 is 0x01F4, so 01
// F4 in bytes 4 and 5.
const std::string Working10To500 = "00 00 00 0A 01 F4 00 00 00 00 00 00 00 00 00 00";
// "RUZOR:INIT:CELL" and the cell; "RUZOR:D-CARD:SVC".
const std::string InitCell3 = "52 55 5A 4F 52 3A 49 4E 49 54 3A 43 45 4C 4C 03";
const std::string DMarkerBytes = "52 55 5A 4F 52 3A 44 2D 43 41 52 44 3A 53 56 43";

class EndToEndTest : public EndToEnd
{
public:
    // The operator's settings most scenarios use: the system key 11..66, facility 10, code 500.
    void TypeSystemKeyAndNumber()
    {
        // These six bytes come back as both key A and key B of SystemTrailer, and 10:500 as
        // Working10To500; changing one here means changing its constant too.
        SetKeyText("11.22.33.44.55.66");
        SetValue("facilityBox", 10);
        SetValue("codeBox", 500);
    }
};

TEST_F(EndToEndTest, MakesAWorkingCardAndChecksIt)
{
    Start();
    EXPECT_EQ(LabelText("readerStatusPanel"), ReaderFound);
    TypeSystemKeyAndNumber();
    Click("makeWorkingCardButton");
    EXPECT_THAT(TakeDialogs(), ElementsAre(Done));
    EXPECT_EQ(LabelText("cardStatusPanel"), "Рабочая карта 10:500");
    // The box moves on to the next code after a successful write, so a scenario that needs 500
    // again has to set it again.
    EXPECT_EQ(Value("codeBox"), 501);
    const auto memory = Memory();
    // A working card lives in sector 2: the number in block 8 and the system key in trailer 11.
    EXPECT_EQ(memory.at(8), Working10To500);
    EXPECT_EQ(memory.at(11), SystemTrailer);

    // Cleared first, so that the 10 expected below can have come from nowhere but the card.
    SetValue("checkFacilityBox", 0);
    Click("readCardButton");
    EXPECT_TRUE(TakeDialogs().empty());
    EXPECT_EQ(Value("checkFacilityBox"), 10);
    EXPECT_EQ(Value("checkCodeBox"), 500);
}

// A card taken off and another laid between two presses of the button, on a reader whose select
// takes whatever card lies in its field: the second card is asked about the number the first
// holds, left untouched on Cancel, and the journal names each card by its own UID.
TEST_F(EndToEndTest, ACardSwappedBetweenTwoOperationsIsRecordedUnderItsOwnUid)
{
    Start();
    ASSERT_EQ(Console("reselect any"), "ok");
    TypeSystemKeyAndNumber();
    Click("makeWorkingCardButton");
    EXPECT_THAT(TakeDialogs(), ElementsAre(Done));
    ASSERT_EQ(Console("take"), "ok");
    ASSERT_EQ(Console("lay classic1k:01020304"), "ok");
    // The first write moved the box on to 501; without going back to 500 the numbers would not
    // collide and no question would come.
    SetValue("codeBox", 500);

    // Gives the register's rows as text, with its tab shown during the reading. Column 0 is left
    // out and columns 1 to 4 are joined by spaces: UID, kind, number and outcome. The first tab is
    // brought back before the scenario goes on.
    const auto journal = [this] {
        Find<QTabWidget>("tabs").setCurrentWidget(&Find<QWidget>("registerTab"));
        const QAbstractItemModel &model = *Find<QTableView>("registerTable").model();
        std::vector<std::string> rows;
        for (int row = 0; row < model.rowCount(); ++row) {
            std::string line;
            for (int column = 1; column <= 4; ++column)
                line += (column > 1 ? " " : "")
                        + model.index(row, column).data().toString().toStdString();
            rows.push_back(line);
        }
        Find<QTabWidget>("tabs").setCurrentIndex(0);
        return rows;
    };
    Answerer.Answers = {DialogAnswer::daCancel};
    Click("makeWorkingCardButton");
    const std::vector<ShownDialog> asked = TakeDialogs();
    // Has to stop the test on a mismatch, since the next lines index the first dialog.
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_EQ(asked[0].Kind, DialogKind::dkQuestion);
    // Just the beginning is compared: the question goes on with the time of issue, which differs
    // from run to run.
    EXPECT_THAT(asked[0].Text, testing::StartsWith("Номер 10:500 уже выдан карте 0A1B2C3D "));
    EXPECT_EQ(Memory().at(8), Zeros);
    // The cancelled attempt leaves no row, so the first card's entry still stands alone.
    EXPECT_THAT(journal(), ElementsAre("0A1B2C3D рабочая 10:500 выполнено"));

    Answerer.Answers = {DialogAnswer::daOk};
    Click("makeWorkingCardButton");
    // The question comes up again before the write, so the success message is the last dialog and
    // not the sole one.
    EXPECT_EQ(TakeDialogs().back(), Done);
    EXPECT_EQ(Memory().at(8), Working10To500);
    // The rows come newest first: the second card stands above the first though both carry 10:500.
    EXPECT_THAT(
            journal(),
            ElementsAre("01020304 рабочая 10:500 выполнено", "0A1B2C3D рабочая 10:500 выполнено"));
}

TEST_F(EndToEndTest, ProgrammingCardLoadsBackAndIsRemovedOnlyAfterTwoAnswersOk)
{
    Start();
    SetKeyText("AB.CD.EF.01.23.45");
    SetValue("cellBox", 5);
    // Does not fit in one byte on purpose: 300 is 0x12C, the card keeps the low byte 2C, and
    // loading gives back 44.
    SetValue("facilityBox", 300);
    SetValue("codeBox", 0x1234);
    Click("makeProgrammingCardButton");
    EXPECT_THAT(TakeDialogs(), ElementsAre(Done));
    EXPECT_EQ(LabelText("cardStatusPanel"), "Programming card");
    auto memory = Memory();
    // Byte 0 is the cell, 05, and the last six bytes are the typed key, stored as data.
    EXPECT_EQ(memory.at(4), "05 01 00 00 01 00 08 50 00 00 AB CD EF 01 23 45");
    // The facility's low byte 2C is in byte 8 and the code follows low byte first, 0x1234 as 34
    // 12. A working card stores its code the other way round.
    EXPECT_EQ(memory.at(5), "00 00 00 00 00 00 00 00 2C 34 12 00 00 00 00 00");
    // Key A of this sector is not the key typed in the window; that one is carried in block 4.
    EXPECT_EQ(memory.at(7), "5A 3C 96 E1 27 B4 FF 07 80 DD 00 00 00 00 00 00");

    // All four settings are overwritten with other values, so the checks after loading prove that
    // each was filled from the card.
    SetKeyText("11.22.33.44.55.66");
    SetValue("cellBox", 0);
    SetValue("facilityBox", 1);
    SetValue("codeBox", 2);
    Click("loadProgrammingCardButton");
    EXPECT_THAT(TakeDialogs(), ElementsAre(Done));
    EXPECT_EQ(Value("cellBox"), 5);
    EXPECT_EQ(Find<QComboBox>("keyList").currentText(), "AB.CD.EF.01.23.45");
    EXPECT_EQ(Value("facilityBox"), 44);
    EXPECT_EQ(Value("codeBox"), 0x1234);
    // The sum of all 32 bytes of blocks 4 and 5, in hexadecimal: block 4 adds up to 0x32F, block 5
    // to 0x2C + 0x34 + 0x12 = 0x72, together 0x3A1.
    EXPECT_EQ(LabelText("cardSumLabel"), "03A1");

    const ShownDialog first {DialogKind::dkQuestion,
                             "!!! Это карта программирования !!!  Вы уверены?"};
    const ShownDialog second {DialogKind::dkQuestion,
                              "!!! Это карта программирования !!!  Вы ДЕЙСТВИТЕЛЬНО уверены?"};
    // One OK is not enough. The card must still equal the snapshot taken right after it was made,
    // which also shows that loading wrote nothing to it.
    Answerer.Answers = {DialogAnswer::daOk, DialogAnswer::daCancel};
    Click("removeCardButton");
    EXPECT_THAT(TakeDialogs(), ElementsAre(first, second));
    EXPECT_EQ(Memory(), memory);

    Answerer.Answers = {DialogAnswer::daOk, DialogAnswer::daOk};
    Click("removeCardButton");
    EXPECT_THAT(TakeDialogs(), ElementsAre(first, second, Done));
    EXPECT_EQ(LabelText("cardStatusPanel"), "Clean card");
    memory = Memory();
    EXPECT_EQ(memory.at(4), Zeros);
    EXPECT_EQ(memory.at(5), Zeros);
    EXPECT_EQ(memory.at(7), RemovedTrailer);
}

TEST_F(EndToEndTest, MakesBothInitialisationCards)
{
    Start();
    TypeSystemKeyAndNumber();
    SetValue("cellBox", 3);
    Click("makeNewReadersInitCardButton");
    EXPECT_THAT(TakeDialogs(), ElementsAre(Done));
    EXPECT_EQ(LabelText("cardStatusPanel"),
              "Инициализационная карта для новых считывателей, Ячейка 3");
    // The card for new readers carries its marker in block 4, in sector 1; the one for system
    // readers below carries the same bytes in block 8, in the sector closed with the system key.
    EXPECT_EQ(Memory().at(4), InitCell3);

    // A blank card replaces the first, so the second operation starts from a factory state and not
    // from a written sector.
    ASSERT_EQ(Console("lay classic1k:01020304"), "ok");
    Click("makeSystemReadersInitCardButton");
    EXPECT_THAT(TakeDialogs(), ElementsAre(Done));
    EXPECT_EQ(LabelText("cardStatusPanel"),
              "Инициализационная карта для Системных считывателей, Ячейка 3");
    const auto memory = Memory();
    EXPECT_EQ(memory.at(8), InitCell3);
    EXPECT_EQ(memory.at(11), SystemTrailer);
}

TEST_F(EndToEndTest, MakesADCardAndRemovesItAndAWorkingCard)
{
    Start();
    TypeSystemKeyAndNumber();
    Click("makeDCardButton");
    EXPECT_THAT(TakeDialogs(), ElementsAre(Done));
    EXPECT_EQ(LabelText("cardStatusPanel"), "D card");
    auto memory = Memory();
    // The marker is written twice, to blocks 4 and 5, and the sector gets a trailer of its own.
    EXPECT_EQ(memory.at(4), DMarkerBytes);
    EXPECT_EQ(memory.at(5), DMarkerBytes);
    EXPECT_EQ(memory.at(7), "C3 69 1E 8D 52 F7 FF 07 80 DD 00 00 00 00 00 00");

    Click("removeCardButton");
    // No question precedes the result: unlike a programming card, a D card is removed at the first
    // press.
    EXPECT_THAT(TakeDialogs(), ElementsAre(Done));
    EXPECT_EQ(LabelText("cardStatusPanel"), "Clean card");
    memory = Memory();
    EXPECT_EQ(memory.at(4), Zeros);
    EXPECT_EQ(memory.at(7), RemovedTrailer);

    // Two operations run before the dialogs are taken, so both success messages are checked at
    // once below. This removal has to clear sector 2, where the one above cleared sector 1.
    Click("makeWorkingCardButton");
    Click("removeCardButton");
    EXPECT_THAT(TakeDialogs(), ElementsAre(Done, Done));
    EXPECT_EQ(LabelText("cardStatusPanel"), "Clean card");
    memory = Memory();
    EXPECT_EQ(memory.at(8), Zeros);
    EXPECT_EQ(memory.at(11), RemovedTrailer);
}

TEST_F(EndToEndTest, PersonalisesAMifarePlusCard)
{
    Start({"--card", "plus"});
    Click("convertToSl1Button");
    EXPECT_THAT(TakeDialogs(), ElementsAre(ShownDialog {DialogKind::dkInformation, "ОK!"}));
    EXPECT_EQ(LabelText("cardStatusPanel"), "Clean card");
    const auto dump = test::ControlCommand(ControlPath, "dump");
    // Guards the access to the second line of the dump.
    ASSERT_GT(dump.size(), 1u);
    EXPECT_EQ(dump[1], "security level 1");
    const auto memory = Memory();
    // Differs from FactoryTrailer in the free byte alone, 00 in place of 69, so that constant
    // cannot be used here.
    const std::string transportTrailer = "FF FF FF FF FF FF FF 07 80 00 FF FF FF FF FF FF";
    EXPECT_EQ(memory.at(3), transportTrailer);
    // Block 3 ends the first sector and block 255 the last one of a 4K layout, so both ends of the
    // card are checked.
    EXPECT_EQ(memory.at(255), transportTrailer);
}

TEST_F(EndToEndTest, ListsA1KAndA4KCard)
{
    Start();
    auto &log = Find<QPlainTextEdit>("testLog");
    Click("dumpCardButton");
    QStringList lines = log.toPlainText().split(QLatin1Char('\n'));
    // Two lines come before the sectors and one after them: 2 + 16 + 1 = 19. Sector n is therefore
    // at index n + 2, which puts sector 15 at 17.
    ASSERT_EQ(lines.size(), 19);
    EXPECT_EQ(lines[1], "Found Mifare Standard 4-byte UID card 0A1B2C3D");
    EXPECT_EQ(lines[17], "* 15: Transport Key");

    ASSERT_EQ(Console("lay classic4k:04112233445566"), "ok");
    Click("dumpCardButton");
    lines = log.toPlainText().split(QLatin1Char('\n'));
    // The 4K card has 40 sectors, 2 + 40 + 1 = 43, with sector 39 at index 41. The count also
    // shows that the log starts anew with each listing; appended to the first, it would be longer.
    ASSERT_EQ(lines.size(), 43);
    EXPECT_EQ(lines[1], "Found Mifare Standard 7-byte UID card 04112233445566");
    EXPECT_EQ(lines[41], "* 39: Transport Key");
    EXPECT_TRUE(TakeDialogs().empty());
}

// Each fault: how the virtual reader misbehaves, the operation pressed meanwhile and what the
// operator sees of it; then what the reader is made to do, a second operation, and what the
// status bar and the card show in the end. Every row starts from a factory-fresh 1K card, the
// system key 11..66, facility 10 and code 500.
TEST_F(EndToEndTest, FaultsAreToldAndTheCardReadsAsItWasLeft)
{
    // The rows below are filled by position, so a field added or moved here shifts the meaning of
    // the values in all of them.
    struct Fault
    {
        std::string Name;
        std::vector<std::string> SimOptions;
        // Console commands given once the settings are typed and before the button is pressed;
        // each has to be answered with ok.
        std::vector<std::string> Before;
        const char *Operation;
        std::vector<ShownDialog> Shown;
        std::string ReaderAfterOperation;
        std::string StatusAfterOperation;
        // Console commands that put the reader or the card right, or swap the card, before it is
        // read again.
        std::vector<std::string> Between;
        std::string FinalReader;
        std::string FinalStatus;
        // Block 8 and trailer 11 are compared after the final reading, on whatever card then lies
        // in the field.
        std::string Block8;
        std::string Trailer11;
    };
    const std::vector<std::string> freshCard = {"--card", "classic1k:0A1B2C3D"};
    // The trailer is written before the number. A write broken off in between leaves the system
    // key over a block of zeros, which reads as a working card with number 0:0.
    const std::string zeroCard = "Рабочая карта 0:0";
    // A command behind "on write 8" waits for the write of block 8, when the trailer is already in
    // place. If the card can still be read after the failure, the write error stands alone; if the
    // card or the reader is gone, Unconfirmed follows it.
    const std::vector<Fault> faults = {
            {"reader unplugged before the operation",
             freshCard,
             {"unplug"},
             "makeWorkingCardButton",
             {{DialogKind::dkError, "Неизвестная карта"}},
             "No reader",
             "Нет карты",
             {"plug"},
             ReaderFound,
             "Clean card",
             Zeros,
             FactoryTrailer},
            {"reader unplugged between the trailer and the block",
             freshCard,
             {"on write 8 unplug"},
             "makeWorkingCardButton",
             {WriteError, Unconfirmed},
             "No reader",
             "Нет карты",
             {"plug"},
             ReaderFound,
             zeroCard,
             Zeros,
             SystemTrailer},
            {"garbage and stale frames ahead of the answers",
             freshCard,
             {"burst 300", "stale 5"},
             "makeWorkingCardButton",
             {Done},
             ReaderFound,
             "Рабочая карта 10:500",
             {},
             ReaderFound,
             "Рабочая карта 10:500",
             Working10To500,
             SystemTrailer},
            {"the reader asks for a request again",
             freshCard,
             {"status 1 01"},
             "makeWorkingCardButton",
             {Done},
             ReaderFound,
             "Рабочая карта 10:500",
             {},
             ReaderFound,
             "Рабочая карта 10:500",
             Working10To500,
             SystemTrailer},
            {"the block write refused by the reader",
             freshCard,
             {"on write 8 status 1 12"},
             "makeWorkingCardButton",
             {WriteError},
             ReaderFound,
             zeroCard,
             {},
             ReaderFound,
             zeroCard,
             Zeros,
             SystemTrailer},
            {"card taken off between the trailer and the block",
             freshCard,
             {"on write 8 take"},
             "makeWorkingCardButton",
             {WriteError, Unconfirmed},
             ReaderFound,
             "Нет карты",
             {"back"},
             ReaderFound,
             zeroCard,
             Zeros,
             SystemTrailer},
            {"card swapped between two operations",
             freshCard,
             {},
             "makeWorkingCardButton",
             {Done},
             ReaderFound,
             "Рабочая карта 10:500",
             {"take", "lay classic1k:01020304"},
             ReaderFound,
             "Clean card",
             Zeros,
             FactoryTrailer},
            {"reader that answers only at 9600",
             {"--speeds", "9600", "--card", "classic1k"},
             {},
             "makeWorkingCardButton",
             {Done},
             ReaderFound,
             "Рабочая карта 10:500",
             {},
             ReaderFound,
             "Рабочая карта 10:500",
             Working10To500,
             SystemTrailer},
    };
    for (const Fault &fault : faults) {
        SCOPED_TRACE(fault.Name);
        // Each row gets a program and a reader of its own, ended by Stop below, so no fault,
        // setting or card carries over to the next.
        Start(fault.SimOptions);
        TypeSystemKeyAndNumber();
        for (const std::string &command : fault.Before)
            ASSERT_EQ(Console(command), "ok") << command;
        Click(fault.Operation);
        // The whole list is compared, so an extra, missing or reordered dialog fails the row.
        EXPECT_EQ(TakeDialogs(), fault.Shown);
        EXPECT_EQ(LabelText("readerStatusPanel"), fault.ReaderAfterOperation);
        EXPECT_EQ(LabelText("cardStatusPanel"), fault.StatusAfterOperation);
        for (const std::string &command : fault.Between)
            ASSERT_EQ(Console(command), "ok") << command;
        // Reading stands for the operator's next step: it has to find a replugged reader again
        // without a restart and raise no dialog.
        Click("readCardButton");
        EXPECT_TRUE(TakeDialogs().empty());
        EXPECT_EQ(LabelText("readerStatusPanel"), fault.FinalReader);
        EXPECT_EQ(LabelText("cardStatusPanel"), fault.FinalStatus);
        const auto memory = Memory();
        EXPECT_EQ(memory.at(8), fault.Block8);
        EXPECT_EQ(memory.at(11), fault.Trailer11);
        Stop();
    }
}

// A series of three cards in the program against the virtual reader in a process of its own: the
// operator lays each card and takes it off when the card status asks, over the reader's control
// socket, and no dialog waits for a click.
TEST_F(EndToEndTest, MakesASeriesOfCardsLaidAndTakenOffAsAsked)
{
    Start({});
    TypeSystemKeyAndNumber();
    Find<QCheckBox>("seriesBox").setChecked(true);
    int laid = 0;
    bool inField = false;
    bool stopped = false;
    std::vector<std::string> workBlocks;
    QElapsedTimer running;
    running.start();
    // Plays the operator's hand. It is declared after the variables its handler refers to, so it
    // is destroyed before them.
    QTimer hand;
    hand.setInterval(5);
    QObject::connect(&hand, &QTimer::timeout, [&] {
        if (stopped)
            return;
        // A time limit for a series that gets stuck: it records the failure and unticks the box
        // instead of waiting for ever.
        if (running.elapsed() > 20'000) {
            ADD_FAILURE() << "the series did not make three cards";
            Find<QCheckBox>("seriesBox").setChecked(false);
            stopped = true;
        } else if (inField) {
            // The number is part of the comparison, so a request left over from the card before is
            // not taken for this one: the first card gives 499 + 1 = 500, the third 502.
            if (LabelText("seriesStatusLabel")
                == "Рабочая карта 10:" + std::to_string(499 + laid) + " — снимите карту") {
                // The block is read while the card still lies in the field, before it is taken
                // off.
                workBlocks.push_back(Memory().at(8));
                // A failed assertion leaves just this handler, not the test; the next tick tries
                // again.
                ASSERT_EQ(Console("take"), "ok");
                inField = false;
            }
        } else if (laid < 3) {
            // The counter is raised first, so the cards get UIDs ending in 01, 02 and 03.
            ASSERT_EQ(Console("lay classic1k:0A1B2C0" + std::to_string(++laid)), "ok");
            inField = true;
        } else {
            // With three cards made and the field empty, a second press of the same button ends
            // the series.
            Click("makeWorkingCardButton");
            stopped = true;
        }
    });
    // Has to run before the click: the click returns when the series is over, and the ticks come
    // while it is running.
    hand.start();
    Click("makeWorkingCardButton");

    EXPECT_TRUE(TakeDialogs().empty());
    EXPECT_EQ(LabelText("seriesCountLabel"), "Сделано: 3");
    EXPECT_EQ(Find<QPushButton>("makeWorkingCardButton").text(), "Создать рабочую карту");
    EXPECT_EQ(Value("codeBox"), 503);
    EXPECT_EQ(Value("counterBox"), 3);
    // The codes follow one another: 500 is 01 F4, 501 is 01 F5 and 502 is 01 F6.
    EXPECT_THAT(workBlocks,
                ElementsAre(Working10To500, "00 00 00 0A 01 F5 00 00 00 00 00 00 00 00 00 00",
                            "00 00 00 0A 01 F6 00 00 00 00 00 00 00 00 00 00"));
    const std::vector<RegisterEntry> entries = Register->List({}).Entries;
    ASSERT_EQ(entries.size(), 3u);
    for (const RegisterEntry &entry : entries)
        EXPECT_EQ(entry.Outcome, RegisterOutcome::reDone) << entry.Uid;
}

} // namespace
} // namespace ruzor

#include "CardAccess.h"
#include "KestLib.h"
#include "SimConsole.h"
#include "WindowRig.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace ruzor {
namespace {

using test::RegisterFile;
using test::WindowRig;

const QString MakeText = QStringLiteral("Создать рабочую карту");
const QString StopText = QStringLiteral("Остановить серию");

// A window that records in a register of its own, the reader at COM1 with no card on it, the
// system key set and "Серия" ticked.
struct SeriesRig : RegisterFile, WindowRig
{
    explicit SeriesRig(const char *registerFile = "register.sqlite")
        : RegisterFile(registerFile), WindowRig({1}, {}, &Register)
    {
        SetKeyText("11.22.33.44.55.66");
        SetValue("facilityBox", 10);
        SetValue("codeBox", 500);
        Tick("seriesBox");
    }

    static std::vector<std::uint8_t> Uid(std::uint8_t card) { return {0x0A, 0x1B, 0x2C, card}; }
    void Lay(std::uint8_t card)
    {
        Reader.LayCard(std::make_unique<sim::TSimClassicCard>(sim::ClassicSize::cs1K, Uid(card)));
    }
    QPushButton &Button() { return Find<QPushButton>("makeWorkingCardButton"); }
    QString Made() { return Find<QLabel>("seriesCountLabel").text(); }
    void TakeOff()
    {
        (void)Reader.TakeCard();
        RequestsAtTakeOff = Reader.Requests().size();
    }
    // The series has looked at the field since the card was taken off: a card laid now is one
    // laid after the last was seen to leave.
    bool LookedSinceTakeOff() const { return Reader.Requests().size() > RequestsAtTakeOff; }

    // Presses the button, which runs the series until it ends; every few milliseconds while it
    // waits for a card, operator plays the operator's part at the reader. A series that has not
    // ended after a few seconds is stopped and fails the test.
    void RunSeries(const std::function<void()> &operatorAtReader)
    {
        QElapsedTimer running;
        running.start();
        QTimer line;
        line.setInterval(5);
        QObject::connect(&line, &QTimer::timeout, [&] {
            if (running.elapsed() > 5000) {
                if (Ticked("seriesBox"))
                    ADD_FAILURE() << "the series did not end";
                Tick("seriesBox", false);
                return;
            }
            operatorAtReader();
        });
        line.start();
        Button().click();
    }

    std::size_t RequestsAtTakeOff = 0;
};

std::vector<RegisterEntry> InOrder(std::vector<RegisterEntry> entries)
{
    std::sort(entries.begin(), entries.end(),
              [](const RegisterEntry &a, const RegisterEntry &b) { return a.Id < b.Id; });
    return entries;
}

TEST(WindowSeries, MakesEachCardLaidWithoutADialogUntilStopped)
{
    SeriesRig rig;
    std::uint8_t laid = 0;
    QString buttonWhileRunning;
    rig.RunSeries([&] {
        buttonWhileRunning = rig.Button().text();
        const bool cardMade = rig.Made() == QStringLiteral("Сделано: %1").arg(laid);
        if (rig.Reader.CardInField()) {
            if (cardMade) {
                EXPECT_EQ(rig.SeriesStatus(),
                          QStringLiteral("Рабочая карта 10:%1 — снимите карту").arg(499 + laid));
                (void)rig.Reader.TakeCard();
            }
        } else if (laid < 3)
            rig.Lay(++laid);
        else
            rig.Button().click();
    });

    EXPECT_EQ(buttonWhileRunning, StopText);
    EXPECT_EQ(rig.Button().text(), MakeText);
    EXPECT_TRUE(rig.Enabled("readCardButton"));
    EXPECT_TRUE(rig.Enabled("codeBox"));
    EXPECT_TRUE(rig.Dialogs.Shown.empty());
    EXPECT_EQ(rig.Made(), QStringLiteral("Сделано: 3"));
    EXPECT_EQ(rig.Value("codeBox"), 503);
    EXPECT_EQ(rig.Value("counterBox"), 3);
    const std::vector<RegisterEntry> entries = InOrder(rig.Register.List({}).Entries);
    ASSERT_EQ(entries.size(), 3u);
    for (std::uint8_t card = 1; card <= 3; ++card) {
        SCOPED_TRACE(card);
        const RegisterEntry &entry = entries[card - 1];
        EXPECT_EQ(entry.Uid, QStringLiteral("0A1B2C%1").arg(card, 2, 10, QChar('0')).toStdString());
        EXPECT_EQ(entry.Operation, RegisterOperation::opWorking);
        EXPECT_EQ(entry.Outcome, RegisterOutcome::reDone);
        ASSERT_TRUE(entry.Number);
        EXPECT_EQ(entry.Number->Code, 499 + card);
    }
}

// While it waits for a card, the series ends at once at the button, at unticking "Серия" and at
// closing the window, which then closes; nothing is written.
// The series' line follows the card: once the card made has left the field, it asks for the
// next at the next look, not at the next card. While the series runs, the settings tab holds
// still and says why, and the journal tab stays usable; afterwards the settings are as they were.
TEST(WindowSeries, ItsLineFollowsTheCardAndTheSettingsHoldStill)
{
    SeriesRig rig;
    QString afterTakeOff;
    bool settingsHeld = false;
    bool journalUsable = false;
    QString heldLine;
    rig.RunSeries([&] {
        if (rig.Reader.CardInField()) {
            if (rig.Made() == QStringLiteral("Сделано: 1")) {
                settingsHeld = !rig.Enabled("keyList") && !rig.Enabled("cellBox");
                journalUsable = rig.Enabled("registerFilterEdit");
                heldLine = rig.Shown("settingsHeldLabel")
                        ? rig.Find<QLabel>("settingsHeldLabel").text()
                        : QString();
                rig.TakeOff();
            }
        } else if (rig.Made() == QStringLiteral("Сделано: 0")) {
            rig.Lay(1);
        } else if (rig.LookedSinceTakeOff()) {
            afterTakeOff = rig.SeriesStatus();
            rig.Button().click();
        }
    });
    EXPECT_EQ(afterTakeOff, QStringLiteral("Положите карту"));
    EXPECT_TRUE(settingsHeld);
    EXPECT_TRUE(journalUsable);
    EXPECT_EQ(heldLine, QStringLiteral("Остановите серию, чтобы изменить настройки"));
    EXPECT_TRUE(rig.Enabled("keyList"));
    EXPECT_TRUE(rig.Enabled("cellBox"));
    EXPECT_FALSE(rig.Shown("settingsHeldLabel"));
}

TEST(WindowSeries, StopsWhileWaitingForACard)
{
    enum class Stop { stButton, stUntick, stClose };
    for (const Stop stop : {Stop::stButton, Stop::stUntick, Stop::stClose}) {
        SCOPED_TRACE(static_cast<int>(stop));
        SeriesRig rig;
        rig.Window.show();
        int looks = 0;
        QElapsedTimer sinceStop;
        rig.RunSeries([&] {
            if (++looks != 3)
                return;
            sinceStop.start();
            switch (stop) {
            case Stop::stButton:
                rig.Button().click();
                break;
            case Stop::stUntick:
                rig.Tick("seriesBox", false);
                break;
            case Stop::stClose:
                rig.Window.close();
                break;
            }
        });

        ASSERT_TRUE(sinceStop.isValid());
        EXPECT_LT(sinceStop.elapsed(), 100);
        EXPECT_EQ(rig.Window.isVisible(), stop != Stop::stClose);
        EXPECT_EQ(rig.Button().text(), MakeText);
        EXPECT_TRUE(rig.Enabled("readCardButton"));
        EXPECT_TRUE(rig.Dialogs.Shown.empty());
        EXPECT_TRUE(rig.Register.List({}).Entries.empty());
    }
}

// The card leaves the field at the first write: whether it took it is not known, so the card
// status says so and its number stays held; the same card laid again a moment later, as an
// operator would, is read, which settles its entry, and gets the next code.
TEST(WindowSeries, ACardTakenOffMidWriteIsUnconfirmedUntilItIsLaidAgain)
{
    SeriesRig rig;
    enum { phLay, phWriting, phFailed, phRelaid, phDone } phase = phLay;
    std::unique_ptr<sim::TSimCard> taken;
    QElapsedTimer sinceFailure;
    QString failureShown;
    rig.Reader.WatchRequests([&](const sim::LoggedRequest &request) {
        if (phase == phWriting && request.Command == cmWriteBlock) {
            taken = rig.Reader.TakeCard();
            phase = phFailed;
        }
    });
    rig.RunSeries([&] {
        switch (phase) {
        case phLay:
            rig.Lay(1);
            phase = phWriting;
            break;
        case phFailed:
            if (!sinceFailure.isValid()) {
                failureShown = rig.SeriesStatus();
                sinceFailure.start();
            }
            if (sinceFailure.elapsed() < 200)
                break;
            rig.Reader.LayCard(std::move(taken));
            phase = phRelaid;
            break;
        case phRelaid:
            if (rig.Made() == QStringLiteral("Сделано: 1")) {
                (void)rig.Reader.TakeCard();
                rig.Button().click();
                phase = phDone;
            }
            break;
        default:
            break;
        }
    });

    EXPECT_EQ(phase, phDone);
    EXPECT_EQ(failureShown,
              QStringLiteral("Запись не подтверждена, номер 500 остаётся за картой "
                             "— снимите карту и проверьте её позже"));
    EXPECT_TRUE(rig.Dialogs.Shown.empty());
    EXPECT_EQ(rig.Value("codeBox"), 502);
    // Laid again, the card was read without 500, which is free again, and took 501.
    const std::vector<RegisterEntry> entries = InOrder(rig.Register.List({}).Entries);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].Outcome, RegisterOutcome::reFailed);
    EXPECT_EQ(entries[1].Outcome, RegisterOutcome::reDone);
    for (std::size_t at = 0; at < entries.size(); ++at) {
        EXPECT_EQ(entries[at].Uid, "0A1B2C01");
        ASSERT_TRUE(entries[at].Number);
        EXPECT_EQ(entries[at].Number->Code, 500 + at);
    }
    EXPECT_TRUE(rig.Register.StatusOf(10, 500).Holders.empty());
}

// A card written in this series and laid again is not written twice; one written before the
// series is left as it is; the next new card gets the next code.
TEST(WindowSeries, LeavesACardLaidTwiceAndACardThatIsWorkingAlready)
{
    SeriesRig rig;
    rig.Tick("seriesBox", false);
    rig.Lay(9);
    rig.Button().click();
    std::unique_ptr<sim::TSimCard> working = rig.Reader.TakeCard();
    rig.Tick("seriesBox");
    rig.Dialogs.Shown.clear();

    // The operator's cards in order, and what the card status says once each has been dealt with.
    const std::vector<std::pair<std::uint8_t, QString>> line = {
            {1, QStringLiteral("Рабочая карта 10:501 — снимите карту")},
            {1, QStringLiteral("Эта карта уже записана в серии — снимите карту")},
            {9, QStringLiteral("Карта уже содержит номер, она оставлена как есть — снимите карту")},
            {2, QStringLiteral("Рабочая карта 10:502 — снимите карту")},
    };
    std::size_t next = 0;
    std::vector<QString> shown;
    QString before;
    rig.RunSeries([&] {
        if (rig.Reader.CardInField()) {
            if (rig.SeriesStatus() != before) {
                shown.push_back(rig.SeriesStatus());
                rig.TakeOff();
            }
        } else if (!rig.LookedSinceTakeOff())
            return;
        else if (next < line.size()) {
            before = rig.SeriesStatus();
            const std::uint8_t card = line[next++].first;
            if (card == 9)
                rig.Reader.LayCard(std::move(working));
            else
                rig.Lay(card);
        } else
            rig.Button().click();
    });

    ASSERT_EQ(shown.size(), line.size());
    for (std::size_t card = 0; card < line.size(); ++card)
        EXPECT_EQ(shown[card], line[card].second);
    EXPECT_TRUE(rig.Dialogs.Shown.empty());
    EXPECT_EQ(rig.Made(), QStringLiteral("Сделано: 2"));
    EXPECT_EQ(rig.Register.List({}).Entries.size(), 3u);
}

// The stop pressed while a card is written ends the series after that card, which is made in
// full.
TEST(WindowSeries, StopsAfterTheCardBeingWritten)
{
    SeriesRig rig;
    bool laid = false;
    rig.Reader.WatchRequests([&](const sim::LoggedRequest &request) {
        if (request.Command == cmWriteBlock && rig.Button().text() == StopText)
            rig.Button().click();
    });
    rig.RunSeries([&] {
        if (!laid)
            rig.Lay(1);
        laid = true;
    });

    EXPECT_EQ(rig.Made(), QStringLiteral("Сделано: 1"));
    EXPECT_EQ(rig.Value("codeBox"), 501);
    const std::vector<RegisterEntry> entries = rig.Register.List({}).Entries;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Outcome, RegisterOutcome::reDone);
}

// Cards laid as fast as the series looks for them, so that it never pauses for one: the window
// still runs its events after each card, and the stop pressed after the first card ends the
// series there.
TEST(WindowSeries, HearsTheStopWhenCardsComeFasterThanItsPause)
{
    SeriesRig rig;
    sim::TSimConsole hand(rig.Reader);
    ASSERT_EQ(hand.Execute("feed classic1k:0A1B2C01 5").Lines.back(), "ok");
    bool pressed = false;
    QTimer atOnce;
    atOnce.setInterval(0);
    QObject::connect(&atOnce, &QTimer::timeout, [&] {
        if (!pressed && rig.Made() != QStringLiteral("Сделано: 0")) {
            rig.Button().click();
            pressed = true;
        }
    });
    atOnce.start();
    rig.Button().click();

    EXPECT_EQ(rig.Made(), QStringLiteral("Сделано: 1"));
    EXPECT_EQ(rig.Register.List({}).Entries.size(), 1u);
}

// A register that is down pauses the series with its problem in the card status; once it is
// back, the card on the reader is written without being laid again.
TEST(WindowSeries, WaitsForARegisterThatIsDown)
{
    SeriesRig rig("file/register.sqlite");
    const QString blocker = rig.Folder.filePath(QStringLiteral("file"));
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    bool laid = false;
    QString shownWhileDown;
    rig.RunSeries([&] {
        if (!laid) {
            rig.Lay(1);
            laid = true;
        } else if (shownWhileDown.isEmpty()
                   && rig.SeriesStatus().startsWith(QStringLiteral("Журнал недоступен: "))) {
            shownWhileDown = rig.SeriesStatus();
            ASSERT_TRUE(QFile::remove(blocker));
            ASSERT_TRUE(QDir(rig.Folder.path()).mkdir(QStringLiteral("file")));
        } else if (rig.Made() == QStringLiteral("Сделано: 1"))
            rig.Button().click();
    });

    EXPECT_FALSE(shownWhileDown.isEmpty());
    EXPECT_TRUE(rig.Dialogs.Shown.empty());
    const std::vector<RegisterEntry> entries = rig.Register.List({}).Entries;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Uid, "0A1B2C01");
    EXPECT_EQ(entries[0].Outcome, RegisterOutcome::reDone);
    ASSERT_TRUE(entries[0].Number);
    EXPECT_EQ(entries[0].Number->Code, 500);
}

// The reader unplugged while the series waits for a card: the reader panel and the card status
// say so, and the window runs its events between any two commands that find no reader, so the
// stop button ends the series there; plugged back in, the series goes on with the card laid.
TEST(WindowSeries, WaitsForTheReaderToComeBack)
{
    enum class Then { thPlugBack, thStop };
    for (const Then then : {Then::thPlugBack, Then::thStop}) {
        SCOPED_TRACE(static_cast<int>(then));
        SeriesRig rig;
        const QString readerFound = rig.ReaderStatus();
        enum { phPlugged, phMissing, phBack, phDone } phase = phPlugged;
        int calls = 0;
        std::uint8_t sequence = rig.KestLib.FrameSequence;
        int sentSinceUnplug = 0;
        int mostSentAtOnce = 0;
        std::uint8_t sequenceAtStop = 0;
        QString readerWhileMissing;
        QString cardWhileMissing;
        QString readerWhenBack;
        QString cardWhenBack;
        rig.RunSeries([&] {
            const int sent = static_cast<std::uint8_t>(rig.KestLib.FrameSequence - sequence);
            sequence = rig.KestLib.FrameSequence;
            switch (phase) {
            case phPlugged:
                if (++calls == 3) {
                    rig.Reader.Unplug();
                    phase = phMissing;
                }
                break;
            case phMissing:
                mostSentAtOnce = std::max(mostSentAtOnce, sent);
                sentSinceUnplug += sent;
                // Two looks for the reader, each a command sent four times.
                if (sentSinceUnplug < 8)
                    break;
                readerWhileMissing = rig.ReaderStatus();
                cardWhileMissing = rig.SeriesStatus();
                if (then == Then::thStop) {
                    sequenceAtStop = rig.KestLib.FrameSequence;
                    rig.Button().click();
                    phase = phDone;
                } else {
                    rig.Reader.Plug();
                    rig.Lay(1);
                    phase = phBack;
                }
                break;
            case phBack:
                if (rig.Made() == QStringLiteral("Сделано: 1")) {
                    readerWhenBack = rig.ReaderStatus();
                    cardWhenBack = rig.SeriesStatus();
                    rig.Button().click();
                    phase = phDone;
                }
                break;
            case phDone:
                break;
            }
        });

        EXPECT_EQ(phase, phDone);
        EXPECT_EQ(readerWhileMissing, QStringLiteral("No reader"));
        EXPECT_EQ(cardWhileMissing,
                  QStringLiteral("Нет считывателя — серия продолжится, когда он ответит"));
        EXPECT_LE(mostSentAtOnce, 4);
        EXPECT_TRUE(rig.Dialogs.Shown.empty());
        EXPECT_EQ(rig.Button().text(), MakeText);
        if (then == Then::thStop) {
            EXPECT_EQ(rig.KestLib.FrameSequence, sequenceAtStop);
            EXPECT_EQ(rig.Made(), QStringLiteral("Сделано: 0"));
        } else {
            EXPECT_EQ(readerWhenBack, readerFound);
            EXPECT_EQ(cardWhenBack, QStringLiteral("Рабочая карта 10:500 — снимите карту"));
            EXPECT_EQ(rig.Register.List({}).Entries.size(), 1u);
        }
    }
}

// Settings changed during a series take effect at the next card: a settings check that fails
// shows its dialog once, as one press would, and pauses the series with that card untouched while
// it is tried again; the series goes on with it once the settings pass, or ends at the stop
// button.
TEST(WindowSeries, PausesAtASettingsCheckThatFails)
{
    enum class Then { thFix, thStop };
    for (const Then then : {Then::thFix, Then::thStop}) {
        SCOPED_TRACE(static_cast<int>(then));
        SeriesRig rig;
        const auto blocks = [&] {
            std::vector<sim::CardBlock> read;
            auto *card = static_cast<sim::TSimClassicCard *>(rig.Reader.CardInField());
            for (std::uint8_t block = 0; card && block < card->BlockCount(); ++block)
                read.push_back(card->Block(block));
            return read;
        };
        enum { phFirst, phSecond, phRefused, phPaused, phFixed, phDone } phase = phFirst;
        std::vector<sim::CardBlock> fresh;
        std::size_t requestsAtDialog = 0;
        std::vector<sim::CardBlock> whilePaused;
        QString shownWhilePaused;
        rig.RunSeries([&] {
            switch (phase) {
            case phFirst:
                if (!rig.Reader.CardInField())
                    rig.Lay(1);
                else if (rig.Made() == QStringLiteral("Сделано: 1")) {
                    rig.TakeOff();
                    rig.SetKeyText("11.22");
                    phase = phSecond;
                }
                break;
            case phSecond:
                if (rig.LookedSinceTakeOff()) {
                    rig.Lay(2);
                    fresh = blocks();
                    phase = phRefused;
                }
                break;
            case phRefused:
                if (!rig.Dialogs.Shown.empty()) {
                    requestsAtDialog = rig.Reader.Requests().size();
                    phase = phPaused;
                }
                break;
            case phPaused:
                // The card has been looked at again and the settings gathered once more.
                if (rig.Reader.Requests().size() < requestsAtDialog + 2)
                    break;
                shownWhilePaused = rig.SeriesStatus();
                whilePaused = blocks();
                if (then == Then::thStop) {
                    rig.Button().click();
                    phase = phDone;
                } else {
                    rig.SetKeyText("11.22.33.44.55.66");
                    phase = phFixed;
                }
                break;
            case phFixed:
                if (rig.Made() == QStringLiteral("Сделано: 2")) {
                    rig.Button().click();
                    phase = phDone;
                }
                break;
            case phDone:
                break;
            }
        });

        EXPECT_EQ(phase, phDone);
        ASSERT_EQ(rig.Dialogs.Shown.size(), 1u);
        EXPECT_EQ(rig.Dialogs.Shown[0].Kind, test::DialogKind::dkError);
        EXPECT_EQ(shownWhilePaused,
                  QStringLiteral("Настройки не прошли проверку — серия "
                                 "продолжится, когда их исправят"));
        ASSERT_FALSE(fresh.empty());
        EXPECT_EQ(whilePaused, fresh);
        EXPECT_EQ(rig.Button().text(), MakeText);
        const std::vector<RegisterEntry> entries = InOrder(rig.Register.List({}).Entries);
        if (then == Then::thStop) {
            EXPECT_EQ(rig.Made(), QStringLiteral("Сделано: 1"));
            EXPECT_EQ(blocks(), fresh);
            EXPECT_EQ(entries.size(), 1u);
        } else {
            EXPECT_EQ(rig.Made(), QStringLiteral("Сделано: 2"));
            EXPECT_EQ(rig.Value("codeBox"), 502);
            ASSERT_EQ(entries.size(), 2u);
            EXPECT_EQ(entries[1].Uid, "0A1B2C02");
            EXPECT_EQ(entries[1].Outcome, RegisterOutcome::reDone);
        }
    }
}

// A series needs the create group's number: the number modes that take the UID as the number
// turn "Серия" off.
TEST(WindowSeries, TheSeriesBoxIsOffInTheModesThatWriteNoNumber)
{
    WindowRig rig;
    for (const int mode :
         {nmProtectedOnly, nmUidOnAuthOk, nmUidOnAuthFail, nmUidNoAuth, nmCampus, nmNoCode}) {
        SCOPED_TRACE(mode);
        rig.SelectMode(nmProtectedOnly);
        rig.Tick("seriesBox");
        rig.SelectMode(mode);
        const bool off = mode == nmUidOnAuthOk || mode == nmUidNoAuth;
        EXPECT_EQ(rig.Enabled("seriesBox"), !off);
        EXPECT_EQ(rig.Ticked("seriesBox"), !off);
    }
}

} // namespace
} // namespace ruzor

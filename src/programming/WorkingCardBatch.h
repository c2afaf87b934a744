#pragma once

#include "CardOperations.h"
#include "Clock.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ruzor {

enum class BatchCardOutcome : std::uint8_t {
    // The card reads back with the number written.
    bcWritten,
    // The write failed or was refused, or the card does not read back with the number; the next
    // card gets the same code.
    bcFailed,
    // The card's work block holds something already, a working number or an initialisation
    // block, and the run keeps such cards; or the card is an initialisation card for new readers,
    // which every run keeps. The card was not touched.
    bcOccupied,
    // Other cards hold the number, and every number the run could step on to; the card was not
    // touched.
    bcHeld,
    // The register did not take the card's entry, and the run waits for the register: the card
    // was not touched, and is tried again while it lies on the reader.
    bcUnrecorded,
    // The settings failed their check, and the run waits for settings that pass: the card was
    // not touched, and is tried again while it lies on the reader.
    bcUnchecked,
    // The card was written and could not be read back: it may carry the number, which stays
    // held, and the next card gets the next code. Its entry is settled when the card is
    // recognised again.
    bcUnconfirmed,
    // Another reader of the run is writing a card of the same UID: the card was not touched.
    bcBusy,
};

// One card of a run as it was laid and left.
struct BatchCard
{
    // The card's place among the cards to make, from 1: the cards written before it, plus one.
    std::uint32_t Place = 0;
    CardUid Uid;
    std::int32_t Facility = 0;
    std::uint16_t Code = 0;
    std::string MaskText;
    BatchCardOutcome Outcome = BatchCardOutcome::bcFailed;
    // Why a failed card failed, in a few words; for a card kept, what it is when it is named.
    std::string Failure;
};

// Why a run ended.
enum class BatchEnd : std::uint8_t {
    // It made its count.
    beCounted,
    // The operator stopped it.
    beStopped,
    // The settings give no number to write (the number mode takes the card's UID as its
    // number): the run ends before the first card.
    beNothingToWrite,
    // The card written last got code 65535, and the code steps no further.
    beCodeRangeEnd,
    // The create group does not step the code on, so the next card would get the code written
    // last.
    beCodeRepeats,
    // Other cards hold the code and every code after it that the run could step on to.
    beNumbersHeld,
};

// Whether a run writes over a card whose work block holds something already.
enum class BatchRewrite : std::uint8_t {
    brKeepOccupied,
    brRewrite,
};

// What a run does when something that the operator puts right stands in its way: a register that
// does not take a card's entry, settings that fail their check, a reader that does not answer.
enum class BatchTroubles : std::uint8_t {
    // The card refused fails, and the next card gets its code; a reader that does not answer
    // is a field without a card.
    btFailCard,
    // The run pauses and tries the card again, and looks for the reader at a slower pace, so
    // that it goes on by itself once the trouble is put right.
    btWait,
};

// What the run has done so far.
struct BatchSummary
{
    std::uint32_t Written = 0;
    std::uint32_t Failed = 0;
    // The codes of cards written and not read back, in the order of the cards: they stay held
    // until each card is recognised again.
    std::vector<std::uint16_t> Unconfirmed;
    // The codes written, in the order of the cards.
    std::vector<std::uint16_t> Codes;
    // The code and the counter the next card would get.
    std::uint16_t NextCode = 0;
    std::uint16_t NextCounter = 0;
    BatchEnd End = BatchEnd::beCounted;
};

enum class BatchWait : std::uint8_t {
    bwForCard,
    bwForTakeOff,
    // The reader does not answer; the run goes on waiting for a card once it does. Only a run
    // that waits out its troubles waits for the reader.
    bwForReader,
};

// What a run of working cards tells its front end as it goes.
class BatchView
{
public:
    virtual ~BatchView() = default;
    virtual void ShowWaiting(BatchWait wait, const BatchSummary &summary) = 0;
    // A card that this run has written already was laid again; it is not written twice.
    virtual void ShowCardWrittenBefore(const CardUid &uid) = 0;
    // Another card holds the code, so the card gets the code next instead.
    virtual void ShowNumberSkipped(const SkippedNumber &skipped, std::uint16_t next) = 0;
    // A card has been written and read back, has failed, or has been left as it was.
    virtual void ShowCard(const BatchCard &card, const BatchSummary &summary) = 0;
    // Asked while waiting and after each card: true ends the run there, never inside a card.
    [[nodiscard]] virtual bool StopRequested() = 0;
};

// Makes working cards one after another as they are laid on the reader: each new card is written
// through MakeSeriesWorkingCard, read back, and must be taken off before the next one counts. No
// code is written on two cards of one run, and a code that another card holds is skipped, unless
// held says to issue it again.
class TWorkingCardBatch
{
public:
    TWorkingCardBatch(TCardOperations &operations, Clock &clock, BatchView &view,
                      BatchRewrite rewrite = BatchRewrite::brKeepOccupied,
                      HeldNumber held = HeldNumber::hnSkip,
                      BatchTroubles troubles = BatchTroubles::btFailCard);

    // Makes count cards from the create group, stepping the code as MakeWorkingCard does; a
    // failed card leaves the code for the next one. The run ends before its count when the next
    // card could not get a code of its own. The settings must have been gathered.
    BatchSummary Run(const CreateGroup &group, std::uint32_t count);

    // The pause between two looks for a card. Each look costs a halt and a detection on the line;
    // the pause keeps the reader free for the rest of the time, yet a card laid or taken off
    // is seen within a fraction of a second.
    static constexpr std::uint32_t PollPauseMs = 60;
    // The pause before a card that the register or the settings refused is tried again: every
    // try costs the register's own time-out when its server is down.
    static constexpr std::uint32_t RetryPauseMs = 1000;
    // The pause between two looks for a reader that does not answer: each look waits out the
    // link's time-outs, during which the front end can do nothing else.
    static constexpr std::uint32_t ReaderRetryPauseMs = 1000;

    // Makes this batch one of the readers of a shared run: the run's count and codes replace
    // those of Run, and the operations skip held codes within the run's codes. The run must
    // outlive the batch.
    void ShareRun(TSharedRun &run);

    // The UID of the next card laid, or nothing when the run is to stop.
    [[nodiscard]] std::optional<CardUid> WaitForCard(const BatchSummary &summary);
    // Returns once the card has left the field (or another has taken its place), or the run is
    // to stop. A card found in its place is the next WaitForCard's.
    void WaitForTakeOff(const CardUid &uid, const BatchSummary &summary);

private:
    // Writes the card and reads it back; a card written steps the group's code and counter on.
    // Cards of the run left unconfirmed that the card's recognition settled leave the summary.
    [[nodiscard]] BatchCard MakeCard(CreateGroup &group, const CardUid &uid, BatchSummary &summary);
    // Waits for milliseconds, or until the run is to stop.
    void Pause(std::uint32_t milliseconds);
    // The operator asked to stop, or the shared run has written its count.
    [[nodiscard]] bool Stopping();
    [[nodiscard]] BatchEnd StopEnd() const;
    // Claims the shared run's place for the card on the reader; false when the run is to stop or
    // the card was taken off first.
    [[nodiscard]] bool WaitForPlace(const CardUid &uid);
    // Tells the shared run how its card ended and gives back a code that no card took; the card
    // gets its place in the run.
    void Settle(BatchCard &card);

    TCardOperations &Operations;
    Clock &PollClock;
    BatchView &View;
    BatchRewrite Rewrite;
    HeldNumber Held;
    BatchTroubles Troubles;
    TSharedRun *Share = nullptr;
    // The UIDs of the cards in the summary's Unconfirmed, in the same order.
    std::vector<CardUid> UnconfirmedCards;
    // The card that the wait for a take-off found in the place of the card taken off.
    std::optional<CardUid> CardInPlace;
};

} // namespace ruzor

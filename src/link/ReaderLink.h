#pragma once

#include "CardRecords.h"
#include "Frame.h"
#include "Result.h"
#include "StatusOwner.h"

#include <cstdint>
#include <span>
#include <string>

namespace ruzor {

// Modes of the authentication command: a key from the reader's key memory, by slot set, or a
// key given in the request.
enum AuthenticationMode : std::uint8_t {
    amReaderKeyA = 0,
    amReaderKeyB = 1,
    amGivenKeyA = 2,
    amGivenKeyB = 3,
};

// The slot set of the reader key modes (32 bits, low byte first, then two zero bytes), or the
// key of the given key modes.
using AuthenticationKey = std::span<const std::uint8_t, 6>;
using BlockData = std::span<const std::uint8_t, 16>;

// The reader's command set, as the card layer and the operations use it, whatever the reader
// behind: the family's serial desktop reader or a PC/SC reader. Answers come back in RxBuffer
// and RxLength as the desktop reader gives them; a command without an answer payload leaves
// RxLength at 0. Results are those of Result: 0 for success, rcNoCard when no card answered,
// a reader's refusal, rcLinkFailure when the reader could not be reached.
class ReaderLink
{
public:
    ReaderLink() : Handle {Keys, Card} { }
    virtual ~ReaderLink() = default;
    ReaderLink(const ReaderLink &) = delete;
    ReaderLink &operator=(const ReaderLink &) = delete;

    // Asks the reader who it is, finding it first when none is in use; the status bar then
    // names it, or says that there is none.
    virtual Result Identify() = 0;
    // True while a reader is in use (found and not lost since).
    [[nodiscard]] virtual bool ReaderFound() const = 0;

    // Selects the card in the field. The answer: two bytes the system does not use, the SAK,
    // then the UID.
    virtual Result DetectCard() = 0;
    // Ends a detection whose answer was not used.
    virtual Result EndDetect() = 0;
    // Selects the card detected last once more, after a refusal left it halted.
    virtual Result SelectAgain() = 0;
    // True when SelectAgain selects the card detected last and no other: a card swapped since
    // fails it. A reader whose select takes whatever card lies in its field, and answers without
    // the UID, cannot promise that.
    [[nodiscard]] virtual bool SelectAgainKeepsTheCard() const { return false; }
    // Authenticates the sector of the block. With a reader key mode, the answer's byte 0 names
    // the slot whose key opened it.
    virtual Result Authenticate(AuthenticationMode mode, std::uint8_t block,
                                AuthenticationKey key) = 0;
    // Reads one block into RxBuffer bytes 0..15.
    virtual Result ReadBlock(std::uint8_t block) = 0;
    virtual Result WriteBlock(std::uint8_t block, BlockData data) = 0;
    // Halts the card; the card is not seen again until it is detected. A reader that cannot be
    // reached fails on the link.
    virtual Result Halt() = 0;
    // Passes one frame to a card that speaks ISO/IEC 14443-4: RATS (E0 and its parameter) or an
    // I-block (PCB, then the information field). The answer is the card's: the ATS, or the
    // PCB of its I-block and its information field.
    virtual Result CardExchange(std::span<const std::uint8_t> frame) = 0;

    // Shows a status text in the owner's status bar; nothing without an owner.
    void ShowStatus(const std::string &text)
    {
        if (Owner)
            Owner->ShowReaderStatus(text);
    }

    KeyTable Keys {};
    CardState Card {};
    CardHandle Handle;
    StatusOwner *Owner = nullptr;
    FrameBuffer RxBuffer {};
    FrameBuffer TxBuffer {};
    std::uint32_t RxLength = 0;
    // The block number of the next I-block to the card.
    std::uint8_t BlockToggle = 0;
    // How many times the card layer has selected the card again, for callers that must know
    // whether a card answered without being selected anew.
    std::uint32_t SelectionsAgain = 0;
    // How many authentications the card layer saw answered with no card, or not at all: the card
    // was away for a moment, and a card that answers afterwards may not be the one before.
    std::uint32_t AnswersLost = 0;
};

} // namespace ruzor

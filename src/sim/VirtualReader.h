#pragma once

#include "Frame.h"
#include "SimCards.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <vector>

namespace ruzor::sim {

// Status codes of the virtual reader, sent as the one byte of a status answer (command 0x2A).
enum ReaderStatus : std::uint8_t {
    // No card answered the detect or the selection, or there is no card in the field.
    stNoCard = 0x07,
    // The card refused the key (or, with the reader's key memory, every key asked for); the
    // card is halted until it is selected again.
    stAuthenticationRefused = 0x10,
    // A block command without an authentication, or outside the authenticated sector.
    stNotAuthenticated = 0x11,
    // A block command that the sector's access bits forbid, or a write of block 0.
    stDeniedByAccessBits = 0x12,
    // The card in the field did not answer (a halted card, or a command it does not know).
    stCardSilent = 0x13,
    // A command the reader does not know, or a payload of the wrong form.
    stBadRequest = 0x14,
    // Success of a command that has no data to give back.
    stSuccess = 0x55,
};

// Commands of the desktop reader.
enum ReaderRequest : std::uint8_t {
    rqIdentify = 0x00,
    rqSetSpeed = 0x01,
    rqFarewell = 0x03,
    rqHalt = 0x22,
    rqFieldReset = 0x43,
    rqDetect = 0x45,
    rqSelectAgain = 0x46,
    rqCardExchange = 0x4A,
    rqAuthenticate = 0x50,
    rqReadBlock = 0x51,
    rqWriteBlock = 0x52,
};

inline constexpr std::size_t ReaderKeySlots = 32;
inline constexpr std::size_t IdentifyAnswerSize = 40;

struct LoggedRequest
{
    std::uint8_t Sequence;
    std::uint8_t Command;
    std::vector<std::uint8_t> Payload;
};

// One good frame on the line, either way, with the line speed it went at.
struct LoggedFrame
{
    bool FromClient = true;
    std::uint32_t LineSpeed = 0;
    std::uint8_t Sequence = 0;
    std::uint8_t Command = 0;
    std::vector<std::uint8_t> Payload;
};

// The desktop reader on a byte stream: takes the client's bytes with the line speed they came
// at and gives back the bytes it answers. It answers each good request frame with one frame of
// the request's sequence byte: the command byte with a payload, or a status answer.
//
// Commands: 0x00 identify (40 bytes, type marks 1C 03 00 at 21..23, identity at 32..35);
// 0x01 with 02 07 answers at the old speed and from then on only at 115200; 0x03 turns the
// field off; 0x22 halts the card (deselects it when it speaks ISO/IEC 14443-4); 0x43 turns the
// field off and on; 0x45 (payload empty or one byte) turns the field off and on, wakes and
// selects the card and answers ATQA (2 bytes, low first), SAK and UID; 0x46 wakes and selects
// again the card last detected, if it is still in the field; 0x50 (mode, block, six bytes)
// authenticates: modes 2 and 3 with the given key A or B, modes 0 and 1 with key A or B from
// the reader's key slots named by the 32-bit set in bytes 2..5 (low byte first), trying them
// in ascending order and selecting the card again after each refusal, and answering the slot
// that worked; 0x51 reads a block (16 bytes); 0x52 writes one (block, 16 bytes); 0x4A with 01
// and the bytes for the card answers the card's answer.
//
// Commands without data to give back answer status 0x55; a payload of another length or form
// than above gets stBadRequest, and so does an unknown command.
//
// A frame with a bad check or too short is ignored; so is every byte that comes at a line speed
// the reader does not answer at. Unplugged, it takes and answers nothing; noisy, it sends
// endless garbage and answers nothing else.
class TVirtualReader
{
public:
    // Answers at 115200 only, no card, identity 78 56 34 12 at bytes 32..35 (shown as
    // 12.34.56.78).
    TVirtualReader();

    // Bytes from the client at a line speed; the bytes the reader sends back.
    std::vector<std::uint8_t> Receive(std::span<const std::uint8_t> bytes, std::uint32_t lineSpeed);

    void LayCard(std::unique_ptr<TSimCard> card);
    std::unique_ptr<TSimCard> TakeCard();
    TSimCard *CardInField();
    // How many times a card has been laid on the reader: the card in the field is the one laid
    // when the count was N for as long as the count stays N.
    std::uint64_t CardsLaid() const { return Lays; }

    // Called with each good request before the reader acts on it, so that a test can change the
    // field at an exact point of an exchange (take the card away before a write, say). The
    // watcher keeps what it counts from one request to the next, and may replace itself.
    using RequestWatcher = std::function<void(const LoggedRequest &request)>;
    void WatchRequests(RequestWatcher watcher);

    // Every good request received, oldest first.
    const std::vector<LoggedRequest> &Requests() const { return ReceivedRequests; }
    // Forgets the requests and the frame log.
    void ClearRequests();
    // Every good request and every answer, oldest first.
    const std::vector<LoggedFrame> &FrameLog() const { return Frames; }

    // The speeds the reader answers at from now and after each power-on (Plug).
    void SetAnswerSpeeds(std::set<std::uint32_t> speeds);
    void SetReaderId(std::array<std::uint8_t, 4> bytes32To35);
    void PreloadKey(std::uint8_t slot, std::array<std::uint8_t, 6> key);

    // Unplugged, the reader answers nothing at all. Plugging it back in powers it on afresh:
    // the answer speeds of SetAnswerSpeeds, the field off and on, no card detected; the key
    // memory keeps its keys.
    void Unplug();
    void Plug();

    // The next count requests are answered with this status and not acted on; status 1 asks
    // the client to send the same frame again.
    void AnswerStatusNext(std::size_t count, std::uint8_t status);
    // Each of the next count answers is preceded by the answer before it, a stale frame with an
    // old sequence byte, as a line that delivers late would.
    void SendStaleNext(std::size_t count);
    // The next count block writes are answered as done and not passed to the card: the reader
    // that says a write went through when the card never took it.
    void DropWritesNext(std::size_t count);
    // With any set, command 0x46 selects whatever card lies in the field, as a reader does that
    // runs a whole anticollision for it, instead of the card detected last alone.
    void SelectAgainAnyCard(bool any);
    // The next answer comes after this many bytes of garbage.
    void SendGarbageNext(std::size_t bytes);

    // Answers with endless garbage while on.
    void SetNoise(bool on);
    [[nodiscard]] bool IsNoisy() const { return Plugged && Noisy; }
    // The next byte of the garbage.
    std::uint8_t NoiseByte();

private:
    struct Answer
    {
        std::uint8_t Command = 0;
        std::vector<std::uint8_t> Payload;
    };

    void HandleFrame(std::span<const std::uint8_t> content, std::uint32_t lineSpeed,
                     std::vector<std::uint8_t> &out);
    Answer Execute(std::uint8_t command, std::span<const std::uint8_t> payload);
    Answer Identify();
    Answer Detect();
    Answer SelectAgain();
    Answer AuthenticateCard(std::span<const std::uint8_t> payload);
    Answer ReadCardBlock(std::span<const std::uint8_t> payload);
    Answer WriteCardBlock(std::span<const std::uint8_t> payload);
    Answer ExchangeWithCard(std::span<const std::uint8_t> payload);
    void ResetField();

    TFrameReceiver Receiver;
    std::set<std::uint32_t> PowerOnSpeeds {115200};
    std::set<std::uint32_t> CurrentSpeeds {115200};
    std::array<std::uint8_t, 4> ReaderId {0x78, 0x56, 0x34, 0x12};
    std::array<std::optional<ClassicKey>, ReaderKeySlots> KeyMemory {};
    std::unique_ptr<TSimCard> Card;
    std::uint64_t Lays = 0;
    // The UID of the card last detected, which command 0x46 selects again.
    std::vector<std::uint8_t> DetectedUid;
    bool ReselectAnyCard = false;
    bool Plugged = true;
    bool Noisy = false;
    std::uint32_t NoiseState = 0x2545F491;
    RequestWatcher Watcher;
    // Set by WatchRequests, so that a watcher that replaced itself while it ran is not put back.
    bool WatcherReplaced = false;
    std::size_t StatusAnswersDue = 0;
    std::uint8_t DueStatus = 0;
    std::size_t StaleAnswersDue = 0;
    std::size_t GarbageDue = 0;
    std::size_t DroppedWritesDue = 0;
    std::vector<std::uint8_t> LastAnswerFrame;
    std::vector<LoggedRequest> ReceivedRequests;
    std::vector<LoggedFrame> Frames;
};

} // namespace ruzor::sim

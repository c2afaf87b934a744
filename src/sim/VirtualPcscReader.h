#pragma once

#include "SimCards.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ruzor::sim {

// The largest message the reader takes from vpcd: a short APDU with 255 data bytes and Le. A
// longer one (an extended APDU) is read to its end and answered swWrongLength.
inline constexpr std::size_t MaxViccMessage = 4 + 1 + 255 + 1;
// The most data an answer carries before its status word, as a short APDU allows.
inline constexpr std::size_t MaxAnswerData = 256;
inline constexpr std::size_t PcscKeySlots = 32;

// How the reader takes keys with Load Keys (FF 82 P1 P2 06 key) and which key number General
// Authenticate names a loaded key by. Reader families differ here and nowhere else.
enum class ReaderKeys : std::uint8_t {
    // P1 00, P2 a volatile slot 00..1F; the key number is the slot. A key for non-volatile
    // memory (P1 20) is refused 69 86.
    rkSlots,
    // P1 00 with P2 20, the one session key, or P1 20 with P2 a non-volatile slot 00..1F; the key
    // number is 20 or the slot. Any other load is refused 63 00.
    rkSession,
    // P1 00, P2 the key's type, 60 (key A) or 61 (key B); the key number is the type. Any other
    // load is refused 69 88.
    rkKeyType,
    // P1 20, P2 a non-volatile slot 00..1F; the key number is the slot. A volatile load (P1 00)
    // is refused 69 86.
    rkNonVolatile,
    // A reader that takes no key through Load Keys: every load is refused 6A 81.
    rkNone,
};

// The two bytes by which a storage card's ATR names the card (C0 C1).
using StorageCardName = std::array<std::uint8_t, 2>;

// The reader keys of a --keys value (slots, session, keytype, nonvolatile, none).
[[nodiscard]] std::optional<ReaderKeys> ReaderKeysNamed(std::string_view name);

// The status words the reader answers APDUs with (SW1 high, SW2 low).
enum StatusWord : std::uint16_t {
    swSuccess = 0x9000,
    // The card refused the authentication; it is halted until it is powered up again.
    swAuthenticationRefused = 0x6300,
    // The card did not answer: halted, not powered, or a command it does not take.
    swCardSilent = 0x6401,
    swWrongLength = 0x6700,
    // A block command without an authentication of its sector, or denied by the access bits.
    swSecurityNotSatisfied = 0x6982,
    // A key in non-volatile memory, which this reader does not have, or an empty key slot.
    swNotAllowed = 0x6986,
    // A Load Keys to a key place this reader does not have, as a reader that takes keys by
    // their type answers it.
    swKeyPlaceUnknown = 0x6988,
    // The data of General Authenticate is not of the form version 01, block, key type, slot.
    swWrongData = 0x6A80,
    // Get Data of something the card does not have (the ATS of a card without one).
    swNotSupported = 0x6A81,
    // A block beyond the card's memory, or a key slot beyond the reader's.
    swNotFound = 0x6A82,
    swWrongParameters = 0x6A86,
    // Le asks for fewer bytes than there are; SW2 says how many there are.
    swWrongLe = 0x6C00,
    swUnknownInstruction = 0x6D00,
    // The card's answer is longer than an APDU answer can carry.
    swNoDiagnosis = 0x6F00,
};

// A contactless reader as PC/SC sees it through vpcd, written from the reader's side: the card in
// its field and the answers it gives on vpcd's byte stream.
//
// Every message either way is a two-byte length, high byte first, then its bytes. The one-byte
// messages 00 (power off), 01 (power on), 02 (reset) and 04 (the ATR) are controls; only 04 is
// answered. Every other message is an APDU and gets an answer: data, then SW1 SW2.
//
// Power on and reset power the card up and select it; for a card whose SAK says ISO/IEC 14443-4
// the reader sends RATS itself and keeps the ATS. The ATR is made then, from the SAK: a storage
// card's (3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 C0 C1 00 00 00 00 TCK with C0 C1 00 01 for
// SAK 08, 00 02 for SAK 18, FF SAK otherwise, or the name the reader is told to give), or
// 3B 8n 80 01 with the n historical bytes of the ATS for an ISO/IEC 14443-4 card.
//
// APDUs of class FF are the reader's own storage-card commands:
//   FF CA 00 00 Le   the UID; FF CA 01 00 Le the ATS (swNotSupported without one)
//   FF 82 P1 P2 06 K loads key K where P1 P2 say, as ReaderKeys tells
//   FF 86 00 00 05 01 BH BL 60|61 NN
//                    authenticates block BH BL with key A or B, the key loaded as number NN
//   FF B0 BH BL 10   reads a block; FF D6 BH BL 10 D writes one
// Every other APDU is the information field of an ISO/IEC 14443-4 I-block to the card; the
// reader numbers the blocks and answers the information field of the card's I-block.
class TVirtualPcscReader
{
public:
    explicit TVirtualPcscReader(ReaderKeys keys = ReaderKeys::rkSlots) : Keys(keys) { }

    // The card's connection to vpcd is open: the card lies in the field, which powers it.
    void Insert(TSimCard &card);
    // The card's connection is closed: the card has left the field.
    void Remove();

    // Bytes from vpcd; the bytes the reader sends back.
    std::vector<std::uint8_t> Receive(std::span<const std::uint8_t> bytes);

    // From the next power-up, names every storage card so in its ATR, as readers name cards the
    // SAK does not tell apart (00 37, a MIFARE Plus 4K in security level 1, for SAK 18).
    void NameStorageCards(StorageCardName name) { CardName = name; }

    // The ATR made when the card was last powered; empty without a card.
    [[nodiscard]] std::span<const std::uint8_t> Atr() const { return CardAtr; }
    // Puts a key where the reader keeps the key of that number.
    void LoadKey(std::uint8_t number, const ClassicKey &key);

    // Called with each APDU before the reader acts on it, so that a test can change the field at
    // an exact point of an exchange. The watcher may replace itself, and may take the card away
    // (Remove): the APDU then finds no card.
    using ApduWatcher = std::function<void(std::span<const std::uint8_t> apdu)>;
    void WatchApdus(ApduWatcher watcher);
    // The APDU the watcher sees, or else the next one, is answered with these bytes and not acted
    // on: a reader whose answer is not the card's (a bare 90 00, a status word cut short).
    void AnswerNextWith(std::vector<std::uint8_t> answer) { Substitute = std::move(answer); }
    // The next count UPDATE BINARY writes are answered 90 00 and not passed to the card: the
    // reader that says a write went through when the card never took it.
    void DropWritesNext(std::size_t count);

    // The APDUs and controls received and the answers sent, in words, oldest first. ATR requests
    // are left out: vpcd asks for the ATR every few hundred milliseconds to see the card is there.
    [[nodiscard]] const std::vector<std::string> &Log() const { return MessageLog; }
    void ClearLog() { MessageLog.clear(); }

private:
    // Where the receiver is in the current message.
    enum class ReceiveStep : std::uint8_t { rsLengthHigh, rsLengthLow, rsBody };

    void HandleMessage(std::span<const std::uint8_t> message, std::vector<std::uint8_t> &out);
    void PowerUp();
    std::vector<std::uint8_t> Execute(std::span<const std::uint8_t> apdu);
    std::vector<std::uint8_t> GetData(std::span<const std::uint8_t> apdu);
    std::vector<std::uint8_t> LoadKeyCommand(std::span<const std::uint8_t> apdu);
    std::vector<std::uint8_t> Authenticate(std::span<const std::uint8_t> apdu);
    std::vector<std::uint8_t> ReadBinary(std::span<const std::uint8_t> apdu);
    std::vector<std::uint8_t> UpdateBinary(std::span<const std::uint8_t> apdu);
    std::vector<std::uint8_t> ExchangeWithCard(std::span<const std::uint8_t> apdu);
    [[nodiscard]] bool BlockExists(unsigned block) const;

    TSimCard *Card = nullptr;
    bool Powered = false;
    std::vector<std::uint8_t> CardAtr;
    std::optional<StorageCardName> CardName;
    std::optional<std::vector<std::uint8_t>> CardAts;
    // The number of the next I-block the reader sends.
    std::uint8_t BlockNumber = 0;
    ReaderKeys Keys;
    // The keys loaded, by their key number.
    std::array<std::optional<ClassicKey>, 0x100> KeySlots {};
    ApduWatcher Watcher;
    // Set by WatchApdus, so that a watcher that replaced itself while it ran is not put back.
    bool WatcherReplaced = false;
    std::size_t DroppedWritesDue = 0;
    std::optional<std::vector<std::uint8_t>> Substitute;

    ReceiveStep Step = ReceiveStep::rsLengthHigh;
    std::size_t Expected = 0;
    std::size_t Received = 0;
    std::array<std::uint8_t, MaxViccMessage> Message {};
    std::vector<std::string> MessageLog;
};

// The ATR a reader makes for a card from its SAK and, for an ISO/IEC 14443-4 card, its ATS; a
// storage card takes the name given, else the one its SAK says.
std::vector<std::uint8_t> MakeAtr(std::uint8_t sak, std::span<const std::uint8_t> ats,
                                  std::optional<StorageCardName> name = std::nullopt);

} // namespace ruzor::sim

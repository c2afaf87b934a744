#include "CardAccess.h"

#include "Geometry.h"

#include <algorithm>
#include <array>
#include <optional>
#include <tuple>

namespace ruzor {

namespace {

// A card that does not answer detection is asked this many times.
constexpr int DetectSends = 3;

// The detect answer: two bytes the system does not use, the SAK, then the UID, which is at least
// 4 bytes long.
constexpr std::size_t SakOffset = 2;
constexpr std::size_t UidOffset = 3;
constexpr std::uint32_t ShortestDetectAnswer = UidOffset + 4;

constexpr std::size_t AuthKeyLength = std::tuple_size_v<MifareKey>;
// The answer to a request with reader key slots names the slot that worked in its byte 0.
constexpr std::size_t WorkingSlotOffset = 0;

// A block to write stands in TxBuffer after byte 0, which holds its number.
constexpr std::size_t BlockDataOffset = 1;

// A trailer as it stands in the block data: key A, access bytes, general purpose byte, key B.
constexpr std::size_t TrailerKeyAOffset = BlockDataOffset;
constexpr std::size_t TrailerAccessOffset = TrailerKeyAOffset + AuthKeyLength;
// Data blocks read and written with key A or B; key A, the access bits and key B written with
// key A, key B read with key A: the configuration of a card as it leaves the factory.
constexpr std::array<std::uint8_t, 3> TransportAccessBytes = {0xFF, 0x07, 0x80};

using BlockBytes = std::array<std::uint8_t, BlockSize>;

[[nodiscard]] bool Allowed(const CardState &card, std::size_t index)
{
    return index < KeyTableSize && ((card.KeyMask >> index) & 1u) != 0;
}

// True while the sector is open from an earlier authentication whose entry is still allowed with
// the flags it opened the sector with.
[[nodiscard]] bool StillAuthenticated(CardHandle handle, std::uint8_t sector)
{
    const CardState &card = handle.Card;
    return card.AuthSector == sector && Allowed(card, card.AuthKeyIndex)
            && (handle.Keys[card.AuthKeyIndex].Flags & card.AuthKind) != 0;
}

enum class TryOutcome : std::uint8_t {
    toOpened,
    toNotOpened, // refused, or nothing to try; the card is selected again
    toCardLost, // the card could not be selected again after a refusal
};

// Sends one authentication request. A card halts after a refused authentication, so a refusal is
// followed by selecting it again before anything else.
TryOutcome SendAuthentication(ReaderLink &lib, CardState &card, AuthenticationMode mode,
                              std::uint8_t block, const MifareKey &key,
                              std::optional<Result> &lastRefusal)
{
    const Result result = lib.Authenticate(mode, block, key);
    if (result == Result::rcSuccess)
        return TryOutcome::toOpened;
    lastRefusal = result;
    if (result == Result::rcNoCard || IsLinkFailure(result))
        ++lib.AnswersLost;
    ++lib.SelectionsAgain;
    if (lib.SelectAgain() != Result::rcSuccess) {
        card.Present = 0;
        return TryOutcome::toCardLost;
    }
    return TryOutcome::toNotOpened;
}

[[nodiscard]] bool IsReaderKeyCandidate(CardHandle handle, std::size_t index, KeyFlag keyFlag)
{
    const std::uint8_t flags = handle.Keys[index].Flags;
    return Allowed(handle.Card, index) && (flags & kfReaderKey) != 0 && (flags & keyFlag) != 0;
}

// One request with every allowed reader key slot of the given key kind. On success the entry
// whose slot the reader names is recorded; the highest such entry when several share the slot.
TryOutcome TryReaderKeys(ReaderLink &lib, CardHandle handle, std::uint8_t block, KeyFlag keyFlag,
                         AuthenticationMode mode, std::optional<Result> &lastRefusal)
{
    std::uint32_t slots = 0;
    for (std::size_t index = 0; index < KeyTableSize; ++index) {
        if (IsReaderKeyCandidate(handle, index, keyFlag))
            slots |= 1u << (handle.Keys[index].Flags & kfReaderSlotMask);
    }
    if (slots == 0)
        return TryOutcome::toNotOpened;

    MifareKey slotSet {};
    for (std::size_t byte = 0; byte < sizeof(slots); ++byte)
        slotSet[byte] = static_cast<std::uint8_t>(slots >> (8 * byte));
    const TryOutcome outcome =
            SendAuthentication(lib, handle.Card, mode, block, slotSet, lastRefusal);
    // An answer without a slot byte leaves the opening entry unknown; the sector is open all the
    // same, but will be authenticated again on its next access.
    if (outcome != TryOutcome::toOpened || lib.RxLength <= WorkingSlotOffset)
        return outcome;
    const std::uint8_t workingSlot = lib.RxBuffer[WorkingSlotOffset];
    for (std::size_t index = KeyTableSize; index-- > 0;) {
        if (IsReaderKeyCandidate(handle, index, keyFlag)
            && (handle.Keys[index].Flags & kfReaderSlotMask) == workingSlot) {
            handle.Card.AuthKeyIndex = static_cast<std::uint8_t>(index);
            handle.Card.AuthKind = static_cast<std::uint8_t>(keyFlag | kfReaderKey);
            break;
        }
    }
    return outcome;
}

// One request for every allowed entry of the given key kind whose key is set, by ascending
// entry, until one opens the sector.
TryOutcome TryGivenKeys(ReaderLink &lib, CardHandle handle, std::uint8_t block, KeyFlag keyFlag,
                        AuthenticationMode mode, std::optional<Result> &lastRefusal)
{
    for (std::size_t index = 0; index < KeyTableSize; ++index) {
        const KeyEntry &entry = handle.Keys[index];
        if (!Allowed(handle.Card, index) || (entry.Flags & keyFlag) == 0 || !KeyIsSet(entry.Key))
            continue;
        const TryOutcome outcome =
                SendAuthentication(lib, handle.Card, mode, block, entry.Key, lastRefusal);
        if (outcome == TryOutcome::toOpened) {
            handle.Card.AuthKeyIndex = static_cast<std::uint8_t>(index);
            handle.Card.AuthKind = keyFlag;
        }
        if (outcome != TryOutcome::toNotOpened)
            return outcome;
    }
    return TryOutcome::toNotOpened;
}

// Tries the passes in their order until one opens the sector or the card is lost.
TryOutcome TryAllKeys(ReaderLink &lib, CardHandle handle, std::uint8_t block,
                      std::optional<Result> &lastRefusal)
{
    TryOutcome outcome = TryReaderKeys(lib, handle, block, kfKeyB, amReaderKeyB, lastRefusal);
    if (outcome == TryOutcome::toNotOpened)
        outcome = TryReaderKeys(lib, handle, block, kfKeyA, amReaderKeyA, lastRefusal);
    if (outcome == TryOutcome::toNotOpened)
        outcome = TryGivenKeys(lib, handle, block, kfKeyB, amGivenKeyB, lastRefusal);
    if (outcome == TryOutcome::toNotOpened)
        outcome = TryGivenKeys(lib, handle, block, kfKeyA, amGivenKeyA, lastRefusal);
    return outcome;
}

// A refused block command leaves the card halted, so it counts as gone until selected again.
Result ForgetPresenceOnFailure(CardState &card, Result result)
{
    if (result != Result::rcSuccess)
        card.Present = 0;
    return result;
}

} // namespace

Result DetectCard(ReaderLink &lib, CardHandle handle)
{
    CardState &card = handle.Card;
    if (card.Present != 0)
        return Result::rcSuccess;
    card = CardState {};

    Result result = Result::rcNoCard;
    for (int send = 0; send < DetectSends && result != Result::rcSuccess; ++send)
        result = lib.DetectCard();
    if (result != Result::rcSuccess)
        return Result::rcNoCard;
    if (lib.RxLength < ShortestDetectAnswer) {
        (void)lib.EndDetect();
        return Result::rcNoCard;
    }

    const std::size_t uidLength = std::min<std::size_t>(
            {lib.RxLength - UidOffset, lib.RxBuffer.size() - UidOffset, card.Uid.size()});
    card.Present = 1;
    card.Sak = lib.RxBuffer[SakOffset];
    card.UidLength = static_cast<std::uint8_t>(uidLength);
    std::copy_n(lib.RxBuffer.begin() + UidOffset, uidLength, card.Uid.begin());
    return Result::rcSuccess;
}

Result Authenticate(ReaderLink &lib, CardHandle handle)
{
    CardState &card = handle.Card;
    const std::uint8_t block = lib.TxBuffer[0];
    const std::uint8_t sector = SectorOfBlock(block);

    if (card.Present == 0) {
        card.AuthKind = 0;
        ++lib.SelectionsAgain;
        if (lib.SelectAgain() != Result::rcSuccess)
            return Result::rcNoCard;
        card.Present = 1;
    } else if (IsClassic(handle) && StillAuthenticated(handle, sector)) {
        return Result::rcSuccess;
    }
    if (!IsClassic(handle))
        return Result::rcSuccess;

    card.AuthKind = 0;
    std::optional<Result> lastRefusal;
    const TryOutcome outcome = TryAllKeys(lib, handle, block, lastRefusal);
    if (outcome == TryOutcome::toCardLost)
        return Result::rcNoCard;
    card.AuthSector = sector;
    lib.TxBuffer[0] = block;
    if (outcome == TryOutcome::toOpened)
        return Result::rcSuccess;
    return lastRefusal.value_or(Result::rcNoKeyAllowed);
}

Result ReleaseCard(ReaderLink &lib, CardHandle handle)
{
    (void)lib.Halt();
    handle.Card = CardState {};
    return Result::rcSuccess;
}

Result ReadBlock(ReaderLink &lib, CardHandle handle, std::uint8_t block)
{
    lib.TxBuffer[0] = block;
    if (const Result result = Authenticate(lib, handle); result != Result::rcSuccess)
        return result;
    Result result = lib.ReadBlock(block);
    // A success without a whole block would leave another answer's bytes in RxBuffer.
    if (result == Result::rcSuccess && lib.RxLength < BlockSize)
        result = Result::rcLinkFailure;
    return ForgetPresenceOnFailure(handle.Card, result);
}

Result WriteBlock(ReaderLink &lib, CardHandle handle, std::uint8_t block)
{
    lib.TxBuffer[0] = block;
    BlockBytes data {};
    const auto dataInBuffer = std::span(lib.TxBuffer).subspan<BlockDataOffset, BlockSize>();
    std::copy(dataInBuffer.begin(), dataInBuffer.end(), data.begin());
    const Result result = Authenticate(lib, handle);
    std::copy(data.begin(), data.end(), dataInBuffer.begin());
    if (result != Result::rcSuccess)
        return result;
    return ForgetPresenceOnFailure(handle.Card, lib.WriteBlock(block, data));
}

Result WriteTrailer(ReaderLink &lib, CardHandle handle, std::uint8_t sector)
{
    if (!KeyIsSet(std::span(lib.TxBuffer).subspan<TrailerKeyAOffset, AuthKeyLength>()))
        return Result::rcTrailerWithoutKeyA;
    std::copy(TransportAccessBytes.begin(), TransportAccessBytes.end(),
              lib.TxBuffer.begin() + TrailerAccessOffset);
    return WriteBlock(lib, handle, TrailerBlockOfSector(sector));
}

} // namespace ruzor

#include "CardAccess.h"

#include "Geometry.h"

#include <algorithm>
#include <array>
#include <optional>
#include <tuple>

namespace ruzor {

Result SendForAnswer(TKestLib &lib, std::uint8_t command, std::uint32_t payloadLength)
{
    lib.RxLength = 0;
    return lib.SendCommand(command, payloadLength);
}

namespace {

// A card that does not answer detection is asked this many times.
constexpr int DetectSends = 3;

// The detect answer: two bytes the system does not use, the SAK, then the UID, which is at least
// 4 bytes long.
constexpr std::size_t SakOffset = 2;
constexpr std::size_t UidOffset = 3;
constexpr std::uint32_t ShortestDetectAnswer = UidOffset + 4;

// The authentication request: mode, block, then either the set of reader key slots (32 bits,
// low byte first, in bytes 2..5) or the key itself (bytes 2..7).
constexpr std::size_t AuthBlockOffset = 1;
constexpr std::size_t AuthKeyOffset = 2;
constexpr std::size_t AuthKeyLength = std::tuple_size_v<MifareKey>;
constexpr std::uint32_t AuthRequestLength = AuthKeyOffset + AuthKeyLength;
// The answer to a request with reader key slots names the slot that worked in its byte 0.
constexpr std::size_t WorkingSlotOffset = 0;

// The block requests: the block number in byte 0, the data of a write after it.
constexpr std::size_t BlockDataOffset = 1;
constexpr std::uint32_t ReadRequestLength = 1;
constexpr std::uint32_t WriteRequestLength = BlockDataOffset + BlockSize;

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

// Sends the authentication request prepared in TxBuffer. A card halts after a refused
// authentication, so a refusal is followed by selecting it again before anything else.
TryOutcome SendAuthentication(TKestLib &lib, CardState &card, std::optional<Result> &lastRefusal)
{
    const Result result = SendForAnswer(lib, cmAuthenticate, AuthRequestLength);
    if (result == Result::rcSuccess)
        return TryOutcome::toOpened;
    lastRefusal = result;
    if (lib.SendCommand(cmSelectAgain, 0) != Result::rcSuccess) {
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
TryOutcome TryReaderKeys(TKestLib &lib, CardHandle handle, KeyFlag keyFlag, AuthenticationMode mode,
                         std::optional<Result> &lastRefusal)
{
    std::uint32_t slots = 0;
    for (std::size_t index = 0; index < KeyTableSize; ++index) {
        if (IsReaderKeyCandidate(handle, index, keyFlag))
            slots |= 1u << (handle.Keys[index].Flags & kfReaderSlotMask);
    }
    if (slots == 0)
        return TryOutcome::toNotOpened;

    lib.TxBuffer[0] = mode;
    std::fill_n(lib.TxBuffer.begin() + AuthKeyOffset, AuthKeyLength, 0);
    for (std::size_t byte = 0; byte < sizeof(slots); ++byte)
        lib.TxBuffer[AuthKeyOffset + byte] = static_cast<std::uint8_t>(slots >> (8 * byte));
    const TryOutcome outcome = SendAuthentication(lib, handle.Card, lastRefusal);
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
TryOutcome TryGivenKeys(TKestLib &lib, CardHandle handle, KeyFlag keyFlag, AuthenticationMode mode,
                        std::optional<Result> &lastRefusal)
{
    for (std::size_t index = 0; index < KeyTableSize; ++index) {
        const KeyEntry &entry = handle.Keys[index];
        if (!Allowed(handle.Card, index) || (entry.Flags & keyFlag) == 0 || !KeyIsSet(entry.Key))
            continue;
        lib.TxBuffer[0] = mode;
        std::copy(entry.Key.begin(), entry.Key.end(), lib.TxBuffer.begin() + AuthKeyOffset);
        const TryOutcome outcome = SendAuthentication(lib, handle.Card, lastRefusal);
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
TryOutcome TryAllKeys(TKestLib &lib, CardHandle handle, std::optional<Result> &lastRefusal)
{
    TryOutcome outcome = TryReaderKeys(lib, handle, kfKeyB, amReaderKeyB, lastRefusal);
    if (outcome == TryOutcome::toNotOpened)
        outcome = TryReaderKeys(lib, handle, kfKeyA, amReaderKeyA, lastRefusal);
    if (outcome == TryOutcome::toNotOpened)
        outcome = TryGivenKeys(lib, handle, kfKeyB, amGivenKeyB, lastRefusal);
    if (outcome == TryOutcome::toNotOpened)
        outcome = TryGivenKeys(lib, handle, kfKeyA, amGivenKeyA, lastRefusal);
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

Result DetectCard(TKestLib &lib, CardHandle handle)
{
    CardState &card = handle.Card;
    if (card.Present != 0)
        return Result::rcSuccess;
    card = CardState {};

    Result result = Result::rcNoCard;
    for (int send = 0; send < DetectSends && result != Result::rcSuccess; ++send) {
        lib.TxBuffer[0] = 0;
        result = SendForAnswer(lib, cmDetectCard, 1);
    }
    if (result != Result::rcSuccess)
        return Result::rcNoCard;
    if (lib.RxLength < ShortestDetectAnswer) {
        (void)lib.SendCommand(cmEndDetect, 0);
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

Result Authenticate(TKestLib &lib, CardHandle handle)
{
    CardState &card = handle.Card;
    const std::uint8_t block = lib.TxBuffer[0];
    const std::uint8_t sector = SectorOfBlock(block);

    if (card.Present == 0) {
        card.AuthKind = 0;
        if (lib.SendCommand(cmSelectAgain, 0) != Result::rcSuccess)
            return Result::rcNoCard;
        card.Present = 1;
    } else if (IsClassic(handle) && StillAuthenticated(handle, sector)) {
        return Result::rcSuccess;
    }
    if (!IsClassic(handle))
        return Result::rcSuccess;

    card.AuthKind = 0;
    lib.TxBuffer[AuthBlockOffset] = block;
    std::fill_n(lib.TxBuffer.begin() + AuthKeyOffset, AuthKeyLength, 0);
    std::optional<Result> lastRefusal;
    const TryOutcome outcome = TryAllKeys(lib, handle, lastRefusal);
    if (outcome == TryOutcome::toCardLost)
        return Result::rcNoCard;
    card.AuthSector = sector;
    lib.TxBuffer[0] = block;
    if (outcome == TryOutcome::toOpened)
        return Result::rcSuccess;
    return lastRefusal.value_or(Result::rcNoKeyAllowed);
}

Result ReleaseCard(TKestLib &lib, CardHandle handle)
{
    (void)lib.SendCommand(cmHalt, 0);
    handle.Card = CardState {};
    return Result::rcSuccess;
}

Result ReadBlock(TKestLib &lib, CardHandle handle, std::uint8_t block)
{
    lib.TxBuffer[0] = block;
    if (const Result result = Authenticate(lib, handle); result != Result::rcSuccess)
        return result;
    Result result = SendForAnswer(lib, cmReadBlock, ReadRequestLength);
    // A success without a whole block would leave another answer's bytes in RxBuffer.
    if (result == Result::rcSuccess && lib.RxLength < BlockSize)
        result = Result::rcLinkFailure;
    return ForgetPresenceOnFailure(handle.Card, result);
}

Result WriteBlock(TKestLib &lib, CardHandle handle, std::uint8_t block)
{
    lib.TxBuffer[0] = block;
    BlockBytes data {};
    const auto dataInBuffer = std::span(lib.TxBuffer).subspan<BlockDataOffset, BlockSize>();
    std::copy(dataInBuffer.begin(), dataInBuffer.end(), data.begin());
    const Result result = Authenticate(lib, handle);
    std::copy(data.begin(), data.end(), dataInBuffer.begin());
    if (result != Result::rcSuccess)
        return result;
    return ForgetPresenceOnFailure(handle.Card, lib.SendCommand(cmWriteBlock, WriteRequestLength));
}

Result WriteTrailer(TKestLib &lib, CardHandle handle, std::uint8_t sector)
{
    if (!KeyIsSet(std::span(lib.TxBuffer).subspan<TrailerKeyAOffset, AuthKeyLength>()))
        return Result::rcTrailerWithoutKeyA;
    std::copy(TransportAccessBytes.begin(), TransportAccessBytes.end(),
              lib.TxBuffer.begin() + TrailerAccessOffset);
    return WriteBlock(lib, handle, TrailerBlockOfSector(sector));
}

} // namespace ruzor

#include "CardAccess.h"

#include <algorithm>
#include <array>

namespace ruzor {

namespace {

// Byte 0 of a card exchange request tells the reader to pass the rest to the card.
constexpr std::uint8_t PassToCard = 0x01;

// RATS: FSDI 7 (the reader takes frames of up to 128 bytes) and CID 0.
constexpr std::array<std::uint8_t, 3> RatsRequest = {PassToCard, 0xE0, 0x70};

// An I-block without CID, NAD or chaining; bit 0 of its PCB is the block number.
constexpr std::uint8_t IBlockPcb = 0x02;
constexpr std::size_t IBlockDataOffset = 2;

// The card's answer: its PCB, then the information field, whose first byte is the card's status.
constexpr std::size_t CardStatusOffset = 1;

// Callers keep at least this much of an answer, which is cleared before each exchange.
constexpr std::size_t ClearedAnswerLength = 16;

} // namespace

Result RequestAts(TKestLib &lib, CardHandle)
{
    std::copy(RatsRequest.begin(), RatsRequest.end(), lib.TxBuffer.begin());
    lib.BlockToggle = 0;
    return lib.SendCommand(cmCardExchange, RatsRequest.size());
}

Result ExchangeIBlock(TKestLib &lib, CardHandle, std::span<const std::uint8_t> data,
                      std::span<std::uint8_t> answer)
{
    lib.TxBuffer[0] = PassToCard;
    lib.TxBuffer[1] = static_cast<std::uint8_t>(IBlockPcb | (lib.BlockToggle & 1u));
    ++lib.BlockToggle;

    // Data that does not fit a request fails like any request that cannot be framed.
    Result result = Result::rcLinkFailure;
    if (data.size() <= lib.TxBuffer.size() - IBlockDataOffset) {
        std::copy(data.begin(), data.end(), lib.TxBuffer.begin() + IBlockDataOffset);
        result = SendForAnswer(lib, cmCardExchange,
                               static_cast<std::uint32_t>(IBlockDataOffset + data.size()));
    }

    std::fill_n(answer.begin(), std::min(answer.size(), ClearedAnswerLength), 0);
    const std::size_t length =
            std::min<std::size_t>({lib.RxLength, lib.RxBuffer.size(), answer.size()});
    std::copy_n(lib.RxBuffer.begin(), length, answer.begin());

    if (result != Result::rcSuccess)
        return result;
    // Without a status byte the answer says nothing about the card's verdict.
    if (lib.RxLength <= CardStatusOffset)
        return Result::rcLinkFailure;
    return Result {lib.RxBuffer[CardStatusOffset]};
}

} // namespace ruzor

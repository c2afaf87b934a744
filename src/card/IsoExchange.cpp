#include "CardAccess.h"

#include <algorithm>
#include <array>

namespace ruzor {

namespace {

// RATS: FSDI 7 (the reader takes frames of up to 128 bytes) and CID 0.
constexpr std::array<std::uint8_t, 2> RatsRequest = {0xE0, 0x70};

// An I-block without CID, NAD or chaining; bit 0 of its PCB is the block number.
constexpr std::uint8_t IBlockPcb = 0x02;
constexpr std::size_t IBlockDataOffset = 1;

// The card's answer: its PCB, then the information field, whose first byte is the card's status.
constexpr std::size_t CardStatusOffset = 1;

// Callers keep at least this much of an answer, which is cleared before each exchange.
constexpr std::size_t ClearedAnswerLength = 16;

} // namespace

Result RequestAts(ReaderLink &lib, CardHandle)
{
    lib.BlockToggle = 0;
    return lib.CardExchange(RatsRequest);
}

Result ExchangeIBlock(ReaderLink &lib, CardHandle, std::span<const std::uint8_t> data,
                      std::span<std::uint8_t> answer)
{
    FrameBuffer block {};
    block[0] = static_cast<std::uint8_t>(IBlockPcb | (lib.BlockToggle & 1u));
    ++lib.BlockToggle;

    // Data that does not fit a request fails like any request that cannot be framed.
    Result result = Result::rcLinkFailure;
    if (data.size() < lib.TxBuffer.size() - IBlockDataOffset) {
        std::copy(data.begin(), data.end(), block.begin() + IBlockDataOffset);
        result = lib.CardExchange(std::span(block).first(IBlockDataOffset + data.size()));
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

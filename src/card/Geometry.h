#pragma once

#include "CardRecords.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <tuple>

namespace ruzor {

// MIFARE Classic memory: sectors 0..31 hold 4 blocks each (blocks 0..127), sectors 32..39 of a
// 4K card hold 16 blocks each (blocks 128..255). The last block of every sector is its trailer,
// and block 0 is the manufacturer block. Block and sector numbers are bytes, and so is all the
// arithmetic on them: results wrap modulo 256, which gives sector numbers above 39 (never used)
// a defined result.
inline constexpr std::size_t BlockSize = 16;
inline constexpr std::uint8_t FirstLargeSector = 32;
inline constexpr std::uint8_t FirstLargeSectorBlock = 128;
inline constexpr std::uint8_t SmallSectorBlocks = 4;
inline constexpr std::uint8_t LargeSectorBlocks = 16;
inline constexpr std::uint8_t LastSector1K = 15;
inline constexpr std::uint8_t LastSector4K = 39;

// SAK bits that classify the card in the field.
inline constexpr std::uint8_t SakClassicBit = 0x08;
inline constexpr std::uint8_t Sak4KBit = 0x10;

[[nodiscard]] constexpr std::uint8_t SectorOfBlock(std::uint8_t block)
{
    if (block < FirstLargeSectorBlock)
        return static_cast<std::uint8_t>(block / SmallSectorBlocks);
    return static_cast<std::uint8_t>(FirstLargeSector
                                     + (block - FirstLargeSectorBlock) / LargeSectorBlocks);
}

[[nodiscard]] constexpr std::uint8_t FirstBlockOfSector(std::uint8_t sector)
{
    if (sector < FirstLargeSector)
        return static_cast<std::uint8_t>(sector * SmallSectorBlocks);
    return static_cast<std::uint8_t>(FirstLargeSectorBlock
                                     + (sector - FirstLargeSector) * LargeSectorBlocks);
}

// Sector 0 begins with the manufacturer block, which holds no data.
[[nodiscard]] constexpr std::uint8_t FirstDataOffset(std::uint8_t sector)
{
    return sector == 0 ? 1 : 0;
}

[[nodiscard]] constexpr std::uint8_t FirstDataBlockOfSector(std::uint8_t sector)
{
    return static_cast<std::uint8_t>(FirstBlockOfSector(sector) + FirstDataOffset(sector));
}

[[nodiscard]] constexpr std::uint8_t TrailerOffset(std::uint8_t sector)
{
    return sector < FirstLargeSector ? SmallSectorBlocks - 1 : LargeSectorBlocks - 1;
}

[[nodiscard]] constexpr std::uint8_t TrailerBlockOfSector(std::uint8_t sector)
{
    return static_cast<std::uint8_t>(FirstBlockOfSector(sector) + TrailerOffset(sector));
}

[[nodiscard]] constexpr bool IsTrailerBlock(std::uint8_t block)
{
    return TrailerBlockOfSector(SectorOfBlock(block)) == block;
}

[[nodiscard]] constexpr bool IsDataBlock(std::uint8_t block)
{
    return block != 0 && !IsTrailerBlock(block);
}

// The card type is told by single SAK bits, not whole SAK values: a card without the classic
// bit is accessed without authentication.
[[nodiscard]] constexpr bool IsClassic(CardHandle handle)
{
    return (handle.Card.Sak & SakClassicBit) != 0;
}

[[nodiscard]] constexpr bool Is4K(CardHandle handle)
{
    return (handle.Card.Sak & Sak4KBit) != 0;
}

[[nodiscard]] constexpr std::uint8_t LastSector(CardHandle handle)
{
    return Is4K(handle) ? LastSector4K : LastSector1K;
}

// An all-zero key stands for "no key" throughout the key table and in trailers to be written.
[[nodiscard]] constexpr bool
KeyIsSet(std::span<const std::uint8_t, std::tuple_size_v<MifareKey>> key)
{
    return std::any_of(key.begin(), key.end(), [](std::uint8_t byte) { return byte != 0; });
}

} // namespace ruzor

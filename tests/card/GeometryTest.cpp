/*
 * Checks the block and sector arithmetic, the SAK classification and the key test against fixed
 * tables and one sweep over all block numbers, with no reader or card involved. Each table row
 * holds an input and the answers expected for it, and a loop feeds it to the functions under a
 * trace that names the failing input. The tests share no state, so they can run in any order.
 */
#include "Geometry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace ruzor {
namespace {

struct BlockCase
{
    std::uint8_t Block;
    std::uint8_t Sector;
    bool Trailer;
    // Not the opposite of Trailer: block 0 is neither a trailer nor a data block.
    bool Data;
};

// The sector boundaries of both sector sizes, and the manufacturer block.
TEST(Geometry, PlacesBlocksInSectors)
{
    // Sectors hold 4 blocks below block 128 and 16 from there on, so 127 / 4 gives sector 31 and
    // 32 + (143 - 128) / 16 still gives 32, while 144 starts 33.
    const BlockCase cases[] = {
            {0, 0, false, false},   {1, 0, false, true},    {3, 0, true, false},
            {4, 1, false, true},    {63, 15, true, false},  {64, 16, false, true},
            {127, 31, true, false}, {128, 32, false, true}, {142, 32, false, true},
            {143, 32, true, false}, {144, 33, false, true}, {239, 38, true, false},
            {240, 39, false, true}, {255, 39, true, false},
    };
    for (const BlockCase &c : cases) {
        SCOPED_TRACE("block " + std::to_string(c.Block));
        EXPECT_EQ(SectorOfBlock(c.Block), c.Sector);
        EXPECT_EQ(IsTrailerBlock(c.Block), c.Trailer);
        EXPECT_EQ(IsDataBlock(c.Block), c.Data);
    }
}

struct SectorCase
{
    std::uint8_t Sector;
    std::uint8_t FirstBlock;
    // Differs from FirstBlock in sector 0 alone, where block 0 is skipped.
    std::uint8_t FirstDataBlock;
    std::uint8_t TrailerBlock;
};

TEST(Geometry, FindsTheBlocksOfSectors)
{
    // Sector 40 would start at 128 + 8 * 16 = 256, which is 0 in a byte.
    const SectorCase cases[] = {
            {0, 0, 1, 3},
            {1, 4, 4, 7},
            {15, 60, 60, 63},
            {31, 124, 124, 127},
            {32, 128, 128, 143},
            {39, 240, 240, 255},
            // Beyond the last sector the byte arithmetic wraps.
            {40, 0, 0, 15},
            {255, 112, 112, 127},
    };
    for (const SectorCase &c : cases) {
        SCOPED_TRACE("sector " + std::to_string(c.Sector));
        EXPECT_EQ(FirstBlockOfSector(c.Sector), c.FirstBlock);
        EXPECT_EQ(FirstDataBlockOfSector(c.Sector), c.FirstDataBlock);
        EXPECT_EQ(TrailerBlockOfSector(c.Sector), c.TrailerBlock);
    }
}

TEST(Geometry, EveryBlockIsInTheSectorItsSectorSpans)
{
    // The counter is an int because a byte could never reach 256 and the loop would not end.
    for (int block = 0; block < 256; ++block) {
        SCOPED_TRACE("block " + std::to_string(block));
        const std::uint8_t sector = SectorOfBlock(static_cast<std::uint8_t>(block));
        EXPECT_LE(FirstBlockOfSector(sector), block);
        EXPECT_GE(TrailerBlockOfSector(sector), block);
    }
}

struct SakCase
{
    std::uint8_t Sak;
    bool Classic;
    bool FourK;
    std::uint8_t LastSectorNumber;
};

// Single SAK bits decide, not whole SAK values.
TEST(Geometry, ClassifiesCardsBySakBits)
{
    // Bit 0x08 makes a card classic and bit 0x10 alone moves the last sector from 15 to 39, so
    // 0x10 gives 39 without being classic.
    const SakCase cases[] = {
            {0x08, true, false, 15}, {0x18, true, true, 39},   {0x88, true, false, 15},
            {0x10, false, true, 39}, {0x20, false, false, 15}, {0x00, false, false, 15},
    };
    KeyTable keys {};
    for (const SakCase &c : cases) {
        SCOPED_TRACE("SAK " + std::to_string(c.Sak));
        CardState card {};
        card.Sak = c.Sak;
        const CardHandle handle {keys, card};
        EXPECT_EQ(IsClassic(handle), c.Classic);
        EXPECT_EQ(Is4K(handle), c.FourK);
        EXPECT_EQ(LastSector(handle), c.LastSectorNumber);
    }
}

TEST(Geometry, KeyIsSetByAnyNonZeroByte)
{
    EXPECT_FALSE(KeyIsSet(MifareKey {}));
    // The nonzero byte sits at either end, so a check that misses the first or last byte fails.
    EXPECT_TRUE(KeyIsSet(MifareKey {0, 0, 0, 0, 0, 1}));
    EXPECT_TRUE(KeyIsSet(MifareKey {0x80, 0, 0, 0, 0, 0}));
}

} // namespace
} // namespace ruzor

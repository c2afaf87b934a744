#include "Hex.h"
#include "WorkingBlock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ruzor {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Leading(const CardBlockBytes &block)
{
    Bytes bytes(block.begin(), block.end());
    while (!bytes.empty() && bytes.back() == 0)
        bytes.pop_back();
    return bytes;
}

WorkingMask MaskOf(const std::string &text)
{
    WorkingMask mask {};
    (void)ParseHex(text, mask);
    return mask;
}

CardBlockBytes Encode(std::int32_t facility, std::uint16_t code, const std::string &maskText,
                      std::uint8_t width)
{
    return WorkingBlock(WorkingNumber(facility, code, MaskOf(maskText), width), width);
}

TEST(WorkingBlock, InterfaceWidthFollowsTheLength)
{
    const std::vector<std::pair<std::uint8_t, std::uint8_t>> cases = {
            {0, 48}, {7, 7}, {24, 24}, {64, 64}, {65, 64}, {255, 64}};
    for (const auto &[length, width] : cases) {
        ReaderSettings settings;
        settings.InterfaceLength = length;
        EXPECT_EQ(InterfaceWidth(settings), width) << int(length);
    }
}

// Each row: what the create group holds, the width, the block's bytes up to its last non-zero
// byte (the rest is zero), and what the check fields show of it.
TEST(WorkingBlock, EncodesAndDecodes)
{
    struct Case
    {
        std::int32_t Facility;
        std::uint16_t Code;
        std::string Mask;
        std::uint8_t Width;
        Bytes Block;
        WorkingCardFields Shown;
    };
    const std::vector<Case> cases = {
            {10,
             500,
             "00.00.00.00.00.00.00.00",
             24,
             {0x0A, 0x01, 0xF4},
             {10, 500, "00.00.00.00.00.00.00.00"}},
            {10,
             500,
             "00.00.00.00.00.00.00.00",
             48,
             {0, 0, 0, 0x0A, 0x01, 0xF4},
             {10, 500, "00.00.00.00.00.00.00.00"}},
            // Only facility bits 0..7 and the code fit 24 bits; nothing of the mask above them.
            {0x1234,
             7,
             "FF.FF.FF.FF.FF.00.00.00",
             24,
             {0x34, 0x00, 0x07},
             {0x34, 7, "00.00.00.00.00.00.00.00"}},
            // A short mask text fills the most significant bytes; at 64 bits nothing is cut.
            {1,
             2,
             "01.02",
             64,
             {0x01, 0x02, 0, 0, 0, 0x01, 0x00, 0x02},
             {1, 2, "01.02.00.00.00.00.00.00"}},
            // A facility above 255 comes back as its low byte, the rest in the mask.
            {300, 9, "", 48, {0, 0, 0x01, 0x2C, 0x00, 0x09}, {44, 9, "00.00.00.00.01.00.00.00"}},
            // A negative facility is extended with its sign before it is cut.
            {-1,
             5,
             "",
             48,
             {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x05},
             {0xFF, 5, "00.00.FF.FF.FF.00.00.00"}},
            // The mask is added with carry and wrap-around, not merged bit by bit.
            {-1, 0xFFFF, "00.00.00.00.00.00.00.01", 64, {}, {0, 0, "00.00.00.00.00.00.00.00"}},
            {0, 0, "FF.FF.FF.FF.FF.FF.FF.FF", 7, {0xFE}, {0, 0x7F, "00.00.00.00.00.00.00.00"}},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(std::to_string(row.Facility) + ":" + std::to_string(row.Code) + " " + row.Mask
                     + " w=" + std::to_string(row.Width));
        const CardBlockBytes block = Encode(row.Facility, row.Code, row.Mask, row.Width);
        EXPECT_EQ(Leading(block), row.Block);
        const auto shown = DecodeWorkingBlock(std::span(block).first<8>(), row.Width);
        EXPECT_EQ(shown, row.Shown);
        // What the check fields show, written again, gives the same block.
        EXPECT_EQ(Encode(shown.Facility, shown.Code, shown.MaskText, row.Width), block);
    }
}

} // namespace
} // namespace ruzor

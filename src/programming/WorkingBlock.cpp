/*
 * Builds the number of a working card, lays it in a block and splits a stored one into fields for
 * display. The same width must go through all three steps: WorkingNumber cuts to it, WorkingBlock
 * aligns the number to the top by it, and DecodeWorkingBlock shifts back by it.
 */
#include "WorkingBlock.h"

#include "Hex.h"

#include <algorithm>

namespace ruzor {

namespace {

constexpr int CodeBits = 16;
constexpr std::uint64_t CodeMask = 0xFFFF;
constexpr std::uint64_t FacilityByteMask = 0xFF;
// The check fields show the mask from bit 63 down to bit 24, the bits above the facility byte,
// in five bytes.
constexpr int ShownMaskBytes = 5;

// The bytes as one number, the first the most significant.
std::uint64_t BigEndianValue(std::span<const std::uint8_t> bytes)
{
    std::uint64_t value = 0;
    for (std::uint8_t byte : bytes)
        value = value << 8 | byte;
    return value;
}

std::uint64_t LowBits(std::uint64_t value, std::uint8_t width)
{
    // Shifting a 64-bit value by 64 is undefined, so the full width returns early.
    return width >= WidestInterface ? value : value & ((std::uint64_t {1} << width) - 1);
}

} // namespace

std::uint8_t InterfaceWidth(const ReaderSettings &settings)
{
    if (settings.InterfaceLength == 0)
        return Ds1990Width;
    return std::min(settings.InterfaceLength, WidestInterface);
}

std::uint64_t WorkingNumber(std::int32_t facility, std::uint16_t code, const WorkingMask &mask,
                            std::uint8_t width)
{
    const std::uint64_t maskValue = BigEndianValue(mask);
    // The facility is widened with its sign before the shift; unsigned arithmetic wraps.
    const auto facilityBits = static_cast<std::uint64_t>(static_cast<std::int64_t>(facility));
    // Facility -1, code 5 and a zero mask give 0xFFFFFFFFFFFF0005, which width 48 cuts to
    // 0xFFFFFFFF0005.
    const std::uint64_t value = (facilityBits << CodeBits) + code + maskValue;
    return LowBits(value, width);
}

CardBlockBytes WorkingBlock(std::uint64_t number, std::uint8_t width)
{
    width = std::min(width, WidestInterface);
    // Width 0 would shift by 64, so it yields zero instead; width 48 shifts by 16 and leaves bytes
    // 6 and 7 zero.
    const std::uint64_t stored =
            width == 0 ? 0 : LowBits(number, width) << (WidestInterface - width);
    CardBlockBytes block {};
    for (std::size_t byte = 0; byte < WorkingMask {}.size(); ++byte)
        block[byte] = static_cast<std::uint8_t>(stored >> (56 - 8 * byte));
    return block;
}

WorkingCardFields
DecodeWorkingBlock(std::span<const std::uint8_t, WorkingMask {}.size()> numberBytes,
                   std::uint8_t width)
{
    width = std::min(width, WidestInterface);
    const std::uint64_t stored = BigEndianValue(numberBytes);
    const std::uint64_t number = width == 0 ? 0 : stored >> (WidestInterface - width);

    std::array<std::uint8_t, WorkingMask {}.size()> mask {};
    // Bytes 5 to 7 stay zero because the facility byte and the code show those bits.
    for (int byte = 0; byte < ShownMaskBytes; ++byte)
        mask[static_cast<std::size_t>(byte)] = static_cast<std::uint8_t>(number >> (56 - 8 * byte));

    WorkingCardFields fields;
    // The sign is not restored: 0xFFFFFFFF0005 at width 48 shows facility 255, code 5 and mask
    // 00.00.FF.FF.FF.00.00.00, the sign bits having moved into the mask.
    fields.Facility = static_cast<std::int32_t>((number >> CodeBits) & FacilityByteMask);
    fields.Code = static_cast<std::uint16_t>(number & CodeMask);
    fields.MaskText = FormatHexBytes(mask);
    return fields;
}

} // namespace ruzor

/*
 * Packs the create group's mask, facility and code into a 16-byte card block and unpacks them
 * again; decoding checks nothing, so whatever bytes the block holds become values.
 */
#include "ProgrammingCard.h"

#include "Hex.h"

#include <span>

namespace ruzor {

EmissionBlock EncodeEmissionBlock(std::string_view maskText, std::int32_t facility,
                                  std::uint16_t code)
{
    EmissionBlock block {};
    (void)ParseHex(maskText, std::span(block).subspan(ebMask, EmissionMaskLength));
    // Facility 300 (0x12C) is stored as 0x2C and so decodes as 44.
    block[ebFacility] = static_cast<std::uint8_t>(facility & 0xFF);
    block[ebCodeLow] = static_cast<std::uint8_t>(code & 0xFF);
    block[ebCodeHigh] = static_cast<std::uint8_t>(code >> 8);
    return block;
}

EmissionValues DecodeEmissionBlock(const EmissionBlock &block)
{
    EmissionValues values;
    values.MaskText = FormatHexBytes(std::span(block).subspan(ebMask, EmissionMaskLength));
    values.Facility = block[ebFacility];
    values.Code = static_cast<std::uint16_t>(block[ebCodeHigh] << 8 | block[ebCodeLow]);
    return values;
}

} // namespace ruzor

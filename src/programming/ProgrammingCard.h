#pragma once

#include "Geometry.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ruzor {

// Block 5 of a programming card: the create group's values, which the readers' own production
// takes from it.
inline constexpr std::uint8_t EmissionBlockNumber = 5;
using EmissionBlock = std::array<std::uint8_t, BlockSize>;

enum EmissionBlockByte : std::size_t {
    // Bytes 0..7: the mask, first byte first.
    ebMask = 0,
    // The low byte of the facility.
    ebFacility = 8,
    // The code, low byte first.
    ebCodeLow = 9,
    ebCodeHigh = 10,
    // Bytes 11..15 are 0.
};
inline constexpr std::size_t EmissionMaskLength = ebFacility - ebMask;

// The mask, facility and code of the create group.
struct EmissionValues
{
    std::string MaskText;
    std::int32_t Facility = 0;
    std::uint16_t Code = 0;

    bool operator==(const EmissionValues &) const = default;
};

// The mask text is read as typed byte text: bytes it does not reach are 0. Only the facility's
// low byte is kept.
[[nodiscard]] EmissionBlock EncodeEmissionBlock(std::string_view maskText, std::int32_t facility,
                                                std::uint16_t code);
// The mask comes back as eight "%2.2X" bytes, dot-separated.
[[nodiscard]] EmissionValues DecodeEmissionBlock(const EmissionBlock &block);

} // namespace ruzor

#pragma once

#include "Geometry.h"
#include "ReaderSettings.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace ruzor {

// The number a working card carries is cut to the width of the reader's output interface.
inline constexpr std::uint8_t Ds1990Width = 48;
inline constexpr std::uint8_t WidestInterface = 64;

// The width of the number in bits: the interface length, 48 for the DS1990 emulation. A length
// above 64 (only a settings block from a foreign card can carry one) is taken as 64, the widest
// number a working block holds.
[[nodiscard]] std::uint8_t InterfaceWidth(const ReaderSettings &settings);

// The 8-byte mask of the create group, its first byte the most significant.
using WorkingMask = std::array<std::uint8_t, 8>;

// The number of a working card: the facility, sign-extended and shifted left 16 bits, plus the
// code, plus the mask as a 64-bit number (added with wrap-around, not merged bit by bit), cut to
// the low width bits.
[[nodiscard]] std::uint64_t WorkingNumber(std::int32_t facility, std::uint16_t code,
                                          const WorkingMask &mask, std::uint8_t width);

using CardBlockBytes = std::array<std::uint8_t, BlockSize>;

// The working block: the number shifted left by 64 - width, most significant byte first, in
// bytes 0..7, so that its top bit is bit 7 of byte 0; bytes 8..15 are zero.
[[nodiscard]] CardBlockBytes WorkingBlock(std::uint64_t number, std::uint8_t width);

// What the check fields show of a working block. The facility is the byte above the code; the
// mask holds everything of the number above the facility byte, in the byte positions in which
// the create group takes its mask, so that writing these values again gives the same number.
struct WorkingCardFields
{
    std::int32_t Facility = 0;
    std::uint16_t Code = 0;
    // "%2.2X" five times and ".00.00.00", dot-separated.
    std::string MaskText;

    bool operator==(const WorkingCardFields &) const = default;
};
[[nodiscard]] WorkingCardFields
DecodeWorkingBlock(std::span<const std::uint8_t, WorkingMask {}.size()> numberBytes,
                   std::uint8_t width);

} // namespace ruzor

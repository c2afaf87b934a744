#pragma once

#include <cstdint>

namespace ruzor {

// CRC-16/X-25 over the unstuffed sequence byte, command byte and payload of a frame. The frame
// carries the complement of the result, low byte first; running the CRC over a whole undamaged
// frame including its two check bytes leaves the fixed residue CrcGood().

[[nodiscard]] constexpr std::uint16_t CrcInit()
{
    return 0xFFFF;
}

[[nodiscard]] constexpr std::uint16_t CrcGood()
{
    return 0xF0B8;
}

[[nodiscard]] constexpr std::uint16_t CrcUpdate(std::uint8_t byte, std::uint16_t crc)
{
    constexpr std::uint16_t ReflectedPolynomial = 0x8408;
    std::uint16_t t = (byte ^ crc) & 0xFF;
    for (int bit = 0; bit < 8; ++bit)
        t = (t & 1) ? static_cast<std::uint16_t>((t >> 1) ^ ReflectedPolynomial)
                    : static_cast<std::uint16_t>(t >> 1);
    return static_cast<std::uint16_t>((crc >> 8) ^ t);
}

} // namespace ruzor

#pragma once

// What several files of the card operations share and no one else needs.

#include "Geometry.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ruzor {

// A number in capital hexadecimal with at least the given digits, as "%4.4X" prints it.
inline std::string HexText(unsigned value, std::size_t digits)
{
    static constexpr std::string_view Digits = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), Digits[value & 0x0F]);
        value >>= 4;
    } while (value != 0);
    if (text.size() < digits)
        text.insert(0, digits - text.size(), '0');
    return text;
}

// A cell number as "%1.1x" prints it.
inline std::string CellText(std::uint8_t cell)
{
    return HexText(cell, 1);
}

// Whether a block read starts with a marker of the system's service cards.
inline bool Carries(std::span<const std::uint8_t, BlockSize> block,
                    std::span<const std::uint8_t> marker)
{
    return std::equal(marker.begin(), marker.end(), block.begin());
}

} // namespace ruzor

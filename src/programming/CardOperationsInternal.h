#pragma once

// What several files of the card operations share and no one else needs.

#include "CardOperations.h"
#include "Geometry.h"
#include "Hex.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <utility>

namespace ruzor {

// The number the register records for a programming card made from the group, its mask in full:
// the values as the card carries them, typed. A working card carries its number encoded
// instead: WrittenNumberOf.
[[nodiscard]] CardNumber CardNumberOf(const CreateGroup &group);

// A spin box's value stepped on by one; the code and the counter stop at 65535, as the spin boxes
// clamp them.
inline std::uint16_t StepOn(std::uint16_t value)
{
    return value == std::numeric_limits<std::uint16_t>::max()
            ? value
            : static_cast<std::uint16_t>(value + 1);
}

// The code and the counter a working card made from the group leaves for the next card.
inline std::pair<std::uint16_t, std::uint16_t> StepsAfter(const CreateGroup &group)
{
    if (!group.Increment)
        return {group.Code, group.Counter};
    return {StepOn(group.Code), StepOn(group.Counter)};
}

// A cell number as "%1.1x" prints it, in capital letters.
inline std::string CellText(std::uint8_t cell)
{
    return FormatHexNumber(cell, 1);
}

// What an initialisation card for new readers is called, with its cell.
inline std::string NewReadersCardText(std::uint8_t cell)
{
    return "Инициализационная карта для новых считывателей, Ячейка " + CellText(cell);
}

// Whether a block read starts with a marker of the system's service cards.
inline bool Carries(std::span<const std::uint8_t, BlockSize> block,
                    std::span<const std::uint8_t> marker)
{
    return std::equal(marker.begin(), marker.end(), block.begin());
}

} // namespace ruzor

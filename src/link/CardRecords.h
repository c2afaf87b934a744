#pragma once

#include <array>
#include <cstdint>

namespace ruzor {

using MifareKey = std::array<std::uint8_t, 6>;

// Flags of a key-table entry.
enum KeyFlag : std::uint8_t {
    kfKeyB = 0x80, // may be tried as key B
    kfKeyA = 0x40, // may be tried as key A
    kfReaderKey = 0x20, // the key is also in the reader's key memory, slot in kfReaderSlotMask
    kfReaderSlotMask = 0x1F,
};

struct KeyEntry
{
    MifareKey Key {};
    std::uint8_t Flags = 0;
    std::uint8_t Spare = 0;
};
static_assert(sizeof(KeyEntry) == 8);

inline constexpr std::size_t KeyTableSize = 32;
using KeyTable = std::array<KeyEntry, KeyTableSize>;

inline constexpr std::size_t MaxUidLength = 10;

// The card now in the field.
struct CardState
{
    std::uint8_t Sak = 0;
    std::uint8_t UidLength = 0;
    std::array<std::uint8_t, MaxUidLength> Uid {};
    std::uint8_t Present = 0;
    std::uint8_t AuthKeyIndex = 0;
    // How the last authentication succeeded, in KeyFlag bits; 0 when none holds.
    std::uint8_t AuthKind = 0;
    std::uint8_t AuthSector = 0;
    // Bit k allows key-table entry k to be tried.
    std::uint32_t KeyMask = 0;
};

// What every card operation takes: a key table and the state of the card it works on.
struct CardHandle
{
    KeyTable &Keys;
    CardState &Card;
};

} // namespace ruzor

#pragma once

#include "CardRecords.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ruzor {

// The key-table entries that the settings fill. The index of the entry that opened a card is
// also how recognition names the card's kind.
enum KeyIndex : std::uint8_t {
    kiMad = 0,
    kiSystemA = 2,
    kiSystemB = 3,
    kiTransport = 4,
    kiProgramming = 5,
    kiD = 6,
};

// The keys that MIFARE cards are published with: the factory key and the MAD key.
inline constexpr MifareKey TransportKey = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr MifareKey MadKey = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};

// The keys of the system's own service cards as shipped. Cards made with one value open only
// with that value, so a site that changes them in the settings file must keep its change.
inline constexpr MifareKey DefaultProgrammingKey = {0x5A, 0x3C, 0x96, 0xE1, 0x27, 0xB4};
inline constexpr MifareKey DefaultDKey = {0xC3, 0x69, 0x1E, 0x8D, 0x52, 0xF7};
// Recognition tells the cards apart by the key that opens them: every one must be another.
static_assert(DefaultProgrammingKey != DefaultDKey);
static_assert(DefaultProgrammingKey != TransportKey && DefaultProgrammingKey != MadKey);
static_assert(DefaultDKey != TransportKey && DefaultDKey != MadKey);
static_assert(DefaultProgrammingKey != MifareKey {} && DefaultDKey != MifareKey {});

// The keys of programming cards and D cards.
struct OwnCardKeys
{
    MifareKey Programming = DefaultProgrammingKey;
    MifareKey D = DefaultDKey;
};

// Puts the transport, MAD, programming and D keys into their entries, each as key A, and
// leaves every other entry alone.
void PutFixedKeys(KeyTable &keys, const OwnCardKeys &ownKeys);

// Reads a key from the settings file: six bytes as twelve hexadecimal digits, in pairs that may
// be separated by spaces, dots, dashes, commas or colons. A key of a service card must not be
// all zero (such a key is never tried) and must not be the transport or the MAD key (a card
// opened by those would be taken for another kind).
struct KeySetting
{
    std::optional<MifareKey> Key;
    // What is wrong with the text when Key is empty.
    std::string Problem;
};
[[nodiscard]] KeySetting ReadKeySetting(std::string_view text);

} // namespace ruzor

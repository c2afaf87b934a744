/*
 * Fills the fixed entries of the key table and reads service-card keys from settings text.
 * ReadKeySetting shares the CharClass table with ParseHex but is strict: it refuses a text at its
 * first fault with a phrase saying what is wrong, and returns a key only when exactly six
 * acceptable bytes were given.
 */
#include "Keys.h"

#include "Hex.h"

#include <algorithm>

namespace ruzor {

namespace {

void PutKeyA(KeyEntry &entry, const MifareKey &key)
{
    entry = KeyEntry {key, kfKeyA, 0};
}

bool IsSettingSeparator(char character)
{
    return character == ' ' || character == '.' || character == '-' || character == ','
            || character == ':';
}

} // namespace

void PutFixedKeys(KeyTable &keys, const OwnCardKeys &ownKeys)
{
    PutKeyA(keys[kiTransport], TransportKey);
    PutKeyA(keys[kiMad], MadKey);
    PutKeyA(keys[kiProgramming], ownKeys.Programming);
    PutKeyA(keys[kiD], ownKeys.D);
}

KeySetting ReadKeySetting(std::string_view text)
{
    MifareKey key {};
    std::size_t digits = 0;
    std::size_t groupDigits = 0;
    for (char character : text) {
        if (IsSettingSeparator(character)) {
            // Only the parity of a group matters, so "5A3C.96" passes this test while "5A.3.C9" is
            // refused at the second dot.
            if (groupDigits % 2 != 0)
                return {std::nullopt, "has a byte written with one digit"};
            groupDigits = 0;
            continue;
        }
        const std::uint8_t value = CharClass[static_cast<unsigned char>(character)];
        // The comparison also catches ccEnd, and characters such as a line feed that CharClass
        // counts as separators but a setting does not allow.
        if (value >= ccSeparator)
            return {std::nullopt, "holds a character that is not a hexadecimal digit"};
        // Tested before the store: a thirteenth digit would index key[6], past the end.
        if (digits == 2 * key.size())
            return {std::nullopt, "has more than 6 bytes"};
        key[digits / 2] = static_cast<std::uint8_t>(key[digits / 2] << 4 | value);
        ++digits;
        ++groupDigits;
    }
    if (groupDigits % 2 != 0)
        return {std::nullopt, "has a byte written with one digit"};
    if (digits < 2 * key.size())
        return {std::nullopt, "has fewer than 6 bytes"};
    if (std::all_of(key.begin(), key.end(), [](std::uint8_t byte) { return byte == 0; }))
        return {std::nullopt, "is all zero"};
    if (key == TransportKey)
        return {std::nullopt, "is the transport key FF.FF.FF.FF.FF.FF"};
    if (key == MadKey)
        return {std::nullopt, "is the MAD key A0.A1.A2.A3.A4.A5"};
    return {key, {}};
}

} // namespace ruzor

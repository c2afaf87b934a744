#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ruzor {

// How a PC/SC reader takes a key with Load Keys (FF 82 P1 P2 06 key), and the key number by
// which General Authenticate then names it. Reader families agree on the other storage-card
// commands and differ here.
enum class KeyConvention : std::uint8_t {
    // P1 00, P2 the volatile slot 00; the key number is the slot.
    kcSlots,
    // P1 00, P2 20: the reader's one session key; the key number is 20.
    kcSession,
    // P1 00, P2 the key's type, 60 for key A and 61 for key B; the key number is the type.
    kcKeyType,
    // P1 20, P2 a slot 00..1F of the reader's non-volatile memory; the key number is the slot.
    kcNonVolatile,
};

// The order a reader's convention is looked for in: the volatile ones first, so that the
// reader's memory is written only for a reader that takes keys nowhere else.
inline constexpr std::array<KeyConvention, 4> KeyConventionsInProbeOrder = {
        KeyConvention::kcSlots, KeyConvention::kcSession, KeyConvention::kcKeyType,
        KeyConvention::kcNonVolatile};

// The convention's name in the settings file and in the status bar.
[[nodiscard]] constexpr std::string_view NameOf(KeyConvention convention)
{
    switch (convention) {
    case KeyConvention::kcSlots:
        return "slots";
    case KeyConvention::kcSession:
        return "session";
    case KeyConvention::kcKeyType:
        return "keytype";
    case KeyConvention::kcNonVolatile:
        return "nonvolatile";
    }
    return {};
}

[[nodiscard]] constexpr std::optional<KeyConvention> KeyConventionNamed(std::string_view name)
{
    for (const KeyConvention convention : KeyConventionsInProbeOrder) {
        if (NameOf(convention) == name)
            return convention;
    }
    return std::nullopt;
}

} // namespace ruzor

#pragma once

#include <cstdint>

namespace ruzor {

// The one-byte result of every reader and card operation. 0 is success; codes 2..240 that are
// not named here are the reader's own status codes, passed on unchanged; 241..255 are failures
// of the reader link. Callers above the card layer only tell zero from non-zero.
enum class Result : std::uint8_t {
    rcSuccess = 0,
    // Reader status "send the request again"; handled inside the frame exchange.
    rcRepeatRequest = 1,
    // No card in the field (also the reader's status 7, mapped by SendCommand).
    rcNoCard = 6,
    // The reader's own "no card" status code.
    rcReaderNoCard = 7,
    // A trailer write whose key A is all zero; nothing was sent.
    rcTrailerWithoutKeyA = 8,
    // The reader's "success" status code.
    rcReaderSuccess = 0x55,
    // No key-table entry was allowed for an authentication; nothing was sent.
    rcNoKeyAllowed = 0xF0,
    // The frame exchange failed: no answer, a broken answer, no reader, a refused payload.
    rcLinkFailure = 0xFF,
};

[[nodiscard]] constexpr std::uint8_t Code(Result result)
{
    return static_cast<std::uint8_t>(result);
}

// Results above 240 are failures of the reader link; SendCommand sends again on them.
[[nodiscard]] constexpr bool IsLinkFailure(Result result)
{
    return Code(result) > 240;
}

} // namespace ruzor

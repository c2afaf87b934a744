#pragma once

#include "Keys.h"

#include <array>
#include <cstdint>

namespace ruzor {

// What recognition makes of the card on the reader: the key-table index of the key that opened
// it, or none.
enum CardKind : std::uint8_t {
    ckNone = 0,
    // The work block opened with the system key: a working card or an initialisation card for
    // system readers.
    ckSystem = kiSystemA,
    // The work block opened with the transport key: a clean card or an initialisation card for
    // new readers.
    ckTransport = kiTransport,
    // Block 4 opened with the programming key.
    ckProgramming = kiProgramming,
    // Block 4 opened with the D key.
    ckD = kiD,
};

// The key-table entries that recognition tries, in this order: system, transport, programming
// and D key.
inline constexpr std::uint32_t RecognitionMask =
        1u << kiSystemA | 1u << kiTransport | 1u << kiProgramming | 1u << kiD;
static_assert(RecognitionMask == 0x74);

// The first block of sector 1: the settings block of a programming card, the marker of a D
// card, and the initialisation block of a card for new readers.
inline constexpr std::uint8_t ServiceBlock = 4;

// Byte 9 of every sector trailer that the system writes on the cards it makes, and of the
// trailer that gives a removed card the transport key back.
inline constexpr std::uint8_t SystemTrailerByte = 0xDD;
inline constexpr std::uint8_t RemovedTrailerByte = 0x00;

// Bytes 0..14 of every initialisation block; byte 15 holds the cell. A working block has zero
// bytes 8..15, and factory-fresh cards hold zeros, so neither can start with it by chance.
inline constexpr std::array<std::uint8_t, 15> InitMarker = {'R', 'U', 'Z', 'O', 'R', ':', 'I', 'N',
                                                            'I', 'T', ':', 'C', 'E', 'L', 'L'};
inline constexpr std::size_t InitCellByte = InitMarker.size();

// Blocks 4 and 5 of a D card hold it whole.
inline constexpr std::array<std::uint8_t, 16> DMarker = {'R', 'U', 'Z', 'O', 'R', ':', 'D', '-',
                                                         'C', 'A', 'R', 'D', ':', 'S', 'V', 'C'};

} // namespace ruzor

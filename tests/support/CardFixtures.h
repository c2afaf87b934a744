/*
 * Builds the requests and card blocks that tests expect, in the same form as those read back from
 * the simulated reader and card. RequestsSeen turns the log into pairs of command and payload, and
 * Authentication and Write make such pairs, so a whole exchange can be compared at once. The block
 * builders start from zeros, and KeySector writes a built trailer to a card.
 */
#pragma once

#include "CardAccess.h"
#include "CardLayouts.h"
#include "Geometry.h"
#include "KestLib.h"
#include "SimCards.h"
#include "VirtualReader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace ruzor::test {

using Bytes = std::vector<std::uint8_t>;
// A request as the reader saw it: command and payload.
using Request = std::pair<std::uint8_t, Bytes>;

inline constexpr MifareKey SystemKey = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
inline constexpr MifareKey ForeignKey = {0xA5, 0x5A, 0xA5, 0x5A, 0xA5, 0x5A};
inline const std::vector<std::uint8_t> CardUid = {0x0A, 0x1B, 0x2C, 0x3D};

// The pairs are copies in the order received, so they outlast a clearing of the log.
inline std::vector<Request> RequestsSeen(const sim::TVirtualReader &reader)
{
    std::vector<Request> requests;
    for (const sim::LoggedRequest &request : reader.Requests())
        requests.emplace_back(request.Command, request.Payload);
    return requests;
}

inline std::vector<std::uint8_t> CommandsSeen(const sim::TVirtualReader &reader)
{
    std::vector<std::uint8_t> commands;
    for (const sim::LoggedRequest &request : reader.Requests())
        commands.push_back(request.Command);
    return commands;
}

inline Request Authentication(std::uint8_t block, const MifareKey &key)
{
    // Mode, block and the six key bytes: eight in all.
    Bytes payload {amGivenKeyA, block};
    payload.insert(payload.end(), key.begin(), key.end());
    return {cmAuthenticate, payload};
}

inline Request Write(std::uint8_t block, const sim::CardBlock &data)
{
    // Braces make a vector of one element, the block number; parentheses would make that many
    // zeros.
    Bytes payload {block};
    payload.insert(payload.end(), data.begin(), data.end());
    return {cmWriteBlock, payload};
}

// A sector trailer with the access bytes FF 07 80 that the system writes.
inline sim::CardBlock Trailer(const MifareKey &keyA, std::uint8_t trailerByte,
                              const MifareKey &keyB)
{
    // Key A fills bytes 0 to 5, the access bytes 6 to 8, the trailer byte 9 and key B 10 to 15.
    sim::CardBlock trailer {};
    std::copy(keyA.begin(), keyA.end(), trailer.begin());
    trailer[6] = 0xFF;
    trailer[7] = 0x07;
    trailer[8] = 0x80;
    trailer[9] = trailerByte;
    std::copy(keyB.begin(), keyB.end(), trailer.begin() + 10);
    return trailer;
}

// Gives the sector of a block the key as key A and key B.
inline void KeySector(sim::TSimClassicCard &card, std::uint8_t block, const MifareKey &key)
{
    // Any block of the sector will do: block 4 lies in sector 1, whose trailer is block 7. The old
    // trailer is replaced whole.
    card.SetBlock(TrailerBlockOfSector(SectorOfBlock(block)), Trailer(key, SystemTrailerByte, key));
}

inline sim::CardBlock InitBlock(std::uint8_t cell)
{
    sim::CardBlock block {};
    std::copy(InitMarker.begin(), InitMarker.end(), block.begin());
    block[InitCellByte] = cell;
    return block;
}

inline sim::CardBlock BlockStarting(std::initializer_list<std::uint8_t> bytes)
{
    // Bytes not given stay zero. The list must not be longer than a block, as the copy does not
    // check.
    sim::CardBlock block {};
    std::copy(bytes.begin(), bytes.end(), block.begin());
    return block;
}

} // namespace ruzor::test

#pragma once

#include "CardRecords.h"
#include "ReaderLink.h"
#include "Result.h"

#include <cstdint>
#include <span>

namespace ruzor {

// The card operations. Each takes the ReaderLink that talks to the reader and the handle of the
// key table and card state it works on. Data passes through the ReaderLink's buffers: a block to
// write goes into TxBuffer bytes 1..16, a block read comes back in RxBuffer bytes 0..15.

// Finds the card in the field and records its SAK and UID; 0 when a card is present, rcNoCard
// when none answers. While the card state says a card is present, nothing is sent and the
// result is 0, even if the card was swapped: call ReleaseCard first to see a new card. A fresh
// detection clears the whole card state, KeyMask included, so the caller sets KeyMask after it.
// UIDs are at most 10 bytes long; an answer that carries more bytes after the SAK than that
// keeps its first 10 as the UID, and UidLength says 10.
[[nodiscard]] Result DetectCard(ReaderLink &lib, CardHandle handle);

// Authenticates the sector of the block in TxBuffer byte 0 with the keys that KeyMask allows.
// The tries, each refused one followed by selecting the card again: all reader-stored key B
// slots in one request, all reader-stored key A slots in one request, every given key B by
// ascending entry, every given key A by ascending entry. An entry whose key is all zero is never
// given. The sector and the entry that opened it are remembered, so another block of the same
// sector needs no new authentication while the entry stays allowed with the same flags.
// Cards without the classic SAK bit are not authenticated at all.
// Results: 0 (TxBuffer byte 0 holds the block again); rcNoCard when the card could not be
// selected; the reader's refusal of the last try; rcNoKeyAllowed when no entry qualified for any
// try and nothing was sent. Called by ReadBlock and WriteBlock.
[[nodiscard]] Result Authenticate(ReaderLink &lib, CardHandle handle);

// Halts the card and forgets it; always 0.
Result ReleaseCard(ReaderLink &lib, CardHandle handle);

// Reads one block into RxBuffer bytes 0..15, authenticating first. A refused read clears the
// card's presence, so that the next access selects it again. An answer shorter than a block is
// a failure (rcLinkFailure): the buffer would hold another command's bytes.
[[nodiscard]] Result ReadBlock(ReaderLink &lib, CardHandle handle, std::uint8_t block);

// Writes TxBuffer bytes 1..16 to one block, authenticating first; those bytes survive the
// authentication, which uses the start of TxBuffer for its requests. A refused write clears the
// card's presence.
[[nodiscard]] Result WriteBlock(ReaderLink &lib, CardHandle handle, std::uint8_t block);

// Writes the trailer of a sector from TxBuffer: key A in bytes 1..6, the general purpose byte in
// byte 10 and key B in bytes 11..16; the access bytes in 7..9 are set to FF 07 80 (data blocks
// read and written with key A or B; key A, access bits and key B written with key A). An
// all-zero key A means that no key was given: the trailer is refused with rcTrailerWithoutKeyA
// and nothing is sent. An all-zero key B is written as it is.
[[nodiscard]] Result WriteTrailer(ReaderLink &lib, CardHandle handle, std::uint8_t sector);

// Activates the ISO 14443-4 protocol of the card with RATS (FSDI 7 for 128-byte frames, CID 0)
// and starts the I-block numbering at 0. The answer to select is left in RxBuffer.
[[nodiscard]] Result RequestAts(ReaderLink &lib, CardHandle handle);

// Sends data to the card in one I-block (no CID, no NAD, no chaining) with the next block
// number; the number advances on every call, whatever the outcome. Answer's first 16 bytes are
// zeroed, then it receives as much of the answer payload (the card's PCB first) as it holds;
// after a failure it holds zeros. The result is the card's status byte (answer byte 1) as a
// Result; a command failure's result; rcLinkFailure for an answer too short to carry a status
// byte, and for data that does not fit one request (nothing is sent then).
[[nodiscard]] Result ExchangeIBlock(ReaderLink &lib, CardHandle handle,
                                    std::span<const std::uint8_t> data,
                                    std::span<std::uint8_t> answer);

} // namespace ruzor

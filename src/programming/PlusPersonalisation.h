#pragma once

#include "Dialogs.h"
#include "ReaderLink.h"

#include <cstdint>
#include <functional>

namespace ruzor {

enum class PersonalisationOutcome : std::uint8_t {
    // The card took the commit: it works in security level 1 from its next selection.
    poCommitted,
    // The card refused a key as a command out of its state: it was personalised before.
    poPersonalisedBefore,
    // A failure stopped the conversion before its commit, or there was no MIFARE Plus card to
    // convert; the operator has been told.
    poStopped,
    // mayWrite refused the card before its first write; nothing was written.
    poRefused,
};

// Personalises the MIFARE Plus card on the reader from security level 0 into level 1: every AES
// key the published default, every sector trailer the transport configuration, then the commit.
// A failure is told in its own error dialog and stops the conversion where it stands, with the
// card as the commands already taken left it. A card that refuses a key as a command out of its
// state was personalised before and ends quietly. The card is detected afresh at the start,
// after the commit and after the quiet end. mayWrite is asked once the card is known to be a
// MIFARE Plus card in the field, before the first write; false ends the conversion there.
[[nodiscard]] PersonalisationOutcome PersonaliseToSL1(ReaderLink &kestLib, Dialogs &dialogs,
                                                      const std::function<bool()> &mayWrite);

} // namespace ruzor

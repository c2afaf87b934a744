#pragma once

#include "Dialogs.h"
#include "KestLib.h"

namespace ruzor {

// Personalises the MIFARE Plus card on the reader from security level 0 into level 1: every AES
// key the published default, every sector trailer the transport configuration, then the commit.
// A failure is told in its own error dialog and stops the conversion where it stands, with the
// card as the commands already taken left it. A card that refuses a key as a command out of its
// state was personalised before and ends quietly. The card is detected afresh at the start,
// after the commit and after the quiet end.
void PersonaliseToSL1(TKestLib &kestLib, Dialogs &dialogs);

} // namespace ruzor

#pragma once

#include "CardLayouts.h"
#include "Dialogs.h"
#include "KestLib.h"
#include "OperationSeams.h"
#include "ReaderSettings.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ruzor {

// What recognition learnt of block 4 for the initialisation cards.
enum InitMarkValue : std::uint8_t {
    // Block 4 did not open with the transport key.
    imNone = 0,
    // Block 4 opened with the transport key.
    imTransportBlock = 1,
    // Block 4 opened with the transport key and holds an initialisation block of the cell set.
    imOwnCell = 2,
};

// The values of the create group that a working card is made from.
struct CreateGroup
{
    std::int32_t Facility = 0;
    std::uint16_t Code = 0;
    // Up to 8 hexadecimal bytes; bytes the text does not reach are 0.
    std::string MaskText = "00.00.00.00.00.00.00.00";
    // Step code and counter on after each card written.
    bool Increment = true;
    // The cards written with stepping on.
    std::uint16_t Counter = 0;
};

enum class OperationOutcome : std::uint8_t {
    // The card holds what the operation writes.
    ooDone,
    // The settings ask for nothing to be written.
    ooSkipped,
    // A settings check failed, or the card is of a kind the operation does not take; the card
    // was not touched.
    ooRefused,
    // A write failed; the operator has been told.
    ooFailed,
};

struct WorkingCardResult
{
    OperationOutcome Outcome = OperationOutcome::ooRefused;
    // The code and the counter the create group shows for the next card.
    std::uint16_t Code = 0;
    std::uint16_t Counter = 0;
};

// The operations on the card on the reader, for every front end. Each runs to its end on the
// caller's thread, blocking on every reader exchange. Each gathers the operator's settings
// first and stops without touching the card when a check fails; the writing ones end by
// releasing the card and recognising it once more, so the card status shows the card as the
// operation left it. The operator hears of every failure through the dialogs.
class TCardOperations
{
public:
    TCardOperations(TKestLib &kestLib, SettingsSource &settingsSource, Dialogs &dialogs,
                    OperationView &view);

    // Takes the operator's settings into Settings and the key table.
    [[nodiscard]] SettingsCheck GatherSettings();

    // Names the kind of the card on the reader and shows it as the card status; leaves InitMark,
    // the card selected and authenticated where a read succeeded, and the last block read in
    // the receive buffer. Uses the settings of the last gathering.
    [[nodiscard]] CardKind RecogniseCard();
    // Shows the working block in the receive buffer in the card status and the check fields.
    void ShowWorkingCard();

    // Gathers and recognises the card, leaving it selected; nothing when a check failed.
    std::optional<CardKind> ReadCard();
    // Makes the card on the reader a working card from the create group: a clean card gets the
    // system key in its work sector first, a card that opens with the system key keeps its
    // trailer.
    [[nodiscard]] WorkingCardResult MakeWorkingCard(const CreateGroup &group);

    ReaderSettings Settings;
    std::uint8_t InitMark = imNone;

private:
    [[nodiscard]] WorkingCardResult WriteWorkingCard(const CreateGroup &group);
    // A sector trailer image in TxBuffer for WriteTrailer: key A, byte 9 and key B.
    void PrepareTrailer(const MifareKey &keyA, std::uint8_t trailerByte, const MifareKey &keyB);
    void ClearBlockImage();
    // Releases the card and recognises it afresh, for the card status.
    void EndWithRecognition();

    TKestLib &KestLib;
    SettingsSource &Source;
    Dialogs &OperatorDialogs;
    OperationView &View;
};

} // namespace ruzor

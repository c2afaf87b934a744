#include "CardOperations.h"

#include "PlusPersonalisation.h"

namespace ruzor {

OperationOutcome TCardOperations::ConvertToSl1()
{
    BeginOperation();
    View.ShowCardSum({});
    if (GatherSettings() != SettingsCheck::scPassed)
        return OperationOutcome::ooRefused;
    const PersonalisationOutcome personalisation = PersonaliseToSL1(
            KestLib, OperatorDialogs, [&] { return OpenEntry(RegisterOperation::opPersonalise); });
    if (personalisation == PersonalisationOutcome::poRefused)
        return OperationOutcome::ooRefused;
    // The final check runs whatever the conversion did: a card that opens with the transport key
    // at the work block is what the system takes.
    if (RecogniseCard() == ckTransport) {
        // A card the conversion stopped on can pass the check as it came, a MIFARE Classic card
        // fresh from the factory among them; it was not converted all the same.
        const OperationOutcome outcome = personalisation == PersonalisationOutcome::poStopped
                ? OperationOutcome::ooFailed
                : OperationOutcome::ooDone;
        // The О is the Cyrillic capital letter, the K the Latin one.
        return Conclude(outcome, "\u041EK!");
    }
    OperatorDialogs.ShowError("Ошибка финальной проверки! Попробуйте повторить.");
    EndEntry(OperationOutcome::ooFailed);
    return OperationOutcome::ooFailed;
}

} // namespace ruzor

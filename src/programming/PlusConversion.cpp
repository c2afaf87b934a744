#include "CardOperations.h"

#include "PlusPersonalisation.h"

namespace ruzor {

OperationOutcome TCardOperations::ConvertToSl1()
{
    View.ShowCardSum({});
    if (GatherSettings() != SettingsCheck::scPassed)
        return OperationOutcome::ooRefused;
    const PersonalisationOutcome personalisation = PersonaliseToSL1(KestLib, OperatorDialogs);
    // The final check runs whatever the conversion did: a card that opens with the transport key
    // at the work block is what the system takes.
    if (RecogniseCard() == ckTransport) {
        // The О is the Cyrillic capital letter, the K the Latin one.
        OperatorDialogs.ShowInformation("\u041EK!");
        // A card the conversion stopped on can pass the check as it came, a MIFARE Classic card
        // fresh from the factory among them; it was not converted all the same.
        if (personalisation == PersonalisationOutcome::poStopped)
            return OperationOutcome::ooFailed;
        return OperationOutcome::ooDone;
    }
    OperatorDialogs.ShowError("Ошибка финальной проверки! Попробуйте повторить.");
    return OperationOutcome::ooFailed;
}

} // namespace ruzor

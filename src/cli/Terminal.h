#pragma once

#include "Dialogs.h"
#include "OperationSeams.h"
#include "StatusOwner.h"
#include "WorkingCardBatch.h"

#include <cstdio>
#include <optional>
#include <string>

namespace ruzor::cli {

// The operator's side of the card operations on a terminal: dialogs as lines (errors on the
// error stream, warnings and information on the output), the settings the options gave, and what
// the window would show, kept for the end of the command.
class TTerminal final : public Dialogs,
                        public SettingsSource,
                        public OperationView,
                        public StatusOwner
{
public:
    TTerminal(const SettingsForm &form, const OwnCardKeys &ownKeys, DialogAnswer answer);

    void ShowError(const std::string &text) override;
    void ShowWarning(const std::string &text) override;
    void ShowInformation(const std::string &text) override;
    [[nodiscard]] DialogAnswer AskOkCancel(const std::string &text) override;

    [[nodiscard]] SettingsCheck GatherSettings(ReaderSettings &settings, KeyTable &keys) override;
    void ShowSettingsBlock(const SettingsBlock &block) override;

    void ShowCardStatus(const std::string &text) override;
    void ShowCheckFields(const WorkingCardFields &fields) override;
    void ShowCardSum(const std::string &text) override;
    void ShowEmissionValues(const EmissionValues &values) override;
    void SetTestLog(const std::string &text) override;
    void AddTestLogLine(const std::string &line) override;

    void ShowReaderStatus(const std::string &text) override;

    // A line on the output, after the progress line if one stands there.
    void PrintLine(const std::string &line);
    // Redraws the progress line in place on a terminal; a plain line otherwise.
    void ShowProgress(const std::string &line);

    SettingsForm Form;
    // The test log goes to the output as it grows; off for the JSON dump.
    bool PrintTestLog = true;
    // Success dialogs are left unsaid, as in a batch run whose own lines say more.
    bool QuietInformation = false;
    std::string CardStatus;
    std::string ReaderStatus;
    std::string CardSum;
    std::optional<EmissionValues> Emission;
    // The text of the last error or warning, for the batch's record of a failed card.
    std::string LastComplaint;

private:
    void Write(std::FILE *stream, const std::string &line);

    OwnCardKeys OwnKeys;
    DialogAnswer Answer;
    bool ProgressOnTerminal = false;
    bool ProgressStanding = false;
};

} // namespace ruzor::cli

#pragma once

#include "CardRecords.h"
#include "ProgrammingCard.h"
#include "ReaderSettings.h"
#include "WorkingBlock.h"

#include <string>

namespace ruzor {

// Where the card operations get the operator's settings from: the settings tab in the window.
class SettingsSource
{
public:
    virtual ~SettingsSource() = default;
    // Takes the operator's settings into settings and fills the key table with the fixed keys and
    // the system key, as far as the checks pass; a failed check has shown its error dialog.
    [[nodiscard]] virtual SettingsCheck GatherSettings(ReaderSettings &settings,
                                                       KeyTable &keys) = 0;
    // Shows a settings block read from a card as the operator's settings, each field within the
    // limits of its control; the key shown enters the key table at the next gathering.
    virtual void ShowSettingsBlock(const SettingsBlock &block) = 0;
};

// What the card operations show besides dialogs.
class OperationView
{
public:
    virtual ~OperationView() = default;
    // Status panel 1: the kind of the card last recognised.
    virtual void ShowCardStatus(const std::string &text) = 0;
    // The check fields: facility, code and mask of the working card last read.
    virtual void ShowCheckFields(const WorkingCardFields &fields) = 0;
    // The sum of the two data blocks of the programming card last loaded; empty to clear it.
    virtual void ShowCardSum(const std::string &text) = 0;
    // The create group's mask, facility and code as a programming card carries them.
    virtual void ShowEmissionValues(const EmissionValues &values) = 0;
    // The test log: its whole text replaced, or one line added; either is shown at once, since
    // the log grows while the card is read.
    virtual void SetTestLog(const std::string &text) = 0;
    virtual void AddTestLogLine(const std::string &line) = 0;
};

} // namespace ruzor

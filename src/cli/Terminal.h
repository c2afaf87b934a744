#pragma once

#include "Dialogs.h"
#include "OperationSeams.h"
#include "StatusOwner.h"
#include "WorkingCardBatch.h"

#include <cstddef>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ruzor::cli {

// One output for the workers of several readers, each on a thread of its own: whole lines, one
// at a time, each starting with its reader's port. On a terminal every reader has a progress line
// at the bottom, redrawn in place; piped, a progress is a line like any other.
class TSharedOutput
{
public:
    explicit TSharedOutput(std::vector<std::string> ports);

    void Line(std::size_t reader, std::FILE *stream, const std::string &line);
    void Progress(std::size_t reader, const std::string &line);

private:
    // Takes the progress lines off the terminal, and puts them back.
    void EraseProgress();
    void DrawProgress();

    std::mutex Lock;
    const std::vector<std::string> Ports;
    const bool OnTerminal;
    std::vector<std::string> ProgressLines;
    bool ProgressDrawn = false;
};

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

    // Prints the reader's status on the error stream when it says something new: a search is
    // told once, not once a port and speed, and searches that keep finding no reader once.
    void ShowReaderStatus(const std::string &text) override;

    // A line on the output, after the progress line if one stands there.
    void PrintLine(const std::string &line);
    // The same on the error stream.
    void PrintErrorLine(const std::string &line);
    // Redraws the progress line in place on a terminal; a plain line otherwise.
    void ShowProgress(const std::string &line);
    // Sends every line to the shared output as this reader's, from now on.
    void ShareOutput(TSharedOutput &output, std::size_t reader);

    SettingsForm Form;
    // The test log goes to the output as it grows; off for the JSON dump.
    bool PrintTestLog = true;
    // Success dialogs are left unsaid, as in a batch run whose own lines say more.
    bool QuietInformation = false;
    // The command writes with the system key: a failed write says how to give one when the
    // settings hold none.
    bool SystemKeyNeeded = false;
    // A question was answered Cancel.
    bool QuestionDeclined = false;
    std::string CardStatus;
    // The reader was lost or not found, and no search has found it since.
    bool ReaderMissing = false;
    // The device that the reader's status names in place of the link's COM n, as for a reader of
    // a run on several readers, whose link has its one device for COM1; empty: COM n.
    std::string StatusDevice;
    // Called after a reader status was printed, as the batch draws its progress line again.
    std::function<void()> ReaderStatusPrinted;
    // What is said in place of "No reader": the devices tried and why no reader answered there.
    std::function<std::string()> NoReaderText;
    std::string CardSum;
    std::optional<EmissionValues> Emission;
    // The text of the last error or warning, for the batch's record of a failed card.
    std::string LastComplaint;

private:
    void Write(std::FILE *stream, const std::string &line);

    OwnCardKeys OwnKeys;
    DialogAnswer Answer;
    TSharedOutput *Shared = nullptr;
    std::size_t Reader = 0;
    bool ProgressOnTerminal = false;
    bool ProgressStanding = false;
    // What the last reader status printed said, without its port and reader number.
    std::string PrintedReaderStatus;
};

} // namespace ruzor::cli

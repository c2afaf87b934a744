#pragma once

#include "CardOperations.h"
#include "ReaderSettings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ruzor::cli {

enum class CliCommand : std::uint8_t {
    ccRecognise,
    ccDump,
    ccMakeWorking,
    ccMakeProgramming,
    ccLoadProgramming,
    ccMakeInit,
    ccMakeD,
    ccRemove,
    ccPersonalise,
};

// What the command line asks for.
struct Invocation
{
    // Help asked for: overall without a command, else the command's.
    bool Help = false;
    std::optional<CliCommand> Command;
    // The device that stands for COM1 instead of the settings file's list or the scan.
    std::string Port;
    // The settings tab as the options fill it in, from the tab's defaults.
    SettingsForm Settings;
    bool FromProgrammingCard = false;
    CreateGroup Group;
    // The create-group options given, which a programming card's values do not override.
    bool FacilityGiven = false;
    bool CodeGiven = false;
    bool MaskGiven = false;
    InitCardKind InitKind = InitCardKind::ikNewReaders;
    bool Json = false;
    bool YesReally = false;
    // Batch production: the cards to make, and the file that gets a row per card.
    std::optional<std::uint32_t> Count;
    std::string CsvFile;
};

struct ParsedCommandLine
{
    std::optional<Invocation> Taken;
    // What is wrong with the command line when nothing was taken.
    std::string Problem;
};

[[nodiscard]] ParsedCommandLine ParseCommandLine(const std::vector<std::string> &arguments);

[[nodiscard]] std::string OverallHelp();
[[nodiscard]] std::string CommandHelp(CliCommand command);

// The settings as the options that give them, for a form that can be given so.
[[nodiscard]] std::string SettingsOptions(const SettingsForm &form);

} // namespace ruzor::cli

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
    // A batch writes over cards whose work block holds something already.
    bool Rewrite = false;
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

// The settings as the options that give them, which every command that takes settings takes.
[[nodiscard]] std::string SettingsOptions(const SettingsForm &form);

// The bytes of a hexadecimal option value: 1 to most whole bytes, each two digits (or one),
// with ".", ":", "-" or a space between them; what is wrong with the text otherwise, such as
// "not hexadecimal" or "7 bytes, a key has 6".
struct HexOptionValue
{
    std::vector<std::uint8_t> Bytes;
    std::string Problem;
};
[[nodiscard]] HexOptionValue ReadHexOption(const std::string &text, std::size_t most,
                                           const std::string &limit);

} // namespace ruzor::cli

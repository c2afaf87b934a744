#pragma once

#include "CardOperations.h"
#include "ReaderSettings.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ruzor::cli {

enum ExitStatus : int {
    esDone = 0,
    // The operation failed or was refused, the register is unavailable, or a look-up in the
    // register found nothing.
    esFailed = 1,
    esUsage = 2,
    esNoReader = 3,
};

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
    // The register's commands, which reach no reader.
    ccRegisterList,
    ccRegisterFind,
    ccRegisterLose,
    ccRegisterExport,
    ccRegisterVerify,
    ccRegisterCheckpoint,
    ccRegisterAdopt,
    ccRegisterRelease,
    ccRegisterSetup,
};

[[nodiscard]] bool IsRegisterCommand(CliCommand command);

// What the command line asks for.
struct Invocation
{
    // Help asked for: overall without a command, else the command's.
    bool Help = false;
    std::optional<CliCommand> Command;
    // The devices that stand for COM1, COM2, ... instead of the settings file's list or the
    // scan; a batch of working cards runs on every reader among them at once.
    std::vector<std::string> Ports;
    // Not empty: PC/SC readers instead of the serial one, one for each text, the first whose name
    // holds it (empty: the first contactless one, else the first; "all": every contactless one).
    // A batch of working cards runs on every reader they name, any other command on the first.
    std::vector<std::string> Pcsc;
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
    // A number that another card holds is written all the same.
    bool AllowDuplicate = false;

    // The register's commands. list takes the number from the create-group options, when given,
    // and prints CSV with Csv, JSON with Json.
    bool Csv = false;
    // Hexadecimal capitals without separators: the card that list or find asks about.
    std::string Uid;
    // list: the entries from this day on, in UTC.
    std::optional<std::chrono::year_month_day> Since;
    // find and lose: the number.
    std::optional<CardNumber> Number;
    // export: the file that gets the entries; checkpoint: the file that gets the journal's last
    // row (empty: standard output).
    std::string ExportFile;
    // verify: the checkpoint to hold the register against.
    std::string CheckpointFile;
    // setup: the group role of the stations.
    std::string StationsRole = "ruzor_station";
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

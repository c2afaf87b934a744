#include "BatchTerminal.h"
#include "CliOptions.h"
#include "CliTexts.h"
#include "Configuration.h"
#include "Language.h"
#include "NoReader.h"
#include "ReaderDesks.h"
#include "ReaderWorker.h"
#include "RegisterCommands.h"
#include "SqlRegister.h"
#include "Terminal.h"
#include "WorkingCardBatch.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <optional>

using namespace ruzor;
using namespace ruzor::cli;

namespace {

int ExitFor(OperationOutcome outcome)
{
    switch (outcome) {
    case OperationOutcome::ooDone:
    case OperationOutcome::ooSkipped:
        return esDone;
    default:
        return esFailed;
    }
}

// Why the command cannot make working cards under the settings, or nothing. In number modes
// that take the card's UID as its number, the window disables the button (mode 3) or the
// create fields (mode 1); a batch makes numbered cards, so neither mode makes one.
std::optional<std::string> WorkingCardRefusal(const Invocation &invocation,
                                              const ReaderSettings &settings)
{
    if (invocation.Command != CliCommand::ccMakeWorking)
        return std::nullopt;
    const NumberModeControls controls = ControlsForNumberMode(settings.NumberMode);
    if (!controls.CreateButtonEnabled)
        return Say(Cli::tr("make-working: number mode %1 makes no working cards (the reader takes "
                           "the UID)"),
                   settings.NumberMode);
    if (invocation.Count && !controls.CreateFieldsEnabled)
        return Say(
                Cli::tr("make-working --count: number mode %1 writes no number on a working card "
                        "(the reader takes the UID), so a batch cannot make any"),
                settings.NumberMode);
    return std::nullopt;
}

std::string DumpJson(const CardDump &dump)
{
    std::string json = "{\"uid\":\"" + UidText(dump.Uid) + "\",\"sak\":" + std::to_string(dump.Sak)
            + ",\"sectors\":[";
    for (std::size_t sector = 0; sector < dump.Sectors.size(); ++sector) {
        const DumpedSector &dumped = dump.Sectors[sector];
        std::string key = "null";
        if (dumped.OpenedBy) {
            key = "\"";
            for (char c : dumped.Label)
                key += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
            key += "\"";
        }
        if (sector != 0)
            json += ',';
        json.append("{\"sector\":").append(std::to_string(sector)).append(",\"key\":");
        json.append(key).append("}");
    }
    return json + "]}";
}

// Runs the command on the card on the worker's reader; the exit status.
int RunCommand(const Invocation &invocation, CreateGroup group, TReaderWorker &worker)
{
    TCardOperations &operations = worker.Operations;
    TTerminal &terminal = worker.Terminal;
    switch (*invocation.Command) {
    case CliCommand::ccRecognise: {
        const auto kind = operations.ReadCard();
        return kind && *kind != ckNone ? esDone : esFailed;
    }
    case CliCommand::ccDump: {
        terminal.PrintTestLog = !invocation.Json;
        const CardDump dump = operations.DumpCard();
        // The dump shows no card status of its own; an empty reader has no JSON object either.
        if (dump.Outcome == DumpOutcome::doNoCard)
            terminal.ShowCardStatus("Нет карты");
        else if (invocation.Json && dump.Outcome != DumpOutcome::doRefused)
            terminal.PrintLine(DumpJson(dump));
        return dump.Outcome == DumpOutcome::doListed ? esDone : esFailed;
    }
    case CliCommand::ccMakeWorking: {
        if (!invocation.Count) {
            const WorkingCardResult result = operations.MakeWorkingCard(
                    group, WorkBlockOverwrite::woAlways,
                    invocation.AllowDuplicate ? HeldNumber::hnReissue : HeldNumber::hnRefuse);
            const OperationOutcome outcome = result.Outcome;
            if (outcome == OperationOutcome::ooHeld)
                terminal.PrintErrorLine(
                        HandedText(HeldNumberText(*result.Number, *result.HeldBy))
                        + HandedText(
                                TypedNumberText(group.Facility, result.WrittenCode, *result.Number))
                        + Say(Cli::tr(" Add --allow-duplicate to write it anyway.")));
            // The register records the number as the card carries it, which the values typed
            // may not be.
            if (outcome == OperationOutcome::ooDone && result.Number
                && !WrittenAsTyped(group.Facility, result.WrittenCode, *result.Number))
                terminal.PrintLine(Say(Cli::tr("written as %1 (typed %2:%3)"),
                                       NumberText(*result.Number), group.Facility,
                                       result.WrittenCode));
            if (outcome == OperationOutcome::ooUnconfirmed)
                terminal.PrintErrorLine(HandedText(std::string(UnconfirmedText)));
            if (outcome == OperationOutcome::ooSkipped)
                terminal.PrintLine(Say(Cli::tr("no number written: number mode %1 takes the "
                                               "card's UID as its number"),
                                       operations.Settings.NumberMode));
            return ExitFor(outcome);
        }
        return MakeWorkingOnReader(invocation, group, worker);
    }
    case CliCommand::ccMakeProgramming:
        return ExitFor(operations.MakeProgrammingCard(group));
    case CliCommand::ccLoadProgramming: {
        const OperationOutcome outcome = operations.LoadProgrammingCard();
        if (outcome == OperationOutcome::ooDone) {
            terminal.PrintLine(Say(Cli::tr("settings: %1"), SettingsOptions(terminal.Form)));
            if (terminal.Emission)
                terminal.PrintLine(Say(Cli::tr("create group: %1"),
                                       "--facility " + std::to_string(terminal.Emission->Facility)
                                               + " --code "
                                               + std::to_string(terminal.Emission->Code)
                                               + " --mask " + terminal.Emission->MaskText));
            terminal.PrintLine(Say(Cli::tr("sum: %1"), terminal.CardSum));
        }
        return ExitFor(outcome);
    }
    case CliCommand::ccMakeInit:
        return ExitFor(operations.MakeInitCard(invocation.InitKind));
    case CliCommand::ccMakeD:
        return ExitFor(operations.MakeDCard());
    case CliCommand::ccRemove:
        return ExitFor(operations.RemoveCard());
    case CliCommand::ccPersonalise:
        return ExitFor(operations.ConvertToSl1());
    // The register's commands reach no reader, and main runs them before it looks for one.
    case CliCommand::ccRegisterList:
    case CliCommand::ccRegisterFind:
    case CliCommand::ccRegisterLose:
    case CliCommand::ccRegisterExport:
    case CliCommand::ccRegisterVerify:
    case CliCommand::ccRegisterCheckpoint:
    case CliCommand::ccRegisterAdopt:
    case CliCommand::ccRegisterRelease:
    case CliCommand::ccRegisterSetup:
        break;
    }
    return esUsage;
}

// The settings and create-group values of the programming card on the reader, as the window's
// loading takes them; then the programming card must leave and, for a single card, the card to
// work on be laid.
bool LoadFromProgrammingCard(const Invocation &invocation, CreateGroup &group,
                             TReaderWorker &worker)
{
    TCardOperations &operations = worker.Operations;
    TTerminal &terminal = worker.Terminal;
    if (operations.LoadProgrammingCard() != OperationOutcome::ooDone)
        return false;
    if (terminal.Emission) {
        if (!invocation.FacilityGiven)
            group.Facility = terminal.Emission->Facility;
        if (!invocation.CodeGiven)
            group.Code = terminal.Emission->Code;
        if (!invocation.MaskGiven)
            group.MaskText = terminal.Emission->MaskText;
    }
    if (*invocation.Command == CliCommand::ccLoadProgramming)
        return true;
    terminal.PrintLine(Say(Cli::tr("settings loaded: %1"), SettingsOptions(terminal.Form)));
    const std::optional<CardUid> programmingCard = operations.PresentCard();
    terminal.PrintLine(Say(Cli::tr("take the programming card off the reader")));
    TWaitingTerminal quiet;
    TWorkingCardBatch waiting(operations, worker.Clock, quiet);
    CatchInterrupt();
    if (programmingCard)
        waiting.WaitForTakeOff(*programmingCard, {});
    if (invocation.Count)
        return !InterruptAsked();
    terminal.PrintLine(Say(Cli::tr("lay the card")));
    return waiting.WaitForCard({}).has_value();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QTranslator language;
    (void)InstallLanguage(LocaleLanguage(), language);
    std::vector<std::string> arguments;
    for (int at = 1; at < argc; ++at)
        arguments.emplace_back(argv[at]);
    const ParsedCommandLine parsed = ParseCommandLine(arguments);
    if (!parsed.Taken) {
        std::fprintf(stderr, "ruzor-cli: %s\n",
                     Say(Cli::tr("%1 (see ruzor-cli --help)"), parsed.Problem).c_str());
        return esUsage;
    }
    const Invocation &invocation = *parsed.Taken;
    if (invocation.Help) {
        const std::string help =
                invocation.Command ? CommandHelp(*invocation.Command) : OverallHelp();
        std::fputs(help.c_str(), stdout);
        return esDone;
    }

    // The window's settings file: the service keys and the devices of COM1, COM2, ...
    const ConfigurationRead configuration = ReadSettingsFile();
    if (!configuration.Taken) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(configuration.Problem));
        return esUsage;
    }
    if (!configuration.Warning.isEmpty())
        std::fprintf(stderr, "%s\n", qUtf8Printable(configuration.Warning));
    const RegisterLocation &location = configuration.Taken->Register;
    if (IsRegisterCommand(*invocation.Command)) {
        if (!location.Enabled) {
            std::fprintf(stderr, "ruzor-cli: %s\n",
                         Say(Cli::tr("the register is off (register/enabled=false in the settings "
                                     "file): it has nothing to show"))
                                 .c_str());
            return esUsage;
        }
        // Verifying, a checkpoint and the setup read a register whatever it holds; the other
        // commands are the station's, which refuses a register that is not the one it wrote to.
        const CliCommand command = *invocation.Command;
        const bool audit = command == CliCommand::ccRegisterVerify
                || command == CliCommand::ccRegisterCheckpoint
                || command == CliCommand::ccRegisterSetup;
        TSqlRegister cardRegister(location, audit ? RegisterUse::ruAudit : RegisterUse::ruStation);
        cardRegister.RememberIn(TSqlRegister::DefaultMemoryPath());
        return RunRegisterCommand(invocation, cardRegister);
    }

    QStringList ports = configuration.Taken->Ports;
    // Paths, also without a folder: Qt would take a bare name for a device in /dev.
    if (!invocation.Ports.empty()) {
        ports.clear();
        for (const std::string &port : invocation.Ports)
            ports.append(QFileInfo(QString::fromStdString(port)).absoluteFilePath());
    }

    // --port names a serial reader, whatever the settings file says.
    std::vector<std::string> pcscNames = invocation.Pcsc;
    if (pcscNames.empty() && configuration.Taken->Pcsc && invocation.Ports.empty()) {
        for (const QString &name : configuration.Taken->PcscNames)
            pcscNames.push_back(name.toStdString());
        if (pcscNames.empty())
            pcscNames.emplace_back();
    }
    const bool pcsc = !pcscNames.empty();
    ReaderChoice reader = SerialReader {ports};
    if (pcsc)
        reader = PcscReaderName {pcscNames.front(), configuration.Taken->PcscKeys};
    TReaderWorker worker(invocation, *configuration.Taken, reader);
    TCardOperations &operations = worker.Operations;
    TTerminal &terminal = worker.Terminal;
    // A bad setting, or a command the settings do not allow, is refused before anything is sent
    // to a reader.
    if (operations.GatherSettings() != SettingsCheck::scPassed)
        return esUsage;
    const auto refuse = [&](const std::string &refusal) {
        std::fprintf(stderr, "ruzor-cli: %s\n", refusal.c_str());
        return esUsage;
    };
    if (const auto refusal = WorkingCardRefusal(invocation, operations.Settings))
        return refuse(*refusal);

    // A batch runs on every reader given, or on every one the search finds.
    if (*invocation.Command == CliCommand::ccMakeWorking && invocation.Count) {
        std::vector<ReaderChoice> readers;
        if (pcsc) {
            const PcscReadersChosen chosen = ChoosePcscReaders(pcscNames);
            if (!chosen.Missing.empty()) {
                std::fprintf(stderr, "ruzor-cli: %s\n", chosen.Missing.c_str());
                return esNoReader;
            }
            for (const std::string &name : chosen.Readers)
                readers.emplace_back(PcscReaderName {name, configuration.Taken->PcscKeys});
        } else {
            // Devices given are taken as they are; a list from the settings or the scan is
            // searched.
            QStringList devices = SearchedDevices(ports);
            if (invocation.Ports.empty() && devices.size() > 1)
                devices = ReadersAmong(devices);
            for (const QString &device : devices)
                readers.emplace_back(SerialReader {{device}});
        }
        if (readers.size() > 1) {
            if (invocation.FromProgrammingCard)
                return refuse(Say(Cli::tr("--from-programming-card takes one reader: give it with "
                                          "--port or --pcsc")));
            CreateGroup group = invocation.Group;
            group.Increment = operations.Settings.Increment != 0;
            return MakeWorkingOnReaders(invocation, group, readers, *configuration.Taken);
        }
    }

    // The first command finds no open port and so searches the reader; a search that finds
    // none leaves the port closed.
    (void)worker.Link().Identify();
    if (!worker.Link().ReaderFound())
        return esNoReader;

    CreateGroup group = invocation.Group;
    int status = esFailed;
    if (!invocation.FromProgrammingCard || LoadFromProgrammingCard(invocation, group, worker)) {
        // The settings the command runs with, a programming card's among them; the create
        // group steps on as the gathered settings say, as the window's one increment box does.
        if (operations.GatherSettings() != SettingsCheck::scPassed)
            return esFailed;
        if (const auto refusal = WorkingCardRefusal(invocation, operations.Settings))
            return refuse(*refusal);
        group.Increment = operations.Settings.Increment != 0;
        status = RunCommand(invocation, group, worker);
    }
    // The card status is that of the last card the command handled, also after Ctrl+C: a card
    // laid since is not read. The JSON dump keeps the output for its object.
    if (!terminal.CardStatus.empty() && invocation.Json)
        terminal.PrintErrorLine(HandedText(terminal.CardStatus));
    else if (!terminal.CardStatus.empty())
        terminal.PrintLine(HandedText(terminal.CardStatus));
    if (*invocation.Command == CliCommand::ccRemove && terminal.QuestionDeclined)
        terminal.PrintErrorLine(
                Say(Cli::tr("the programming card stays: add --yes-really to remove it")));
    return status;
}

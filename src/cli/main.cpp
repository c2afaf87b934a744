#include "CliOptions.h"
#include "Clock.h"
#include "Configuration.h"
#include "Hex.h"
#include "KestLib.h"
#include "QtSerialPort.h"
#include "Terminal.h"
#include "WorkingCardBatch.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSerialPort>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace ruzor;
using namespace ruzor::cli;

namespace {

enum ExitStatus : int {
    esDone = 0,
    esFailed = 1,
    esUsage = 2,
    esNoReader = 3,
};

volatile std::sig_atomic_t StopAsked = 0;

void OnInterrupt(int)
{
    StopAsked = 1;
}

// Ctrl+C ends a batch run after the card in hand; the reader exchange in progress is restarted,
// not broken off.
void CatchInterrupt()
{
    struct sigaction action
    { };
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

std::string UidText(const CardUid &uid)
{
    return FormatHexBytes(uid, "");
}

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

std::string CsvField(std::string text)
{
    if (text.find_first_of(",\"\n") == std::string::npos)
        return text;
    for (std::size_t at = text.find('"'); at != std::string::npos; at = text.find('"', at + 2))
        text.insert(at, 1, '"');
    return '"' + text + '"';
}

std::string CodesText(const std::vector<std::uint16_t> &codes)
{
    std::string text;
    for (std::uint16_t code : codes)
        text += (text.empty() ? "" : ",") + std::to_string(code);
    return text.empty() ? "none" : text;
}

// Why no reader answered at a device the search tried.
std::string DeviceProblem(const QString &device)
{
    const QByteArray path = QFile::encodeName(device);
    struct stat status
    { };
    if (stat(path.constData(), &status) != 0) {
        if (errno == EACCES)
            return "permission denied";
        return errno == ENOENT || errno == ENOTDIR ? "no such file" : std::strerror(errno);
    }
    if (access(path.constData(), R_OK | W_OK) != 0 && errno == EACCES)
        return "permission denied";
    if (!S_ISCHR(status.st_mode))
        return "not a serial device";
    // Opened once more, as the search opened it, to learn what stood in its way.
    QSerialPort probe(device);
    if (probe.open(QIODevice::ReadWrite))
        return "no answer";
    switch (probe.error()) {
    case QSerialPort::PermissionError:
        // With the rights to the device, Qt says so of a device another program holds.
        return "in use by another program";
    case QSerialPort::UnsupportedOperationError:
        return "not a serial device";
    default:
        return probe.errorString().toStdString();
    }
}

// "No reader" with the devices tried and why none answered, the devices of one reason together:
// a scan may try dozens of /dev/ttyS* that say the same.
std::string NoReaderText(const QStringList &devices)
{
    if (devices.isEmpty())
        return "No reader: there is no /dev/ttyUSB*, /dev/ttyACM* or /dev/ttyS* (give --port "
               "DEVICE)";
    std::vector<std::pair<std::string, QStringList>> byProblem;
    for (const QString &device : devices) {
        const std::string problem = DeviceProblem(device);
        const auto known = std::find_if(byProblem.begin(), byProblem.end(),
                                        [&](const auto &entry) { return entry.first == problem; });
        if (known == byProblem.end())
            byProblem.emplace_back(problem, QStringList {device});
        else
            known->second << device;
    }
    std::string text;
    for (const auto &[problem, tried] : byProblem) {
        text += (text.empty() ? "No reader at " : "; ") + tried.front().toStdString();
        if (const auto others = tried.size() - 1; others > 0)
            text += " and " + std::to_string(others)
                    + (others == 1 ? " more device" : " more devices");
        text += ": " + problem;
    }
    return text;
}

// The batch run on the terminal: a line per card, a progress line, and the CSV rows.
class TBatchTerminal final : public BatchView
{
public:
    TBatchTerminal(TTerminal &terminal, std::uint32_t count, std::FILE *csv)
        : Terminal(terminal), Count(count), Csv(csv)
    {
        Terminal.ReaderStatusPrinted = [this] { Terminal.ShowProgress(Progress()); };
    }
    ~TBatchTerminal() override { Terminal.ReaderStatusPrinted = nullptr; }
    TBatchTerminal(const TBatchTerminal &) = delete;
    TBatchTerminal &operator=(const TBatchTerminal &) = delete;

    void ShowWaiting(BatchWait wait, const BatchSummary &summary) override
    {
        Waiting = wait;
        Summary = summary;
        if (wait == BatchWait::bwForCard)
            Terminal.ShowProgress(Progress());
    }

    void ShowCardWrittenBefore(const CardUid &uid) override
    {
        Terminal.PrintLine("card " + UidText(uid)
                           + " was written in this run already; not written again, take it off");
    }

    void ShowCard(const BatchCard &card, const BatchSummary &summary) override
    {
        if (card.Outcome == BatchCardOutcome::bcOccupied) {
            Terminal.PrintLine("card " + UidText(card.Uid) + " holds " + Terminal.CardStatus
                               + " already; not written, take it off (--rewrite writes over it)");
            return;
        }
        std::string result = "written";
        if (card.Outcome == BatchCardOutcome::bcWritten) {
            LastCode = card.Code;
            LastWrittenAt = Clock.NowMs();
            if (!FirstWrittenAt)
                FirstWrittenAt = LastWrittenAt;
        } else {
            result = "failed: " + card.Failure;
            if (!Terminal.LastComplaint.empty())
                result += " (" + Terminal.LastComplaint + ")";
        }
        Terminal.LastComplaint.clear();
        Terminal.PrintLine("laid card " + std::to_string(card.Place) + "/" + std::to_string(Count)
                           + ": code " + std::to_string(card.Code) + " " + result
                           + ", take it off");
        if (Csv) {
            // The local time with its offset from UTC, both of the same moment.
            const QDateTime now = QDateTime::currentDateTime();
            const std::string row =
                    now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate).toStdString()
                    + "," + UidText(card.Uid) + "," + std::to_string(card.Facility) + ","
                    + std::to_string(card.Code) + "," + CsvField(card.MaskText) + ","
                    + CsvField(result) + "\n";
            std::fputs(row.c_str(), Csv);
            std::fflush(Csv);
        }
        Waiting = BatchWait::bwForTakeOff;
        Summary = summary;
        Terminal.ShowProgress(Progress());
    }

    bool StopRequested() override { return StopAsked != 0; }

private:
    // The progress line, and what the run waits for when it waits for the operator or the
    // reader.
    std::string Progress()
    {
        std::string line = std::to_string(Summary.Written) + "/" + std::to_string(Count)
                + " written, " + std::to_string(Summary.Failed) + " failed, ";
        // A rate takes two cards: the cards written after the first over the time from the first
        // to the last.
        if (Summary.Written >= 2 && FirstWrittenAt && LastWrittenAt > *FirstWrittenAt) {
            char rate[40];
            std::snprintf(rate, sizeof(rate), "%.1f cards/min, ",
                          (Summary.Written - 1) * 60000.0
                                  / static_cast<double>(LastWrittenAt - *FirstWrittenAt));
            line += rate;
        }
        line += "last code " + (LastCode ? std::to_string(*LastCode) : std::string("-"));
        if (Terminal.ReaderMissing)
            return line + " - waiting for the reader";
        return line + (Waiting == BatchWait::bwForCard ? " - lay the next card" : "");
    }

    TTerminal &Terminal;
    std::uint32_t Count;
    std::FILE *Csv;
    TSteadyClock Clock;
    std::optional<std::uint16_t> LastCode;
    // When the first and the last card of the run were written.
    std::optional<std::uint64_t> FirstWrittenAt;
    std::uint64_t LastWrittenAt = 0;
    BatchWait Waiting = BatchWait::bwForCard;
    BatchSummary Summary;
};

// The waits of a single card's run, whose own lines say what to lay or take off.
class TWaitingTerminal final : public BatchView
{
public:
    void ShowWaiting(BatchWait, const BatchSummary &) override { }
    void ShowCardWrittenBefore(const CardUid &) override { }
    void ShowCard(const BatchCard &, const BatchSummary &) override { }
    bool StopRequested() override { return StopAsked != 0; }
};

// Why a run of cards ended before its count, for its summary.
std::string EndText(const BatchSummary &summary)
{
    switch (summary.End) {
    case BatchEnd::beCounted:
        return {};
    case BatchEnd::beStopped:
        return "stopped before the count";
    case BatchEnd::beNothingToWrite:
        return "the number mode writes no number on a card";
    case BatchEnd::beCodeRangeEnd:
        return "code " + std::to_string(summary.NextCode)
                + " is the last code, and no code is written on two cards";
    case BatchEnd::beCodeRepeats:
        return "the code does not step on, and no code is written on two cards";
    }
    return {};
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
    const std::string mode = "number mode " + std::to_string(settings.NumberMode);
    if (!controls.CreateButtonEnabled)
        return "make-working: " + mode + " makes no working cards (the reader takes the UID)";
    if (invocation.Count && !controls.CreateFieldsEnabled)
        return "make-working --count: " + mode
                + " writes no number on a working card (the reader takes the UID), so a batch "
                  "cannot make any";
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

// Runs the command on the card on the reader; the exit status.
int RunCommand(const Invocation &invocation, CreateGroup group, TCardOperations &operations,
               TTerminal &terminal, Clock &clock)
{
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
            const OperationOutcome outcome = operations.MakeWorkingCard(group).Outcome;
            if (outcome == OperationOutcome::ooSkipped)
                terminal.PrintLine("no number written: number mode "
                                   + std::to_string(operations.Settings.NumberMode)
                                   + " takes the card's UID as its number");
            return ExitFor(outcome);
        }
        std::FILE *csv = nullptr;
        if (!invocation.CsvFile.empty()) {
            csv = std::fopen(invocation.CsvFile.c_str(), "a");
            if (!csv) {
                terminal.ShowError("cannot open " + invocation.CsvFile);
                return esUsage;
            }
        }
        terminal.QuietInformation = true;
        TBatchTerminal view(terminal, *invocation.Count, csv);
        TWorkingCardBatch batch(operations, clock, view,
                                invocation.Rewrite ? BatchRewrite::brRewrite
                                                   : BatchRewrite::brKeepOccupied);
        CatchInterrupt();
        const BatchSummary summary = batch.Run(group, *invocation.Count);
        if (csv)
            std::fclose(csv);
        const bool codeLeft = summary.End != BatchEnd::beCodeRangeEnd;
        terminal.PrintLine("cards written: " + std::to_string(summary.Written)
                           + ", failed: " + std::to_string(summary.Failed)
                           + ", codes: " + CodesText(summary.Codes) + ", next code: "
                           + (codeLeft ? std::to_string(summary.NextCode) : "none"));
        if (summary.End != BatchEnd::beCounted)
            terminal.PrintLine("the run ended after " + std::to_string(summary.Written) + " of "
                               + std::to_string(*invocation.Count) + " cards: " + EndText(summary));
        // Failed cards have been reported one by one; the run is done once it made its count.
        return summary.Written == *invocation.Count ? esDone : esFailed;
    }
    case CliCommand::ccMakeProgramming:
        return ExitFor(operations.MakeProgrammingCard(group));
    case CliCommand::ccLoadProgramming: {
        const OperationOutcome outcome = operations.LoadProgrammingCard();
        if (outcome == OperationOutcome::ooDone) {
            terminal.PrintLine("settings: " + SettingsOptions(terminal.Form));
            if (terminal.Emission)
                terminal.PrintLine("create group: --facility "
                                   + std::to_string(terminal.Emission->Facility) + " --code "
                                   + std::to_string(terminal.Emission->Code) + " --mask "
                                   + terminal.Emission->MaskText);
            terminal.PrintLine("sum: " + terminal.CardSum);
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
    }
    return esUsage;
}

// The settings and create-group values of the programming card on the reader, as the window's
// loading takes them; then the programming card must leave and, for a single card, the card to
// work on be laid.
bool LoadFromProgrammingCard(const Invocation &invocation, CreateGroup &group,
                             TCardOperations &operations, TTerminal &terminal, Clock &clock)
{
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
    terminal.PrintLine("settings loaded: " + SettingsOptions(terminal.Form));
    const std::optional<CardUid> programmingCard = operations.PresentCard();
    terminal.PrintLine("take the programming card off the reader");
    TWaitingTerminal quiet;
    TWorkingCardBatch waiting(operations, clock, quiet);
    CatchInterrupt();
    if (programmingCard)
        waiting.WaitForTakeOff(*programmingCard, {});
    if (invocation.Count)
        return StopAsked == 0;
    terminal.PrintLine("lay the card");
    return waiting.WaitForCard({}).has_value();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    std::vector<std::string> arguments;
    for (int at = 1; at < argc; ++at)
        arguments.emplace_back(argv[at]);
    const ParsedCommandLine parsed = ParseCommandLine(arguments);
    if (!parsed.Taken) {
        std::fprintf(stderr, "ruzor-cli: %s (see ruzor-cli --help)\n", parsed.Problem.c_str());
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
    QStringList ports = configuration.Taken->Ports;
    // A path, also without a folder: Qt would take a bare name for a device in /dev.
    if (!invocation.Port.empty())
        ports = {QFileInfo(QString::fromStdString(invocation.Port)).absoluteFilePath()};

    TTerminal terminal(invocation.Settings, configuration.Taken->Keys,
                       invocation.YesReally ? DialogAnswer::daOk : DialogAnswer::daCancel);
    TSteadyClock clock;
    TKestLib kestLib(std::make_unique<TQtSerialPort>(ports), clock);
    kestLib.Owner = &terminal;
    terminal.NoReaderText = [&ports] {
        return NoReaderText(ports.isEmpty() ? TQtSerialPort::ScanDevices() : ports);
    };
    TCardOperations operations(kestLib, terminal, terminal, terminal);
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

    // The first command finds no open port and so searches the reader; a search that finds
    // none leaves the port closed.
    (void)kestLib.SendCommand(cmIdentify, 0);
    if (!kestLib.PortHandle->IsOpen())
        return esNoReader;

    terminal.SystemKeyNeeded = *invocation.Command == CliCommand::ccMakeWorking
            || (*invocation.Command == CliCommand::ccMakeInit
                && invocation.InitKind == InitCardKind::ikSystemReaders);
    CreateGroup group = invocation.Group;
    int status = esFailed;
    if (!invocation.FromProgrammingCard
        || LoadFromProgrammingCard(invocation, group, operations, terminal, clock)) {
        // The settings the command runs with, a programming card's among them; the create
        // group steps on as the gathered settings say, as the window's one increment box does.
        if (operations.GatherSettings() != SettingsCheck::scPassed)
            return esFailed;
        if (const auto refusal = WorkingCardRefusal(invocation, operations.Settings))
            return refuse(*refusal);
        group.Increment = operations.Settings.Increment != 0;
        status = RunCommand(invocation, group, operations, terminal, clock);
    }
    // Ctrl+C ends the run with the card status of the last card handled; the reader may hold
    // another by now, or none.
    if (StopAsked != 0)
        (void)operations.ReadCard();
    // The JSON dump keeps the output for its object.
    if (!terminal.CardStatus.empty() && invocation.Json)
        terminal.PrintErrorLine(terminal.CardStatus);
    else if (!terminal.CardStatus.empty())
        terminal.PrintLine(terminal.CardStatus);
    if (*invocation.Command == CliCommand::ccRemove && terminal.QuestionDeclined)
        terminal.PrintErrorLine("the programming card stays: add --yes-really to remove it");
    return status;
}

// The card operations on a real line: ruzor-sim runs as a process of its own on a
// pseudo-terminal, and TKestLib talks to it through the Qt serial port with the steady clock,
// the port list taken from a settings file as the program takes it. Each operation's wall time
// stands beside the protocol's floor: the 20 ms pause before each request plus every frame byte
// both ways at 115200 baud, ten bits a byte. The reader's own frame log counts the requests and
// gives the frames whose bytes the floor counts.
//
// A pseudo-terminal carries bytes at no line speed, so a client that adds nothing of its own
// stays below the floor by the bytes' time. What the client, the pseudo-terminal and ruzor-sim
// cost together is the wall time over the pauses alone; on a serial line it comes on top of the
// bytes' time.
//
// Then a series of working cards, the same on both front ends: ruzor-cli's batch as a process of
// its own, and the window's series in this process, built as the program builds it, each against
// ruzor-sim with a hand that lays a fresh card whenever the front end looks into an empty field
// and takes each card off once it has been written and read back. The pace counts from the first
// card made to the last, beside the floor of the requests the reader logged.
//
// Then the program's start-up: build/src/shell/ruzor with no reader behind its one port, from
// the start of the process to the first frame of its window: the first flush of the window's
// backing store, which a small library preloaded into the program reports on standard error.

#include "CardAccess.h"
#include "CardOperations.h"
#include "Clock.h"
#include "Configuration.h"
#include "KestLib.h"
#include "MainWindow.h"
#include "MessageBoxDialogs.h"
#include "QtSerialPort.h"
#include "RegisterFill.h"
#include "SimProcess.h"
#include "SqlRegister.h"
#include "WorkingCardBatch.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace ruzor;

namespace {

constexpr double PauseMs = 20.0;
constexpr double BitsPerByte = 10.0;
constexpr double LineBaud = 115200.0;
constexpr int LineTimeoutMs = 5000;

using SteadyTime = std::chrono::steady_clock::time_point;

double MillisecondsSince(SteadyTime start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Ends the benchmark; thrown, so that the children and the temporary files go with it.
[[noreturn]] void Fail(const std::string &text)
{
    throw std::runtime_error(text);
}

// Reads lines from a descriptor, each within a time limit.
class TLineReader
{
public:
    explicit TLineReader(int fd) : Fd(fd) { }

    // The next line, or nothing when none comes within the limit or the other end closed.
    std::optional<std::string> ReadLine(int timeoutMs)
    {
        const SteadyTime start = std::chrono::steady_clock::now();
        for (;;) {
            if (const auto end = Pending.find('\n'); end != std::string::npos) {
                std::string line = Pending.substr(0, end);
                Pending.erase(0, end + 1);
                return line;
            }
            const int left = timeoutMs - static_cast<int>(MillisecondsSince(start));
            pollfd readable = {Fd, POLLIN, 0};
            if (left <= 0 || poll(&readable, 1, left) <= 0)
                return std::nullopt;
            char bytes[4096];
            const ssize_t count = read(Fd, bytes, sizeof bytes);
            if (count <= 0)
                return std::nullopt;
            Pending.append(bytes, static_cast<std::size_t>(count));
        }
    }

private:
    int Fd;
    std::string Pending;
};

// A child process whose standard output and standard error come back through one pipe.
class TChild
{
public:
    TChild(const std::vector<std::string> &arguments, const std::vector<std::string> &environment)
    {
        int output[2] = {-1, -1};
        if (pipe(output) != 0)
            Fail("no pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, output[0]);
        posix_spawn_file_actions_addclose(&actions, output[1]);
        std::vector<std::string> argumentTexts = arguments;
        std::vector<std::string> variables = test::EnvironmentWith(environment);
        const std::vector<char *> argv = test::SpawnArray(argumentTexts);
        const std::vector<char *> envp = test::SpawnArray(variables);
        Started = std::chrono::steady_clock::now();
        if (posix_spawn(&Pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            Fail("cannot start " + arguments[0]);
        posix_spawn_file_actions_destroy(&actions);
        close(output[1]);
        Output = output[0];
        Lines = TLineReader(Output);
    }

    ~TChild()
    {
        Stop();
        close(Output);
    }

    TChild(const TChild &) = delete;
    TChild &operator=(const TChild &) = delete;

    // Ends the child: it is asked with SIGTERM, and killed when it has not ended in two seconds.
    void Stop()
    {
        if (Pid <= 0)
            return;
        kill(Pid, SIGTERM);
        for (int waited = 0; waited < 2000; waited += 10) {
            if (waitpid(Pid, nullptr, WNOHANG) == Pid) {
                Pid = -1;
                return;
            }
            usleep(10'000);
        }
        kill(Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
        Pid = -1;
    }

    SteadyTime Started;
    int Output = -1;
    TLineReader Lines {-1};

private:
    pid_t Pid = -1;
};

// The control socket of ruzor-sim: one console command a line, answered by lines that end with
// "ok" or "error: ...".
class TSimControl
{
public:
    explicit TSimControl(const std::string &path)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof(address.sun_path))
            Fail("control socket path too long: " + path);
        std::strcpy(address.sun_path, path.c_str());
        Socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (Socket < 0
            || connect(Socket, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
            Fail("cannot reach the control socket " + path);
        Reader = TLineReader(Socket);
    }
    ~TSimControl() { close(Socket); }
    TSimControl(const TSimControl &) = delete;
    TSimControl &operator=(const TSimControl &) = delete;

    // The answer's lines before its closing "ok"; an error ends the benchmark.
    std::vector<std::string> Command(const std::string &line)
    {
        const std::string text = line + '\n';
        if (write(Socket, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            Fail("ruzor-sim took no command");
        std::vector<std::string> lines;
        for (;;) {
            const auto answer = Reader.ReadLine(LineTimeoutMs);
            if (!answer)
                Fail("ruzor-sim did not answer \"" + line + "\"");
            if (*answer == "ok")
                return lines;
            if (answer->starts_with("error"))
                Fail("ruzor-sim: \"" + line + "\": " + *answer);
            lines.push_back(*answer);
        }
    }

private:
    int Socket = -1;
    TLineReader Reader {-1};
};

// What the line carried during one operation, from the reader's frame log.
struct LineTraffic
{
    int Requests = 0;
    std::size_t FrameBytes = 0;

    [[nodiscard]] double PausesMs() const { return Requests * PauseMs; }
    [[nodiscard]] double FloorMs() const
    {
        return PausesMs() + static_cast<double>(FrameBytes) * BitsPerByte / LineBaud * 1000.0;
    }
};

// Log lines read "-> 115200 seq 01 cmd 45: 52 08" (a request) or "<- ..." (an answer); each
// frame is built again as it went on the line, stuffed.
LineTraffic TrafficOf(const std::vector<std::string> &log)
{
    LineTraffic traffic;
    for (const std::string &line : log) {
        char direction[3] = {};
        unsigned speed = 0;
        unsigned sequence = 0;
        unsigned command = 0;
        int consumed = 0;
        if (std::sscanf(line.c_str(), "%2s %u seq %x cmd %x%n", direction, &speed, &sequence,
                        &command, &consumed)
            != 4)
            Fail("unexpected log line: " + line);
        std::vector<std::uint8_t> payload;
        std::istringstream bytes(line.substr(static_cast<std::size_t>(consumed)));
        bytes.ignore(1, ':');
        for (unsigned byte = 0; bytes >> std::hex >> byte;)
            payload.push_back(static_cast<std::uint8_t>(byte));
        FrameBuffer frame {};
        const auto length = BuildFrame(static_cast<std::uint8_t>(sequence),
                                       static_cast<std::uint8_t>(command), payload, frame);
        if (!length)
            Fail("a logged frame does not fit: " + line);
        traffic.FrameBytes += *length;
        if (std::strcmp(direction, "->") == 0)
            ++traffic.Requests;
    }
    return traffic;
}

// The operator who answers OK to every question.
class TAgreeingDialogs final : public Dialogs
{
public:
    void ShowError(const std::string &text) override { Errors.push_back(text); }
    void ShowWarning(const std::string &text) override { Errors.push_back(text); }
    void ShowInformation(const std::string &) override { }
    DialogAnswer AskOkCancel(const std::string &) override { return DialogAnswer::daOk; }

    std::vector<std::string> Errors;
};

// The settings tab with the system key 11..66 and the work block 8; a view that shows nothing.
class TBenchForm final : public SettingsSource, public OperationView
{
public:
    explicit TBenchForm(Dialogs &dialogs) : OperatorDialogs(dialogs)
    {
        Form.KeyText = "11.22.33.44.55.66";
        Form.Block = 8;
        Form.Increment = true;
    }
    SettingsCheck GatherSettings(ReaderSettings &settings, KeyTable &keys) override
    {
        return GatherSettingsFrom(Form, settings, keys, OwnCardKeys {}, OperatorDialogs);
    }
    void ShowSettingsBlock(const SettingsBlock &) override { }
    void ShowCardStatus(const std::string &) override { }
    void ShowCheckFields(const WorkingCardFields &) override { }
    void ShowCardSum(const std::string &) override { }
    void ShowEmissionValues(const EmissionValues &) override { }
    void SetTestLog(const std::string &) override { }
    void AddTestLogLine(const std::string &) override { }

private:
    SettingsForm Form;
    Dialogs &OperatorDialogs;
};

// One row of the table: the card laid and made ready untimed, then the operation timed; the
// operation says whether it took its normal path.
struct OperationCase
{
    const char *Name;
    const char *Card;
    // The kind of card ruzor-sim lays, "classic1k" or "plus".
    const char *Kind;
    std::function<void(TCardOperations &)> Prepare;
    std::function<bool(TCardOperations &)> Run;
};

bool IsDone(OperationOutcome outcome)
{
    return outcome == OperationOutcome::ooDone;
}

std::vector<OperationCase> OperationCases()
{
    const auto nothing = [](TCardOperations &) {};
    const auto makeWorking = [](TCardOperations &operations) {
        if (operations.MakeWorkingCard({}).Outcome != OperationOutcome::ooDone)
            Fail("no working card made for the next operation");
    };
    const auto makeProgramming = [](TCardOperations &operations) {
        if (operations.MakeProgrammingCard({}) != OperationOutcome::ooDone)
            Fail("no programming card made for the next operation");
    };
    return {
            {"ReadCard", "working card", "classic1k", makeWorking,
             [](TCardOperations &operations) { return operations.ReadCard() == ckSystem; }},
            {"MakeWorkingCard", "fresh card", "classic1k", nothing,
             [](TCardOperations &operations) {
                 return IsDone(operations.MakeWorkingCard({}).Outcome);
             }},
            {"MakeProgrammingCard", "fresh card", "classic1k", nothing,
             [](TCardOperations &operations) {
                 return IsDone(operations.MakeProgrammingCard({}));
             }},
            {"LoadProgrammingCard", "programming card", "classic1k", makeProgramming,
             [](TCardOperations &operations) { return IsDone(operations.LoadProgrammingCard()); }},
            {"MakeInitCard (new readers)", "fresh card", "classic1k", nothing,
             [](TCardOperations &operations) {
                 return IsDone(operations.MakeInitCard(InitCardKind::ikNewReaders));
             }},
            {"MakeInitCard (system readers)", "fresh card", "classic1k", nothing,
             [](TCardOperations &operations) {
                 return IsDone(operations.MakeInitCard(InitCardKind::ikSystemReaders));
             }},
            {"MakeDCard", "fresh card", "classic1k", nothing,
             [](TCardOperations &operations) { return IsDone(operations.MakeDCard()); }},
            {"RemoveCard", "working card", "classic1k", makeWorking,
             [](TCardOperations &operations) { return IsDone(operations.RemoveCard()); }},
            {"ConvertToSl1", "MIFARE Plus, SL0", "plus", nothing,
             [](TCardOperations &operations) { return IsDone(operations.ConvertToSl1()); }},
            {"DumpCard", "fresh card", "classic1k", nothing,
             [](TCardOperations &operations) {
                 const CardDump dump = operations.DumpCard();
                 return dump.Outcome == DumpOutcome::doListed
                         && std::all_of(dump.Sectors.begin(), dump.Sectors.end(),
                                        [](const DumpedSector &sector) {
                                            return sector.OpenedBy.has_value();
                                        });
             }},
    };
}

// A UID no card laid before had: 4 bytes for MIFARE Classic, 7 for MIFARE Plus.
std::string NextUid(const std::string &kind)
{
    static unsigned laid = 0;
    std::array<char, 16> text {};
    std::snprintf(text.data(), text.size(), kind == "plus" ? "04%012X" : "%08X",
                  0x10000000u + ++laid);
    return text.data();
}

// Makes a temporary folder and removes it at the end.
struct TemporaryFolder
{
    TemporaryFolder()
    {
        std::string pattern =
                (std::filesystem::temp_directory_path() / "bench_line.XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            Fail("no temporary folder");
        Path = pattern;
    }
    ~TemporaryFolder() { std::filesystem::remove_all(Path); }
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;

    std::filesystem::path Path;
};

void WriteSettingsFile(const std::filesystem::path &file, const std::string &ports)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "[serial]\nports=" << ports << "\n";
}

// The port list as the program reads it from its settings file.
QStringList PortsFrom(const std::filesystem::path &file)
{
    const QSettings settings(QString::fromStdString(file.string()), QSettings::IniFormat);
    const ConfigurationRead read = ReadConfiguration(settings);
    if (!read.Taken)
        Fail(read.Problem.toStdString());
    return read.Taken->Ports;
}

// One operation's runs. Its requests are the same in every run; its frame bytes may differ by
// a byte or two, as a sequence byte of FD..FF is stuffed.
struct OperationFigures
{
    int Requests = 0;
    std::vector<double> WallMs;
    std::vector<double> FloorMs;
    std::vector<double> Ratios;
    std::vector<double> OverPausesMs;
};

// ruzor-sim as a process of its own, with its control socket, and a settings file that names its
// pseudo-terminal as the one port, all in a temporary folder.
struct TSimOnLine
{
    TemporaryFolder Folder;
    std::string ControlPath = (Folder.Path / "control").string();
    TChild Sim {{RUZOR_SIM_PATH, "--control", ControlPath}, {}};
    // The sim names its pseudo-terminal once its control socket listens.
    std::string Device = DeviceOf(Sim);
    TSimControl Reader {ControlPath};
    std::filesystem::path SettingsFile = WrittenSettings(Folder.Path / "ruzor" / "ruzor.conf");

private:
    static std::string DeviceOf(TChild &sim)
    {
        const auto device = sim.Lines.ReadLine(LineTimeoutMs);
        if (!device)
            Fail("ruzor-sim named no pseudo-terminal");
        return *device;
    }
    std::filesystem::path WrittenSettings(const std::filesystem::path &file) const
    {
        WriteSettingsFile(file, Device);
        return file;
    }
};

void MeasureOperations(int runs)
{
    TSimOnLine line;
    TSimControl &reader = line.Reader;
    const std::filesystem::path &settingsFile = line.SettingsFile;
    TSteadyClock clock;
    TKestLib kestLib(std::make_unique<TQtSerialPort>(PortsFrom(settingsFile)), clock);
    TAgreeingDialogs dialogs;
    TBenchForm form(dialogs);
    TCardOperations operations(kestLib, form, dialogs, form);
    // The search for the reader comes first, as in the program, and is not measured.
    (void)kestLib.SendCommand(cmIdentify, 0);
    if (!kestLib.PortHandle->IsOpen())
        Fail("the reader was not found on " + line.Device);

    std::printf("Card operations over a pseudo-terminal to ruzor-sim; median wall time of %d "
                "runs each.\n\n",
                runs);
    std::printf("| operation | card | requests | wall ms | floor ms | wall/floor | over pauses "
                "ms |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|\n");
    std::fflush(stdout);
    for (const OperationCase &operation : OperationCases()) {
        OperationFigures figures;
        for (int run = 0; run < runs; ++run) {
            // Every run starts alike, whatever the run before left: the client knows no card,
            // and a card with a UID of its own lies on the reader.
            (void)ReleaseCard(kestLib, kestLib.Handle);
            reader.Command(std::string("lay ") + operation.Kind + ":" + NextUid(operation.Kind));
            operation.Prepare(operations);
            reader.Command("log clear");
            dialogs.Errors.clear();
            const SteadyTime start = std::chrono::steady_clock::now();
            const bool normalPath = operation.Run(operations);
            figures.WallMs.push_back(MillisecondsSince(start));
            if (!normalPath || !dialogs.Errors.empty())
                Fail(std::string(operation.Name) + " did not take its normal path"
                     + (dialogs.Errors.empty() ? "" : ": " + dialogs.Errors.front()));
            const LineTraffic traffic = TrafficOf(reader.Command("log"));
            if (run > 0 && traffic.Requests != figures.Requests)
                Fail(std::string(operation.Name)
                     + " sent another number of requests in another run");
            figures.Requests = traffic.Requests;
            figures.FloorMs.push_back(traffic.FloorMs());
            figures.Ratios.push_back(figures.WallMs.back() / traffic.FloorMs());
            figures.OverPausesMs.push_back(figures.WallMs.back() - traffic.PausesMs());
        }
        std::printf("| %s | %s | %d | %.1f | %.1f | %.3f | %.1f |\n", operation.Name,
                    operation.Card, figures.Requests, Median(figures.WallMs),
                    Median(figures.FloorMs), Median(figures.Ratios), Median(figures.OverPausesMs));
        std::fflush(stdout);
    }
}

// One kind of card in a series: how it is made before it is laid, and how the series must end it.
struct SeriesCardCase
{
    const char *Name;
    std::function<void(TCardOperations &)> Prepare;
    BatchCardOutcome Outcome;
};

// The series of the window and of ruzor-cli, in this process: for each look for a card, a card
// with a UID of its own is laid through the control socket and made what the row needs, untimed,
// and the requests and the time from then to "take it off" are counted; the card is taken off as
// the series asks.
class TLayingHand final : public BatchView
{
public:
    TLayingHand(TSimControl &reader, TCardOperations &preparer, const SeriesCardCase &kind,
                int cards)
        : Reader(reader), Preparer(preparer), Kind(kind), Cards(cards)
    { }

    void ShowWaiting(BatchWait wait, const BatchSummary &) override
    {
        if (wait == BatchWait::bwForTakeOff) {
            Reader.Command("take");
            return;
        }
        if (wait != BatchWait::bwForCard || Laid == Cards)
            return;
        Reader.Command("lay classic1k:" + NextUid("classic1k"));
        Kind.Prepare(Preparer);
        Reader.Command("log clear");
        ++Laid;
        LaidAt = std::chrono::steady_clock::now();
    }
    void ShowCardWrittenBefore(const ruzor::CardUid &) override { Fail("a card laid twice"); }
    void ShowNumberSkipped(const SkippedNumber &, std::uint16_t) override { }
    void ShowCard(const BatchCard &card, const BatchSummary &) override
    {
        TakeOffMs.push_back(MillisecondsSince(LaidAt));
        Requests.push_back(TrafficOf(Reader.Command("log")).Requests);
        if (card.Outcome != Kind.Outcome)
            Fail(std::string(Kind.Name) + ": the series ended a card otherwise: " + card.Failure);
    }
    bool StopRequested() override { return static_cast<int>(Requests.size()) == Cards; }

    std::vector<double> TakeOffMs;
    std::vector<int> Requests;

private:
    TSimControl &Reader;
    TCardOperations &Preparer;
    const SeriesCardCase &Kind;
    const int Cards;
    int Laid = 0;
    SteadyTime LaidAt;
};

void MeasureSeriesCards(int cards)
{
    TSimOnLine line;
    TSteadyClock clock;
    TKestLib kestLib(std::make_unique<TQtSerialPort>(PortsFrom(line.SettingsFile)), clock);
    TAgreeingDialogs dialogs;
    TBenchForm form(dialogs);
    TCardOperations operations(kestLib, form, dialogs, form);
    TCardOperations preparer(kestLib, form, dialogs, form);
    (void)kestLib.SendCommand(cmIdentify, 0);
    if (!kestLib.PortHandle->IsOpen())
        Fail("the reader was not found on " + line.Device);

    const std::vector<SeriesCardCase> kinds = {
            {"fresh (written)", [](TCardOperations &) {}, BatchCardOutcome::bcWritten},
            {"working (kept)",
             [](TCardOperations &preparing) {
                 CreateGroup group;
                 group.Facility = 7;
                 if (preparing.MakeWorkingCard(group).Outcome != OperationOutcome::ooDone)
                     Fail("no working card made to lay");
             },
             BatchCardOutcome::bcOccupied},
            {"programming (refused)",
             [](TCardOperations &preparing) {
                 if (preparing.MakeProgrammingCard({}) != OperationOutcome::ooDone)
                     Fail("no programming card made to lay");
             },
             BatchCardOutcome::bcFailed},
    };
    std::printf("\nA series in this process, %d cards of each kind laid one by one, each counted "
                "from laid to \"take it off\" (median).\n\n",
                cards);
    std::printf("| card | requests | ms |\n");
    std::printf("|---|---:|---:|\n");
    std::fflush(stdout);
    for (const SeriesCardCase &kind : kinds) {
        TLayingHand hand(line.Reader, preparer, kind, cards);
        if (operations.GatherSettings() != SettingsCheck::scPassed)
            Fail("the settings do not pass their check");
        CreateGroup group;
        group.Facility = 10;
        group.Code = 500;
        TWorkingCardBatch batch(operations, clock, hand, BatchRewrite::brKeepOccupied,
                                HeldNumber::hnSkip, BatchTroubles::btWait);
        (void)batch.Run(group, static_cast<std::uint32_t>(cards));
        if (static_cast<int>(hand.Requests.size()) != cards)
            Fail(std::string(kind.Name) + ": the series ended early");
        std::vector<double> requests(hand.Requests.begin(), hand.Requests.end());
        std::printf("| %s | %.0f | %.1f |\n", kind.Name, Median(requests), Median(hand.TakeOffMs));
        std::fflush(stdout);
    }
}

// A series's cards as the front end reported them made, and what the reader logged meanwhile.
struct SeriesRun
{
    std::vector<double> MadeMs;
    LineTraffic Traffic;
};

struct SeriesPace
{
    double CardsPerMin = 0;
    double FloorCardsPerMin = 0;
    double RequestsPerCard = 0;
};

// The pace from the first card made to the last; the floor is that of the requests a card costs
// on average over the whole series.
SeriesPace PaceOf(const SeriesRun &run)
{
    const auto cards = static_cast<double>(run.MadeMs.size());
    if (cards < 2)
        Fail("a series made fewer than two cards");
    SeriesPace pace;
    pace.CardsPerMin = (cards - 1) / ((run.MadeMs.back() - run.MadeMs.front()) / 60000.0);
    pace.FloorCardsPerMin = cards / (run.Traffic.FloorMs() / 60000.0);
    pace.RequestsPerCard = run.Traffic.Requests / cards;
    return pace;
}

// The same working cards from both front ends: the system key 11..66, facility 10 from code 500.
const char *const SeriesKey = "11.22.33.44.55.66";

// ruzor-cli's batch of count cards, its progress lines read from a pipe as they come.
// ruzor-cli's batch of count cards on every reader given, its progress lines read from a pipe
// as they come; the traffic is every reader's.
SeriesRun CliSeries(const std::vector<TSimOnLine *> &lines, int count)
{
    const std::string folder = lines.front()->Folder.Path.string();
    std::string ports;
    for (TSimOnLine *line : lines) {
        line->Reader.Command("log clear");
        ports += (ports.empty() ? "" : ",") + line->Device;
    }
    SeriesRun run;
    TChild cli({RUZOR_CLI_PATH, "--ports", ports, "--system-key", SeriesKey, "make-working",
                "--facility", "10", "--code", "500", "--count", std::to_string(count)},
               {"XDG_CONFIG_HOME=" + folder, "XDG_DATA_HOME=" + folder});
    while (static_cast<int>(run.MadeMs.size()) < count) {
        const auto line = cli.Lines.ReadLine(LineTimeoutMs);
        if (!line)
            Fail("ruzor-cli stopped reporting cards");
        // A line of one reader among several starts with its port.
        if (line->find("laid card ") != std::string::npos) {
            if (!line->ends_with(" written, take it off"))
                Fail("ruzor-cli: " + *line);
            run.MadeMs.push_back(MillisecondsSince(cli.Started));
        }
    }
    for (TSimOnLine *line : lines) {
        const LineTraffic traffic = TrafficOf(line->Reader.Command("log"));
        run.Traffic.Requests += traffic.Requests;
        run.Traffic.FrameBytes += traffic.FrameBytes;
    }
    return run;
}

template<typename Control> Control *ControlOf(const QWidget &window, const char *name)
{
    auto *control = window.findChild<Control *>(QString::fromLatin1(name));
    if (!control)
        Fail(std::string("the window has no ") + name);
    return control;
}

// The window's series of count cards, built as the program builds it and recording in the
// register file, with the journal tab on show or behind the first tab. A timer that fires
// whenever the window runs its events watches the count beside the button, and stops the series
// once it has made count cards.
SeriesRun WindowSeries(TSimOnLine &line, const std::filesystem::path &registerFile, int count,
                       bool journalShown = false)
{
    RegisterLocation location;
    location.Path = QString::fromStdString(registerFile.string());
    TSqlRegister cardRegister(location);
    TSteadyClock clock;
    TKestLib kestLib(std::make_unique<TQtSerialPort>(PortsFrom(line.SettingsFile)), clock);
    TMessageBoxDialogs dialogs;
    TMainWindow window(kestLib, dialogs, OwnCardKeys {}, QString(), &cardRegister);
    window.show();
    ControlOf<QComboBox>(window, "keyList")->setEditText(QString::fromLatin1(SeriesKey));
    ControlOf<QSpinBox>(window, "facilityBox")->setValue(10);
    ControlOf<QSpinBox>(window, "codeBox")->setValue(500);
    ControlOf<QCheckBox>(window, "seriesBox")->setChecked(true);
    QPushButton *button = ControlOf<QPushButton>(window, "makeWorkingCardButton");
    const QLabel *made = ControlOf<QLabel>(window, "seriesCountLabel");
    if (journalShown) {
        auto *tabs = ControlOf<QTabWidget>(window, "tabs");
        tabs->setCurrentWidget(ControlOf<QWidget>(window, "registerTab"));
    }

    line.Reader.Command("log clear");
    SeriesRun run;
    const SteadyTime start = std::chrono::steady_clock::now();
    const QString none = QStringLiteral("Сделано: 0");
    QString lastCount = none;
    bool stopped = false;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (stopped)
            return;
        if (made->text() != lastCount && made->text() != none) {
            lastCount = made->text();
            run.MadeMs.push_back(MillisecondsSince(start));
        }
        const bool late = MillisecondsSince(start) > count * 2000.0 + LineTimeoutMs;
        if (static_cast<int>(run.MadeMs.size()) == count || late) {
            button->click();
            stopped = true;
        }
    });
    watch.start();
    button->click();
    if (static_cast<int>(run.MadeMs.size()) != count)
        Fail("the window's series made " + std::to_string(run.MadeMs.size()) + " of "
             + std::to_string(count) + " cards");
    run.Traffic = TrafficOf(line.Reader.Command("log"));
    return run;
}

// The process's resident memory now, in megabytes.
double ResidentMegabytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:"))
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// A window opened on the register, its file out of the page cache where the system lets it go,
// and the click on "Журнал" timed until the newest entry is on the first row.
void MeasureJournal(const std::filesystem::path &registerFile, int entries)
{
    if (const int file = open(registerFile.c_str(), O_RDONLY); file >= 0) {
        (void)posix_fadvise(file, 0, 0, POSIX_FADV_DONTNEED);
        close(file);
    }
    RegisterLocation location;
    location.Path = QString::fromStdString(registerFile.string());
    TSqlRegister cardRegister(location);
    TSteadyClock clock;
    TKestLib kestLib(std::make_unique<TQtSerialPort>(QStringList {}), clock);
    TMessageBoxDialogs dialogs;
    TMainWindow window(kestLib, dialogs, OwnCardKeys {}, QString(), &cardRegister);
    window.show();
    QApplication::processEvents();
    auto *tabs = ControlOf<QTabWidget>(window, "tabs");
    const auto *table = ControlOf<QTableView>(window, "registerTable");
    const SteadyTime start = std::chrono::steady_clock::now();
    tabs->setCurrentWidget(ControlOf<QWidget>(window, "registerTab"));
    QApplication::processEvents();
    const double shownMs = MillisecondsSince(start);
    const QString newest = table->model()->rowCount() > 0
            ? table->model()->index(0, 1).data().toString()
            : QStringLiteral("nothing");
    std::printf("\nThe journal tab on a register of %d entries: the newest entry (%s) on the first "
                "row %.0f ms after the click, %d rows read, the process's resident memory "
                "%.0f MB.\n",
                entries, qUtf8Printable(newest), shownMs, table->model()->rowCount(),
                ResidentMegabytes());
    std::fflush(stdout);
}

void MeasureSeries(int cards, int entries)
{
    TSimOnLine line;
    line.Reader.Command("feed classic1k:02000000");

    std::printf("\nA series of %d working cards on ruzor-sim, a fresh card laid whenever the front "
                "end looks for one.\n\n",
                cards);
    std::printf("| front end | register | requests a card | cards/min | floor cards/min | share "
                "of ruzor-cli |\n");
    std::printf("|---|---|---:|---:|---:|---:|\n");
    std::fflush(stdout);
    const SeriesPace cli = PaceOf(CliSeries({&line}, cards));
    const auto row = [&](const char *frontEnd, const std::string &kept, const SeriesPace &pace) {
        std::printf("| %s | %s | %.1f | %.1f | %.1f | %.1f %% |\n", frontEnd, kept.c_str(),
                    pace.RequestsPerCard, pace.CardsPerMin, pace.FloorCardsPerMin,
                    100.0 * pace.CardsPerMin / cli.CardsPerMin);
        std::fflush(stdout);
    };
    row("ruzor-cli make-working --count", "empty", cli);
    row("window, \"Серия\"", "empty",
        PaceOf(WindowSeries(line, line.Folder.Path / "empty.sqlite", cards)));
    if (entries > 0) {
        const std::filesystem::path filled = line.Folder.Path / "filled.sqlite";
        if (const std::string problem =
                    test::FillRegister(QString::fromStdString(filled.string()), entries);
            !problem.empty())
            Fail("the register could not be filled: " + problem);
        row("window, \"Серия\"", std::to_string(entries) + " entries",
            PaceOf(WindowSeries(line, filled, cards)));
        row("window, \"Серия\", \"Журнал\" on show", std::to_string(entries) + " entries",
            PaceOf(WindowSeries(line, filled, cards, true)));
        MeasureJournal(filled, entries);
    }
}

// Cards per minute of ruzor-cli's batch on 1, 2 and 4 virtual readers, each a process of its
// own whose hand feeds cards as fast as they are made, beside as many times one reader's floor.
void MeasureReaders(int cardsPerReader)
{
    std::printf(
            "\nruzor-cli make-working --count on several virtual readers, %d cards a reader.\n\n",
            cardsPerReader);
    std::printf("| readers | cards | cards/min | floor cards/min | share of the floor |\n");
    std::printf("|---:|---:|---:|---:|---:|\n");
    std::fflush(stdout);
    for (const int readers : {1, 2, 4}) {
        std::vector<std::unique_ptr<TSimOnLine>> lines;
        std::vector<TSimOnLine *> given;
        for (int reader = 0; reader < readers; ++reader) {
            lines.push_back(std::make_unique<TSimOnLine>());
            lines.back()->Reader.Command("feed classic1k:" + std::to_string(reader + 1)
                                         + "0000001");
            given.push_back(lines.back().get());
        }
        const int cards = cardsPerReader * readers;
        SeriesPace pace = PaceOf(CliSeries(given, cards));
        // The readers work side by side: the floor of the run is its readers' floors shared.
        pace.FloorCardsPerMin *= readers;
        std::printf("| %d | %d | %.1f | %.1f | %.1f %% |\n", readers, cards, pace.CardsPerMin,
                    pace.FloorCardsPerMin, 100.0 * pace.CardsPerMin / pace.FloorCardsPerMin);
        std::fflush(stdout);
    }
}

void MeasureStartUp(int runs)
{
    TemporaryFolder folder;
    // One port, and no device behind it: the search finds no reader.
    WriteSettingsFile(folder.Path / "ruzor" / "ruzor.conf",
                      (folder.Path / "no-such-device").string());
    std::vector<double> shownMs;
    // The first start, which may still find the program's libraries on disk, is not counted.
    for (int run = -1; run < runs; ++run) {
        TChild program({RUZOR_PATH},
                       {"XDG_CONFIG_HOME=" + folder.Path.string(),
                        "XDG_DATA_HOME=" + folder.Path.string(), "QT_QPA_PLATFORM=offscreen",
                        std::string("LD_PRELOAD=") + FIRST_FRAME_PATH});
        for (;;) {
            const auto line = program.Lines.ReadLine(LineTimeoutMs);
            if (!line)
                Fail("the program showed no frame");
            if (*line == "first frame") {
                if (run >= 0)
                    shownMs.push_back(MillisecondsSince(program.Started));
                break;
            }
        }
    }
    std::printf("\n| program start-up, no reader | first frame ms (median of %d) |\n", runs);
    std::printf("|---|---:|\n");
    std::printf("| ruzor, one port with no device | %.1f |\n", Median(shownMs));
}

// The number after the option, or the default when the option is not given.
int NumberOption(int argc, char **argv, const char *option, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], option) == 0)
            return std::max(0, std::atoi(argv[i + 1]));
    }
    return fallback;
}

} // namespace

int main(int argc, char **argv)
{
    // The serial port's notifiers want the thread to belong to a Qt application, and the window
    // a screen, which need not be seen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int runs = std::max(1, NumberOption(argc, argv, "--runs", 5));
    try {
        MeasureOperations(runs);
        MeasureSeriesCards(std::max(2, NumberOption(argc, argv, "--series-cards", 10)));
        MeasureSeries(std::max(2, NumberOption(argc, argv, "--series", 20)),
                      NumberOption(argc, argv, "--entries", 10000));
        MeasureReaders(std::max(2, NumberOption(argc, argv, "--cards-per-reader", 20)));
        MeasureStartUp(runs);
    } catch (const std::runtime_error &error) {
        std::fprintf(stderr, "bench_line: %s\n", error.what());
        return 1;
    }
    return 0;
}

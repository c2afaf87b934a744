#include "ReaderDesks.h"

#include "CliTexts.h"

#include "BatchTerminal.h"
#include "Clock.h"
#include "KestLib.h"
#include "PcscReader.h"
#include "QtSerialPort.h"

#include <QThread>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace ruzor::cli {

namespace {

// Opens the run's CSV file to append to, or leaves none when none was asked for; false, and says
// why, when it cannot be opened.
bool OpenCsv(const Invocation &invocation, TCsvFile &csv)
{
    const std::string problem = invocation.CsvFile.empty() ? "" : csv.Open(invocation.CsvFile);
    if (!problem.empty())
        std::fprintf(stderr, "ruzor-cli: %s\n", problem.c_str());
    return problem.empty();
}

// One reader's worker and what it made.
struct ReaderDesk
{
    ReaderChoice Reader;
    BatchSummary Summary;
    bool SettingsPassed = true;
};

void RunDesk(ReaderDesk &desk, std::size_t reader, const Invocation &invocation,
             const CreateGroup &group, const Configuration &configuration, TSharedRun &run,
             TSharedOutput &output, TCsvFile &csv)
{
    TReaderWorker worker(invocation, configuration, desk.Reader);
    worker.ShareOutput(output, reader);
    if (worker.Operations.GatherSettings() != SettingsCheck::scPassed) {
        desk.SettingsPassed = false;
        return;
    }
    desk.Summary = worker.MakeWorkingCards(group, run, csv);
}

} // namespace

QStringList ReadersAmong(const QStringList &devices)
{
    QStringList found;
    for (const QString &device : devices) {
        TSteadyClock clock;
        TKestLib probe(std::make_unique<TQtSerialPort>(QStringList {device}), clock);
        (void)probe.Identify();
        if (probe.ReaderFound())
            found.append(device);
    }
    return found;
}

PcscReadersChosen ChoosePcscReaders(const std::vector<std::string> &names)
{
    if (names.size() == 1 && names.front() != AllReaders)
        return {};
    const std::optional<std::vector<std::string>> listed = PcscdReaders();
    if (!listed)
        return {};
    PcscReadersChosen chosen;
    std::string missing;
    chosen.Readers = ChooseReaders(*listed, names, missing);
    if (!missing.empty()) {
        std::string readers;
        for (const std::string &name : *listed)
            readers += (readers.empty() ? "" : ", ") + name;
        chosen.Missing = Say(Cli::tr("no PC/SC reader left for \"%1\" (pcscd lists %2; each reader "
                                     "is taken once)"),
                             missing, readers.empty() ? Say(Cli::tr("none")) : readers);
    }
    return chosen;
}

int MakeWorkingOnReader(const Invocation &invocation, const CreateGroup &group,
                        TReaderWorker &worker)
{
    TCsvFile csv;
    if (!OpenCsv(invocation, csv))
        return esFailed;
    TSharedRun run(group.Code, group.Increment, *invocation.Count);
    CatchInterrupt();
    const BatchSummary summary = worker.MakeWorkingCards(group, run, csv);
    // A card that may carry its number is the operator's to settle, and a CSV without a card's
    // row the operator's to mend: the run did not end clean.
    const bool csvWhole = csv.Close();
    return run.Done() && summary.Unconfirmed.empty() && csvWhole ? esDone : esFailed;
}

int MakeWorkingOnReaders(const Invocation &invocation, const CreateGroup &group,
                         const std::vector<ReaderChoice> &readers,
                         const Configuration &configuration)
{
    TCsvFile csv;
    if (!OpenCsv(invocation, csv))
        return esFailed;
    std::vector<std::string> ports;
    std::vector<ReaderDesk> desks;
    for (const ReaderChoice &reader : readers) {
        ports.push_back(ReaderNameOf(reader));
        desks.push_back({reader, {}});
    }
    TSharedOutput output(ports);
    TSharedRun run(group.Code, group.Increment, *invocation.Count);
    CatchInterrupt();
    // Qt threads: the serial port waits on its line with Qt's socket notifiers, which want one.
    std::vector<std::unique_ptr<QThread>> workers;
    for (std::size_t reader = 0; reader < desks.size(); ++reader) {
        workers.emplace_back(QThread::create([&, reader] {
            RunDesk(desks[reader], reader, invocation, group, configuration, run, output, csv);
        }));
        workers.back()->start();
    }
    for (const std::unique_ptr<QThread> &worker : workers)
        worker->wait();

    std::uint32_t failed = 0;
    std::size_t unconfirmed = 0;
    for (const ReaderDesk &desk : desks) {
        if (!desk.SettingsPassed)
            return esUsage;
        failed += desk.Summary.Failed;
        unconfirmed += desk.Summary.Unconfirmed.size();
    }
    const std::optional<std::uint16_t> next = run.NextCode();
    std::string summary =
            Say(Cli::tr("all readers: cards written: %1 of %2, failed: %3, next code: %4"),
                run.WrittenCards(), *invocation.Count, failed,
                next ? std::to_string(*next) : Say(Cli::tr("none")));
    if (unconfirmed != 0)
        summary += Say(Cli::tr(", numbers unconfirmed: %1"), unconfirmed);
    std::printf("%s\n", summary.c_str());
    const bool csvWhole = csv.Close();
    return run.Done() && unconfirmed == 0 && csvWhole ? esDone : esFailed;
}

} // namespace ruzor::cli

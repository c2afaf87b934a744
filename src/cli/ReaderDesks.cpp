#include "ReaderDesks.h"

#include "BatchTerminal.h"
#include "Clock.h"
#include "KestLib.h"
#include "QtSerialPort.h"
#include "SqlRegister.h"
#include "Terminal.h"

#include <QThread>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace ruzor::cli {

namespace {

// One reader's worker and what it made.
struct ReaderDesk
{
    QString Device;
    BatchSummary Summary;
    bool SettingsPassed = true;
};

void RunDesk(ReaderDesk &desk, std::size_t reader, const Invocation &invocation,
             const CreateGroup &group, const Configuration &configuration, TSharedRun &run,
             TSharedOutput &output, std::FILE *csv)
{
    TTerminal terminal(invocation.Settings, configuration.Keys,
                       invocation.YesReally ? DialogAnswer::daOk : DialogAnswer::daCancel);
    terminal.ShareOutput(output, reader);
    terminal.QuietInformation = true;
    terminal.SystemKeyNeeded = true;
    TSteadyClock clock;
    TKestLib kestLib(std::make_unique<TQtSerialPort>(QStringList {desk.Device}), clock);
    kestLib.Owner = &terminal;
    std::optional<TSqlRegister> cardRegister;
    if (configuration.Register.Enabled)
        cardRegister.emplace(configuration.Register);
    TCardOperations operations(kestLib, terminal, terminal, terminal);
    if (cardRegister)
        operations.RecordIn(*cardRegister);
    if (operations.GatherSettings() != SettingsCheck::scPassed) {
        desk.SettingsPassed = false;
        return;
    }
    TBatchTerminal view(terminal, run.Count(), csv, desk.Device.toStdString(), &run);
    // A reader that does not answer is waited for, as the others go on.
    TWorkingCardBatch batch(operations, clock, view,
                            invocation.Rewrite ? BatchRewrite::brRewrite
                                               : BatchRewrite::brKeepOccupied,
                            invocation.AllowDuplicate ? HeldNumber::hnReissue : HeldNumber::hnSkip,
                            BatchTroubles::btWait);
    batch.ShareRun(run);
    desk.Summary = batch.Run(group, run.Count());
    view.ShowSummary(desk.Summary);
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

int MakeWorkingOnReaders(const Invocation &invocation, const CreateGroup &group,
                         const QStringList &devices, const Configuration &configuration)
{
    std::FILE *csv = nullptr;
    if (!invocation.CsvFile.empty()) {
        csv = std::fopen(invocation.CsvFile.c_str(), "a");
        if (!csv) {
            std::fprintf(stderr, "cannot open %s\n", invocation.CsvFile.c_str());
            return esUsage;
        }
    }
    std::vector<std::string> ports;
    std::vector<ReaderDesk> desks;
    for (const QString &device : devices) {
        ports.push_back(device.toStdString());
        desks.push_back({device, {}});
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
    if (csv)
        std::fclose(csv);

    std::uint32_t failed = 0;
    for (const ReaderDesk &desk : desks) {
        if (!desk.SettingsPassed)
            return esUsage;
        failed += desk.Summary.Failed;
    }
    const std::optional<std::uint16_t> next = run.NextCode();
    std::printf("all readers: cards written: %u of %u, failed: %u, next code: %s\n",
                run.WrittenCards(), *invocation.Count, failed,
                next ? std::to_string(*next).c_str() : "none");
    return run.Done() ? esDone : esFailed;
}

} // namespace ruzor::cli

#include "ReaderWorker.h"

#include "BatchTerminal.h"
#include "KestLib.h"
#include "NoReader.h"
#include "PcscReader.h"
#include "QtSerialPort.h"

namespace ruzor::cli {

namespace {

// One reader's view of the run: the terminal's, which also ends this reader's part once the run
// has no code left for another card, as a run on its own ends after its last code rather than
// wait for a card that it could not write.
class TRunView final : public BatchView
{
public:
    TRunView(BatchView &shown, const TSharedRun &run) : Shown(shown), Run(run) { }

    void ShowWaiting(BatchWait wait, const BatchSummary &summary) override
    {
        Shown.ShowWaiting(wait, summary);
    }
    void ShowCardWrittenBefore(const CardUid &uid) override { Shown.ShowCardWrittenBefore(uid); }
    void ShowNumberSkipped(const SkippedNumber &skipped, std::uint16_t next) override
    {
        Shown.ShowNumberSkipped(skipped, next);
    }
    void ShowCard(const BatchCard &card, const BatchSummary &summary) override
    {
        Shown.ShowCard(card, summary);
    }
    [[nodiscard]] bool StopRequested() override
    {
        if (Shown.StopRequested())
            return true;
        CodesRanOut = !Run.NextCode();
        return CodesRanOut;
    }

    // The run ended here because no code was left.
    bool CodesRanOut = false;

private:
    BatchView &Shown;
    const TSharedRun &Run;
};

} // namespace

TReaderWorker::TReaderWorker(const Invocation &invocation, const Configuration &configuration,
                             const ReaderChoice &reader)
    : Terminal(invocation.Settings, configuration.Keys,
               invocation.YesReally ? DialogAnswer::daOk : DialogAnswer::daCancel)
    , Reader(reader)
    , Rewrite(invocation.Rewrite ? BatchRewrite::brRewrite : BatchRewrite::brKeepOccupied)
    , Held(invocation.AllowDuplicate ? HeldNumber::hnReissue : HeldNumber::hnSkip)
    , ReaderLinkHeld([&]() -> std::unique_ptr<ReaderLink> {
        if (const auto *pcsc = std::get_if<PcscReaderName>(&reader)) {
            auto link = std::make_unique<TPcscReader>(pcsc->Name, pcsc->Keys);
            Pcsc = link.get();
            return link;
        }
        const QStringList &ports = std::get<SerialReader>(reader).Ports;
        auto link = std::make_unique<TKestLib>(std::make_unique<TQtSerialPort>(ports), Clock);
        Serial = link.get();
        Terminal.NoReaderText = [ports] { return NoReaderText(SearchedDevices(ports)); };
        return link;
    }())
    , Operations(*ReaderLinkHeld, Terminal, Terminal, Terminal)
{
    ReaderLinkHeld->Owner = &Terminal;
    if (configuration.Register.Enabled) {
        CardRegister.emplace(configuration.Register);
        CardRegister->RememberIn(TSqlRegister::DefaultMemoryPath());
        Operations.RecordIn(*CardRegister);
    }
    Terminal.SystemKeyNeeded = invocation.Command == CliCommand::ccMakeWorking
            || (invocation.Command == CliCommand::ccMakeInit
                && invocation.InitKind == InitCardKind::ikSystemReaders);
}

std::string ReaderNameOf(const ReaderChoice &reader)
{
    if (const auto *pcsc = std::get_if<PcscReaderName>(&reader))
        return pcsc->Name;
    return std::get<SerialReader>(reader).Ports.value(0).toStdString();
}

std::string TReaderWorker::Port() const
{
    // A PC/SC reader not found yet goes by the name it is looked for by.
    if (Pcsc)
        return Pcsc->Name().empty() ? ReaderNameOf(Reader) : Pcsc->Name();
    const QStringList devices = SearchedDevices(std::get<SerialReader>(Reader).Ports);
    const auto at = static_cast<qsizetype>(Serial->PortNumber) - 1;
    return at >= 0 && at < devices.size() ? devices[at].toStdString()
                                          : "COM" + std::to_string(Serial->PortNumber);
}

void TReaderWorker::ShareOutput(TSharedOutput &output, std::size_t reader)
{
    Terminal.ShareOutput(output, reader);
    Terminal.StatusDevice = Port();
    RunShared = true;
}

BatchSummary TReaderWorker::MakeWorkingCards(const CreateGroup &group, TSharedRun &run,
                                             TCsvFile &csv)
{
    Terminal.QuietInformation = true;
    // The run ends with the status of the last card it handled, none before its first.
    Terminal.CardStatus.clear();
    // A run on one reader counts its cards as the reader's own.
    TBatchTerminal shown(Terminal, run.Count(), csv, Port(), RunShared ? &run : nullptr);
    TRunView view(shown, run);
    TWorkingCardBatch batch(Operations, Clock, view, Rewrite, Held, BatchTroubles::btWait);
    batch.ShareRun(run);
    BatchSummary summary = batch.Run(group, run.Count());
    if (summary.End == BatchEnd::beStopped && view.CodesRanOut)
        summary.End = run.Increments() ? BatchEnd::beCodeRangeEnd : BatchEnd::beCodeRepeats;
    shown.ShowSummary(summary);
    return summary;
}

} // namespace ruzor::cli

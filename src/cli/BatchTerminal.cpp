#include "BatchTerminal.h"

#include "CliTexts.h"
#include "Hex.h"
#include "Language.h"

#include <QDateTime>

#include <csignal>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace ruzor::cli {

namespace {

volatile std::sig_atomic_t StopAsked = 0;

// The fields of a row of the batch's CSV.
constexpr const char *CsvHeader = "time,uid,facility,code,mask,result,port\n";

// The first Ctrl+C asks the run to stop after its card; the second ends the program at once, even
// while it waits on a register's server. An entry opened then stays pending with its number held,
// and the program's run ends with it, so that the next reading of its card settles it.
void OnInterrupt(int)
{
    if (StopAsked != 0)
        _exit(130);
    StopAsked = 1;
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
    return text.empty() ? Say(Cli::tr("none")) : text;
}

// Why a run of cards ended before its count.
std::string EndText(const BatchSummary &summary)
{
    switch (summary.End) {
    case BatchEnd::beCounted:
        return {};
    case BatchEnd::beStopped:
        return Say(Cli::tr("stopped before the count"));
    case BatchEnd::beNothingToWrite:
        return Say(Cli::tr("the number mode writes no number on a card"));
    case BatchEnd::beCodeRangeEnd:
        return Say(Cli::tr("code %1 is the last code, and no code is written on two cards"),
                   summary.NextCode);
    case BatchEnd::beCodeRepeats:
        return Say(Cli::tr("the code does not step on, and no code is written on two cards"));
    case BatchEnd::beNumbersHeld:
        return Say(Cli::tr("code %1 is held by another card, and the code steps no further"),
                   summary.NextCode);
    }
    return {};
}

} // namespace

void CatchInterrupt()
{
    struct sigaction action
    { };
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

bool InterruptAsked()
{
    return StopAsked != 0;
}

std::string UidText(const CardUid &uid)
{
    return FormatHexBytes(uid, "");
}

std::string TCsvFile::Open(const std::string &path)
{
    Path = path;
    const std::string problem = File.OpenToAppend(path);
    return problem.empty() ? problem : Say(Cli::tr("cannot write %1: %2"), path, problem);
}

std::string TCsvFile::Append(const std::string &row)
{
    const std::scoped_lock locked(Lock);
    if (!File.IsOpen() || RowLost)
        return {};
    // Each row is on the disk before the next card is made: a station that loses its power keeps
    // the rows of the cards it made.
    std::string problem = File.Write(File.IsEmpty() ? CsvHeader + row : row);
    if (problem.empty())
        problem = File.Sync();
    if (problem.empty())
        return problem;
    RowLost = true;
    return Say(Cli::tr("cannot write %1: %2; this card's row and those after it are not in it"),
               Path, problem);
}

bool TCsvFile::Close()
{
    const std::scoped_lock locked(Lock);
    if (!File.IsOpen())
        return !RowLost;
    // A row lost was said when it was lost.
    const std::string problem = File.Finish();
    if (!problem.empty() && !RowLost)
        std::fprintf(stderr, "ruzor-cli: %s\n",
                     Say(Cli::tr("cannot write %1: %2"), Path, problem).c_str());
    return problem.empty() && !RowLost;
}

TBatchTerminal::TBatchTerminal(TTerminal &terminal, std::uint32_t count, TCsvFile &csv,
                               std::string port, const TSharedRun *sharedRun)
    : Terminal(terminal), Count(count), Csv(csv), Port(std::move(port)), SharedRun(sharedRun)
{
    Terminal.ReaderStatusPrinted = [this] { Terminal.ShowProgress(Progress()); };
}

TBatchTerminal::~TBatchTerminal()
{
    Terminal.ReaderStatusPrinted = nullptr;
}

void TBatchTerminal::ShowWaiting(BatchWait wait, const BatchSummary &summary)
{
    Waiting = wait;
    Summary = summary;
    if (wait != BatchWait::bwForTakeOff)
        Terminal.ShowProgress(Progress());
}

void TBatchTerminal::ShowCardWrittenBefore(const CardUid &uid)
{
    Terminal.PrintLine(
            Say(Cli::tr("card %1 was written in this run already; not written again, take it off"),
                UidText(uid)));
}

void TBatchTerminal::ShowNumberSkipped(const SkippedNumber &skipped, std::uint16_t next)
{
    Terminal.PrintLine(
            Say(Cli::tr("%1 is held by %2; using %3"), skipped.Code, skipped.Holder.Uid, next));
}

void TBatchTerminal::ShowCard(const BatchCard &card, const BatchSummary &summary)
{
    // A card the run tries again once the register or the settings are put right has no outcome
    // yet: it is said once, and makes no row.
    if (card.Outcome == BatchCardOutcome::bcUnrecorded
        || card.Outcome == BatchCardOutcome::bcUnchecked) {
        const std::string line =
                Say(Cli::tr("card %1 not written yet: %2; leave it on the reader, the run goes on "
                            "by itself"),
                    UidText(card.Uid), HandedText(card.Failure));
        if (line != CardWaiting)
            Terminal.PrintLine(line);
        CardWaiting = line;
        Terminal.LastComplaint.clear();
        return;
    }
    CardWaiting.clear();
    if (card.Outcome == BatchCardOutcome::bcOccupied && !card.Failure.empty()) {
        Terminal.PrintLine("card " + UidText(card.Uid) + " is " + card.Failure
                           + "; not written, take it off");
        return;
    }
    if (card.Outcome == BatchCardOutcome::bcOccupied) {
        Terminal.PrintLine(Say(Cli::tr("card %1 holds %2 already; not written, take it off "
                                       "(--rewrite writes over it)"),
                               UidText(card.Uid), HandedText(Terminal.CardStatus)));
        return;
    }
    if (card.Outcome == BatchCardOutcome::bcBusy) {
        Terminal.PrintLine(Say(Cli::tr("card %1 not written: %2; take it off"), UidText(card.Uid),
                               HandedText(card.Failure)));
        return;
    }
    if (card.Outcome == BatchCardOutcome::bcHeld) {
        Terminal.PrintLine(Say(Cli::tr("card %1 not written: code %2 is %3 (--allow-duplicate "
                                       "issues it again)"),
                               UidText(card.Uid), card.Code, HandedText(card.Failure)));
        return;
    }
    // The CSV's result is the same in every language; the line says it in the operator's.
    std::string result = "written";
    std::string said = Say(Cli::tr("written"));
    if (card.Outcome == BatchCardOutcome::bcWritten) {
        LastCode = card.Code;
        LastWrittenAt = Clock.NowMs();
        if (!FirstWrittenAt)
            FirstWrittenAt = LastWrittenAt;
    } else if (card.Outcome == BatchCardOutcome::bcUnconfirmed) {
        result = card.Failure;
        said = HandedText(card.Failure);
    } else {
        result = "failed: " + card.Failure;
        said = Say(Cli::tr("failed: %1"), HandedText(card.Failure));
        if (!Terminal.LastComplaint.empty()) {
            result += " (" + Terminal.LastComplaint + ")";
            said += " (" + HandedText(Terminal.LastComplaint) + ")";
        }
    }
    Terminal.LastComplaint.clear();
    Terminal.PrintLine(Say(Cli::tr("laid card %1/%2: code %3 %4, take it off"), card.Place, Count,
                           card.Code, said));
    // The local time with its offset from UTC, both of the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    const std::string row =
            now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate).toStdString() + ","
            + UidText(card.Uid) + "," + std::to_string(card.Facility) + ","
            + std::to_string(card.Code) + "," + CsvField(card.MaskText) + "," + CsvField(result)
            + "," + CsvField(Port) + "\n";
    if (const std::string problem = Csv.Append(row); !problem.empty())
        Terminal.PrintErrorLine(problem);
    Waiting = BatchWait::bwForTakeOff;
    Summary = summary;
    Terminal.ShowProgress(Progress());
}

bool TBatchTerminal::StopRequested()
{
    return InterruptAsked();
}

void TBatchTerminal::ShowSummary(const BatchSummary &summary)
{
    const bool codeLeft =
            summary.End != BatchEnd::beCodeRangeEnd && summary.End != BatchEnd::beNumbersHeld;
    Terminal.PrintLine(Say(Cli::tr("cards written: %1, failed: %2, codes: %3, next code: %4"),
                           summary.Written, summary.Failed, CodesText(summary.Codes),
                           codeLeft ? std::to_string(summary.NextCode) : Say(Cli::tr("none"))));
    if (!summary.Unconfirmed.empty())
        Terminal.PrintLine(Say(Cli::tr("numbers unconfirmed: %1 (codes %2): they stay held; lay "
                                       "those cards again to settle them"),
                               summary.Unconfirmed.size(), CodesText(summary.Unconfirmed)));
    if (summary.End != BatchEnd::beCounted)
        Terminal.PrintLine(Say(Cli::tr("the run ended after %1 of %2 cards: %3"), summary.Written,
                               Count, EndText(summary)));
}

std::string TBatchTerminal::Progress() const
{
    std::string line = SharedRun ? Say(Cli::tr("%1/%2 written in all, %3 here, "),
                                       SharedRun->WrittenCards(), Count, Summary.Written)
                                 : Say(Cli::tr("%1/%2 written, "), Summary.Written, Count);
    line += Say(Cli::tr("%1 failed"), Summary.Failed);
    if (!Summary.Unconfirmed.empty())
        line += Say(Cli::tr(", %1 unconfirmed"), Summary.Unconfirmed.size());
    // A rate takes two cards: the cards written after the first over the time from the first
    // to the last.
    if (Summary.Written >= 2 && FirstWrittenAt && LastWrittenAt > *FirstWrittenAt) {
        const double rate = (Summary.Written - 1) * 60000.0
                / static_cast<double>(LastWrittenAt - *FirstWrittenAt);
        line += Say(Cli::tr(", %1 cards/min"), QString::number(rate, 'f', 1));
    }
    // Before the first card is written there is no code to tell.
    if (LastCode)
        line += Say(Cli::tr(", last code %1"), *LastCode);
    if (Terminal.ReaderMissing || Waiting == BatchWait::bwForReader)
        return line + Say(Cli::tr(" - waiting for the reader"));
    if (SharedRun && Waiting == BatchWait::bwForTakeOff)
        return line + Say(Cli::tr(" - take the card off"));
    return line + (Waiting == BatchWait::bwForCard ? Say(Cli::tr(" - lay the next card")) : "");
}

} // namespace ruzor::cli

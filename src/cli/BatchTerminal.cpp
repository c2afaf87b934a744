#include "BatchTerminal.h"

#include "Hex.h"

#include <QDateTime>

#include <csignal>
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
    return text.empty() ? "none" : text;
}

// Why a run of cards ended before its count.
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
    case BatchEnd::beNumbersHeld:
        return "code " + std::to_string(summary.NextCode)
                + " is held by another card, and the code steps no further";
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

bool TCsvFile::Open(const std::string &path)
{
    File.reset(std::fopen(path.c_str(), "a"));
    return File != nullptr;
}

void TCsvFile::Append(const std::string &row)
{
    const std::scoped_lock locked(Lock);
    if (!File)
        return;
    // Every write goes to the end of the file: its position there is its length.
    std::fseek(File.get(), 0, SEEK_END);
    if (std::ftell(File.get()) == 0)
        std::fputs(CsvHeader, File.get());
    std::fputs(row.c_str(), File.get());
    std::fflush(File.get());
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
    Terminal.PrintLine("card " + UidText(uid)
                       + " was written in this run already; not written again, take it off");
}

void TBatchTerminal::ShowNumberSkipped(const SkippedNumber &skipped, std::uint16_t next)
{
    Terminal.PrintLine(std::to_string(skipped.Code) + " is held by " + skipped.Holder.Uid
                       + "; using " + std::to_string(next));
}

void TBatchTerminal::ShowCard(const BatchCard &card, const BatchSummary &summary)
{
    // A card the run tries again once the register or the settings are put right has no outcome
    // yet: it is said once, and makes no row.
    if (card.Outcome == BatchCardOutcome::bcUnrecorded
        || card.Outcome == BatchCardOutcome::bcUnchecked) {
        const std::string line = "card " + UidText(card.Uid) + " not written yet: " + card.Failure
                + "; leave it on the reader, the run goes on by itself";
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
        Terminal.PrintLine("card " + UidText(card.Uid) + " holds " + Terminal.CardStatus
                           + " already; not written, take it off (--rewrite writes over it)");
        return;
    }
    if (card.Outcome == BatchCardOutcome::bcBusy) {
        Terminal.PrintLine("card " + UidText(card.Uid) + " not written: " + card.Failure
                           + "; take it off");
        return;
    }
    if (card.Outcome == BatchCardOutcome::bcHeld) {
        Terminal.PrintLine("card " + UidText(card.Uid) + " not written: code "
                           + std::to_string(card.Code) + " is " + card.Failure
                           + " (--allow-duplicate issues it again)");
        return;
    }
    std::string result = "written";
    if (card.Outcome == BatchCardOutcome::bcWritten) {
        LastCode = card.Code;
        LastWrittenAt = Clock.NowMs();
        if (!FirstWrittenAt)
            FirstWrittenAt = LastWrittenAt;
    } else if (card.Outcome == BatchCardOutcome::bcUnconfirmed) {
        result = card.Failure;
    } else {
        result = "failed: " + card.Failure;
        if (!Terminal.LastComplaint.empty())
            result += " (" + Terminal.LastComplaint + ")";
    }
    Terminal.LastComplaint.clear();
    Terminal.PrintLine("laid card " + std::to_string(card.Place) + "/" + std::to_string(Count)
                       + ": code " + std::to_string(card.Code) + " " + result + ", take it off");
    // The local time with its offset from UTC, both of the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    const std::string row =
            now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate).toStdString() + ","
            + UidText(card.Uid) + "," + std::to_string(card.Facility) + ","
            + std::to_string(card.Code) + "," + CsvField(card.MaskText) + "," + CsvField(result)
            + "," + CsvField(Port) + "\n";
    Csv.Append(row);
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
    Terminal.PrintLine("cards written: " + std::to_string(summary.Written) + ", failed: "
                       + std::to_string(summary.Failed) + ", codes: " + CodesText(summary.Codes)
                       + ", next code: " + (codeLeft ? std::to_string(summary.NextCode) : "none"));
    if (!summary.Unconfirmed.empty())
        Terminal.PrintLine("numbers unconfirmed: " + std::to_string(summary.Unconfirmed.size())
                           + " (codes " + CodesText(summary.Unconfirmed)
                           + "): they stay held; lay those cards again to settle them");
    if (summary.End != BatchEnd::beCounted)
        Terminal.PrintLine("the run ended after " + std::to_string(summary.Written) + " of "
                           + std::to_string(Count) + " cards: " + EndText(summary));
}

std::string TBatchTerminal::Progress() const
{
    std::string line = SharedRun
            ? std::to_string(SharedRun->WrittenCards()) + "/" + std::to_string(Count)
                    + " written in all, " + std::to_string(Summary.Written) + " here, "
            : std::to_string(Summary.Written) + "/" + std::to_string(Count) + " written, ";
    line += std::to_string(Summary.Failed) + " failed";
    if (!Summary.Unconfirmed.empty())
        line += ", " + std::to_string(Summary.Unconfirmed.size()) + " unconfirmed";
    // A rate takes two cards: the cards written after the first over the time from the first
    // to the last.
    if (Summary.Written >= 2 && FirstWrittenAt && LastWrittenAt > *FirstWrittenAt) {
        char rate[40];
        std::snprintf(rate, sizeof(rate), ", %.1f cards/min",
                      (Summary.Written - 1) * 60000.0
                              / static_cast<double>(LastWrittenAt - *FirstWrittenAt));
        line += rate;
    }
    // Before the first card is written there is no code to tell.
    if (LastCode)
        line += ", last code " + std::to_string(*LastCode);
    if (Terminal.ReaderMissing || Waiting == BatchWait::bwForReader)
        return line + " - waiting for the reader";
    if (SharedRun && Waiting == BatchWait::bwForTakeOff)
        return line + " - take the card off";
    return line + (Waiting == BatchWait::bwForCard ? " - lay the next card" : "");
}

} // namespace ruzor::cli

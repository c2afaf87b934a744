#pragma once

#include "Clock.h"
#include "SafeFile.h"
#include "Terminal.h"
#include "WorkingCardBatch.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace ruzor::cli {

// Ctrl+C ends a batch run after the card in hand; the reader exchange in progress is restarted,
// not broken off.
void CatchInterrupt();
[[nodiscard]] bool InterruptAsked();

// A card's UID as the terminal shows it: hexadecimal digits without separators.
[[nodiscard]] std::string UidText(const CardUid &uid);

// The file that a batch appends a CSV row per card to, from one reader or from several at once.
// A file that holds nothing yet gets the header line before its first row, so that a file
// appended to run after run has one header. Each row is on the disk before the next card is
// made; a row that cannot be written ends the file's rows there, and the run's CSV then lacks it.
class TCsvFile
{
public:
    // Opens the file to append to, made with mode 0600 when new; the reason, naming the file, when
    // it cannot be.
    [[nodiscard]] std::string Open(const std::string &path);
    // Appends a whole row; nothing without a file open. The reason, naming the file, when the row
    // cannot be written: said once, as the file takes no row after it.
    [[nodiscard]] std::string Append(const std::string &row);
    // Closes the file; false when it lacks a row appended. A failed close is said on the error
    // stream.
    [[nodiscard]] bool Close();

private:
    std::mutex Lock;
    std::string Path;
    TSafeFile File;
    bool RowLost = false;
};

// The batch run on the terminal: a line per card, a progress line, the CSV rows, and the
// summary.
class TBatchTerminal final : public BatchView
{
public:
    // port names the reader in the CSV; a run shared with other readers counts its cards in all
    // beside this reader's.
    TBatchTerminal(TTerminal &terminal, std::uint32_t count, TCsvFile &csv, std::string port,
                   const TSharedRun *sharedRun = nullptr);
    ~TBatchTerminal() override;
    TBatchTerminal(const TBatchTerminal &) = delete;
    TBatchTerminal &operator=(const TBatchTerminal &) = delete;

    void ShowWaiting(BatchWait wait, const BatchSummary &summary) override;
    void ShowCardWrittenBefore(const CardUid &uid) override;
    void ShowNumberSkipped(const SkippedNumber &skipped, std::uint16_t next) override;
    void ShowCard(const BatchCard &card, const BatchSummary &summary) override;
    [[nodiscard]] bool StopRequested() override;

    // What the run made, and why it ended before its count.
    void ShowSummary(const BatchSummary &summary);

private:
    // The progress line, and what the run waits for when it waits for the operator or the
    // reader.
    [[nodiscard]] std::string Progress() const;

    TTerminal &Terminal;
    std::uint32_t Count;
    TCsvFile &Csv;
    std::string Port;
    const TSharedRun *SharedRun;
    TSteadyClock Clock;
    std::optional<std::uint16_t> LastCode;
    // When the first and the last card of the run were written.
    std::optional<std::uint64_t> FirstWrittenAt;
    std::uint64_t LastWrittenAt = 0;
    // The line said of the card that waits for the register or the settings, said once.
    std::string CardWaiting;
    BatchWait Waiting = BatchWait::bwForCard;
    BatchSummary Summary;
};

// The waits of a single card's run, whose own lines say what to lay or take off.
class TWaitingTerminal final : public BatchView
{
public:
    void ShowWaiting(BatchWait, const BatchSummary &) override { }
    void ShowCardWrittenBefore(const CardUid &) override { }
    void ShowNumberSkipped(const SkippedNumber &, std::uint16_t) override { }
    void ShowCard(const BatchCard &, const BatchSummary &) override { }
    [[nodiscard]] bool StopRequested() override { return InterruptAsked(); }
};

} // namespace ruzor::cli

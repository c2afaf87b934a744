#pragma once

#include "BatchTerminal.h"
#include "CardOperations.h"
#include "CliOptions.h"
#include "Clock.h"
#include "Configuration.h"
#include "ReaderLink.h"
#include "SharedRun.h"
#include "SqlRegister.h"
#include "Terminal.h"
#include "WorkingCardBatch.h"

#include <QStringList>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace ruzor {
class TKestLib;
class TPcscReader;
} // namespace ruzor

namespace ruzor::cli {

// A desktop reader on a serial port, searched among the devices that stand for COM1, COM2, ...
// (empty: the scan's).
struct SerialReader
{
    QStringList Ports;
};

// A PC/SC reader: the first whose name holds this text (empty: the first contactless one, else
// the first).
struct PcscReaderName
{
    std::string Name;
    // The reader's key convention; none: the reader is asked.
    std::optional<KeyConvention> Keys;
};

using ReaderChoice = std::variant<SerialReader, PcscReaderName>;

// The serial reader's first device, or the PC/SC reader's name as given.
[[nodiscard]] std::string ReaderNameOf(const ReaderChoice &reader);

// What works one reader for a command: the terminal, the link to the reader, the register
// connection and the card operations, under the settings that the options and the settings file
// give. The serial port and the register's connection answer on the thread that made them, so a
// worker is made on the thread it works on.
class TReaderWorker
{
public:
    TReaderWorker(const Invocation &invocation, const Configuration &configuration,
                  const ReaderChoice &reader);
    TReaderWorker(const TReaderWorker &) = delete;
    TReaderWorker &operator=(const TReaderWorker &) = delete;

    [[nodiscard]] ReaderLink &Link() { return *ReaderLinkHeld; }
    // The device of the reader found, or the PC/SC reader's name: the port that the batch's CSV
    // names.
    [[nodiscard]] std::string Port() const;
    // Sends every line to the output of a run on several readers as this reader's, names the
    // reader in its status by its device, and counts the cards of the whole run in the progress
    // line beside this reader's.
    void ShareOutput(TSharedOutput &output, std::size_t reader);

    // Makes working cards from the group as they are laid, as one of the readers of the run,
    // until the run has made its count, has no code left, or Ctrl+C ends it; then says what this
    // reader made, and leaves the card status of the last card it handled, none before the
    // first. A register that does not take a card's entry, settings that fail their check,
    // and a reader that does not answer pause the run, which goes on by itself once they are put
    // right; the card is not touched meanwhile. The settings must have been gathered.
    BatchSummary MakeWorkingCards(const CreateGroup &group, TSharedRun &run, TCsvFile &csv);

    TTerminal Terminal;
    TSteadyClock Clock;

private:
    ReaderChoice Reader;
    BatchRewrite Rewrite;
    HeldNumber Held;
    bool RunShared = false;
    TKestLib *Serial = nullptr;
    TPcscReader *Pcsc = nullptr;
    std::unique_ptr<ReaderLink> ReaderLinkHeld;
    // Nothing with the register off: the operations record nothing.
    std::optional<TSqlRegister> CardRegister;

public:
    // Made last: the operations work through the terminal, the link and the register.
    TCardOperations Operations;
};

} // namespace ruzor::cli

#pragma once

#include "CliOptions.h"
#include "Configuration.h"
#include "ReaderWorker.h"

#include <QStringList>

#include <string>
#include <vector>

namespace ruzor::cli {

// The devices of the list that a reader answers on, in COM order.
[[nodiscard]] QStringList ReadersAmong(const QStringList &devices);

// The PC/SC readers that a batch runs on, for the parts of their names given: pcscd's readers
// as ChooseReaders picks them, each once. None for one name other than "all", whose reader the
// worker's own search finds, and none when pcscd is not running, which that search then says.
// Missing: why a name finds no reader left, in a sentence.
struct PcscReadersChosen
{
    std::vector<std::string> Readers;
    std::string Missing;
};
[[nodiscard]] PcscReadersChosen ChoosePcscReaders(const std::vector<std::string> &names);

// make-working --count on the reader of the worker given, on this thread: a run of count cards
// with this one reader. The exit status.
[[nodiscard]] int MakeWorkingOnReader(const Invocation &invocation, const CreateGroup &group,
                                      TReaderWorker &worker);

// make-working --count on several readers at once: a worker for each reader, serial device or
// PC/SC reader, with a link, operations, a register connection and a thread of its own, all
// drawing on one run of count cards and one stream of codes. A reader missing or lost holds up
// its own worker only. The exit status.
[[nodiscard]] int MakeWorkingOnReaders(const Invocation &invocation, const CreateGroup &group,
                                       const std::vector<ReaderChoice> &readers,
                                       const Configuration &configuration);

} // namespace ruzor::cli

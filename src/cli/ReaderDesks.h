#pragma once

#include "CliOptions.h"
#include "Configuration.h"
#include "ReaderWorker.h"

#include <QStringList>

namespace ruzor::cli {

// The devices of the list that a reader answers on, in COM order.
[[nodiscard]] QStringList ReadersAmong(const QStringList &devices);

// make-working --count on the reader of the worker given, on this thread: a run of count cards
// with this one reader. The exit status.
[[nodiscard]] int MakeWorkingOnReader(const Invocation &invocation, const CreateGroup &group,
                                      TReaderWorker &worker);

// make-working --count on several readers at once: a worker for each device, with a link,
// operations, a register connection and a thread of its own, all drawing on one run of count
// cards and one stream of codes. A reader missing or lost holds up its own worker only. The exit
// status.
[[nodiscard]] int MakeWorkingOnReaders(const Invocation &invocation, const CreateGroup &group,
                                       const QStringList &devices,
                                       const Configuration &configuration);

} // namespace ruzor::cli

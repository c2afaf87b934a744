#pragma once

#include "CliOptions.h"
#include "SqlRegister.h"

#include <string>
#include <vector>

namespace ruzor::cli {

// Runs one of the register's commands: the answer on standard output, what went wrong on
// standard error. Returns the exit status.
[[nodiscard]] int RunRegisterCommand(const Invocation &invocation, TSqlRegister &cardRegister);

// One line per entry, the columns aligned: the local time, the UID, the operation, the number
// F:C, the outcome, the detail, the station and the operator, "-" where there is none.
[[nodiscard]] std::string RegisterLines(const std::vector<RegisterEntry> &entries);

// The entries as one JSON array of objects with the keys time (UTC, as stored), station,
// operator, uid, operation, facility, code (numbers), mask, outcome and detail; null where an
// entry has no value.
[[nodiscard]] std::string RegisterJson(const std::vector<RegisterEntry> &entries);

} // namespace ruzor::cli

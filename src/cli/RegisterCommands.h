#pragma once

#include "CliOptions.h"
#include "SqlRegister.h"

namespace ruzor::cli {

// Runs one of the register's commands: the answer on standard output, what went wrong on
// standard error. Returns the exit status.
[[nodiscard]] int RunRegisterCommand(const Invocation &invocation, TSqlRegister &cardRegister);

} // namespace ruzor::cli

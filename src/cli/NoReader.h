#pragma once

#include <QStringList>

#include <string>

namespace ruzor::cli {

// "No reader" with the devices a search tried and why none answered at each: no such file,
// permission denied, not a serial device, in use by another program, or no answer. Devices of
// one reason share a line: a scan may try dozens of /dev/ttyS* that say the same.
[[nodiscard]] std::string NoReaderText(const QStringList &devices);

} // namespace ruzor::cli

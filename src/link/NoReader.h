#pragma once

#include <QStringList>

#include <string>

namespace ruzor {

// "No reader" with the devices a search tried and why none answered at each: no such file,
// permission denied, not a serial device, in use by another program, or no answer. Devices of
// one reason share a line: a scan may try dozens of /dev/ttyS* that say the same.
// With accessHint, a device denied is followed by how to get the right to it. Shared by the window
// (the reader panel's tooltip) and ruzor-cli, which says the hint once of itself.
[[nodiscard]] std::string NoReaderText(const QStringList &devices, bool accessHint = false);

// The devices a search tries for the ports given: those, or without any the devices a scan finds.
[[nodiscard]] QStringList SearchedDevices(const QStringList &ports);

} // namespace ruzor

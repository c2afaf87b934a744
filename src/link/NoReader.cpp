#include "NoReader.h"

#include "QtSerialPort.h"

#include <QFile>
#include <QSerialPort>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace ruzor {

namespace {

// Why no reader answered at a device the search tried.
std::string DeviceProblem(const QString &device)
{
    const QByteArray path = QFile::encodeName(device);
    struct stat status
    { };
    if (stat(path.constData(), &status) != 0) {
        if (errno == EACCES)
            return "permission denied";
        return errno == ENOENT || errno == ENOTDIR ? "no such file" : std::strerror(errno);
    }
    if (access(path.constData(), R_OK | W_OK) != 0 && errno == EACCES)
        return "permission denied";
    if (!S_ISCHR(status.st_mode))
        return "not a serial device";
    // Opened once more, as the search opened it, to learn what stood in its way.
    QSerialPort probe(device);
    if (probe.open(QIODevice::ReadWrite))
        return "no answer";
    switch (probe.error()) {
    case QSerialPort::PermissionError:
        // With the rights to the device, Qt says so of a device another program holds.
        return "in use by another program";
    case QSerialPort::UnsupportedOperationError:
        return "not a serial device";
    default:
        return probe.errorString().toStdString();
    }
}

} // namespace

// "No reader" with the devices tried and why none answered, the devices of one reason together:
// a scan may try dozens of /dev/ttyS* that say the same.
std::string NoReaderText(const QStringList &devices, bool accessHint)
{
    if (devices.isEmpty())
        return "No reader: there is no /dev/ttyUSB*, /dev/ttyACM* or /dev/ttyS* (give --port "
               "DEVICE)";
    std::vector<std::pair<std::string, QStringList>> byProblem;
    for (const QString &device : devices) {
        const std::string problem = DeviceProblem(device);
        const auto known = std::find_if(byProblem.begin(), byProblem.end(),
                                        [&](const auto &entry) { return entry.first == problem; });
        if (known == byProblem.end())
            byProblem.emplace_back(problem, QStringList {device});
        else
            known->second << device;
    }
    std::string text;
    for (const auto &[problem, tried] : byProblem) {
        text += (text.empty() ? "No reader at " : "; ") + tried.front().toStdString();
        if (const auto others = tried.size() - 1; others > 0)
            text += " and " + std::to_string(others)
                    + (others == 1 ? " more device" : " more devices");
        text += ": " + problem;
        if (accessHint && problem == "permission denied")
            text += ". " + SerialAccessHint();
    }
    return text;
}

QStringList SearchedDevices(const QStringList &ports)
{
    return ports.isEmpty() ? TQtSerialPort::ScanDevices() : ports;
}

} // namespace ruzor

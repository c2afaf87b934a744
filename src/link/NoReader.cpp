#include "NoReader.h"

#include "QtSerialPort.h"

#include <QCoreApplication>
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

// Why no reader answered, in the program's language.
class NoReader
{
    Q_DECLARE_TR_FUNCTIONS(NoReader)
};

QString PermissionDenied()
{
    return NoReader::tr("permission denied");
}

// Why no reader answered at a device the search tried.
QString DeviceProblem(const QString &device)
{
    const QByteArray path = QFile::encodeName(device);
    struct stat status
    { };
    if (stat(path.constData(), &status) != 0) {
        if (errno == EACCES)
            return PermissionDenied();
        return errno == ENOENT || errno == ENOTDIR ? NoReader::tr("no such file")
                                                   : QString::fromLocal8Bit(std::strerror(errno));
    }
    if (access(path.constData(), R_OK | W_OK) != 0 && errno == EACCES)
        return PermissionDenied();
    if (!S_ISCHR(status.st_mode))
        return NoReader::tr("not a serial device");
    // Opened once more, as the search opened it, to learn what stood in its way.
    QSerialPort probe(device);
    if (probe.open(QIODevice::ReadWrite))
        return NoReader::tr("no answer");
    switch (probe.error()) {
    case QSerialPort::PermissionError:
        // With the rights to the device, Qt says so of a device another program holds.
        return NoReader::tr("in use by another program");
    case QSerialPort::UnsupportedOperationError:
        return NoReader::tr("not a serial device");
    default:
        return probe.errorString();
    }
}

} // namespace

// "No reader" with the devices tried and why none answered, the devices of one reason together:
// a scan may try dozens of /dev/ttyS* that say the same.
std::string NoReaderText(const QStringList &devices, bool accessHint)
{
    if (devices.isEmpty())
        return NoReader::tr("No reader: there is no /dev/ttyUSB*, /dev/ttyACM* or /dev/ttyS* "
                            "(give --port DEVICE)")
                .toStdString();
    std::vector<std::pair<QString, QStringList>> byProblem;
    for (const QString &device : devices) {
        const QString problem = DeviceProblem(device);
        const auto known = std::find_if(byProblem.begin(), byProblem.end(),
                                        [&](const auto &entry) { return entry.first == problem; });
        if (known == byProblem.end())
            byProblem.emplace_back(problem, QStringList {device});
        else
            known->second << device;
    }
    QString text;
    for (const auto &[problem, tried] : byProblem) {
        const QString devicesTried = DevicesTried(tried.front(), tried.size() - 1);
        text += text.isEmpty() ? NoReader::tr("No reader at %1: %2").arg(devicesTried, problem)
                               : QStringLiteral("; %1: %2").arg(devicesTried, problem);
        if (accessHint && problem == PermissionDenied())
            text += QStringLiteral(". ") + QString::fromStdString(SerialAccessHint());
    }
    return text.toStdString();
}

QStringList SearchedDevices(const QStringList &ports)
{
    return ports.isEmpty() ? TQtSerialPort::ScanDevices() : ports;
}

} // namespace ruzor

#include "QtSerialPort.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>
#endif

namespace ruzor {

#ifndef Q_OS_WIN
namespace {

// True when device exists but the user has no right to read and write it. Qt's error does not
// tell: it reports a device that another program holds locked as a permission error as well.
bool RightIsDenied(const QString &device)
{
    return access(QFile::encodeName(device).constData(), R_OK | W_OK) != 0 && errno == EACCES;
}

// The name the user logs in with, for the command that adds it to a group.
std::string UserName()
{
    if (const passwd *entry = getpwuid(geteuid()); entry != nullptr && entry->pw_name != nullptr)
        return entry->pw_name;
    if (const char *name = std::getenv("USER"); name != nullptr && *name != '\0')
        return name;
    return "$USER";
}

} // namespace
#endif

std::string SerialAccessHint()
{
#ifndef Q_OS_WIN
    return QCoreApplication::translate("NoReader",
                                       "To use serial devices, join the group dialout (sudo "
                                       "adduser %1 dialout), then log in again.")
            .arg(QString::fromStdString(UserName()))
            .toStdString();
#else
    return QCoreApplication::translate("NoReader",
                                       "Close the program that holds the port, or choose another.")
            .toStdString();
#endif
}

QString DevicesTried(const QString &first, qsizetype others)
{
    if (others == 1)
        return QCoreApplication::translate("NoReader", "%1 and 1 more device").arg(first);
    if (others > 1)
        return QCoreApplication::translate("NoReader", "%1 and %2 more devices")
                .arg(first, QString::number(others));
    return first;
}

TQtSerialPort::TQtSerialPort(QStringList configuredPorts)
    : ConfiguredPorts(std::move(configuredPorts))
{ }

QStringList TQtSerialPort::ScanDevices()
{
    QStringList devices;
    const QDir dev(QStringLiteral("/dev"));
    const QRegularExpression numberSuffix(QStringLiteral("(\\d+)$"));
    for (const char *group : {"ttyUSB", "ttyACM", "ttyS"}) {
        const QString prefix = QString::fromLatin1(group);
        QStringList names = dev.entryList({prefix + QLatin1Char('*')}, QDir::System);
        names.removeIf([&](const QString &name) {
            bool isNumber = false;
            name.mid(prefix.size()).toUInt(&isNumber);
            return !isNumber;
        });
        std::sort(names.begin(), names.end(), [&](const QString &left, const QString &right) {
            return left.mid(prefix.size()).toUInt() < right.mid(prefix.size()).toUInt();
        });
        for (const QString &name : names)
            devices << dev.filePath(name);
    }
    return devices;
}

QString TQtSerialPort::DeviceOf(std::uint32_t portNumber)
{
#ifdef Q_OS_WIN
    return QStringLiteral("\\\\.\\COM%1").arg(portNumber);
#else
    if (!ConfiguredPorts.isEmpty()) {
        if (portNumber == 0 || portNumber > static_cast<std::uint32_t>(ConfiguredPorts.size()))
            return {};
        return ConfiguredPorts[static_cast<qsizetype>(portNumber - 1)];
    }
    // Every search passes COM1 (or starts there), so the scan is renewed there: a reader
    // plugged in meanwhile is seen by the next search. Elsewhere the last scan stands, also when
    // it found nothing, so that a search through COM2..COM255 reads /dev once, not once a port.
    if (portNumber == 1 || !ScannedPorts)
        ScannedPorts = ScanDevices();
    if (portNumber == 0 || portNumber > static_cast<std::uint32_t>(ScannedPorts->size()))
        return {};
    return (*ScannedPorts)[static_cast<qsizetype>(portNumber - 1)];
#endif
}

bool TQtSerialPort::Open(std::uint32_t portNumber)
{
    Close();
    const QString device = DeviceOf(portNumber);
    if (device.isEmpty())
        return false;
    Port.setPortName(device);
    if (!Port.open(QIODevice::ReadWrite)) {
#ifndef Q_OS_WIN
        // A search can try the same device twice (and a configured list can name it twice); it
        // is told once.
        const bool known = std::ranges::any_of(
                DeniedDevices, [&](const auto &denied) { return denied.second == device; });
        if (!known && RightIsDenied(device))
            DeniedDevices.emplace(portNumber, device);
#endif
        return false;
    }
    Port.clear(QSerialPort::AllDirections);
    Port.setDataBits(QSerialPort::Data8);
    Port.setParity(QSerialPort::NoParity);
    Port.setStopBits(QSerialPort::OneStop);
    Port.setFlowControl(QSerialPort::NoFlowControl);
    // Some lines (a pseudo-terminal among them) have no modem control; that is no failure.
    Port.setDataTerminalReady(false);
    Port.setRequestToSend(false);
    Port.clearError();
    return true;
}

void TQtSerialPort::SearchEnded(bool readerFound)
{
#ifndef Q_OS_WIN
    // One message for the whole search, naming the first denied device only: a user outside the
    // group is denied every /dev/ttyS* as well.
    if (!readerFound && !DeniedDevices.empty()) {
        const QString devices = DevicesTried(DeniedDevices.begin()->second,
                                             static_cast<qsizetype>(DeniedDevices.size()) - 1);
        std::fprintf(stderr, "%s\n%s\n",
                     qUtf8Printable(QCoreApplication::translate(
                                            "NoReader", "Cannot open %1: permission denied.")
                                            .arg(devices)),
                     SerialAccessHint().c_str());
    }
#endif
    DeniedDevices.clear();
}

void TQtSerialPort::Close()
{
    if (Port.isOpen())
        Port.close();
}

bool TQtSerialPort::IsOpen() const
{
    return Port.isOpen();
}

bool TQtSerialPort::SetSpeed(std::uint32_t baud)
{
    return Port.setBaudRate(static_cast<qint32>(baud));
}

bool TQtSerialPort::Write(std::span<const std::uint8_t> bytes)
{
    const auto size = static_cast<qint64>(bytes.size());
    if (Port.write(reinterpret_cast<const char *>(bytes.data()), size) != size)
        return false;
    return Port.waitForBytesWritten(static_cast<int>(ByteReadTimeoutMs));
}

std::optional<std::uint8_t> TQtSerialPort::ReadByte()
{
    if (Port.bytesAvailable() == 0 && !Port.waitForReadyRead(static_cast<int>(ByteReadTimeoutMs)))
        return std::nullopt;
    char byte = 0;
    if (Port.read(&byte, 1) != 1)
        return std::nullopt;
    return static_cast<std::uint8_t>(byte);
}

} // namespace ruzor

#pragma once

#include "SerialPort.h"

#include <QSerialPort>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace ruzor {

// How a user denied a serial device gains the right to it: the group it joins, by the command
// that adds it.
[[nodiscard]] std::string SerialAccessHint();

// "/dev/ttyS0", or "/dev/ttyS0 and 3 more devices" when others were tried for the same reason.
[[nodiscard]] QString DevicesTried(const QString &first, qsizetype others);

// COM n on a real serial line. On Windows it is the device \\.\COMn; elsewhere it is the n-th
// device of a port list: the configured list when one is given, else every /dev/ttyUSB*, then
// /dev/ttyACM*, then /dev/ttyS* that exists, each group in number order. There, a search that
// finds no reader says on standard error which devices the user had no right to open, and how to
// gain that right.
class TQtSerialPort final : public SerialPort
{
public:
    explicit TQtSerialPort(QStringList configuredPorts = {});

    bool Open(std::uint32_t portNumber) override;
    void Close() override;
    [[nodiscard]] bool IsOpen() const override;
    bool SetSpeed(std::uint32_t baud) override;
    bool Write(std::span<const std::uint8_t> bytes) override;
    std::optional<std::uint8_t> ReadByte() override;
    void SearchEnded(bool readerFound) override;

    // The devices found by the scan, COM1 first.
    [[nodiscard]] static QStringList ScanDevices();

private:
    // The device that stands for COM portNumber, or an empty text when there is none.
    [[nodiscard]] QString DeviceOf(std::uint32_t portNumber);

    QStringList ConfiguredPorts;
    // The devices of the last scan; none before the first.
    std::optional<QStringList> ScannedPorts;
    QSerialPort Port;
    // The devices of this search that the user has no right to open, by COM number, each once.
    std::map<std::uint32_t, QString> DeniedDevices;
};

} // namespace ruzor

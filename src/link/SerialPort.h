#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace ruzor {

// The serial line to the desktop reader, addressed as COM n.
class SerialPort
{
public:
    virtual ~SerialPort() = default;

    // Opens COM portNumber for this program alone, discards both queues and sets the line:
    // 8 data bits, no parity, one stop bit, no flow control, DTR and RTS held off, and a
    // read time-out of 100 ms for one byte. False when the port cannot be opened.
    virtual bool Open(std::uint32_t portNumber) = 0;
    virtual void Close() = 0;
    [[nodiscard]] virtual bool IsOpen() const = 0;

    virtual bool SetSpeed(std::uint32_t baud) = 0;
    // Writes the whole frame; false when the write call fails.
    virtual bool Write(std::span<const std::uint8_t> bytes) = 0;
    // One byte, or nothing when the read failed or no byte came within the read time-out.
    virtual std::optional<std::uint8_t> ReadByte() = 0;

    // Told at the end of every reader search, the only caller of Open, whether it found the
    // reader: the port may then say why the ports it could not open failed.
    virtual void SearchEnded([[maybe_unused]] bool readerFound) { }
};

// The read time-out of one byte, which bounds every wait for an answer byte.
inline constexpr std::uint32_t ByteReadTimeoutMs = 100;

} // namespace ruzor

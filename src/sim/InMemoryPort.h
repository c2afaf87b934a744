#pragma once

#include "Clock.h"
#include "SerialPort.h"
#include "VirtualReader.h"

#include <cstdint>
#include <deque>
#include <set>

namespace ruzor::sim {

// The serial port seam wired to a virtual reader in the same process. COM n exists for n in
// the reader's port set, and the reader is on each of them; a read with nothing to give waits
// its full time-out on the fake clock, and garbage from a noisy reader takes 1 ms a byte.
class TInMemoryPort final : public ruzor::SerialPort
{
public:
    TInMemoryPort(TVirtualReader &reader, ruzor::TFakeClock &clock,
                  std::set<std::uint32_t> readerPorts = {1});

    bool Open(std::uint32_t portNumber) override;
    void Close() override;
    [[nodiscard]] bool IsOpen() const override { return OpenPort != 0; }
    bool SetSpeed(std::uint32_t baud) override;
    bool Write(std::span<const std::uint8_t> bytes) override;
    std::optional<std::uint8_t> ReadByte() override;

    [[nodiscard]] std::uint32_t Speed() const { return LineSpeed; }

private:
    TVirtualReader &Reader;
    ruzor::TFakeClock &FakeClock;
    std::set<std::uint32_t> ReaderPorts;
    std::deque<std::uint8_t> Incoming;
    std::uint32_t OpenPort = 0;
    std::uint32_t LineSpeed = 9600;
};

} // namespace ruzor::sim

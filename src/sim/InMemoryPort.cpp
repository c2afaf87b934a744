/*
 * Joins a caller to a virtual reader through a byte queue: a write runs the reader at once and
 * queues its whole answer, and later reads take that answer one byte at a time. The port moves the
 * fake clock just in reads that find the queue empty.
 */
#include "InMemoryPort.h"

namespace ruzor::sim {

TInMemoryPort::TInMemoryPort(TVirtualReader &reader, ruzor::TFakeClock &clock,
                             std::set<std::uint32_t> readerPorts)
    : Reader(reader), FakeClock(clock), ReaderPorts(std::move(readerPorts))
{ }

bool TInMemoryPort::Open(std::uint32_t portNumber)
{
    if (OpenPort != 0 || !ReaderPorts.contains(portNumber))
        return false;
    OpenPort = portNumber;
    Incoming.clear();
    return true;
}

void TInMemoryPort::Close()
{
    OpenPort = 0;
    Incoming.clear();
}

// The speed is kept even while the port is closed, though the result is then false, and it reaches
// the reader with the next write.
bool TInMemoryPort::SetSpeed(std::uint32_t baud)
{
    LineSpeed = baud;
    return OpenPort != 0;
}

bool TInMemoryPort::Write(std::span<const std::uint8_t> bytes)
{
    if (OpenPort == 0)
        return false;
    const auto answer = Reader.Receive(bytes, LineSpeed);
    Incoming.insert(Incoming.end(), answer.begin(), answer.end());
    return true;
}

std::optional<std::uint8_t> TInMemoryPort::ReadByte()
{
    if (OpenPort == 0)
        return std::nullopt;
    if (!Incoming.empty()) {
        const std::uint8_t byte = Incoming.front();
        Incoming.pop_front();
        return byte;
    }
    if (Reader.IsNoisy()) {
        FakeClock.Advance(1);
        return Reader.NoiseByte();
    }
    FakeClock.Advance(ByteReadTimeoutMs);
    return std::nullopt;
}

} // namespace ruzor::sim

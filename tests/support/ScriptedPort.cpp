/*
 * Plays the far end of a serial line in memory. Write records the frame and runs the script before
 * it returns, so the answer is already in Incoming at the caller's first read. ReadByte gives out
 * those bytes first, then the noise if any is set, then silence. OpenPort is 0 while the port is
 * closed.
 */
#include "ScriptedPort.h"

#include "Frame.h"

#include <algorithm>

namespace ruzor::test {

TScriptedPort::TScriptedPort(TFakeClock &clock, std::set<std::uint32_t> existingPorts,
                             Script script)
    : FakeClock(clock), ExistingPorts(std::move(existingPorts)), Respond(std::move(script))
{ }

bool TScriptedPort::Open(std::uint32_t portNumber)
{
    if (OpenPort != 0 || !ExistingPorts.contains(portNumber))
        return false;
    OpenPort = portNumber;
    Incoming.clear();
    return true;
}

void TScriptedPort::Close()
{
    if (OpenPort == 0)
        return;
    OpenPort = 0;
}

bool TScriptedPort::SetSpeed(std::uint32_t baud)
{
    // Kept even while closed, and Open does not reset it.
    Speed = baud;
    return OpenPort != 0;
}

bool TScriptedPort::Write(std::span<const std::uint8_t> bytes)
{
    if (OpenPort == 0 || WriteFails)
        return false;
    Written.push_back({OpenPort, Speed, {bytes.begin(), bytes.end()}});
    // The script holds a reference into Written, so it must not call Write itself, which could
    // move the elements.
    if (Respond)
        Respond(Written.back(), *this);
    return true;
}

std::optional<std::uint8_t> TScriptedPort::ReadByte()
{
    if (OpenPort == 0)
        return std::nullopt;
    if (!Incoming.empty()) {
        const std::uint8_t byte = Incoming.front();
        Incoming.pop_front();
        return byte;
    }
    if (Noise) {
        // Time has to pass under noise too, or a caller's deadline would never come.
        FakeClock.Advance(1);
        return Noise();
    }
    FakeClock.Advance(ByteReadTimeoutMs);
    return std::nullopt;
}

void TScriptedPort::Answer(std::span<const std::uint8_t> bytes)
{
    Incoming.insert(Incoming.end(), bytes.begin(), bytes.end());
}

void TScriptedPort::AnswerFrame(std::uint8_t sequence, std::uint8_t command,
                                std::span<const std::uint8_t> payload)
{
    // Leaves room for twice the payload and 10 bytes more, 12 for a status answer, and is then cut
    // to the length BuildFrame returns.
    std::vector<std::uint8_t> frame(2 * payload.size() + 10);
    frame.resize(BuildFrame(sequence, command, payload, frame).value());
    Answer(frame);
}

void TScriptedPort::AnswerStatus(std::uint8_t sequence, std::uint8_t code)
{
    const std::array<std::uint8_t, 1> payload = {code};
    AnswerFrame(sequence, StatusCommand, payload);
}

std::vector<std::uint8_t> IdentifyAnswer(std::array<std::uint8_t, 4> identity)
{
    std::vector<std::uint8_t> answer(40, 0);
    answer[21] = 0x1C;
    answer[22] = 0x03;
    answer[23] = 0x00;
    std::copy(identity.begin(), identity.end(), answer.begin() + 32);
    return answer;
}

} // namespace ruzor::test

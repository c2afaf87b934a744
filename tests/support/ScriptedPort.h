#pragma once

#include "Clock.h"
#include "SerialPort.h"
#include "StatusOwner.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace ruzor::test {

// A serial port whose other end is a test script: it knows which COM numbers exist, records
// every frame written with the speed it went out at, and answers each frame through the
// script. An empty line makes a read wait its full time-out on the fake clock.
class TScriptedPort final : public SerialPort
{
public:
    struct WrittenFrame
    {
        std::uint32_t PortNumber = 0;
        std::uint32_t Speed = 0;
        std::vector<std::uint8_t> Bytes;
    };
    // Called with each frame written; queues the answer bytes through Answer().
    using Script = std::function<void(const WrittenFrame &frame, TScriptedPort &port)>;

    TScriptedPort(TFakeClock &clock, std::set<std::uint32_t> existingPorts, Script script = {});

    bool Open(std::uint32_t portNumber) override;
    void Close() override;
    [[nodiscard]] bool IsOpen() const override { return OpenPort != 0; }
    bool SetSpeed(std::uint32_t baud) override;
    bool Write(std::span<const std::uint8_t> bytes) override;
    std::optional<std::uint8_t> ReadByte() override;

    void Answer(std::span<const std::uint8_t> bytes);
    // Builds and queues an answer frame.
    void AnswerFrame(std::uint8_t sequence, std::uint8_t command,
                     std::span<const std::uint8_t> payload);
    void AnswerStatus(std::uint8_t sequence, std::uint8_t code);

    // Makes every read after the queued bytes return this endless stream, one byte per
    // millisecond of line time.
    void SetEndlessNoise(std::function<std::uint8_t()> noise) { Noise = std::move(noise); }

    std::vector<WrittenFrame> Written;
    bool WriteFails = false;

private:
    TFakeClock &FakeClock;
    std::set<std::uint32_t> ExistingPorts;
    Script Respond;
    std::function<std::uint8_t()> Noise;
    std::deque<std::uint8_t> Incoming;
    std::uint32_t OpenPort = 0;
    std::uint32_t Speed = 0;
};

// Records the status texts shown to the operator.
class TStatusRecorder final : public StatusOwner
{
public:
    void ShowReaderStatus(const std::string &text) override { Texts.push_back(text); }
    std::vector<std::string> Texts;
};

// The identify answer of a reader with the given identity bytes 32..35.
std::vector<std::uint8_t> IdentifyAnswer(std::array<std::uint8_t, 4> identity);

} // namespace ruzor::test

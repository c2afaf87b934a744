#pragma once

#include "Clock.h"
#include "ReaderLink.h"
#include "SerialPort.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace ruzor {

// Wait factors of the frame exchange: the port search and the farewell use the short one.
inline constexpr std::uint8_t SearchWaitFactor = 10;
inline constexpr std::uint8_t CommandWaitFactor = 50;

// The highest COM number the search tries.
inline constexpr std::uint32_t LastPortNumber = 255;

// A reader that answers below 115200 but never at 115200 after the switch would restart the
// speed list without end; after this many restarts its port counts as having no reader.
inline constexpr int MaxSpeedRestarts = 3;

// The desktop reader's commands.
enum ReaderCommand : std::uint8_t {
    cmIdentify = 0x00,
    cmSetSpeed = 0x01,
    cmFarewell = 0x03,
    cmHalt = 0x22,
    cmEndDetect = 0x43,
    cmDetectCard = 0x45,
    cmSelectAgain = 0x46,
    cmCardExchange = 0x4A,
    cmAuthenticate = 0x50,
    cmReadBlock = 0x51,
    cmWriteBlock = 0x52,
};

// The family's desktop reader on a serial port: the port and speed search, the framed exchange,
// and the reader's commands over it.
class TKestLib final : public ReaderLink
{
public:
    TKestLib(std::unique_ptr<SerialPort> port, Clock &clock);
    // Says farewell to the reader (command 0x03) and closes the port when it is open.
    ~TKestLib() override;
    TKestLib(const TKestLib &) = delete;
    TKestLib &operator=(const TKestLib &) = delete;

    // Sends a command with the first payloadLength bytes of TxBuffer and waits for its answer,
    // sending up to four times; searches the reader first when no port is open.
    [[nodiscard]] Result SendCommand(std::uint8_t command, std::uint32_t payloadLength);

    // One request frame and its answer, without retries.
    [[nodiscard]] Result ExchangeFrame(std::uint8_t command, std::uint32_t payloadLength,
                                       std::uint8_t waitFactor);

    Result Identify() override;
    [[nodiscard]] bool ReaderFound() const override;
    Result DetectCard() override;
    Result EndDetect() override;
    Result SelectAgain() override;
    Result Authenticate(AuthenticationMode mode, std::uint8_t block,
                        AuthenticationKey key) override;
    Result ReadBlock(std::uint8_t block) override;
    Result WriteBlock(std::uint8_t block, BlockData data) override;
    Result Halt() override;
    Result CardExchange(std::span<const std::uint8_t> frame) override;

    // The port object stands for the port handle: "none" is a closed port.
    std::unique_ptr<SerialPort> PortHandle;
    std::uint32_t PortNumber = 1;
    std::array<std::uint8_t, 4> ReaderId {};
    // The sequence byte of the last request, and the commands that failed in a row; each link
    // counts its own, so that several readers can be driven at once.
    std::uint8_t FrameSequence = 0;
    std::int32_t FailureCount = 0;

private:
    // A command whose answer payload is read afterwards. A status answer carries no payload and
    // would leave RxLength as the previous answer left it, so RxLength is cleared first.
    [[nodiscard]] Result SendForAnswer(std::uint8_t command, std::uint32_t payloadLength);
    // Searches COM ports and line speeds from PortNumber on; true with the port left open.
    bool FindReader(bool &wrapped);
    // Tries every line speed on the open port; true when the reader answers at 115200.
    bool IdentifyOnOpenPort();
    // True when the stuffed request fits the 512-byte frame buffer.
    [[nodiscard]] static bool RequestFits(std::uint8_t command,
                                          std::span<const std::uint8_t> payload);
    [[nodiscard]] Result ExchangePayload(std::uint8_t command,
                                         std::span<const std::uint8_t> payload,
                                         std::uint8_t waitFactor);
    [[nodiscard]] bool IdentifyAnswerIsReader(Result result) const;
    [[nodiscard]] Result ReceiveAnswer(std::span<const std::uint8_t> request, std::uint8_t command,
                                       std::uint8_t waitFactor);

    Clock &LinkClock;
};

} // namespace ruzor

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace ruzor {

// Frame layout on the wire: FD, then sequence, command, payload and the two check bytes, each
// stuffed, then FE. A content byte FD, FE or FF goes out as FF followed by (FF - byte).
inline constexpr std::uint8_t FrameStart = 0xFD;
inline constexpr std::uint8_t FrameEnd = 0xFE;
inline constexpr std::uint8_t FrameEscape = 0xFF;

// The command byte of a status answer ("*"), whose payload is one status code.
inline constexpr std::uint8_t StatusCommand = 0x2A;

// Both the stuffed request and the unstuffed content of an answer are held in 512 bytes.
inline constexpr std::size_t FrameBufferSize = 512;
using FrameBuffer = std::array<std::uint8_t, FrameBufferSize>;

// Sequence, command and the two check bytes around the payload.
inline constexpr std::size_t FrameOverhead = 4;
inline constexpr std::size_t MaxAnswerPayload = FrameBufferSize - FrameOverhead;

// Builds a stuffed frame into `out` and gives its length, or nothing when it does not fit.
[[nodiscard]] std::optional<std::size_t> BuildFrame(std::uint8_t sequence, std::uint8_t command,
                                                    std::span<const std::uint8_t> payload,
                                                    std::span<std::uint8_t> out);

enum class ReceiveState : std::uint8_t { rsOutsideFrame, rsInsideFrame, rsAfterEscape };

// The receive side of the frame codec: takes the line one byte at a time and gathers the
// unstuffed content (sequence, command, payload, check bytes) of the frame being received.
class TFrameReceiver
{
public:
    // Starts waiting for a frame; whatever was gathered is dropped.
    void Reset();

    // Takes one byte from the line; true when it ended a frame, whose content is then in
    // Content() until the next byte is fed.
    bool Feed(std::uint8_t byte);

    [[nodiscard]] ReceiveState State() const { return ReceiverState; }
    [[nodiscard]] std::span<const std::uint8_t> Content() const
    {
        return std::span(ContentBytes).first(ContentLength);
    }
    // True when the check bytes of the finished frame match its content.
    [[nodiscard]] bool CheckIsGood() const;

private:
    void Store(std::uint8_t byte);

    ReceiveState ReceiverState = ReceiveState::rsOutsideFrame;
    FrameBuffer ContentBytes {};
    std::size_t ContentLength = 0;
    std::uint16_t RunningCrc = 0;
};

// What the client makes of a finished frame while it waits for the answer to one request.
enum class Verdict : std::uint8_t {
    vdIgnore, // too short, a bad check, or another request's sequence byte: keep reading
    vdStatus, // a status answer; its code is the content's byte 2
    vdAnswer, // the answer to the request, with its payload
    vdForeign, // a good frame of this request with another command byte
};

[[nodiscard]] Verdict JudgeFrame(std::span<const std::uint8_t> content, bool checkIsGood,
                                 std::uint8_t sequence, std::uint8_t command);

} // namespace ruzor

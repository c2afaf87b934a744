/*
 * Turns requests into stuffed frames and line bytes back into checked content. BuildFrame writes a
 * whole frame in one pass, while TFrameReceiver moves through its states one byte per Feed,
 * unstuffing and updating the CRC as it stores. Once Feed gives true, Content() and CheckIsGood()
 * go to JudgeFrame, before the next start byte clears them.
 */
#include "Frame.h"

#include "Crc.h"

namespace ruzor {

std::optional<std::size_t> BuildFrame(std::uint8_t sequence, std::uint8_t command,
                                      std::span<const std::uint8_t> payload,
                                      std::span<std::uint8_t> out)
{
    std::size_t length = 0;
    // After an overflow the remaining bytes are dropped and the result is empty, but out already
    // holds the start of the frame.
    bool fits = true;
    const auto append = [&](std::uint8_t byte) {
        if (length < out.size())
            out[length++] = byte;
        else
            fits = false;
    };
    const auto appendStuffed = [&](std::uint8_t byte) {
        // FD goes out as FF 02, FE as FF 01 and FF as FF 00, so a raw FD or FE on the line is
        // always a frame boundary.
        if (byte >= FrameStart) {
            append(FrameEscape);
            append(static_cast<std::uint8_t>(FrameEscape - byte));
        } else {
            append(byte);
        }
    };
    std::uint16_t crc = CrcInit();
    const auto appendContent = [&](std::uint8_t byte) {
        crc = CrcUpdate(byte, crc);
        appendStuffed(byte);
    };

    append(FrameStart);
    appendContent(sequence);
    appendContent(command);
    for (std::uint8_t byte : payload)
        appendContent(byte);
    // The check is the complement of the CRC, low byte first.
    const auto check = static_cast<std::uint16_t>(~crc);
    // The check bytes are stuffed too, but bypass appendContent because the CRC is already final.
    appendStuffed(static_cast<std::uint8_t>(check & 0xFF));
    appendStuffed(static_cast<std::uint8_t>(check >> 8));
    append(FrameEnd);
    if (!fits)
        return std::nullopt;
    return length;
}

void TFrameReceiver::Reset()
{
    ReceiverState = ReceiveState::rsOutsideFrame;
    ContentLength = 0;
}

bool TFrameReceiver::Feed(std::uint8_t byte)
{
    // A start byte begins a new frame in any state, abandoning whatever was gathered.
    if (byte == FrameStart) {
        ContentLength = 0;
        RunningCrc = CrcInit();
        ReceiverState = ReceiveState::rsInsideFrame;
        return false;
    }
    switch (ReceiverState) {
    case ReceiveState::rsOutsideFrame:
        return false;
    case ReceiveState::rsInsideFrame:
        if (byte == FrameEnd) {
            ReceiverState = ReceiveState::rsOutsideFrame;
            return true;
        }
        if (byte == FrameEscape)
            ReceiverState = ReceiveState::rsAfterEscape;
        else
            Store(byte);
        return false;
    case ReceiveState::rsAfterEscape:
        if (byte <= FrameEscape - FrameStart) {
            // The state is set before Store, which may abandon the frame when the buffer is full;
            // the other order would undo that.
            ReceiverState = ReceiveState::rsInsideFrame;
            Store(static_cast<std::uint8_t>(FrameEscape - byte));
        } else {
            // Not an escape the sender can make: the frame is abandoned.
            ReceiverState = ReceiveState::rsOutsideFrame;
        }
        return false;
    }
    return false;
}

void TFrameReceiver::Store(std::uint8_t byte)
{
    if (ContentLength == ContentBytes.size()) {
        ReceiverState = ReceiveState::rsOutsideFrame;
        return;
    }
    ContentBytes[ContentLength++] = byte;
    RunningCrc = CrcUpdate(byte, RunningCrc);
}

bool TFrameReceiver::CheckIsGood() const
{
    return RunningCrc == CrcGood();
}

Verdict JudgeFrame(std::span<const std::uint8_t> content, bool checkIsGood, std::uint8_t sequence,
                   std::uint8_t command)
{
    // The length is tested first, so bytes 0 and 1 exist when they are read.
    if (content.size() < FrameOverhead || !checkIsGood || content[0] != sequence)
        return Verdict::vdIgnore;
    // Tested before the command, so five bytes of content with command byte 2A count as a status
    // even when 2A was the request.
    if (content[1] == StatusCommand && content.size() == FrameOverhead + 1)
        return Verdict::vdStatus;
    if (content[1] == command)
        return Verdict::vdAnswer;
    return Verdict::vdForeign;
}

} // namespace ruzor

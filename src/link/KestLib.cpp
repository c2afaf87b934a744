#include "KestLib.h"

#include <algorithm>
#include <cstdio>

namespace ruzor {

namespace {

constexpr std::array<std::uint32_t, 5> SearchSpeeds = {115200, 57600, 38400, 19200, 9600};
constexpr std::uint32_t WorkingSpeed = SearchSpeeds[0];

// Every request waits this long first, so that the reader is ready for the next frame.
constexpr std::uint32_t RequestPauseMs = 20;

// Time limits of one exchange, in units of the wait factor: while no frame is being received,
// and while one is.
constexpr std::uint64_t OutsideFrameLimit = 10;
constexpr std::uint64_t InsideFrameLimit = 40;

// The identify answer: its length, where the type marks stand and what they are, and where the
// reader's identity stands (shown from its last byte to its first).
constexpr std::uint32_t IdentifyAnswerLength = 40;
constexpr std::size_t TypeMarkOffset = 21;
constexpr std::array<std::uint8_t, 3> ReaderTypeMarks = {0x1C, 0x03, 0x00};
constexpr std::size_t ReaderIdOffset = 32;

// The payload of command 0x01 that switches the reader to 115200.
constexpr std::array<std::uint8_t, 2> SwitchTo115200 = {0x02, 0x07};

constexpr int SendsPerCommand = 4;
// The fifth failing command in a row drops the port.
constexpr std::int32_t FailuresBeforeLostReader = 4;

template<typename... Arguments> std::string Format(const char *format, Arguments... arguments)
{
    std::array<char, 64> text {};
    std::snprintf(text.data(), text.size(), format, arguments...);
    return text.data();
}

} // namespace

TKestLib::TKestLib(std::unique_ptr<SerialPort> port, Clock &clock)
    : PortHandle(std::move(port)), LinkClock(clock)
{ }

TKestLib::~TKestLib()
{
    if (!PortHandle->IsOpen())
        return;
    (void)ExchangeFrame(cmFarewell, 0, SearchWaitFactor);
    PortHandle->Close();
}

Result TKestLib::ExchangeFrame(std::uint8_t command, std::uint32_t payloadLength,
                               std::uint8_t waitFactor)
{
    if (payloadLength > TxBuffer.size())
        return Result::rcLinkFailure;
    return ExchangePayload(command, std::span(TxBuffer).first(payloadLength), waitFactor);
}

Result TKestLib::ExchangePayload(std::uint8_t command, std::span<const std::uint8_t> payload,
                                 std::uint8_t waitFactor)
{
    if (!RequestFits(command, payload))
        return Result::rcLinkFailure;
    const auto sequence = static_cast<std::uint8_t>(FrameSequence + 1);
    FrameBuffer request {};
    const auto requestLength = BuildFrame(sequence, command, payload, request);
    if (!requestLength)
        return Result::rcLinkFailure;

    LinkClock.Sleep(RequestPauseMs);
    FrameSequence = sequence;
    const auto frame = std::span<const std::uint8_t>(request).first(*requestLength);
    if (!PortHandle->Write(frame))
        return Result::rcLinkFailure;
    return ReceiveAnswer(frame, command, waitFactor);
}

Result TKestLib::ReceiveAnswer(std::span<const std::uint8_t> request, std::uint8_t command,
                               std::uint8_t waitFactor)
{
    TFrameReceiver receiver;
    std::uint64_t writeTime = LinkClock.NowMs();
    bool repeated = false;
    for (;;) {
        const auto byte = PortHandle->ReadByte();
        if (!byte)
            return Result::rcLinkFailure;
        if (receiver.Feed(*byte)) {
            const auto content = receiver.Content();
            switch (JudgeFrame(content, receiver.CheckIsGood(), FrameSequence, command)) {
            case Verdict::vdIgnore:
                break;
            case Verdict::vdStatus: {
                const Result status {content[2]};
                if (status != Result::rcRepeatRequest)
                    return status;
                if (repeated)
                    return Result::rcLinkFailure;
                // The reader asks for the same frame once more: no pause, a new time base.
                repeated = true;
                if (!PortHandle->Write(request))
                    return Result::rcLinkFailure;
                writeTime = LinkClock.NowMs();
                continue;
            }
            case Verdict::vdAnswer: {
                const auto payload = content.subspan(2, content.size() - FrameOverhead);
                std::copy(payload.begin(), payload.end(), RxBuffer.begin());
                RxLength = static_cast<std::uint32_t>(payload.size());
                return Result::rcSuccess;
            }
            case Verdict::vdForeign:
                return Result::rcLinkFailure;
            }
        }
        const std::uint64_t now = LinkClock.NowMs();
        const std::uint64_t elapsed = now >= writeTime ? now - writeTime : writeTime - now;
        const std::uint64_t limit = receiver.State() == ReceiveState::rsOutsideFrame
                ? OutsideFrameLimit * waitFactor
                : InsideFrameLimit * waitFactor;
        if (elapsed >= limit)
            return Result::rcLinkFailure;
    }
}

bool TKestLib::IdentifyAnswerIsReader(Result result) const
{
    return result == Result::rcSuccess && RxLength == IdentifyAnswerLength
            && std::equal(ReaderTypeMarks.begin(), ReaderTypeMarks.end(),
                          RxBuffer.begin() + TypeMarkOffset);
}

bool TKestLib::IdentifyOnOpenPort()
{
    int restarts = 0;
    for (std::size_t speed = 0; speed < SearchSpeeds.size();) {
        PortHandle->SetSpeed(SearchSpeeds[speed]);
        if (!IdentifyAnswerIsReader(ExchangeFrame(cmIdentify, 0, SearchWaitFactor))) {
            ++speed;
            continue;
        }
        for (std::size_t i = 0; i < ReaderId.size(); ++i)
            ReaderId[i] = RxBuffer[ReaderIdOffset + ReaderId.size() - 1 - i];
        (void)ExchangeFrame(cmHalt, 0, SearchWaitFactor);
        if (SearchSpeeds[speed] == WorkingSpeed) {
            ShowStatus(Format("Reader %2.2x.%2.2x.%2.2x.%2.2x at COM%u", ReaderId[0], ReaderId[1],
                              ReaderId[2], ReaderId[3], PortNumber));
            return true;
        }
        if (++restarts > MaxSpeedRestarts)
            return false;
        // Sent from its own bytes: the search may run inside SendCommand, whose payload waits
        // in TxBuffer.
        (void)ExchangePayload(cmSetSpeed, SwitchTo115200, SearchWaitFactor);
        speed = 0;
    }
    return false;
}

bool TKestLib::FindReader(bool &wrapped)
{
    for (;;) {
        ShowStatus(Format("Search reader at COM%u", PortNumber));
        if (PortHandle->Open(PortNumber)) {
            if (IdentifyOnOpenPort()) {
                PortHandle->SearchEnded(true);
                return true;
            }
            PortHandle->Close();
        } else if (!wrapped) {
            // The first port that cannot be opened sends the search back to COM1, once.
            wrapped = true;
            PortNumber = 0;
        }
        if (++PortNumber > LastPortNumber) {
            PortHandle->SearchEnded(false);
            ShowStatus("No reader");
            return false;
        }
    }
}

bool TKestLib::RequestFits(std::uint8_t command, std::span<const std::uint8_t> payload)
{
    const auto stuffedLength = [](std::uint8_t byte) -> std::size_t {
        return byte >= FrameStart ? 2 : 1;
    };
    // Start and end byte, and the sequence byte and both check bytes as if all were stuffed, so
    // that whether a request fits does not depend on its sequence byte.
    std::size_t length = 2 + 3 * 2 + stuffedLength(command);
    for (std::uint8_t byte : payload)
        length += stuffedLength(byte);
    return length <= FrameBufferSize;
}

Result TKestLib::SendCommand(std::uint8_t command, std::uint32_t payloadLength)
{
    // A request that cannot be framed is refused at once: no search, no send, no failure count.
    if (payloadLength > TxBuffer.size()
        || !RequestFits(command, std::span(TxBuffer).first(payloadLength)))
        return Result::rcLinkFailure;
    bool wrapped = false;
    if (!PortHandle->IsOpen() && !FindReader(wrapped))
        return Result::rcLinkFailure;

    int sends = 0;
    Result result;
    do {
        result = ExchangeFrame(command, payloadLength, CommandWaitFactor);
        ++sends;
    } while (IsLinkFailure(result) && sends < SendsPerCommand);

    while (IsLinkFailure(result)) {
        if (FailureCount++ < FailuresBeforeLostReader)
            return result;
        // The fifth failing command in a row: the reader is taken as lost and searched again
        // from the same port; the command then goes out once more.
        PortHandle->Close();
        FailureCount = 0;
        wrapped = false;
        ShowStatus("Lost reader");
        if (!FindReader(wrapped))
            return Result::rcLinkFailure;
        result = ExchangeFrame(command, payloadLength, CommandWaitFactor);
    }
    FailureCount = 0;
    if (result == Result::rcReaderSuccess)
        return Result::rcSuccess;
    if (result == Result::rcReaderNoCard)
        return Result::rcNoCard;
    return result;
}

Result TKestLib::SendForAnswer(std::uint8_t command, std::uint32_t payloadLength)
{
    RxLength = 0;
    return SendCommand(command, payloadLength);
}

Result TKestLib::Identify()
{
    return SendForAnswer(cmIdentify, 0);
}

bool TKestLib::ReaderFound() const
{
    return PortHandle->IsOpen();
}

Result TKestLib::DetectCard()
{
    TxBuffer[0] = 0;
    return SendForAnswer(cmDetectCard, 1);
}

Result TKestLib::EndDetect()
{
    return SendForAnswer(cmEndDetect, 0);
}

Result TKestLib::SelectAgain()
{
    return SendForAnswer(cmSelectAgain, 0);
}

Result TKestLib::Authenticate(AuthenticationMode mode, std::uint8_t block, AuthenticationKey key)
{
    TxBuffer[0] = mode;
    TxBuffer[1] = block;
    std::copy(key.begin(), key.end(), TxBuffer.begin() + 2);
    return SendForAnswer(cmAuthenticate, static_cast<std::uint32_t>(2 + key.size()));
}

Result TKestLib::ReadBlock(std::uint8_t block)
{
    TxBuffer[0] = block;
    return SendForAnswer(cmReadBlock, 1);
}

Result TKestLib::WriteBlock(std::uint8_t block, BlockData data)
{
    // The data may stand in TxBuffer already, where the operations lay a block's image.
    std::array<std::uint8_t, BlockData::extent> image {};
    std::copy(data.begin(), data.end(), image.begin());
    TxBuffer[0] = block;
    std::copy(image.begin(), image.end(), TxBuffer.begin() + 1);
    return SendForAnswer(cmWriteBlock, static_cast<std::uint32_t>(1 + image.size()));
}

Result TKestLib::Halt()
{
    return SendForAnswer(cmHalt, 0);
}

Result TKestLib::CardExchange(std::span<const std::uint8_t> frame)
{
    // Byte 0 of the request tells the reader to pass the rest to the card.
    constexpr std::uint8_t PassToCard = 0x01;
    if (frame.size() >= TxBuffer.size())
        return Result::rcLinkFailure;
    // The frame may stand in TxBuffer already.
    FrameBuffer request {};
    request[0] = PassToCard;
    std::copy(frame.begin(), frame.end(), request.begin() + 1);
    std::copy_n(request.begin(), 1 + frame.size(), TxBuffer.begin());
    return SendForAnswer(cmCardExchange, static_cast<std::uint32_t>(1 + frame.size()));
}

} // namespace ruzor

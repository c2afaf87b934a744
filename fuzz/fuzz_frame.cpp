// Feeds arbitrary line bytes to the receive side of the frame exchange: whatever the reader
// sends, the exchange must end, keep its answer within bounds and never touch memory it
// does not own.
#include "KestLib.h"

#include <cstdlib>

namespace {

class TFuzzedLine final : public ruzor::SerialPort
{
public:
    TFuzzedLine(std::span<const std::uint8_t> bytes, ruzor::TFakeClock &clock)
        : Bytes(bytes), LineClock(clock)
    { }
    bool Open(std::uint32_t) override { return Opened = true; }
    void Close() override { Opened = false; }
    bool IsOpen() const override { return Opened; }
    bool SetSpeed(std::uint32_t) override { return true; }
    bool Write(std::span<const std::uint8_t>) override { return true; }
    std::optional<std::uint8_t> ReadByte() override
    {
        if (Next == Bytes.size()) {
            LineClock.Advance(ruzor::ByteReadTimeoutMs);
            return std::nullopt;
        }
        // About one byte time at 9600 baud, so that endless input meets the time limits.
        LineClock.Advance(1);
        return Bytes[Next++];
    }

private:
    std::span<const std::uint8_t> Bytes;
    ruzor::TFakeClock &LineClock;
    std::size_t Next = 0;
    bool Opened = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses the request's command; the rest is what the line delivers.
    const std::span<const std::uint8_t> input(data, size);
    ruzor::TFakeClock clock;
    ruzor::TKestLib kest(std::make_unique<TFuzzedLine>(input.subspan(1), clock), clock);
    kest.PortHandle->Open(1);
    kest.RxLength = 0;
    const ruzor::Result result = kest.ExchangeFrame(input[0], 0, ruzor::CommandWaitFactor);
    if (kest.RxLength > ruzor::MaxAnswerPayload)
        std::abort();
    if (result == ruzor::Result::rcRepeatRequest)
        std::abort();
    kest.PortHandle->Close();
    return 0;
}

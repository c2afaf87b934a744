// What the reader link itself costs per exchange, beside the 20 ms pause and the line: building
// and stuffing a request, and receiving and judging an answer, on a line that answers at once.
#include "KestLib.h"

#include <benchmark/benchmark.h>

#include <deque>
#include <vector>

namespace {

// A line whose reader answers every request at once with a 16-byte block.
class TInstantReader final : public ruzor::SerialPort
{
public:
    bool Open(std::uint32_t) override { return Opened = true; }
    void Close() override { Opened = false; }
    bool IsOpen() const override { return Opened; }
    bool SetSpeed(std::uint32_t) override { return true; }
    bool Write(std::span<const std::uint8_t> request) override
    {
        // The sequence byte follows the start byte; these benchmarks never stuff it.
        std::array<std::uint8_t, 16> block {};
        block.fill(0xFD);
        std::vector<std::uint8_t> frame(2 * block.size() + 10);
        frame.resize(ruzor::BuildFrame(request[1], 0x51, block, frame).value());
        Incoming.insert(Incoming.end(), frame.begin(), frame.end());
        return true;
    }
    std::optional<std::uint8_t> ReadByte() override
    {
        if (Incoming.empty())
            return std::nullopt;
        const std::uint8_t byte = Incoming.front();
        Incoming.pop_front();
        return byte;
    }

private:
    std::deque<std::uint8_t> Incoming;
    bool Opened = false;
};

void BuildReadBlockRequest(benchmark::State &state)
{
    ruzor::FrameBuffer frame {};
    const std::array<std::uint8_t, 17> payload {};
    std::uint8_t sequence = 0;
    for (auto _ : state) {
        const auto length = ruzor::BuildFrame(++sequence, 0x52, payload, frame);
        benchmark::DoNotOptimize(length);
    }
}
BENCHMARK(BuildReadBlockRequest);

void ExchangeReadBlock(benchmark::State &state)
{
    ruzor::TFakeClock clock;
    ruzor::TKestLib kest(std::make_unique<TInstantReader>(), clock);
    kest.PortHandle->Open(1);
    for (auto _ : state) {
        // Keep the sequence byte below the stuffed values, as the instant reader expects.
        kest.FrameSequence = 0x10;
        kest.TxBuffer[0] = 4;
        benchmark::DoNotOptimize(kest.ExchangeFrame(0x51, 1, ruzor::CommandWaitFactor));
    }
    kest.PortHandle->Close();
}
BENCHMARK(ExchangeReadBlock);

} // namespace

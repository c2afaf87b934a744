#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace ruzor {

class Clock
{
public:
    virtual ~Clock() = default;
    virtual void Sleep(std::uint32_t milliseconds) = 0;
    [[nodiscard]] virtual std::uint64_t NowMs() = 0;
};

class TSteadyClock final : public Clock
{
public:
    void Sleep(std::uint32_t milliseconds) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
    std::uint64_t NowMs() override
    {
        const auto sinceEpoch = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count());
    }
};

// A clock whose time moves only when someone sleeps on it or advances it, so that time-outs
// cost no real time in tests and in the in-process virtual reader.
class TFakeClock final : public Clock
{
public:
    void Sleep(std::uint32_t milliseconds) override { Now += milliseconds; }
    std::uint64_t NowMs() override { return Now; }
    void Advance(std::uint64_t milliseconds) { Now += milliseconds; }

private:
    std::uint64_t Now = 0;
};

} // namespace ruzor

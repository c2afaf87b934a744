#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace ruzor::test {

enum class CardPresence : std::uint8_t { cpPresent, cpAbsent };

// pcscd of the test's own, with the virtual reader driver vpcd in place of hardware: its readers
// take their cards over TCP on 127.0.0.1, the first on port 35963 (where ruzor-sim --pcsc
// connects by default), the second on 35964. vpcd serves two readers on a channel, and a second
// channel of it in one pcscd leaves every reader without its cards: two readers are all there is.
//
// pcscd's socket has one fixed path for the whole machine, so the server refuses to start while
// another pcscd runs (its pid file names a live process); the ctest cases that start it share the
// resource lock "pcscd" so that they never run at the same time. It starts pcscd in the
// foreground with a reader folder of its own in a temporary folder (its output in the file log
// there), waits until a PC/SC client sees the first virtual reader, and stops pcscd with the
// object: SIGTERM, then SIGKILL when it has not ended within a few seconds. pcscd also gets
// SIGTERM when the test process dies first, so that a crashed test leaves no pcscd behind.
class TPcscdServer
{
public:
    TPcscdServer();
    ~TPcscdServer();
    TPcscdServer(const TPcscdServer &) = delete;
    TPcscdServer &operator=(const TPcscdServer &) = delete;

    // Stops pcscd; true when it has ended (or never ran).
    bool Stop();

    // Waits until the virtual reader sees a card, or sees none; false when it did not within the
    // time, or pcscd cannot be asked.
    [[nodiscard]] bool WaitForCard(CardPresence presence, std::chrono::milliseconds limit,
                                   int reader = 0) const;

    // The first virtual reader as PC/SC names it, and the address vpcd takes its card at.
    static constexpr const char *ReaderName = "Virtual PCD 00 00";
    static constexpr const char *CardAddress = "127.0.0.1:35963";
    // The same of each reader, 0 or 1.
    [[nodiscard]] static std::string ReaderNameOf(int reader);
    [[nodiscard]] static std::string CardAddressOf(int reader);
    static constexpr int Readers = 2;

    // Why pcscd is not running; empty when it is.
    std::string Problem;

private:
    bool WaitForReader();

    std::string Folder;
    pid_t Pid = -1;
};

} // namespace ruzor::test

#pragma once

#include "VirtualPcscReader.h"

#include <chrono>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>

namespace ruzor::sim {

// Where vpcd listens for the card: the resolved address and the text it was given as.
struct ViccAddress
{
    sockaddr_storage Address {};
    socklen_t Length = 0;
    std::string Text;
};

// HOST:PORT (a name, an IPv4 address or an IPv6 address in brackets), or nothing when it names
// no address.
std::optional<ViccAddress> ResolveViccAddress(const std::string &hostAndPort);

// The card's end of vpcd: while a card lies in the field it holds a TCP connection to vpcd,
// which is the card in the reader's field; closing it is the card taken away. A connection that
// fails or that vpcd drops is tried again after a short pause, for as long as the card lies
// there, since vpcd comes and goes with pcscd.
class TCardLink
{
public:
    TCardLink(ViccAddress address, TVirtualPcscReader &reader);
    ~TCardLink();
    TCardLink(const TCardLink &) = delete;
    TCardLink &operator=(const TCardLink &) = delete;

    // Follows the card in the field (none: nullptr): a card taken off or replaced leaves, and a
    // card in the field without a connection is connected once the pause is over.
    void Follow(TSimCard *card);
    // What to poll for: the connection's socket and events, or fd -1 for nothing.
    [[nodiscard]] pollfd PollEntry() const;
    // Serves what poll found on the socket: a connection made, or bytes from vpcd answered.
    void Serve(short events);
    // Milliseconds until the next connection attempt, or -1 when none is due.
    [[nodiscard]] int MillisecondsToAttempt() const;

private:
    using Clock = std::chrono::steady_clock;

    void StartConnecting();
    void Connected();
    // Closes the connection; with a pause, a card still in the field is connected again after it.
    void Close(bool tryAgain);
    bool SendAll(std::span<const std::uint8_t> bytes);

    ViccAddress Address;
    TVirtualPcscReader &Reader;
    TSimCard *Card = nullptr;
    int Socket = -1;
    bool Connecting = false;
    Clock::time_point NextAttempt {};
};

} // namespace ruzor::sim

#include "CardLink.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

namespace ruzor::sim {

namespace {

// vpcd accepts a card once per poll of its reader; a refused or dropped connection is tried again
// after this pause, which keeps a missing vpcd from costing more than a few attempts a second.
constexpr auto RetryPause = std::chrono::milliseconds(200);
// An answer that vpcd does not take within this time is lost with the connection.
constexpr int SendTimeoutMs = 1000;

} // namespace

std::optional<ViccAddress> ResolveViccAddress(const std::string &hostAndPort)
{
    const auto colon = hostAndPort.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == hostAndPort.size())
        return std::nullopt;
    std::string host = hostAndPort.substr(0, colon);
    const std::string port = hostAndPort.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found)
        return std::nullopt;
    ViccAddress address;
    address.Length = found->ai_addrlen;
    std::memcpy(&address.Address, found->ai_addr,
                std::min<std::size_t>(found->ai_addrlen, sizeof(address.Address)));
    address.Text = hostAndPort;
    freeaddrinfo(found);
    return address;
}

TCardLink::TCardLink(ViccAddress address, TVirtualPcscReader &reader)
    : Address(std::move(address)), Reader(reader)
{ }

TCardLink::~TCardLink()
{
    Close(false);
}

void TCardLink::Follow(TSimCard *card)
{
    if (card != Card) {
        Close(false);
        Card = card;
        NextAttempt = Clock::now();
    }
    if (Card && Socket < 0 && Clock::now() >= NextAttempt)
        StartConnecting();
}

pollfd TCardLink::PollEntry() const
{
    return {Socket, static_cast<short>(Connecting ? POLLOUT : POLLIN), 0};
}

int TCardLink::MillisecondsToAttempt() const
{
    if (!Card || Socket >= 0)
        return -1;
    const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(NextAttempt - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

void TCardLink::StartConnecting()
{
    Socket = socket(Address.Address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (Socket < 0) {
        Close(true);
        return;
    }
    // Each answer goes out as one write; vpcd waits for it before it sends anything more.
    const int noDelay = 1;
    setsockopt(Socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
    if (connect(Socket, reinterpret_cast<const sockaddr *>(&Address.Address), Address.Length)
        == 0) {
        Connected();
        return;
    }
    if (errno == EINPROGRESS) {
        Connecting = true;
        return;
    }
    Close(true);
}

void TCardLink::Connected()
{
    Connecting = false;
    Reader.Insert(*Card);
}

void TCardLink::Close(bool tryAgain)
{
    if (Socket >= 0) {
        close(Socket);
        Socket = -1;
        if (!Connecting)
            Reader.Remove();
    }
    Connecting = false;
    if (tryAgain)
        NextAttempt = Clock::now() + RetryPause;
}

void TCardLink::Serve(short events)
{
    if (Socket < 0 || events == 0)
        return;
    if (Connecting) {
        int error = 0;
        socklen_t length = sizeof(error);
        if (getsockopt(Socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            Close(true);
        else
            Connected();
        return;
    }
    std::array<std::uint8_t, 1024> bytes {};
    const ssize_t count = read(Socket, bytes.data(), bytes.size());
    // vpcd writes a message's length and its bytes apart: acknowledged at once, the bytes follow
    // at once instead of after the peer's delayed acknowledgement, some 40 ms a message. Linux
    // leaves the quick mode by itself, so it is asked again after every read.
    const int quickAck = 1;
    setsockopt(Socket, IPPROTO_TCP, TCP_QUICKACK, &quickAck, sizeof(quickAck));
    if (count < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (count <= 0) {
        Close(true);
        return;
    }
    const auto answer = Reader.Receive(std::span(bytes).first(static_cast<std::size_t>(count)));
    if (!SendAll(answer))
        Close(true);
}

bool TCardLink::SendAll(std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = send(Socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        pollfd writable = {Socket, POLLOUT, 0};
        if (written == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)
            || poll(&writable, 1, SendTimeoutMs) <= 0)
            return false;
    }
    return true;
}

} // namespace ruzor::sim

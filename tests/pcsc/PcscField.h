#pragma once

#include "CardLink.h"
#include "PcscdServer.h"
#include "SimCards.h"
#include "VirtualPcscReader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <poll.h>
#include <span>
#include <stdexcept>
#include <thread>

namespace ruzor::test {

// A PC/SC reader without hardware, its card in this process: pcscd of the test's own with the
// virtual reader driver, and the card's end of it served on a thread of its own. A test lays
// cards and looks at their memory directly, as the desktop reader's tests do, while the program
// speaks to the reader through libpcsclite and pcscd.
class TPcscField
{
public:
    explicit TPcscField(sim::ReaderKeys keys = sim::ReaderKeys::rkSlots) : Reader(keys)
    {
        if (!Server.Problem.empty())
            throw std::runtime_error(Server.Problem);
        const auto address = sim::ResolveViccAddress(TPcscdServer::CardAddress);
        if (!address)
            throw std::runtime_error("vpcd's address does not resolve");
        Link = std::make_unique<sim::TCardLink>(*address, Reader);
        Reader.WatchApdus([this](std::span<const std::uint8_t> apdu) {
            if (Watcher && Watcher(Reader, apdu))
                LeaveDue = true;
        });
        Serving = std::thread([this] { Serve(); });
    }
    ~TPcscField()
    {
        Stopping = true;
        Serving.join();
    }
    TPcscField(const TPcscField &) = delete;
    TPcscField &operator=(const TPcscField &) = delete;

    // Lays the card in the field and waits until pcscd sees it. vpcd now and then misses a card
    // that connects right after the last one left; the card then connects once more.
    void Lay(std::unique_ptr<sim::TSimCard> card)
    {
        {
            const std::lock_guard lock(Mutex);
            Card = std::move(card);
        }
        for (int attempt = 0; attempt < 5; ++attempt) {
            {
                const std::lock_guard lock(Mutex);
                Link->Follow(nullptr);
                Link->Follow(Card.get());
            }
            if (Server.WaitForCard(CardPresence::cpPresent, std::chrono::seconds(2)))
                return;
        }
        throw std::runtime_error("pcscd did not see the card laid");
    }
    // Takes the card off, or picks up the card that left at a watcher's word, and waits until
    // pcscd sees the field empty.
    std::unique_ptr<sim::TSimCard> Take()
    {
        std::unique_ptr<sim::TSimCard> taken;
        {
            const std::lock_guard lock(Mutex);
            taken = Card ? std::move(Card) : std::move(Left);
            Link->Follow(nullptr);
        }
        if (!Server.WaitForCard(CardPresence::cpAbsent, std::chrono::seconds(10)))
            throw std::runtime_error("pcscd did not see the card taken");
        return taken;
    }
    // Runs what looks at or changes the card, or the reader's log, between two messages.
    template<typename Look> auto WithReader(Look look)
    {
        const std::lock_guard lock(Mutex);
        return look(Reader, Card.get());
    }

    // Called on the field's thread with the reader and each APDU before the reader acts on it,
    // while the field is locked: it may change the reader or the card, and must not call the
    // field. When it says true, the card leaves the field once the reader has answered that APDU,
    // as a card does that is taken off right after a command; Take picks it up.
    using ApduWatcher =
            std::function<bool(sim::TVirtualPcscReader &reader, std::span<const std::uint8_t>)>;
    void WatchApdus(ApduWatcher watcher)
    {
        const std::lock_guard lock(Mutex);
        Watcher = std::move(watcher);
    }

    TPcscdServer Server;

private:
    void Serve()
    {
        while (!Stopping) {
            pollfd entry {};
            int timeoutMs = 20;
            {
                const std::lock_guard lock(Mutex);
                Link->Follow(Card.get());
                entry = Link->PollEntry();
                if (const int due = Link->MillisecondsToAttempt(); due >= 0)
                    timeoutMs = std::min(timeoutMs, due);
            }
            if (poll(&entry, entry.fd >= 0 ? 1 : 0, timeoutMs) <= 0)
                continue;
            const std::lock_guard lock(Mutex);
            Link->Serve(entry.revents);
            if (LeaveDue) {
                LeaveDue = false;
                Left = std::move(Card);
                Link->Follow(nullptr);
            }
        }
        const std::lock_guard lock(Mutex);
        Link.reset();
    }

    std::mutex Mutex;
    sim::TVirtualPcscReader Reader;
    std::unique_ptr<sim::TSimCard> Card;
    // The card that left the field at the watcher's word, until Take picks it up.
    std::unique_ptr<sim::TSimCard> Left;
    ApduWatcher Watcher;
    bool LeaveDue = false;
    std::unique_ptr<sim::TCardLink> Link;
    std::atomic<bool> Stopping = false;
    std::thread Serving;
};

} // namespace ruzor::test

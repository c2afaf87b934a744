#pragma once

#include "CardLink.h"
#include "PcscdServer.h"
#include "SimCards.h"
#include "VirtualPcscReader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bitset>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <poll.h>
#include <span>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ruzor::test {

// A PC/SC reader without hardware, its card in this process: pcscd of the test's own with the
// virtual reader driver, and the card's end of it served on a thread of its own. A test lays
// cards and looks at their memory directly, as the desktop reader's tests do, while the program
// speaks to the reader through libpcsclite and pcscd. A field owns its pcscd, or serves one
// reader of a pcscd that several fields share.
class TPcscField
{
public:
    explicit TPcscField(sim::ReaderKeys keys = sim::ReaderKeys::rkSlots)
        : OwnServer(std::make_unique<TPcscdServer>()), Server(*OwnServer), Reader(keys)
    {
        Start();
    }
    TPcscField(TPcscdServer &server, int reader, sim::ReaderKeys keys = sim::ReaderKeys::rkSlots)
        : Server(server), Reader(keys), ReaderIndex(reader)
    {
        Start();
    }
    ~TPcscField()
    {
        StopHand();
        Stopping = true;
        Serving.join();
    }
    TPcscField(const TPcscField &) = delete;
    TPcscField &operator=(const TPcscField &) = delete;

    // The reader as PC/SC names it.
    [[nodiscard]] std::string ReaderName() const { return TPcscdServer::ReaderNameOf(ReaderIndex); }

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
            if (Server.WaitForCard(CardPresence::cpPresent, std::chrono::seconds(2), ReaderIndex))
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
        if (!Server.WaitForCard(CardPresence::cpAbsent, std::chrono::seconds(10), ReaderIndex))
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

    // A hand lays a fresh MIFARE Classic 1K card whenever the field is empty, the UIDs counting
    // up from firstUid, and takes each card off once the reader has answered the first read of a
    // block written to it: the read-back that ends a card of a batch. Cards as fast as the
    // program makes them, until StopFeeding; the cards that left are kept, in order.
    void Feed(std::uint32_t firstUid)
    {
        HandStopping = false;
        HandFailed = false;
        Hand = std::thread([this, firstUid] {
            try {
                for (std::uint32_t uid = firstUid; !HandStopping; ++uid) {
                    {
                        const std::lock_guard lock(Mutex);
                        Feeding = true;
                        WrittenBlocks.reset();
                    }
                    Lay(std::make_unique<sim::TSimClassicCard>(
                            sim::ClassicSize::cs1K,
                            std::vector<std::uint8_t> {static_cast<std::uint8_t>(uid >> 24),
                                                       static_cast<std::uint8_t>(uid >> 16),
                                                       static_cast<std::uint8_t>(uid >> 8),
                                                       static_cast<std::uint8_t>(uid)}));
                    while (!HandStopping && !WithReader([this](auto &, auto *) { return !!Left; }))
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    if (HandStopping)
                        break;
                    std::unique_ptr<sim::TSimCard> card = Take();
                    const std::lock_guard lock(Mutex);
                    FedCards.push_back(std::move(card));
                }
            } catch (const std::runtime_error &) {
                HandFailed = true;
            }
        });
    }
    // The hand stops, and the cards it laid, the one in the field included, are among the cards
    // that left.
    void StopFeeding()
    {
        StopHand();
        const std::lock_guard lock(Mutex);
        Feeding = false;
        for (std::unique_ptr<sim::TSimCard> *card : {&Left, &Card}) {
            if (*card)
                FedCards.push_back(std::move(*card));
        }
        Link->Follow(nullptr);
    }
    // What the feeding hand did: the cards that left, and when each was read back.
    template<typename Look> auto WithFedCards(Look look)
    {
        const std::lock_guard lock(Mutex);
        return look(FedCards, ReadBackTimes);
    }
    // The hand could not lay or take a card: pcscd did not see it.
    std::atomic<bool> HandFailed = false;

private:
    // The server this field owns, none when it shares one.
    std::unique_ptr<TPcscdServer> OwnServer;

public:
    TPcscdServer &Server;

private:
    void Start()
    {
        if (!Server.Problem.empty())
            throw std::runtime_error(Server.Problem);
        const auto address = sim::ResolveViccAddress(TPcscdServer::CardAddressOf(ReaderIndex));
        if (!address)
            throw std::runtime_error("vpcd's address does not resolve");
        Link = std::make_unique<sim::TCardLink>(*address, Reader);
        Reader.WatchApdus([this](std::span<const std::uint8_t> apdu) {
            const bool watched = Watcher && Watcher(Reader, apdu);
            if (watched || (Feeding && ReadBack(apdu)))
                LeaveDue = true;
        });
        Serving = std::thread([this] { Serve(); });
    }

    void StopHand()
    {
        HandStopping = true;
        if (Hand.joinable())
            Hand.join();
    }

    // A storage-card read of a block written to the card before; a write is noted.
    bool ReadBack(std::span<const std::uint8_t> apdu)
    {
        constexpr std::uint8_t UpdateBinary = 0xD6;
        constexpr std::uint8_t ReadBinary = 0xB0;
        if (apdu.size() < 4 || apdu[0] != 0xFF || apdu[2] != 0x00)
            return false;
        if (apdu[1] == UpdateBinary)
            WrittenBlocks.set(apdu[3]);
        if (apdu[1] != ReadBinary || !WrittenBlocks.test(apdu[3]))
            return false;
        ReadBackTimes.push_back(std::chrono::steady_clock::now());
        return true;
    }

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
    const int ReaderIndex = 0;
    // The feeding hand, and what it watches and keeps.
    std::thread Hand;
    std::atomic<bool> HandStopping = false;
    bool Feeding = false;
    std::bitset<256> WrittenBlocks;
    std::vector<std::unique_ptr<sim::TSimCard>> FedCards;
    std::vector<std::chrono::steady_clock::time_point> ReadBackTimes;
};

} // namespace ruzor::test

#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace ruzor {

// Where the codes of working cards come from when several readers draw on one stream of them.
class CodeSource
{
public:
    virtual ~CodeSource() = default;
    // The next code to try, or nothing when the stream has none left.
    [[nodiscard]] virtual std::optional<std::uint16_t> Take() = 0;
    // A code taken and not written on a card: the next card, on any reader, gets it.
    virtual void GiveBack(std::uint16_t code) = 0;
};

// One run of working cards that several readers make together, each reader with a batch of its
// own on a thread of its own. They share the run's count and its codes: the lowest code free in
// the run comes first, and a code given back is the next one out. A code that the register says
// another card holds is taken and never given back. Every call is safe from any thread and
// waits for nothing but the other threads' calls.
class TSharedRun final : public CodeSource
{
public:
    // count cards from firstCode on; without stepping on, the run has firstCode alone.
    TSharedRun(std::uint16_t firstCode, bool increment, std::uint32_t count);

    [[nodiscard]] std::optional<std::uint16_t> Take() override;
    void GiveBack(std::uint16_t code) override;

    // Claims a place for a card laid; false while the cards written and being made fill the
    // count. Each place claimed ends in Written or Released.
    [[nodiscard]] bool Claim();
    // The card's place among the cards the run has written, from 1.
    std::uint32_t Written();
    void Released();

    // Claims the card of the UID for one reader; false while another reader of the run writes a
    // card of that UID. Each card claimed ends in ReleaseCard.
    [[nodiscard]] bool ClaimCard(const std::vector<std::uint8_t> &uid);
    void ReleaseCard(const std::vector<std::uint8_t> &uid);

    // The run has written its count.
    [[nodiscard]] bool Done() const;
    [[nodiscard]] std::uint32_t WrittenCards() const;
    // The code the next card would get, or nothing when none is left.
    [[nodiscard]] std::optional<std::uint16_t> NextCode() const;
    [[nodiscard]] bool Increments() const { return Increment; }
    [[nodiscard]] std::uint32_t Count() const { return Cards; }

private:
    // NextCode, with the lock held.
    [[nodiscard]] std::optional<std::uint16_t> NextLocked() const;

    mutable std::mutex Lock;
    const bool Increment;
    const std::uint32_t Cards;
    // Codes given back, and the lowest code never taken (65536: none left).
    std::set<std::uint16_t> Returned;
    // The UIDs of the cards being written.
    std::set<std::vector<std::uint8_t>> CardsClaimed;
    std::uint32_t Next;
    std::uint32_t Last;
    std::uint32_t Claimed = 0;
    std::uint32_t WrittenCount = 0;
};

} // namespace ruzor

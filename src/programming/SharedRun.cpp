/*
 * Keeps the count and the codes of one run behind a single mutex, so that threads see each change
 * whole. Claim reserves a place, Take hands out a code, and Written or Released must follow a
 * successful Claim, since both lower the unsigned Claimed.
 */
#include "SharedRun.h"

#include <limits>

namespace ruzor {

// Without stepping, firstCode 7 gives Next 7 and Last 7: one Take moves Next to 8 and the stream
// is empty until 7 is given back.
TSharedRun::TSharedRun(std::uint16_t firstCode, bool increment, std::uint32_t count)
    : Increment(increment)
    , Cards(count)
    , Next(firstCode)
    , Last(increment ? std::numeric_limits<std::uint16_t>::max() : firstCode)
{ }

std::optional<std::uint16_t> TSharedRun::Take()
{
    const std::scoped_lock locked(Lock);
    const std::optional<std::uint16_t> code = NextLocked();
    // NextLocked prefers Returned, so while that set holds anything the code found is its first
    // element.
    if (code && !Returned.empty())
        Returned.erase(Returned.begin());
    else if (code)
        ++Next;
    return code;
}

void TSharedRun::GiveBack(std::uint16_t code)
{
    const std::scoped_lock locked(Lock);
    Returned.insert(code);
}

bool TSharedRun::Claim()
{
    const std::scoped_lock locked(Lock);
    // Cards still being made count too: with 10 wanted, 8 written and 2 claimed, a claim fails
    // until one is released.
    if (Claimed + WrittenCount >= Cards)
        return false;
    ++Claimed;
    return true;
}

bool TSharedRun::ClaimCard(const std::vector<std::uint8_t> &uid)
{
    const std::scoped_lock locked(Lock);
    return CardsClaimed.insert(uid).second;
}

void TSharedRun::ReleaseCard(const std::vector<std::uint8_t> &uid)
{
    const std::scoped_lock locked(Lock);
    CardsClaimed.erase(uid);
}

std::uint32_t TSharedRun::Written()
{
    const std::scoped_lock locked(Lock);
    --Claimed;
    return ++WrittenCount;
}

void TSharedRun::Released()
{
    const std::scoped_lock locked(Lock);
    --Claimed;
}

bool TSharedRun::Done() const
{
    const std::scoped_lock locked(Lock);
    return WrittenCount >= Cards;
}

std::uint32_t TSharedRun::WrittenCards() const
{
    const std::scoped_lock locked(Lock);
    return WrittenCount;
}

std::optional<std::uint16_t> TSharedRun::NextCode() const
{
    const std::scoped_lock locked(Lock);
    return NextLocked();
}

std::optional<std::uint16_t> TSharedRun::NextLocked() const
{
    if (!Returned.empty())
        return *Returned.begin();
    if (Next > Last)
        return std::nullopt;
    return static_cast<std::uint16_t>(Next);
}

} // namespace ruzor

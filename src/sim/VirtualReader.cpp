#include "VirtualReader.h"

namespace ruzor::sim {

TVirtualReader::TVirtualReader() = default;

std::vector<std::uint8_t> TVirtualReader::Receive(std::span<const std::uint8_t>, std::uint32_t)
{
    return {};
}

void TVirtualReader::LayCard(std::unique_ptr<TSimCard> card)
{
    Card = std::move(card);
}

std::unique_ptr<TSimCard> TVirtualReader::TakeCard()
{
    return std::move(Card);
}

TSimCard *TVirtualReader::CardInField()
{
    return Card.get();
}

void TVirtualReader::ClearRequests()
{
    ReceivedRequests.clear();
}

void TVirtualReader::SetAnswerSpeeds(std::set<std::uint32_t> speeds)
{
    PowerOnSpeeds = speeds;
    CurrentSpeeds = std::move(speeds);
}

void TVirtualReader::SetReaderId(std::array<std::uint8_t, 4> bytes32To35)
{
    ReaderId = bytes32To35;
}

void TVirtualReader::PreloadKey(std::uint8_t slot, std::array<std::uint8_t, 6> key)
{
    KeyMemory.at(slot) = key;
}

void TVirtualReader::Unplug()
{
    Plugged = false;
}

void TVirtualReader::Plug()
{
    Plugged = true;
}

void TVirtualReader::SetNoise(bool on)
{
    Noisy = on;
}

std::uint8_t TVirtualReader::NoiseByte()
{
    return 0;
}

} // namespace ruzor::sim

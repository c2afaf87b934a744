#include "SimCards.h"

#include <stdexcept>

namespace ruzor::sim {

TSimCard::TSimCard(std::vector<std::uint8_t> uid) : CardUid(std::move(uid))
{
    if (CardUid.size() != 4 && CardUid.size() != 7)
        throw std::invalid_argument("a UID has 4 or 7 bytes");
}

void TSimCard::PowerUp()
{
    State = CardState::csIdle;
}

bool TSimCard::Select()
{
    State = CardState::csActive;
    return true;
}

void TSimCard::Halt()
{
    State = CardState::csHalted;
}

bool TSimCard::Authenticate(KeyType, std::uint8_t, const ClassicKey &)
{
    Halt();
    return false;
}

ReadReply TSimCard::ReadBlock(std::uint8_t)
{
    return {};
}

CardReply TSimCard::WriteBlock(std::uint8_t, const CardBlock &)
{
    return CardReply::crSilent;
}

std::optional<std::vector<std::uint8_t>> TSimCard::Transceive(std::span<const std::uint8_t>)
{
    return std::nullopt;
}

std::vector<std::string> TSimCard::Describe() const
{
    return {KindName()};
}

void TSimCard::NoteEvent(std::string text)
{
    CardEvents.push_back(std::move(text));
}

TSimClassicCard::TSimClassicCard(ClassicSize size, std::vector<std::uint8_t> uid)
    : TSimCard(std::move(uid)), CardSize(size), Memory(size == ClassicSize::cs1K ? 64 : 256)
{ }

CardBlock TSimClassicCard::Block(std::uint8_t block) const
{
    return Memory.at(block);
}

void TSimClassicCard::SetBlock(std::uint8_t block, const CardBlock &data)
{
    Memory.at(block) = data;
}

std::uint8_t TSimClassicCard::Sak() const
{
    return CardSize == ClassicSize::cs1K ? 0x08 : 0x18;
}

std::array<std::uint8_t, 2> TSimClassicCard::Atqa() const
{
    return {0x04, 0x00};
}

std::string TSimClassicCard::KindName() const
{
    return CardSize == ClassicSize::cs1K ? "classic1k" : "classic4k";
}

void TSimClassicCard::PowerUp()
{
    TSimCard::PowerUp();
}

bool TSimClassicCard::Select()
{
    return TSimCard::Select();
}

void TSimClassicCard::Halt()
{
    TSimCard::Halt();
}

bool TSimClassicCard::Authenticate(KeyType, std::uint8_t, const ClassicKey &)
{
    return false;
}

ReadReply TSimClassicCard::ReadBlock(std::uint8_t)
{
    return {};
}

CardReply TSimClassicCard::WriteBlock(std::uint8_t, const CardBlock &)
{
    return CardReply::crSilent;
}

std::vector<std::string> TSimClassicCard::Describe() const
{
    return {KindName()};
}

CardReply TSimClassicCard::Refuse(CardReply reply, std::string text)
{
    NoteEvent(std::move(text));
    return reply;
}

TSimPlusCard::TSimPlusCard(std::vector<std::uint8_t> uid)
    : TSimClassicCard(ClassicSize::cs4K, std::move(uid))
{ }

std::optional<CardBlock> TSimPlusCard::PersoValue(std::uint16_t) const
{
    return std::nullopt;
}

void TSimPlusCard::AnswerAt(std::size_t commandNumber, std::uint8_t status)
{
    Switches[commandNumber] = status;
}

std::uint8_t TSimPlusCard::Sak() const
{
    return 0x20;
}

std::array<std::uint8_t, 2> TSimPlusCard::Atqa() const
{
    return {0x02, 0x00};
}

std::string TSimPlusCard::KindName() const
{
    return "plus";
}

void TSimPlusCard::PowerUp()
{
    TSimClassicCard::PowerUp();
}

bool TSimPlusCard::Select()
{
    return TSimClassicCard::Select();
}

void TSimPlusCard::Halt()
{
    TSimClassicCard::Halt();
}

std::optional<std::vector<std::uint8_t>> TSimPlusCard::Transceive(std::span<const std::uint8_t>)
{
    return std::nullopt;
}

std::vector<std::string> TSimPlusCard::Describe() const
{
    return {KindName()};
}

TSimOtherCard::TSimOtherCard(std::vector<std::uint8_t> uid) : TSimCard(std::move(uid)) { }

std::unique_ptr<TSimClassicCard> MakeClassic1K(std::vector<std::uint8_t> uid)
{
    return std::make_unique<TSimClassicCard>(ClassicSize::cs1K, std::move(uid));
}

std::unique_ptr<TSimClassicCard> MakeClassic4K(std::vector<std::uint8_t> uid)
{
    return std::make_unique<TSimClassicCard>(ClassicSize::cs4K, std::move(uid));
}

std::unique_ptr<TSimPlusCard> MakePlusSl0(std::vector<std::uint8_t> uid)
{
    return std::make_unique<TSimPlusCard>(std::move(uid));
}

std::unique_ptr<TSimOtherCard> MakeOtherCard(std::vector<std::uint8_t> uid)
{
    return std::make_unique<TSimOtherCard>(std::move(uid));
}

} // namespace ruzor::sim

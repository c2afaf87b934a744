#include "CardAccess.h"
#include "Geometry.h"
#include "InMemoryPort.h"
#include "KestLib.h"
#include "SimCards.h"
#include "VirtualReader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ruzor {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using Bytes = std::vector<std::uint8_t>;
using Request = std::pair<std::uint8_t, Bytes>;

constexpr MifareKey MadKey = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
constexpr MifareKey SystemKey = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
constexpr MifareKey TransportKey = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr MifareKey ProgrammingKey = {0x50, 0x52, 0x47, 0x00, 0x00, 0x01};
constexpr MifareKey DKey = {0x44, 0x4B, 0x45, 0x59, 0x00, 0x02};
constexpr MifareKey UnknownKey = {0xA5, 0x5A, 0xA5, 0x5A, 0xA5, 0x5A};

// The entries that recognition allows: system key, transport key, programming key, D key.
constexpr std::uint32_t RecognitionKeys = 0x74;

const std::vector<std::uint8_t> Uid4 = {0x0A, 0x1B, 0x2C, 0x3D};
const std::vector<std::uint8_t> Uid7 = {0x04, 0x51, 0x62, 0x73, 0x84, 0x95, 0xA6};

Request Authentication(std::uint8_t mode, std::uint8_t block, const MifareKey &key)
{
    Bytes payload {mode, block};
    payload.insert(payload.end(), key.begin(), key.end());
    return {cmAuthenticate, payload};
}

Request SlotAuthentication(std::uint8_t mode, std::uint8_t block, std::uint32_t slots)
{
    return {cmAuthenticate,
            {mode, block, static_cast<std::uint8_t>(slots), static_cast<std::uint8_t>(slots >> 8),
             static_cast<std::uint8_t>(slots >> 16), static_cast<std::uint8_t>(slots >> 24), 0, 0}};
}

Request SelectAgain()
{
    return {cmSelectAgain, {}};
}

Request Read(std::uint8_t block)
{
    return {cmReadBlock, {block}};
}

sim::CardBlock Trailer(const MifareKey &keyA, std::array<std::uint8_t, 4> access,
                       const MifareKey &keyB)
{
    sim::CardBlock trailer {};
    std::copy(keyA.begin(), keyA.end(), trailer.begin());
    std::copy(access.begin(), access.end(), trailer.begin() + 6);
    std::copy(keyB.begin(), keyB.end(), trailer.begin() + 10);
    return trailer;
}

constexpr std::array<std::uint8_t, 4> TransportAccess = {0xFF, 0x07, 0x80, 0x69};

// A TKestLib on the in-process virtual reader, with the key table filled as the settings fill
// it: the MAD key, the system key as key A and as key B, the transport, programming and D keys.
class CardAccess : public testing::Test
{
protected:
    CardAccess()
    {
        Lib = std::make_unique<TKestLib>(std::make_unique<sim::TInMemoryPort>(Reader, Clock),
                                         Clock);
        Lib->Keys[0] = {MadKey, kfKeyA};
        Lib->Keys[2] = {SystemKey, kfKeyA};
        Lib->Keys[3] = {SystemKey, kfKeyB};
        Lib->Keys[4] = {TransportKey, kfKeyA};
        Lib->Keys[5] = {ProgrammingKey, kfKeyA};
        Lib->Keys[6] = {DKey, kfKeyA};
    }

    // Lays the card on the reader and detects it, allowing the keys recognition allows.
    template<typename Card> Card *LayAndDetect(std::unique_ptr<Card> card)
    {
        Card *laid = card.get();
        Reader.LayCard(std::move(card));
        EXPECT_EQ(DetectCard(*Lib, Lib->Handle), Result::rcSuccess);
        Lib->Card.KeyMask = RecognitionKeys;
        Reader.ClearRequests();
        return laid;
    }

    // The requests the reader received since the last call.
    std::vector<Request> Sent()
    {
        std::vector<Request> requests;
        for (const sim::LoggedRequest &request : Reader.Requests())
            requests.emplace_back(request.Command, request.Payload);
        Reader.ClearRequests();
        return requests;
    }

    void PutBlockData(const Bytes &data)
    {
        std::copy(data.begin(), data.end(), Lib->TxBuffer.begin() + 1);
    }

    TFakeClock Clock;
    sim::TVirtualReader Reader;
    std::unique_ptr<TKestLib> Lib;
};

TEST_F(CardAccess, DetectCardRecordsSakAndUid)
{
    struct Case
    {
        std::unique_ptr<sim::TSimClassicCard> Card;
        std::uint8_t Sak;
        std::vector<std::uint8_t> Uid;
    };
    Case cases[] = {{sim::MakeClassic1K(Uid4), 0x08, Uid4}, {sim::MakeClassic4K(Uid7), 0x18, Uid7}};
    for (Case &c : cases) {
        SCOPED_TRACE("UID length " + std::to_string(c.Uid.size()));
        (void)ReleaseCard(*Lib, Lib->Handle);
        Reader.LayCard(std::move(c.Card));
        ASSERT_EQ(DetectCard(*Lib, Lib->Handle), Result::rcSuccess);
        EXPECT_EQ(Lib->Card.Present, 1);
        EXPECT_EQ(Lib->Card.Sak, c.Sak);
        ASSERT_EQ(Lib->Card.UidLength, c.Uid.size());
        EXPECT_TRUE(std::equal(c.Uid.begin(), c.Uid.end(), Lib->Card.Uid.begin()));
    }
}

// A present card is kept, even when another one lies on the reader now; releasing it is what
// lets detection see the new one.
TEST_F(CardAccess, DetectCardKeepsThePresentCardUntilReleased)
{
    LayAndDetect(sim::MakeClassic1K(Uid4));
    (void)Reader.TakeCard();
    Reader.LayCard(sim::MakeClassic4K(Uid7));

    EXPECT_EQ(DetectCard(*Lib, Lib->Handle), Result::rcSuccess);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(Lib->Card.Sak, 0x08);

    EXPECT_EQ(ReleaseCard(*Lib, Lib->Handle), Result::rcSuccess);
    EXPECT_THAT(Sent(), ElementsAre(Request {cmHalt, {}}));
    EXPECT_EQ(Lib->Card.Present, 0);
    EXPECT_EQ(Lib->Card.KeyMask, 0u);
    ASSERT_EQ(DetectCard(*Lib, Lib->Handle), Result::rcSuccess);
    EXPECT_EQ(Lib->Card.Sak, 0x18);
    EXPECT_EQ(Lib->Card.UidLength, 7);
}

TEST_F(CardAccess, DetectCardWithoutCard)
{
    EXPECT_EQ(DetectCard(*Lib, Lib->Handle), Result::rcNoCard);
    EXPECT_EQ(Lib->Card.Present, 0);
}

// The allowed key-A entries go one by one in index order, each refusal followed by selecting
// the card again; the entry that opened the sector is remembered for its other blocks.
TEST_F(CardAccess, TriesKeysInOrderAndRemembersTheOpenSector)
{
    auto *card = LayAndDetect(sim::MakeClassic1K(Uid4));
    card->SetBlock(7, Trailer(ProgrammingKey, TransportAccess, TransportKey));

    ASSERT_EQ(ReadBlock(*Lib, Lib->Handle, 4), Result::rcSuccess);
    EXPECT_THAT(Sent(),
                ElementsAre(Authentication(amGivenKeyA, 4, SystemKey), SelectAgain(),
                            Authentication(amGivenKeyA, 4, TransportKey), SelectAgain(),
                            Authentication(amGivenKeyA, 4, ProgrammingKey), Read(4)));
    EXPECT_EQ(Lib->Card.AuthKeyIndex, 5);
    EXPECT_EQ(Lib->Card.AuthKind, kfKeyA);

    ASSERT_EQ(ReadBlock(*Lib, Lib->Handle, 5), Result::rcSuccess);
    EXPECT_THAT(Sent(), ElementsAre(Read(5)));

    ASSERT_EQ(ReadBlock(*Lib, Lib->Handle, 8), Result::rcSuccess);
    EXPECT_THAT(Sent(),
                ElementsAre(Authentication(amGivenKeyA, 8, SystemKey), SelectAgain(),
                            Authentication(amGivenKeyA, 8, TransportKey), Read(8)));
    EXPECT_EQ(Lib->Card.AuthKeyIndex, 4);
}

// Given keys go as key B first, then as key A; an entry with both flags is tried both ways,
// and an entry without a key is never sent.
TEST_F(CardAccess, TriesGivenKeysBBeforeA)
{
    LayAndDetect(sim::MakeClassic1K(Uid4));
    Lib->Keys[1] = {UnknownKey, kfKeyA | kfKeyB};
    Lib->Keys[2].Key = {};
    Lib->Card.KeyMask = (1u << 1) | (1u << 2) | (1u << 4);

    ASSERT_EQ(ReadBlock(*Lib, Lib->Handle, 4), Result::rcSuccess);
    EXPECT_THAT(Sent(),
                ElementsAre(Authentication(amGivenKeyB, 4, UnknownKey), SelectAgain(),
                            Authentication(amGivenKeyA, 4, UnknownKey), SelectAgain(),
                            Authentication(amGivenKeyA, 4, TransportKey), Read(4)));
    EXPECT_EQ(Lib->Card.AuthKeyIndex, 4);
}

// Keys stored in the reader go first, key B slots in one request, then key A slots in one.
TEST_F(CardAccess, TriesReaderKeysFirstBySlotSet)
{
    LayAndDetect(sim::MakeClassic1K(Uid4));
    Reader.PreloadKey(3, TransportKey);
    Reader.PreloadKey(9, UnknownKey);
    Lib->Keys[10] = {{}, kfKeyA | kfReaderKey | 3};
    Lib->Keys[11] = {{}, kfKeyB | kfReaderKey | 9};
    Lib->Card.KeyMask = (1u << 10) | (1u << 11);

    ASSERT_EQ(ReadBlock(*Lib, Lib->Handle, 4), Result::rcSuccess);
    EXPECT_THAT(Sent(),
                ElementsAre(SlotAuthentication(amReaderKeyB, 4, 1u << 9), SelectAgain(),
                            SlotAuthentication(amReaderKeyA, 4, 1u << 3), Read(4)));
    EXPECT_EQ(Lib->Card.AuthKeyIndex, 10);
    EXPECT_EQ(Lib->Card.AuthKind, kfKeyA | kfReaderKey);
}

TEST_F(CardAccess, EveryKeyRefused)
{
    auto *card = LayAndDetect(sim::MakeClassic1K(Uid4));
    card->SetBlock(7, Trailer(UnknownKey, TransportAccess, UnknownKey));

    const Result result = ReadBlock(*Lib, Lib->Handle, 5);
    EXPECT_NE(result, Result::rcSuccess);
    EXPECT_NE(result, Result::rcNoCard);
    EXPECT_EQ(Lib->Card.AuthKind, 0);
    EXPECT_EQ(Lib->Card.AuthSector, 1);
    EXPECT_EQ(Lib->Card.Present, 1);
    const auto sent = Sent();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), Read(5)), 0);
}

// The card opens with key B, but its access bits let key B read nothing: the refused read
// drops the card's presence, so the next read selects it and authenticates again.
TEST_F(CardAccess, RefusedReadSelectsTheCardAgainNextTime)
{
    auto *card = LayAndDetect(sim::MakeClassic1K(Uid4));
    card->SetBlock(7, Trailer(UnknownKey, TransportAccess, SystemKey));
    Lib->Card.KeyMask = 1u << 3;

    const Result refused = ReadBlock(*Lib, Lib->Handle, 4);
    EXPECT_NE(refused, Result::rcSuccess);
    EXPECT_EQ(Lib->Card.Present, 0);
    EXPECT_THAT(Sent(), ElementsAre(Authentication(amGivenKeyB, 4, SystemKey), Read(4)));

    EXPECT_EQ(ReadBlock(*Lib, Lib->Handle, 4), refused);
    EXPECT_THAT(Sent(),
                ElementsAre(SelectAgain(), Authentication(amGivenKeyB, 4, SystemKey), Read(4)));
}

// The remembered authentication answers for a card that has gone; the block command finds out,
// and the next access starts by selecting the card.
TEST_F(CardAccess, CardTakenAwayBetweenTwoAccesses)
{
    LayAndDetect(sim::MakeClassic1K(Uid4));
    ASSERT_EQ(ReadBlock(*Lib, Lib->Handle, 4), Result::rcSuccess);
    auto card = Reader.TakeCard();
    (void)Sent();

    EXPECT_NE(ReadBlock(*Lib, Lib->Handle, 5), Result::rcSuccess);
    EXPECT_THAT(Sent(), ElementsAre(Read(5)));
    EXPECT_EQ(Lib->Card.Present, 0);

    EXPECT_EQ(ReadBlock(*Lib, Lib->Handle, 5), Result::rcNoCard);
    EXPECT_THAT(Sent(), ElementsAre(SelectAgain()));

    Reader.LayCard(std::move(card));
    EXPECT_EQ(ReadBlock(*Lib, Lib->Handle, 5), Result::rcSuccess);
    EXPECT_THAT(Sent(),
                ElementsAre(SelectAgain(), Authentication(amGivenKeyA, 5, SystemKey), SelectAgain(),
                            Authentication(amGivenKeyA, 5, TransportKey), Read(5)));
}

// A card that cannot be selected again after a refused key ends the authentication at once.
TEST_F(CardAccess, CardTakenAwayDuringAuthentication)
{
    LayAndDetect(sim::MakeClassic1K(Uid4));
    (void)Reader.TakeCard();

    EXPECT_EQ(ReadBlock(*Lib, Lib->Handle, 4), Result::rcNoCard);
    EXPECT_THAT(Sent(), ElementsAre(Authentication(amGivenKeyA, 4, SystemKey), SelectAgain()));
    EXPECT_EQ(Lib->Card.Present, 0);
}

TEST_F(CardAccess, CardsWithoutClassicBitAreNotAuthenticated)
{
    LayAndDetect(sim::MakePlusSl0(Uid7));
    Lib->TxBuffer[0] = 4;
    EXPECT_EQ(Authenticate(*Lib, Lib->Handle), Result::rcSuccess);
    EXPECT_TRUE(Sent().empty());

    (void)ReadBlock(*Lib, Lib->Handle, 4);
    EXPECT_THAT(Sent(), ElementsAre(Read(4)));
}

// The authentication requests use the start of TxBuffer; the block still goes out as the caller
// put it there.
TEST_F(CardAccess, WriteBlockKeepsTheCallersData)
{
    auto *card = LayAndDetect(sim::MakeClassic1K(Uid4));
    const Bytes data = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                        0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
    PutBlockData(data);

    ASSERT_EQ(WriteBlock(*Lib, Lib->Handle, 4), Result::rcSuccess);
    const auto sent = Sent();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent.front().first, cmAuthenticate);
    Bytes expected = {4};
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(sent.back(), Request(cmWriteBlock, expected));
    EXPECT_THAT(card->Block(4), ElementsAreArray(data));
}

struct TrailerCase
{
    std::uint8_t Sector;
    std::uint8_t TrailerBlock;
    MifareKey KeyB;
};

// Key A, FF 07 80, the general purpose byte and key B land in the sector's trailer, and the
// new key A then opens the sector.
TEST_F(CardAccess, WriteTrailerSetsKeysWithTransportAccessBits)
{
    const TrailerCase cases[] = {
            {1, 7, DKey},
            {32, 143, DKey},
            {39, 255, MifareKey {}},
    };
    auto *card = LayAndDetect(sim::MakeClassic4K(Uid4));
    for (const TrailerCase &c : cases) {
        SCOPED_TRACE("sector " + std::to_string(c.Sector));
        Lib->TxBuffer.fill(0x77);
        std::copy(SystemKey.begin(), SystemKey.end(), Lib->TxBuffer.begin() + 1);
        Lib->TxBuffer[10] = 0xDD;
        std::copy(c.KeyB.begin(), c.KeyB.end(), Lib->TxBuffer.begin() + 11);

        ASSERT_EQ(WriteTrailer(*Lib, Lib->Handle, c.Sector), Result::rcSuccess);
        const sim::CardBlock trailer = Trailer(SystemKey, {0xFF, 0x07, 0x80, 0xDD}, c.KeyB);
        Bytes expected = {c.TrailerBlock};
        expected.insert(expected.end(), trailer.begin(), trailer.end());
        EXPECT_EQ(Sent().back(), Request(cmWriteBlock, expected));
        EXPECT_EQ(card->Block(c.TrailerBlock), trailer);

        (void)ReleaseCard(*Lib, Lib->Handle);
        ASSERT_EQ(DetectCard(*Lib, Lib->Handle), Result::rcSuccess);
        Lib->Card.KeyMask = RecognitionKeys;
        EXPECT_EQ(ReadBlock(*Lib, Lib->Handle, FirstDataBlockOfSector(c.Sector)),
                  Result::rcSuccess);
        EXPECT_EQ(Lib->Card.AuthKeyIndex, 2);
    }
}

TEST_F(CardAccess, WriteTrailerWithoutKeyASendsNothing)
{
    auto *card = LayAndDetect(sim::MakeClassic1K(Uid4));
    const sim::CardBlock before = card->Block(7);
    Lib->TxBuffer.fill(0);
    std::copy(DKey.begin(), DKey.end(), Lib->TxBuffer.begin() + 11);

    EXPECT_EQ(WriteTrailer(*Lib, Lib->Handle, 1), Result::rcTrailerWithoutKeyA);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(card->Block(7), before);
}

Bytes WritePerso(std::uint16_t address, std::uint8_t fill)
{
    Bytes command = {0xA8, static_cast<std::uint8_t>(address),
                     static_cast<std::uint8_t>(address >> 8)};
    command.resize(command.size() + BlockSize, fill);
    return command;
}

// RATS starts the block numbers at 0; each I-block carries the next one, and the card's status
// comes back as the result with its whole answer.
TEST_F(CardAccess, PersonalisesThroughIBlocks)
{
    auto *card = LayAndDetect(sim::MakePlusSl0(Uid7));
    ASSERT_EQ(RequestAts(*Lib, Lib->Handle), Result::rcSuccess);

    const std::uint16_t addresses[] = {0x4000, 0x4001, 0x4002};
    std::vector<Bytes> sent;
    std::vector<std::uint8_t> pcbs;
    for (std::uint16_t address : addresses) {
        SCOPED_TRACE("address " + std::to_string(address));
        const Bytes command = WritePerso(address, static_cast<std::uint8_t>(address));
        std::array<std::uint8_t, 16> answer {};
        answer.fill(0xEE);
        EXPECT_EQ(ExchangeIBlock(*Lib, Lib->Handle, command, answer), Result {0x90});
        EXPECT_EQ(answer[1], 0x90);
        EXPECT_TRUE(std::all_of(answer.begin() + 2, answer.end(), [](auto b) { return b == 0; }));
        pcbs.push_back(answer[0]);
        sim::CardBlock value {};
        value.fill(static_cast<std::uint8_t>(address));
        EXPECT_EQ(card->PersoValue(address), value);
    }
    for (const Request &request : Sent())
        sent.push_back(request.second);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], Bytes({0x01, 0xE0, 0x70}));
    for (std::size_t i = 0; i < 3; ++i) {
        const std::uint8_t pcb = i % 2 == 0 ? 0x02 : 0x03;
        Bytes expected = {0x01, pcb};
        const Bytes command = WritePerso(addresses[i], static_cast<std::uint8_t>(addresses[i]));
        expected.insert(expected.end(), command.begin(), command.end());
        EXPECT_EQ(sent[i + 1], expected);
        EXPECT_EQ(pcbs[i], pcb);
    }
}

} // namespace
} // namespace ruzor

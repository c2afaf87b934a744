/*
 * Drives the simulated contactless cards directly, without a reader, and checks their replies
 * against the bytes they hold. The tests prepare contents with SetBlock where needed, then select
 * the card, authenticate a sector and read or write its blocks; Block shows what is really stored,
 * apart from what a command reports. A refusal halts the card, so the tests select it again before
 * the next step that has to succeed. The MIFARE Plus tests instead open the ISO/IEC 14443-4
 * protocol with RATS and send personalisation commands in numbered blocks, and two of them commit
 * the card and select it again to see it in level 1.
 */
#include "SimCards.h"

#include <gtest/gtest.h>

#include <vector>

namespace ruzor::sim {
namespace {

// Key A and key B in each factory trailer, so it opens any sector a test has not rewritten.
constexpr ClassicKey TransportKey = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr ClassicKey OtherKey = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
constexpr ClassicKey KeyB = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};

// Lays out a sector trailer: key A in bytes 0..5, the access bytes in 6..9 and key B in 10..15.
// The three parts fill the 16 bytes exactly, so the offsets 6 and 10 must follow if a part changes
// size.
CardBlock Trailer(const ClassicKey &keyA, std::array<std::uint8_t, 4> access,
                  const ClassicKey &keyB)
{
    CardBlock trailer {};
    std::copy(keyA.begin(), keyA.end(), trailer.begin());
    std::copy(access.begin(), access.end(), trailer.begin() + 6);
    std::copy(keyB.begin(), keyB.end(), trailer.begin() + 10);
    return trailer;
}

// Access bits 000 for the three data groups and 001 for the trailer. Key A may then read and write
// the data and rewrite the whole trailer, and key B can be read back. The last byte, 69, carries
// no access bits.
constexpr std::array<std::uint8_t, 4> Transport = {0xFF, 0x07, 0x80, 0x69};
// Data blocks: read with A or B, write with B only; trailer: key B writes keys and access
// bits, key B is not readable.
constexpr std::array<std::uint8_t, 4> Strict = {0x78, 0x77, 0x88, 0x69};

CardBlock Filled(std::uint8_t value)
{
    CardBlock block {};
    block.fill(value);
    return block;
}

TEST(ClassicCard, FactoryState)
{
    // One card kind and what it must look like when new. Block0Start covers just the leading bytes
    // of block 0; what follows them is not compared.
    struct Row
    {
        std::unique_ptr<TSimClassicCard> Card;
        std::uint8_t Sak;
        std::size_t Blocks;
        std::vector<std::uint8_t> Block0Start;
    };
    // A plain array, because a Row owns its card through a unique_ptr and cannot be copied out of
    // an initializer list. With a 4-byte UID the fifth byte of block 0 is the XOR of the UID,
    // 11^22^33^44 = 44, followed by the SAK. The 7-byte UID has no such check byte, so the SAK
    // comes right after it.
    Row rows[] = {
            {MakeClassic1K({0x11, 0x22, 0x33, 0x44}),
             0x08,
             64,
             {0x11, 0x22, 0x33, 0x44, 0x44, 0x08, 0x04, 0x00}},
            {MakeClassic4K({0x11, 0x22, 0x33, 0x44}),
             0x18,
             256,
             {0x11, 0x22, 0x33, 0x44, 0x44, 0x18, 0x02, 0x00}},
            {MakeClassic1K({1, 2, 3, 4, 5, 6, 7}),
             0x08,
             64,
             {1, 2, 3, 4, 5, 6, 7, 0x08, 0x44, 0x00}},
    };
    const CardBlock factoryTrailer = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07,
                                      0x80, 0x69, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (Row &row : rows) {
        SCOPED_TRACE(row.Card->KindName());
        EXPECT_EQ(row.Card->Sak(), row.Sak);
        ASSERT_EQ(row.Card->BlockCount(), row.Blocks);
        const CardBlock block0 = row.Card->Block(0);
        EXPECT_TRUE(std::equal(row.Block0Start.begin(), row.Block0Start.end(), block0.begin()));
        // The counter is wider than a block number: with 256 blocks an 8-bit counter would wrap to
        // 0 and the loop would not end. Block 0 is left out because it holds the manufacturer data
        // compared above.
        for (std::size_t block = 1; block < row.Blocks; ++block) {
            // Sectors have 4 blocks below block 128 and 16 from there on, and the trailer is the
            // last block of its sector: 3, 7, up to 127, then 143, 159, up to 255.
            const bool trailer = block < 128 ? block % 4 == 3 : block % 16 == 15;
            EXPECT_EQ(row.Card->Block(static_cast<std::uint8_t>(block)),
                      trailer ? factoryTrailer : CardBlock {})
                    << "block " << block;
        }
    }
    // A UID that is too short or too long is rejected when the card is made, so no half-built card
    // comes back.
    EXPECT_THROW(MakeClassic1K({1, 2, 3}), std::invalid_argument);
    EXPECT_THROW(MakeClassic1K({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), std::invalid_argument);
}

TEST(ClassicCard, RefusedKeyHaltsTheCardUntilItIsSelectedAgain)
{
    auto card = MakeClassic1K({1, 2, 3, 4});
    card->SetBlock(5, Filled(0x5A));
    ASSERT_TRUE(card->Select());

    EXPECT_FALSE(card->Authenticate(KeyType::ktKeyA, 5, OtherKey));
    EXPECT_FALSE(card->Authenticate(KeyType::ktKeyA, 5, TransportKey)); // halted: no answer
    EXPECT_EQ(card->ReadBlock(5).Reply, CardReply::crSilent);

    ASSERT_TRUE(card->Select());
    // Selecting wakes the card but does not bring back an authentication. This read is refused and
    // halts the card once more, which is why another selection has to come before the good key is
    // tried.
    EXPECT_EQ(card->ReadBlock(5).Reply, CardReply::crNotAuthenticated);
    ASSERT_TRUE(card->Select());
    ASSERT_TRUE(card->Authenticate(KeyType::ktKeyA, 5, TransportKey));
    const ReadReply read = card->ReadBlock(5);
    EXPECT_EQ(read.Reply, CardReply::crDone);
    EXPECT_EQ(read.Data, Filled(0x5A));
    EXPECT_FALSE(card->Events().empty());
}

TEST(ClassicCard, BlockCommandOutsideTheAuthenticatedSectorIsRefused)
{
    auto card = MakeClassic1K({1, 2, 3, 4});
    ASSERT_TRUE(card->Select());
    // Authenticating any block opens its whole sector, here blocks 4..7. Block 7 is therefore
    // still readable, while block 8 is the first of sector 2.
    ASSERT_TRUE(card->Authenticate(KeyType::ktKeyA, 4, TransportKey));
    EXPECT_EQ(card->ReadBlock(7).Reply, CardReply::crDone);
    EXPECT_EQ(card->ReadBlock(8).Reply, CardReply::crNotAuthenticated);
    // The refusal halted the card and ended the authentication.
    ASSERT_TRUE(card->Select());
    EXPECT_EQ(card->ReadBlock(4).Reply, CardReply::crNotAuthenticated);
    EXPECT_FALSE(card->Authenticate(KeyType::ktKeyA, 64, TransportKey));
}

// One access check: the sector 1 trailer holds the access bytes, the key authenticates, and
// the operation on the block gives the reply.
struct AccessCase
{
    // Becomes the suffix of the test's name, so it must be unique among the cases and hold only
    // characters GoogleTest accepts in a name.
    const char *Name;
    std::array<std::uint8_t, 4> Access;
    KeyType Key;
    bool Write;
    // Either 4, a data block, or 7, the trailer of the same sector. The test picks the data to
    // write by this number.
    std::uint8_t Block;
    CardReply Expected;
};

class ClassicAccess : public testing::TestWithParam<AccessCase>
{ };

TEST_P(ClassicAccess, FollowsTheAccessBits)
{
    const AccessCase &row = GetParam();
    auto card = MakeClassic1K({1, 2, 3, 4});
    const CardBlock trailer = Trailer(TransportKey, row.Access, KeyB);
    // SetBlock puts the trailer in place without any access check, so a case can start from access
    // bits that its key could not have written.
    card->SetBlock(7, trailer);
    card->SetBlock(4, Filled(0x44));
    ASSERT_TRUE(card->Select());
    // Authentication must succeed in each case, even for key B in the transport configuration.
    // What the access bits forbid shows only in the reply to the read or write that follows.
    ASSERT_TRUE(card->Authenticate(row.Key, row.Block,
                                   row.Key == KeyType::ktKeyA ? TransportKey : KeyB));
    // Differs from what the block already holds, so a write that was refused but stored all the
    // same would be noticed. For the trailer it is itself a well-formed trailer, so a refusal
    // cannot be put down to broken access bytes.
    const CardBlock data = row.Block == 7 ? Trailer(OtherKey, Transport, OtherKey) : Filled(0x99);
    const CardReply reply =
            row.Write ? card->WriteBlock(row.Block, data) : card->ReadBlock(row.Block).Reply;
    EXPECT_EQ(reply, row.Expected);
    // A refused write must leave the block exactly as it was, not partly changed.
    if (row.Write && row.Expected != CardReply::crDone) {
        EXPECT_EQ(card->Block(row.Block), row.Block == 7 ? trailer : Filled(0x44));
    }
}

INSTANTIATE_TEST_SUITE_P(
        Cases, ClassicAccess,
        testing::Values(AccessCase {"TransportKeyAReads", Transport, KeyType::ktKeyA, false, 4,
                                    CardReply::crDone},
                        AccessCase {"TransportKeyAWrites", Transport, KeyType::ktKeyA, true, 4,
                                    CardReply::crDone},
                        // Key B is readable in the transport configuration, so it opens nothing.
                        AccessCase {"TransportKeyBReadsNothing", Transport, KeyType::ktKeyB, false,
                                    4, CardReply::crDenied},
                        AccessCase {"TransportKeyBWritesNothing", Transport, KeyType::ktKeyB, true,
                                    7, CardReply::crDenied},
                        AccessCase {"StrictKeyAReads", Strict, KeyType::ktKeyA, false, 4,
                                    CardReply::crDone},
                        AccessCase {"StrictKeyAMayNotWrite", Strict, KeyType::ktKeyA, true, 4,
                                    CardReply::crDenied},
                        AccessCase {"StrictKeyBWrites", Strict, KeyType::ktKeyB, true, 4,
                                    CardReply::crDone},
                        AccessCase {"StrictKeyAMayNotWriteTheTrailer", Strict, KeyType::ktKeyA,
                                    true, 7, CardReply::crDenied},
                        AccessCase {"StrictKeyBWritesTheTrailer", Strict, KeyType::ktKeyB, true, 7,
                                    CardReply::crDone}),
        [](const testing::TestParamInfo<AccessCase> &param) { return param.param.Name; });

TEST(ClassicCard, ManufacturerBlockIsReadOnly)
{
    auto card = MakeClassic1K({1, 2, 3, 4});
    const CardBlock block0 = card->Block(0);
    ASSERT_TRUE(card->Select());
    // Block 0 belongs to sector 0, whose factory access bits let key A write data blocks. The
    // refusal below therefore comes from the block itself and not from the access bits.
    ASSERT_TRUE(card->Authenticate(KeyType::ktKeyA, 0, TransportKey));
    EXPECT_EQ(card->ReadBlock(0).Data, block0);
    EXPECT_EQ(card->WriteBlock(0, Filled(0)), CardReply::crDenied);
    EXPECT_EQ(card->Block(0), block0);
}

TEST(ClassicCard, TrailerReadsBackWithoutKeyA)
{
    auto card = MakeClassic1K({1, 2, 3, 4});
    card->SetBlock(7, Trailer(TransportKey, Transport, KeyB));
    card->SetBlock(11, Trailer(TransportKey, Strict, KeyB));
    ASSERT_TRUE(card->Select());
    ASSERT_TRUE(card->Authenticate(KeyType::ktKeyA, 7, TransportKey));
    // Key A reads back as zeros under either configuration. Key B shows here because the transport
    // bits make it readable, while the strict bits of sector 2 blank it as well.
    EXPECT_EQ(card->ReadBlock(7).Data, Trailer({}, Transport, KeyB));
    // No new selection is needed to move to another sector, since the commands before this one
    // succeeded and the card is not halted.
    ASSERT_TRUE(card->Authenticate(KeyType::ktKeyB, 11, KeyB));
    EXPECT_EQ(card->ReadBlock(11).Data, Trailer({}, Strict, {}));
}

TEST(ClassicCard, RewrittenTrailerKeysTakeEffect)
{
    auto card = MakeClassic1K({1, 2, 3, 4});
    ASSERT_TRUE(card->Select());
    ASSERT_TRUE(card->Authenticate(KeyType::ktKeyA, 7, TransportKey));
    // Same access bits as the transport configuration, but with another last byte, so the
    // comparison below also shows that this byte is stored.
    const CardBlock written = Trailer(OtherKey, {0xFF, 0x07, 0x80, 0xDD}, KeyB);
    ASSERT_EQ(card->WriteBlock(7, written), CardReply::crDone);
    EXPECT_EQ(card->Block(7), written);

    // The new keys are tried after a fresh selection. The old key has to fail first, and as that
    // failure halts the card, the new key needs a selection of its own.
    ASSERT_TRUE(card->Select());
    EXPECT_FALSE(card->Authenticate(KeyType::ktKeyA, 4, TransportKey));
    ASSERT_TRUE(card->Select());
    EXPECT_TRUE(card->Authenticate(KeyType::ktKeyA, 4, OtherKey));
    EXPECT_EQ(card->ReadBlock(4).Reply, CardReply::crDone);
}

TEST(ClassicCard, TrailerWriteStoresOnlyThePartsTheKeyMayWrite)
{
    // 011 on the trailer: key B writes key A, access bits and key B; with 7F 07 88 the data
    // blocks stay open to both keys.
    auto card = MakeClassic1K({1, 2, 3, 4});
    // In 7F 07 88 the third byte holds C3 in its high half and C2 in its low half, both 8, and the
    // high half of 07 gives C1 as 0. Bit 3 stands for the trailer, so it gets C1 C2 C3 = 011, and
    // the data groups get 000.
    const CardBlock start = Trailer(TransportKey, {0x7F, 0x07, 0x88, 0x00}, KeyB);
    card->SetBlock(7, start);
    ASSERT_TRUE(card->Select());
    ASSERT_TRUE(card->Authenticate(KeyType::ktKeyA, 7, TransportKey));
    // With these bits key A may write no part of the trailer, so the command is denied outright
    // and nothing is stored.
    EXPECT_EQ(card->WriteBlock(7, Trailer(OtherKey, Transport, OtherKey)), CardReply::crDenied);
    EXPECT_EQ(card->Block(7), start);

    // 100 on the trailer: key B writes both keys but not the access bits.
    const CardBlock keysOnly = Trailer(TransportKey, {0xF7, 0x8F, 0x00, 0x00}, KeyB);
    card->SetBlock(7, keysOnly);
    ASSERT_TRUE(card->Select());
    ASSERT_TRUE(card->Authenticate(KeyType::ktKeyB, 7, KeyB));
    // The write is reported as done although only part of it is stored: both keys change, and
    // bytes 6..9 keep their old values. A caller cannot tell this from the reply.
    EXPECT_EQ(card->WriteBlock(7, Trailer(OtherKey, Transport, OtherKey)), CardReply::crDone);
    EXPECT_EQ(card->Block(7), Trailer(OtherKey, {0xF7, 0x8F, 0x00, 0x00}, OtherKey));
}

TEST(ClassicCard, BrokenAccessBytesKillTheSector)
{
    auto card = MakeClassic1K({1, 2, 3, 4});
    ASSERT_TRUE(card->Select());
    ASSERT_TRUE(card->Authenticate(KeyType::ktKeyA, 7, TransportKey));
    // 81 in place of 80 breaks the complement pattern; the card takes the write.
    ASSERT_EQ(card->WriteBlock(7, Trailer(TransportKey, {0xFF, 0x07, 0x81, 0x69}, KeyB)),
              CardReply::crDone);
    // Authentication still works in the broken sector, as the keys are intact, but data block and
    // trailer alike refuse reads and writes. The data offered is a valid trailer, so block 7 shows
    // that the sector cannot be repaired by writing a good one. Read and write each get their own
    // selection, so that neither result depends on the other.
    for (std::uint8_t block : {std::uint8_t {4}, std::uint8_t {7}}) {
        ASSERT_TRUE(card->Select());
        ASSERT_TRUE(card->Authenticate(KeyType::ktKeyA, block, TransportKey));
        EXPECT_EQ(card->ReadBlock(block).Reply, CardReply::crDenied) << "block " << int(block);
        ASSERT_TRUE(card->Select());
        ASSERT_TRUE(card->Authenticate(KeyType::ktKeyA, block, TransportKey));
        EXPECT_EQ(card->WriteBlock(block, Trailer(TransportKey, Transport, KeyB)),
                  CardReply::crDenied);
    }
    // The other sectors are untouched.
    ASSERT_TRUE(card->Select());
    ASSERT_TRUE(card->Authenticate(KeyType::ktKeyA, 8, TransportKey));
    EXPECT_EQ(card->ReadBlock(8).Reply, CardReply::crDone);
}

TEST(ClassicCard, LargeSectorsOf4K)
{
    auto card = MakeClassic4K({1, 2, 3, 4});
    // Sector 32: group 1 (blocks 133..137) readable but never writable (010), the other
    // groups open (000), the trailer as from the factory (001).
    card->SetBlock(143, Trailer(TransportKey, {0xDF, 0x07, 0x82, 0x69}, KeyB));
    // Gives sector 39, blocks 240..255, a different key A. The checks at the end use it to show
    // that block 255 governs the sector from its first block on.
    card->SetBlock(255, Trailer(OtherKey, Transport, KeyB));
    ASSERT_TRUE(card->Select());
    ASSERT_TRUE(card->Authenticate(KeyType::ktKeyA, 128, TransportKey));
    // The first and last blocks of group 0 (128..132) and group 2 (138..142). In a large sector a
    // group is five blocks, so an error of one in the group borders would show here or in the next
    // loop.
    for (std::uint8_t block : std::array<std::uint8_t, 4> {128, 132, 138, 142})
        EXPECT_EQ(card->WriteBlock(block, Filled(block)), CardReply::crDone) << int(block);
    for (std::uint8_t block : std::array<std::uint8_t, 2> {133, 137}) {
        // The denied write at the end of each round ends the session, so every round starts with a
        // selection. Authenticating block 140 opens all of sector 32, including the blocks under
        // test.
        ASSERT_TRUE(card->Select());
        ASSERT_TRUE(card->Authenticate(KeyType::ktKeyA, 140, TransportKey));
        EXPECT_EQ(card->ReadBlock(block).Reply, CardReply::crDone) << int(block);
        EXPECT_EQ(card->WriteBlock(block, Filled(1)), CardReply::crDenied) << int(block);
    }
    EXPECT_EQ(card->Block(142), Filled(142));

    ASSERT_TRUE(card->Select());
    ASSERT_TRUE(card->Authenticate(KeyType::ktKeyA, 143, TransportKey));
    // Sector 32 ends at block 143, so block 144 is already outside the authenticated sector.
    EXPECT_EQ(card->ReadBlock(144).Reply, CardReply::crNotAuthenticated);
    ASSERT_TRUE(card->Select());
    EXPECT_FALSE(card->Authenticate(KeyType::ktKeyA, 240, TransportKey));
    ASSERT_TRUE(card->Select());
    ASSERT_TRUE(card->Authenticate(KeyType::ktKeyA, 240, OtherKey));
    EXPECT_EQ(card->ReadBlock(254).Reply, CardReply::crDone);
}

// The ISO/IEC 14443-4 side of a MIFARE Plus card: RATS, then I-blocks in turn.
class PlusCard : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so each test starts with a
        // selected card that has answered RATS. The first byte of that answer is its length,
        // counting itself.
        ASSERT_TRUE(Card->Select());
        ASSERT_EQ(Card->Sak(), 0x20);
        const std::array<std::uint8_t, 2> rats = {0xE0, 0x70};
        const auto ats = Card->Transceive(rats);
        ASSERT_TRUE(ats);
        ASSERT_FALSE(ats->empty());
        EXPECT_EQ((*ats)[0], ats->size());
    }

    // The card's status byte for one command, or nothing when it stays silent.
    std::optional<std::uint8_t> Send(std::vector<std::uint8_t> command)
    {
        // The block number toggles between 0 and 1, so the control byte goes 02, 03, 02 and so on.
        // The card echoes it in front of the status byte.
        const auto pcb = static_cast<std::uint8_t>(0x02 | (BlockNumber & 1));
        command.insert(command.begin(), pcb);
        const auto answer = Card->Transceive(command);
        // Counts up even when the card stays silent. A test that sends a wrong number on purpose
        // relies on this to be back in step afterwards.
        ++BlockNumber;
        if (!answer)
            return std::nullopt;
        EXPECT_EQ(answer->size(), 2u);
        EXPECT_EQ((*answer)[0], pcb);
        return answer->at(1);
    }

    std::optional<std::uint8_t> WritePerso(std::uint16_t address, const CardBlock &value)
    {
        // The address goes low byte first: 0x4000 is sent as 00 40. The 16 bytes of the value
        // follow.
        std::vector<std::uint8_t> command = {0xA8, static_cast<std::uint8_t>(address & 0xFF),
                                             static_cast<std::uint8_t>(address >> 8)};
        command.insert(command.end(), value.begin(), value.end());
        return Send(command);
    }

    // GoogleTest builds a new fixture for each test, so each one gets an unpersonalised card and a
    // block number that starts at 0.
    std::unique_ptr<TSimPlusCard> Card = MakePlusSl0({4, 1, 2, 3, 4, 5, 6});
    unsigned BlockNumber = 0;
};

// Personalises a whole 4K card, commits it and selects it anew, then checks that the values
// written through the protocol are the ones the classic commands work with.
TEST_F(PlusCard, PersonalisedToLevel1WorksAsAClassicCard)
{
    const CardBlock aesKey = Filled(0xFF);
    const CardBlock trailer = Trailer(TransportKey, {0xFF, 0x07, 0x80, 0x00}, TransportKey);
    const CardBlock sector39Trailer = Trailer(OtherKey, {0xFF, 0x07, 0x80, 0x00}, KeyB);
    // Two AES keys for each of the 40 sectors, at 0x4000..0x404F.
    for (std::uint16_t j = 0; j < 80; ++j)
        ASSERT_EQ(WritePerso(static_cast<std::uint16_t>(0x4000 + j), aesKey), 0x90);
    // The trailer address of each sector but the last: sector 1 gives 4*1+3 = 7 and sector 33
    // gives 128+16*1+15 = 159. Sector 39 gets its own trailer at 255, with another key A, so the
    // checks below can tell it from the rest.
    for (std::uint16_t s = 0; s < 39; ++s)
        ASSERT_EQ(WritePerso(
                          static_cast<std::uint16_t>(s < 32 ? 4 * s + 3 : 128 + 16 * (s - 32) + 15),
                          trailer),
                  0x90);
    ASSERT_EQ(WritePerso(255, sector39Trailer), 0x90);
    ASSERT_EQ(WritePerso(4, Filled(0x44)), 0x90);
    for (std::uint16_t j = 0; j < 5; ++j)
        ASSERT_EQ(WritePerso(static_cast<std::uint16_t>(0x9000 + j), aesKey), 0x90);
    // Not a level 1 card before the commit; Write Perso of block 0 and of an address the card
    // does not have are refused with 09.
    ASSERT_EQ(WritePerso(0, Filled(0)), 0x09);
    ASSERT_EQ(WritePerso(0x5000, aesKey), 0x09);
    ASSERT_EQ(Send({0xAA}), 0x90);
    // After the commit the card takes no more values, yet it stays in level 0 until it is selected
    // again. Block 8 must therefore still be zero when it is read in level 1.
    EXPECT_EQ(WritePerso(8, Filled(0x88)), 0x0B);
    EXPECT_EQ(Card->Level(), SecurityLevel::slLevel0);

    Card->Halt();
    ASSERT_TRUE(Card->Select());
    EXPECT_EQ(Card->Level(), SecurityLevel::slLevel1);
    EXPECT_EQ(Card->Sak(), 0x18);
    EXPECT_EQ(Card->Block(255), sector39Trailer);
    EXPECT_EQ(Card->PersoValue(0x9004), aesKey);
    ASSERT_TRUE(Card->Authenticate(KeyType::ktKeyA, 4, TransportKey));
    EXPECT_EQ(Card->ReadBlock(4).Data, Filled(0x44));
    ASSERT_TRUE(Card->Authenticate(KeyType::ktKeyA, 8, TransportKey));
    EXPECT_EQ(Card->ReadBlock(8).Data, CardBlock {});
    ASSERT_TRUE(Card->Authenticate(KeyType::ktKeyA, 240, OtherKey));
    // Level 1 still answers RATS, and refuses to be personalised again.
    ASSERT_TRUE(Card->Select());
    const std::array<std::uint8_t, 2> rats = {0xE0, 0x70};
    ASSERT_TRUE(Card->Transceive(rats));
    // The new RATS starts the block numbering over, so the fixture's counter has to go back to 0
    // with it.
    BlockNumber = 0;
    EXPECT_EQ(WritePerso(0x4000, aesKey), 0x0B);
}

// A 2K card has sectors 0..31 only: the blocks and AES keys of sectors 32..39 are addresses it
// does not have. In level 1 it is a card of the 1K kind to readers.
TEST(PlusCard2K, HasNoSectorsAbove31)
{
    const auto card = MakePlus2KSl0({4, 1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(card->Select());
    const std::array<std::uint8_t, 2> rats = {0xE0, 0x70};
    ASSERT_TRUE(card->Transceive(rats));
    std::uint8_t pcb = 0x02;
    // Builds the whole frame itself, as this test has no fixture: 4 bytes of header, then 16 bytes
    // of FF. The block number flips after refused commands too, and a silent card makes value()
    // throw, which fails the test.
    const auto writePerso = [&](std::uint16_t address) {
        std::vector<std::uint8_t> frame = {pcb, 0xA8, static_cast<std::uint8_t>(address & 0xFF),
                                           static_cast<std::uint8_t>(address >> 8)};
        frame.resize(frame.size() + 16, 0xFF);
        pcb ^= 1;
        return card->Transceive(frame).value().at(1);
    };
    // Addresses on both sides of the limit: 0x403F is the last key of sector 31 and 0x4040 the
    // first of sector 32, while 127, 143 and 255 are the trailers of sectors 31, 32 and 39.
    for (const auto &[address, status] : {std::pair<std::uint16_t, std::uint8_t> {0x403F, 0x90},
                                          {0x4040, 0x09},
                                          {0x404F, 0x09},
                                          {127, 0x90},
                                          {143, 0x09},
                                          {255, 0x09}}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(writePerso(address), status);
    }
    for (std::uint16_t key = 0x9000; key <= 0x9004; ++key)
        ASSERT_EQ(writePerso(key), 0x90);
    std::vector<std::uint8_t> commit = {pcb, 0xAA};
    ASSERT_EQ(card->Transceive(commit).value().at(1), 0x90);
    card->Halt();
    ASSERT_TRUE(card->Select());
    EXPECT_EQ(card->Sak(), 0x08);
    EXPECT_EQ(card->BlockCount(), 128u);
    EXPECT_EQ(card->KindName(), "plus2k");
}

TEST_F(PlusCard, LevelZeroTakesNoClassicCommands)
{
    EXPECT_FALSE(Card->Authenticate(KeyType::ktKeyA, 4, TransportKey));
    EXPECT_EQ(Card->Sak(), 0x20);
}

// All five card keys, 0x9000..0x9004, must be written before a commit is accepted. A refused
// commit does no harm: the missing key can still be written, and a commit with a surplus byte gets
// 0C without using up the card's chance to commit.
TEST_F(PlusCard, CommitNeedsTheCardKeys)
{
    for (std::uint16_t j = 0; j < 4; ++j)
        ASSERT_EQ(WritePerso(static_cast<std::uint16_t>(0x9000 + j), Filled(0xFF)), 0x90);
    EXPECT_EQ(Send({0xAA}), 0x0B);
    ASSERT_EQ(WritePerso(0x9004, Filled(0xFF)), 0x90);
    EXPECT_EQ(Send({0xAA, 0x00}), 0x0C);
    EXPECT_EQ(Send({0xAA}), 0x90);
}

TEST_F(PlusCard, WrongBlockNumberIsRefusedAndNoted)
{
    ASSERT_EQ(WritePerso(4, Filled(1)), 0x90);
    const std::size_t events = Card->Events().size();
    // The first write used number 0 and left the counter at 1. Raised to 2, it sends number 0
    // again, which the card does not answer; Send then counts to 3, which gives the number 1 the
    // card is still waiting for.
    ++BlockNumber; // this block goes out with the number just used; the next is in step again
    EXPECT_FALSE(WritePerso(4, Filled(2)));
    EXPECT_EQ(Card->Events().size(), events + 1);
    EXPECT_EQ(Card->Block(4), Filled(1));
    EXPECT_EQ(WritePerso(4, Filled(3)), 0x90);
    EXPECT_EQ(Card->Block(4), Filled(3));
}

TEST_F(PlusCard, SwitchAnswersTheChosenCommand)
{
    // Positions count from 0 over the commands sent after arming, so 1 and 2 hit the second and
    // third write. A command answered this way is not carried out, and the one after them works
    // normally.
    Card->AnswerAt(1, 0x0B);
    Card->AnswerAt(2, 0x09);
    EXPECT_EQ(WritePerso(4, Filled(1)), 0x90);
    EXPECT_EQ(WritePerso(5, Filled(2)), 0x0B);
    EXPECT_EQ(WritePerso(6, Filled(3)), 0x09);
    EXPECT_EQ(WritePerso(8, Filled(4)), 0x90);
    EXPECT_EQ(Card->Block(5), CardBlock {});
    EXPECT_EQ(Card->Block(6), CardBlock {});
    EXPECT_EQ(Card->Block(8), Filled(4));
}

TEST_F(PlusCard, NewSelectionEndsTheProtocol)
{
    ASSERT_TRUE(Card->Select());
    // The selection dropped the protocol, and without a new RATS the card does not answer a block.
    EXPECT_FALSE(WritePerso(4, Filled(1)));
}

// A card that can be selected but speaks neither protocol. Unlike an unauthenticated classic card,
// which refuses a read, it gives no answer at all. It is selected before each attempt, so the
// silence is not left over from the attempt before.
TEST(OtherCard, AnswersSelectionOnly)
{
    auto card = MakeOtherCard({4, 1, 2, 3, 4, 5, 6});
    EXPECT_EQ(card->Sak(), 0x00);
    ASSERT_TRUE(card->Select());
    const std::array<std::uint8_t, 2> rats = {0xE0, 0x70};
    EXPECT_FALSE(card->Transceive(rats));
    ASSERT_TRUE(card->Select());
    EXPECT_FALSE(card->Authenticate(KeyType::ktKeyA, 4, TransportKey));
    ASSERT_TRUE(card->Select());
    EXPECT_EQ(card->ReadBlock(4).Reply, CardReply::crSilent);
}

} // namespace
} // namespace ruzor::sim

/*
 * Plays the card side of a contactless exchange in memory. The base card tracks whether it is
 * idle, active or halted; the Classic card adds sectors guarded by keys and access bits; the Plus
 * card adds a block protocol and personalisation over that. A caller selects a card, authenticates
 * one sector and then reads or writes its blocks. A refused block command halts the card and drops
 * the authentication, so the caller starts again from selection. Personalisation fills the same
 * block memory and a separate table of addressed values, and its commit changes the security level
 * at the next selection or power-up.
 */
#include "SimCards.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace ruzor::sim {

namespace {

// Formats by printf rules, so the arguments must match the format and strings are passed as
// c_str(). The buffer holds 159 characters and the closing zero; longer text is cut there.
template<typename... Arguments> std::string Text(const char *format, Arguments... arguments)
{
    std::array<char, 160> text {};
    std::snprintf(text.data(), text.size(), format, arguments...);
    return text.data();
}

// Two digits a byte with single spaces between: the bytes 0A and FF give "0A FF", and no bytes
// give an empty text.
std::string HexBytes(std::span<const std::uint8_t> bytes)
{
    std::string text;
    for (std::uint8_t byte : bytes) {
        if (!text.empty())
            text += ' ';
        text += Text("%02X", byte);
    }
    return text;
}

// Memory geometry: 32 small sectors of 4 blocks, then large sectors of 16 blocks from block 128.
constexpr std::uint8_t FirstLargeSectorBlock = 128;
constexpr std::uint8_t SmallSectors = 32;
constexpr std::uint8_t SmallSectorBlocks = 4;
constexpr std::uint8_t LargeSectorBlocks = 16;
// A large sector's access bits govern its data blocks in groups of five.
constexpr std::uint8_t LargeSectorGroupBlocks = 5;
// 32 small sectors of 4 blocks make the 128 blocks of a 2K card, so large sectors exist on a 4K
// card alone: 8 of them, 16 blocks each, bring it to 256.
constexpr std::size_t Blocks1K = 64;
constexpr std::size_t Blocks2K = 128;
constexpr std::size_t Blocks4K = 256;

std::size_t BlocksOf(ClassicSize size)
{
    switch (size) {
    case ClassicSize::cs1K:
        return Blocks1K;
    case ClassicSize::cs2K:
        return Blocks2K;
    case ClassicSize::cs4K:
        break;
    }
    return Blocks4K;
}

// Block 127 gives 127 / 4 = 31, the last small sector; block 128 gives 32, and block 255 gives 32
// + 127 / 16 = 39.
std::uint8_t SectorOf(std::uint8_t block)
{
    if (block < FirstLargeSectorBlock)
        return static_cast<std::uint8_t>(block / SmallSectorBlocks);
    return static_cast<std::uint8_t>(SmallSectors
                                     + (block - FirstLargeSectorBlock) / LargeSectorBlocks);
}

// The inverse of SectorOf for a sector's first block: sector 31 starts at 124, sector 39 at 128 +
// 7 * 16 = 240.
std::uint8_t FirstBlockOf(std::uint8_t sector)
{
    if (sector < SmallSectors)
        return static_cast<std::uint8_t>(sector * SmallSectorBlocks);
    return static_cast<std::uint8_t>(FirstLargeSectorBlock
                                     + (sector - SmallSectors) * LargeSectorBlocks);
}

std::uint8_t BlocksIn(std::uint8_t sector)
{
    return sector < SmallSectors ? SmallSectorBlocks : LargeSectorBlocks;
}

// The trailer is the last block of its sector: block 3 for sector 0, and 240 + 16 - 1 = 255 for
// sector 39, which still fits the byte.
std::uint8_t TrailerOf(std::uint8_t sector)
{
    return static_cast<std::uint8_t>(FirstBlockOf(sector) + BlocksIn(sector) - 1);
}

// Trailer layout: key A, the three access bytes, the general purpose byte, key B.
constexpr std::size_t KeyAOffset = 0;
constexpr std::size_t AccessOffset = 6;
constexpr std::size_t AccessPartSize = 4; // access bytes 6..8 and the general purpose byte 9
constexpr std::size_t KeyBOffset = 10;
constexpr std::size_t KeySize = 6;
// The parts must fill the block without gap or overlap, since trailer reads and writes handle each
// part by its offset and size.
static_assert(KeyBOffset + KeySize == CardBlockSize);
static_assert(AccessOffset + AccessPartSize == KeyBOffset);

constexpr CardBlock FactoryTrailer = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07,
                                      0x80, 0x69, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Which keys may do something: a set of the two keys.
enum KeyRight : std::uint8_t { krNone = 0, krKeyA = 1, krKeyB = 2, krBoth = 3 };

// Rights are a bit set, so krBoth passes for either key and krNone for neither.
bool Allows(std::uint8_t rights, KeyType key)
{
    return (rights & (key == KeyType::ktKeyA ? krKeyA : krKeyB)) != 0;
}

// The access condition of a block group is the bit triple C1 C2 C3, indexed here as
// C1 * 4 + C2 * 2 + C3. The tables are those the card applies.
constexpr std::array<std::uint8_t, 8> DataRead = {krBoth, krBoth, krBoth, krKeyB,
                                                  krBoth, krKeyB, krBoth, krNone};
// Read together with DataRead at the same index: condition 1 0 0 is index 4, where both keys read
// but key B alone writes.
constexpr std::array<std::uint8_t, 8> DataWrite = {krBoth, krNone, krNone, krKeyB,
                                                   krKeyB, krNone, krKeyB, krNone};
constexpr std::array<std::uint8_t, 8> KeyAWrite = {krKeyA, krKeyA, krNone, krKeyB,
                                                   krKeyB, krNone, krNone, krNone};
constexpr std::array<std::uint8_t, 8> AccessRead = {krKeyA, krKeyA, krKeyA, krBoth,
                                                    krBoth, krBoth, krBoth, krBoth};
// A krNone entry freezes the access bytes against trailer writes: with condition 0, for example,
// either key may be tried and the bytes stay as they are.
constexpr std::array<std::uint8_t, 8> AccessWrite = {krNone, krKeyA, krNone, krKeyB,
                                                     krNone, krKeyB, krNone, krNone};
// This table has a second use: an entry other than krNone means that key B is plain readable data,
// and the read and write checks then refuse a session opened with key B.
constexpr std::array<std::uint8_t, 8> KeyBRead = {krKeyA, krKeyA, krKeyA, krNone,
                                                  krNone, krNone, krNone, krNone};
constexpr std::array<std::uint8_t, 8> KeyBWrite = {krKeyA, krKeyA, krNone, krKeyB,
                                                   krKeyB, krNone, krNone, krNone};

// The access conditions of groups 0..2 (data) and 3 (the trailer), or nothing when the access
// bytes break their pattern. Byte 6 holds C2 and C1 inverted, byte 7 C1 and C3 inverted, byte 8
// C3 and C2, each as a nibble with bit g for group g.
std::optional<std::array<std::uint8_t, 4>> DecodeAccess(const CardBlock &trailer)
{
    const std::uint8_t byte6 = trailer[AccessOffset];
    const std::uint8_t byte7 = trailer[AccessOffset + 1];
    const std::uint8_t byte8 = trailer[AccessOffset + 2];
    const auto low = [](unsigned value) { return static_cast<std::uint8_t>(value & 0x0F); };
    // Bit g of each of these nibbles belongs to group g. The access bytes FF 07 80 give C1 = 0, C2
    // = 0 and C3 = 8, so just group 3 has its C3 bit set.
    const std::uint8_t c1 = low(byte7 >> 4);
    const std::uint8_t c2 = low(byte8);
    const std::uint8_t c3 = low(byte8 >> 4);
    // Every nibble is stored twice, once inverted, and all three pairs must agree. For FF 07 80
    // the inverted nibbles are F, F and 7, which match 0, 0 and 8.
    if (low(byte6) != low(~c1) || low(byte6 >> 4) != low(~c2) || low(byte7) != low(~c3))
        return std::nullopt;
    std::array<std::uint8_t, 4> conditions {};
    for (unsigned group = 0; group < conditions.size(); ++group) {
        const unsigned bit1 = (c1 >> group) & 1;
        const unsigned bit2 = (c2 >> group) & 1;
        const unsigned bit3 = (c3 >> group) & 1;
        // The triple is packed in the order in which the tables are indexed. In the example above
        // groups 0 to 2 get condition 0 and the trailer gets condition 1.
        conditions[group] = static_cast<std::uint8_t>(bit1 << 2 | bit2 << 1 | bit3);
    }
    return conditions;
}

constexpr std::size_t TrailerGroup = 3;

// Gives the index into the decoded conditions. In a small sector each data block is its own group;
// in a large one block 133 has offset 5 and falls in group 1, and the 15 data blocks end in group
// 2.
std::size_t GroupOf(std::uint8_t block)
{
    const std::uint8_t sector = SectorOf(block);
    const std::uint8_t offset = static_cast<std::uint8_t>(block - FirstBlockOf(sector));
    if (block == TrailerOf(sector))
        return TrailerGroup;
    return sector < SmallSectors ? offset : offset / LargeSectorGroupBlocks;
}

const char *KeyName(KeyType key)
{
    return key == KeyType::ktKeyA ? "A" : "B";
}

} // namespace

TSimCard::TSimCard(std::vector<std::uint8_t> uid) : CardUid(std::move(uid))
{
    // The check looks at the member because the parameter has already been moved from. A UID of
    // another length makes construction fail, so the code below can rely on the three sizes.
    if (!IsUidSize(CardUid.size()))
        throw std::invalid_argument("a UID has 4, 7 or 10 bytes");
}

void TSimCard::PowerUp()
{
    State = CardState::csIdle;
}

// Succeeds from any state, a halted card included, which is how a card comes back after a refusal.
bool TSimCard::Select()
{
    State = CardState::csActive;
    return true;
}

void TSimCard::Halt()
{
    State = CardState::csHalted;
}

// A card that does not know a command it is sent falls back and answers nothing more until it
// is selected again.
bool TSimCard::Authenticate(KeyType keyType, std::uint8_t block, const ClassicKey &)
{
    NoteEvent(Text("authentication of block %u with key %s: not a MIFARE Classic command here",
                   block, KeyName(keyType)));
    Halt();
    return false;
}

ReadReply TSimCard::ReadBlock(std::uint8_t block)
{
    NoteEvent(Text("read of block %u: not a MIFARE Classic command here", block));
    Halt();
    return {};
}

CardReply TSimCard::WriteBlock(std::uint8_t block, const CardBlock &)
{
    NoteEvent(Text("write of block %u: not a MIFARE Classic command here", block));
    Halt();
    return CardReply::crSilent;
}

// The fallback for frames that a card does not understand: the bytes are noted, the card halts,
// and an empty result stands for silence.
std::optional<std::vector<std::uint8_t>> TSimCard::Transceive(std::span<const std::uint8_t> frame)
{
    NoteEvent("frame " + HexBytes(frame) + ": not answered");
    Halt();
    return std::nullopt;
}

// The first line is the card's heading. Derived cards add their own lines to this list, and the
// Plus card relies on the heading being at index 0.
std::vector<std::string> TSimCard::Describe() const
{
    const auto atqa = Atqa();
    return {Text("%s, UID %s, SAK %02X, ATQA %02X %02X", KindName().c_str(),
                 HexBytes(Uid()).c_str(), Sak(), atqa[0], atqa[1])};
}

void TSimCard::NoteEvent(std::string text)
{
    CardEvents.push_back(std::move(text));
}

TSimClassicCard::TSimClassicCard(ClassicSize size, std::vector<std::uint8_t> uid)
    : TSimCard(std::move(uid)), CardSize(size), Memory(BlocksOf(size))
{
    // The counter is wider than a block number because a byte could not reach 256 and the loop
    // over a 4K card would not end.
    for (std::size_t block = 0; block < Memory.size(); ++block) {
        if (GroupOf(static_cast<std::uint8_t>(block)) == TrailerGroup)
            Memory[block] = FactoryTrailer;
    }
    // The manufacturer block: the UID (with its check byte BCC when it has 4 bytes), SAK and
    // ATQA as the card answers them, then the manufacturer's own bytes.
    const auto cardUid = Uid();
    CardBlock &block0 = Memory[0];
    std::size_t at = 0;
    for (std::uint8_t byte : cardUid)
        block0[at++] = byte;
    // The check byte is the XOR of the four UID bytes: 01 02 03 04 gives 04. Longer UIDs go into
    // the block without it.
    if (cardUid.size() == 4)
        block0[at++] = static_cast<std::uint8_t>(cardUid[0] ^ cardUid[1] ^ cardUid[2] ^ cardUid[3]);
    // The qualified call names the Classic answer outright, since a derived override is not
    // reached during base construction. A Plus card therefore holds the Classic SAK in block 0
    // even while it answers another one.
    block0[at++] = TSimClassicCard::Sak();
    const auto atqa = TSimClassicCard::Atqa();
    block0[at++] = atqa[0];
    block0[at++] = atqa[1];
    // The filler runs to the end of the block. A 4-byte UID leaves 8 bytes, 62 to 69; a 10-byte
    // UID leaves 3, 62 to 64.
    for (std::uint8_t fill = 0x62; at < block0.size(); ++fill)
        block0[at++] = fill;
}

// Direct access to memory for the simulation: keys, access bits and card state play no part. A
// block number past the end throws.
CardBlock TSimClassicCard::Block(std::uint8_t block) const
{
    return Memory.at(block);
}

// Stores the block as given, a trailer included, without checking that its access bytes decode.
// Write Perso uses this path.
void TSimClassicCard::SetBlock(std::uint8_t block, const CardBlock &data)
{
    Memory.at(block) = data;
}

std::uint8_t TSimClassicCard::Sak() const
{
    // A 2K card answers the same SAK as a 1K card, so this byte does not tell those two apart.
    return CardSize == ClassicSize::cs4K ? 0x18 : 0x08;
}

std::array<std::uint8_t, 2> TSimClassicCard::Atqa() const
{
    // Bits 0xC0 say the UID size: 0x40 double (7 bytes), 0x80 triple (10 bytes); 0x04 a 1K
    // card, 0x02 a 4K card.
    const std::uint8_t uidSize = Uid().size() == 7 ? 0x40 : Uid().size() == 10 ? 0x80 : 0x00;
    // The memory bit is joined with the UID size bits: a 4K card with a 7-byte UID answers 42 00,
    // a 1K card with a 4-byte UID 04 00.
    const std::uint8_t memory = CardSize == ClassicSize::cs4K ? 0x02 : 0x04;
    return {static_cast<std::uint8_t>(uidSize | memory), 0x00};
}

std::string TSimClassicCard::KindName() const
{
    switch (CardSize) {
    case ClassicSize::cs1K:
        return "classic1k";
    case ClassicSize::cs2K:
        return "classic2k";
    case ClassicSize::cs4K:
        break;
    }
    return "classic4k";
}

// Power-up, selection and halting each drop the authentication before the state changes, so an
// opened sector does not outlive the session in which its key was given.
void TSimClassicCard::PowerUp()
{
    ForgetAuthentication();
    TSimCard::PowerUp();
}

bool TSimClassicCard::Select()
{
    ForgetAuthentication();
    return TSimCard::Select();
}

void TSimClassicCard::Halt()
{
    ForgetAuthentication();
    TSimCard::Halt();
}

// The common end of a refused command: it notes the reason, halts the card and hands the reply
// back, so that a caller can refuse in a single return. After it the card needs a new selection
// and authentication.
CardReply TSimClassicCard::Refuse(CardReply reply, std::string text)
{
    NoteEvent(std::move(text));
    Halt();
    return reply;
}

// Opens one sector by comparing the given key with the one stored in its trailer. Any block of the
// sector may be named. The access bits are not looked at here; they are applied at each read and
// write.
bool TSimClassicCard::Authenticate(KeyType keyType, std::uint8_t block, const ClassicKey &key)
{
    if (!SpeaksClassic())
        return TSimCard::Authenticate(keyType, block, key);
    if (!IsSelected()) {
        // A card that is not selected stays silent and keeps its state, so a halted card remains
        // halted and an idle one idle.
        NoteEvent(Text("authentication of block %u while not selected: no answer", block));
        return false;
    }
    if (!BlockExists(block)) {
        Refuse(CardReply::crSilent, Text("authentication of block %u: no such block", block));
        return false;
    }
    const std::uint8_t sector = SectorOf(block);
    const CardBlock &trailer = Memory[TrailerOf(sector)];
    const std::size_t offset = keyType == KeyType::ktKeyA ? KeyAOffset : KeyBOffset;
    // The key is compared with the bytes now in memory, so a key changed by a trailer write counts
    // from the next authentication. A wrong key also closes a sector opened earlier, because
    // refusing halts the card.
    if (!std::equal(key.begin(), key.end(), trailer.begin() + offset)) {
        Refuse(CardReply::crSilent,
               Text("authentication of sector %u with key %s %s: refused, card halted", sector,
                    KeyName(keyType), HexBytes(key).c_str()));
        return false;
    }
    // Replaces any earlier authentication, so one sector is open at a time. A readable key B gets
    // this far as well and is refused at the first read or write.
    Authenticated = Authentication {sector, keyType};
    return true;
}

ReadReply TSimClassicCard::ReadBlock(std::uint8_t block)
{
    if (!SpeaksClassic())
        return TSimCard::ReadBlock(block);
    if (!IsSelected()) {
        NoteEvent(Text("read of block %u while not selected: no answer", block));
        return {};
    }
    // The order matters: the stored sector is looked at after it is known that an authentication
    // exists. Moving to a block of another sector without authenticating there ends in this
    // refusal too.
    if (!BlockExists(block) || !Authenticated || Authenticated->Sector != SectorOf(block))
        return {Refuse(CardReply::crNotAuthenticated,
                       Text("read of block %u: sector not authenticated", block)),
                {}};
    const std::uint8_t sector = SectorOf(block);
    const KeyType key = Authenticated->Key;
    // The conditions are decoded afresh from the trailer for every command, so changed access
    // bytes take effect with the next one, without a new authentication.
    const auto conditions = DecodeAccess(Memory[TrailerOf(sector)]);
    if (!conditions)
        return {Refuse(CardReply::crDenied,
                       Text("read of block %u: the access bytes of sector %u are broken", block,
                            sector)),
                {}};
    const std::uint8_t trailerCondition = (*conditions)[TrailerGroup];
    // Under trailer conditions 0, 1 and 2 key B can be read back as data, and a session opened
    // with it may then read nothing, even where DataRead names both keys.
    if (key == KeyType::ktKeyB && KeyBRead[trailerCondition] != krNone)
        return {Refuse(CardReply::crDenied,
                       Text("read of block %u: key B is readable here and opens nothing", block)),
                {}};

    const std::size_t group = GroupOf(block);
    if (group != TrailerGroup) {
        if (!Allows(DataRead[(*conditions)[group]], key))
            return {Refuse(CardReply::crDenied,
                           Text("read of block %u with key %s: denied by the access bits", block,
                                KeyName(key))),
                    {}};
        return {CardReply::crDone, Memory[block]};
    }
    // Key A never reads back; the access bytes and key B read back as zeros where the access
    // bits do not allow them.
    CardBlock data = Memory[block];
    // The zeros go into the copy that is returned; the trailer in memory keeps its keys. A caller
    // that writes this block back unchanged would set key A to zeros wherever key A is writable.
    std::fill_n(data.begin() + KeyAOffset, KeySize, std::uint8_t {0});
    if (!Allows(AccessRead[trailerCondition], key))
        std::fill_n(data.begin() + AccessOffset, AccessPartSize, std::uint8_t {0});
    // Key B comes back in clear for key A under conditions 0 to 2; under the others its six bytes
    // read as zeros.
    if (!Allows(KeyBRead[trailerCondition], key))
        std::fill_n(data.begin() + KeyBOffset, KeySize, std::uint8_t {0});
    return {CardReply::crDone, data};
}

// Runs the same checks in the same order as ReadBlock, then treats data blocks and trailers
// differently: a data block is replaced whole, a trailer part by part.
CardReply TSimClassicCard::WriteBlock(std::uint8_t block, const CardBlock &data)
{
    if (!SpeaksClassic())
        return TSimCard::WriteBlock(block, data);
    if (!IsSelected()) {
        NoteEvent(Text("write of block %u while not selected: no answer", block));
        return CardReply::crSilent;
    }
    if (!BlockExists(block) || !Authenticated || Authenticated->Sector != SectorOf(block))
        return Refuse(CardReply::crNotAuthenticated,
                      Text("write of block %u: sector not authenticated", block));
    // Block 0 counts as a data block of group 0, so without this test the access bits of sector 0
    // could let it be overwritten.
    if (block == 0)
        return Refuse(CardReply::crDenied, "write of block 0: the manufacturer block is read-only");
    const std::uint8_t sector = SectorOf(block);
    const KeyType key = Authenticated->Key;
    const auto conditions = DecodeAccess(Memory[TrailerOf(sector)]);
    if (!conditions)
        return Refuse(
                CardReply::crDenied,
                Text("write of block %u: the access bytes of sector %u are broken", block, sector));
    const std::uint8_t trailerCondition = (*conditions)[TrailerGroup];
    if (key == KeyType::ktKeyB && KeyBRead[trailerCondition] != krNone)
        return Refuse(CardReply::crDenied,
                      Text("write of block %u: key B is readable here and opens nothing", block));

    const std::size_t group = GroupOf(block);
    if (group != TrailerGroup) {
        if (!Allows(DataWrite[(*conditions)[group]], key))
            return Refuse(CardReply::crDenied,
                          Text("write of block %u with key %s: denied by the access bits", block,
                               KeyName(key)));
        Memory[block] = data;
        return CardReply::crDone;
    }
    // One independently guarded stretch of the trailer, with the keys that may write it under the
    // present condition.
    struct Part
    {
        std::size_t Offset;
        std::size_t Size;
        std::uint8_t Rights;
    };
    const std::array<Part, 3> parts = {{
            {KeyAOffset, KeySize, KeyAWrite[trailerCondition]},
            {AccessOffset, AccessPartSize, AccessWrite[trailerCondition]},
            {KeyBOffset, KeySize, KeyBWrite[trailerCondition]},
    }};
    // The write is refused when the key may change none of the parts. One permitted part is enough
    // for crDone, and the parts that are not permitted keep their old bytes without any sign in
    // the reply.
    if (std::none_of(parts.begin(), parts.end(),
                     [&](const Part &part) { return Allows(part.Rights, key); }))
        return Refuse(CardReply::crDenied,
                      Text("write of trailer %u with key %s: denied by the access bits", block,
                           KeyName(key)));
    CardBlock &trailer = Memory[block];
    // The rights were worked out from the old access bytes, so new ones copied here do not affect
    // the rest of this write. With key A under condition 0 both keys change while the access bytes
    // stay.
    for (const Part &part : parts) {
        if (Allows(part.Rights, key))
            std::copy_n(data.begin() + part.Offset, part.Size, trailer.begin() + part.Offset);
    }
    // Broken access bytes are stored all the same. Authentication still works afterwards, but each
    // later read or write in the sector is refused, one that would repair the trailer included.
    if (!DecodeAccess(trailer))
        NoteEvent(Text("trailer %u written with broken access bytes: sector %u is dead", block,
                       sector));
    return CardReply::crDone;
}

// Lists raw memory, so keys show here that ReadBlock would return as zeros.
std::vector<std::string> TSimClassicCard::Describe() const
{
    std::vector<std::string> lines = TSimCard::Describe();
    // The last block gives the last sector: 63 leads to sector 15, 127 to sector 31 and 255 to
    // sector 39.
    for (std::uint8_t sector = 0; sector <= SectorOf(static_cast<std::uint8_t>(BlockCount() - 1));
         ++sector) {
        const auto conditions = DecodeAccess(Memory[TrailerOf(sector)]);
        lines.push_back(Text("sector %u%s", sector,
                             conditions ? "" : " (access bytes broken: the sector is dead)"));
        for (std::uint8_t offset = 0; offset < BlocksIn(sector); ++offset) {
            const auto block = static_cast<std::uint8_t>(FirstBlockOf(sector) + offset);
            lines.push_back(Text("  %3u: %s", block, HexBytes(Memory[block]).c_str()));
        }
    }
    return lines;
}

namespace {

// ISO/IEC 14443-4 as the MIFARE Plus card speaks it.
constexpr std::uint8_t RatsCommand = 0xE0;
constexpr std::size_t RatsSize = 2;
// The answer to select: length, format byte (TA, TB and TC follow; frames up to 64 bytes),
// TA (all bit rates), TB (frame waiting time), TC (no CID, no NAD), one historical byte.
constexpr std::array<std::uint8_t, 6> AnswerToSelect = {0x06, 0x75, 0x77, 0x81, 0x00, 0x80};
// I-blocks without CID, NAD or chaining: the low bit is the block number.
constexpr std::uint8_t IBlockNumber0 = 0x02;
constexpr std::uint8_t IBlockNumber1 = 0x03;
constexpr std::uint8_t Deselect = 0xC2;

// Personalisation commands and the card's status bytes.
constexpr std::uint8_t WritePersoCommand = 0xA8;
constexpr std::uint8_t CommitPersoCommand = 0xAA;
// One command byte, two address bytes and a value of 16 bytes.
constexpr std::size_t WritePersoSize = 19;
constexpr std::uint8_t PlusOk = 0x90;
constexpr std::uint8_t PlusInvalidBlock = 0x09;
constexpr std::uint8_t PlusWrongState = 0x0B;
constexpr std::uint8_t PlusLengthError = 0x0C;

// Address map of Write Perso.
struct AddressRange
{
    // Both ends belong to the range.
    std::uint16_t First;
    std::uint16_t Last;
};
constexpr AddressRange BlockAddresses = {0x0000, 0x00FF};
// 80 addresses, enough for two keys in each of the 40 sectors of a 4K card. WritePerso narrows the
// range for a smaller card.
constexpr AddressRange AesSectorKeys = {0x4000, 0x404F};
// All five of these must have been written before the commit is accepted.
constexpr AddressRange CardKeys = {0x9000, 0x9004};
constexpr AddressRange VirtualCardKeys = {0xA000, 0xA001};
constexpr AddressRange ConfigurationBlocks = {0xB000, 0xB003};

bool Within(std::uint16_t address, AddressRange range)
{
    return address >= range.First && address <= range.Last;
}

} // namespace

TSimPlusCard::TSimPlusCard(ClassicSize size, std::vector<std::uint8_t> uid)
    : TSimClassicCard(size, std::move(uid))
{ }

// Finds values stored outside the block memory, and nothing for an address not yet written. Data
// blocks set by Write Perso are not here; Block gives those.
std::optional<CardBlock> TSimPlusCard::PersoValue(std::uint16_t address) const
{
    const auto found = PersoValues.find(address);
    if (found == PersoValues.end())
        return std::nullopt;
    return found->second;
}

// Forces the status of one future command. Commands are counted from 0 as they reach Command, and
// the count runs on across selections. A second call with the same number replaces the status.
void TSimPlusCard::AnswerAt(std::size_t commandNumber, std::uint8_t status)
{
    Switches[commandNumber] = status;
}

std::uint8_t TSimPlusCard::Sak() const
{
    // Level 0 says ISO/IEC 14443-4 only; level 1 says a MIFARE Classic card of its size.
    return CardLevel == SecurityLevel::slLevel0 ? 0x20 : TSimClassicCard::Sak();
}

std::array<std::uint8_t, 2> TSimPlusCard::Atqa() const
{
    return TSimClassicCard::Atqa();
}

std::string TSimPlusCard::KindName() const
{
    return Size() == ClassicSize::cs2K ? "plus2k" : "plus";
}

// Shared by power-up and selection, the two ways into a new activation. Repeating it after the
// level has risen changes nothing.
void TSimPlusCard::LeaveProtocol()
{
    InProtocol = false;
    // A committed personalisation takes effect at the next activation.
    if (Committed)
        CardLevel = SecurityLevel::slLevel1;
}

void TSimPlusCard::PowerUp()
{
    LeaveProtocol();
    TSimClassicCard::PowerUp();
}

bool TSimPlusCard::Select()
{
    // The level is settled before the card becomes active, so Sak already tells level 1 at the
    // selection that follows a commit.
    LeaveProtocol();
    return TSimClassicCard::Select();
}

// Leaves the protocol without raising the level: a committed card that is halted or deselected
// stays at level 0 until it is selected or powered up again.
void TSimPlusCard::Halt()
{
    InProtocol = false;
    TSimClassicCard::Halt();
}

// Takes a selected card through two stages: first the request for the answer to select, then
// numbered I-blocks that each carry one command. An empty result means that the card stays silent.
std::optional<std::vector<std::uint8_t>>
TSimPlusCard::Transceive(std::span<const std::uint8_t> frame)
{
    if (!IsSelected()) {
        NoteEvent("frame " + HexBytes(frame) + " while not selected: no answer");
        return std::nullopt;
    }
    if (!InProtocol) {
        // The length and the first byte decide; the parameter byte is accepted whatever it holds.
        // Block numbering restarts at 0 with each entry into the protocol. Any other frame at this
        // stage goes to the base card, which halts.
        if (frame.size() == RatsSize && frame[0] == RatsCommand) {
            InProtocol = true;
            NextBlockNumber = 0;
            return std::vector<std::uint8_t>(AnswerToSelect.begin(), AnswerToSelect.end());
        }
        return TSimCard::Transceive(frame);
    }
    // The card confirms with the same byte and is halted by then, so further frames get no answer
    // before a new selection.
    if (frame.size() == 1 && frame[0] == Deselect) {
        NoteEvent("deselected");
        Halt();
        return std::vector<std::uint8_t> {Deselect};
    }
    // Chained blocks, other block kinds and empty frames are passed over in silence. The card
    // stays in the protocol and the number that is due does not change.
    if (frame.empty() || (frame[0] != IBlockNumber0 && frame[0] != IBlockNumber1)) {
        NoteEvent("block " + HexBytes(frame) + ": not an I-block this card takes, no answer");
        return std::nullopt;
    }
    const std::uint8_t pcb = frame[0];
    const std::uint8_t number = pcb & 1;
    // A block with the wrong number is not run and does not move the count, so the sender can go
    // on with the number that is due. A block sent twice is therefore not executed twice.
    if (number != NextBlockNumber) {
        NoteEvent(Text("I-block %s: block number %u where %u was due, refused",
                       HexBytes(frame).c_str(), number, NextBlockNumber));
        return std::nullopt;
    }
    // The number advances for every block taken, also when its command is then refused with an
    // error status.
    NextBlockNumber ^= 1;
    // The answer is two bytes: the block's own first byte and the status. An accepted commit sent
    // as 02 AA comes back as 02 90.
    return std::vector<std::uint8_t> {pcb, Command(frame.subspan(1))};
}

std::uint8_t TSimPlusCard::Command(std::span<const std::uint8_t> command)
{
    // The count goes up before anything is checked, so empty, unknown and refused commands use up
    // a number too.
    const std::size_t number = CommandsTaken++;
    const auto forced = Switches.find(number);
    if (forced != Switches.end()) {
        // The forced status replaces the command altogether: nothing is stored or committed. At
        // most the first three bytes are noted, which for Write Perso are the command and its
        // address without the value.
        NoteEvent(Text("command %zu (%s): answered %02X by the switch", number,
                       HexBytes(command.first(std::min<std::size_t>(command.size(), 3))).c_str(),
                       forced->second));
        return forced->second;
    }
    if (command.empty())
        return PlusLengthError;
    switch (command[0]) {
    case WritePersoCommand:
        return WritePerso(command);
    case CommitPersoCommand:
        return command.size() == 1 ? CommitPerso() : PlusLengthError;
    default:
        NoteEvent(Text("command %02X: not taken in this state", command[0]));
        return PlusWrongState;
    }
}

// Sends a value to one of two places by its address: card blocks go to the block memory, keys and
// configuration to PersoValues. Nothing is stored when the status is an error.
std::uint8_t TSimPlusCard::WritePerso(std::span<const std::uint8_t> command)
{
    if (Committed) {
        NoteEvent("Write Perso after the commit: refused");
        return PlusWrongState;
    }
    if (command.size() != WritePersoSize)
        return PlusLengthError;
    // The low byte comes first: the bytes 00 90 mean address 9000.
    const auto address = static_cast<std::uint16_t>(command[1] | command[2] << 8);
    CardBlock value {};
    std::copy_n(command.begin() + 3, value.size(), value.begin());
    // The second test limits the range to the card's real size: a 2K card takes 0000 to 007F, and
    // 0080 ends as an unknown address.
    if (Within(address, BlockAddresses) && address < BlockCount()) {
        if (address == 0) {
            NoteEvent("Write Perso of block 0: the manufacturer block is read-only");
            return PlusInvalidBlock;
        }
        SetBlock(static_cast<std::uint8_t>(address), value);
        return PlusOk;
    }
    // Two keys for each sector of this card. A 2K card gets 2 * (31 + 1) = 64, so it takes 4000 to
    // 403F; a 4K card gets 80 and takes the whole range.
    const auto sectorKeys = static_cast<std::uint16_t>(
            2 * (SectorOf(static_cast<std::uint8_t>(BlockCount() - 1)) + 1));
    if ((Within(address, AesSectorKeys) && address < AesSectorKeys.First + sectorKeys)
        || Within(address, CardKeys) || Within(address, VirtualCardKeys)
        || Within(address, ConfigurationBlocks)) {
        // Writing an address again before the commit replaces its earlier value.
        PersoValues[address] = value;
        return PlusOk;
    }
    NoteEvent(Text("Write Perso of address %04X: no such address", address));
    return PlusInvalidBlock;
}

// Closes the personalisation once every card key is present; sector keys and configuration blocks
// are not asked for. A refusal for a missing key leaves the card open, so the key can still be
// written and the commit repeated.
std::uint8_t TSimPlusCard::CommitPerso()
{
    if (Committed) {
        NoteEvent("Commit Perso a second time: refused");
        return PlusWrongState;
    }
    for (std::uint16_t address = CardKeys.First; address <= CardKeys.Last; ++address) {
        if (!PersoValues.contains(address)) {
            NoteEvent(Text("Commit Perso without card key %04X: refused", address));
            return PlusWrongState;
        }
    }
    // Further Write Perso commands are refused from here on, while the level itself waits for
    // LeaveProtocol at the next activation.
    Committed = true;
    return PlusOk;
}

std::vector<std::string> TSimPlusCard::Describe() const
{
    std::vector<std::string> lines = TSimClassicCard::Describe();
    // Goes right below the heading that the base list starts with. A card that is committed but
    // not yet selected again is still shown at level 0, with a note of the coming change.
    lines.insert(lines.begin() + 1,
                 Text("security level %u%s", CardLevel == SecurityLevel::slLevel0 ? 0u : 1u,
                      Committed && CardLevel == SecurityLevel::slLevel0
                              ? " (committed: level 1 from the next selection)"
                              : ""));
    for (const auto &[address, value] : PersoValues)
        lines.push_back(Text("perso %04X: %s", address, HexBytes(value).c_str()));
    return lines;
}

TSimOtherCard::TSimOtherCard(std::vector<std::uint8_t> uid) : TSimCard(std::move(uid)) { }

// Each of these functions hands its UID on by move and gives the caller sole ownership of the
// card. A UID of a wrong length throws from the base constructor.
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
    return std::make_unique<TSimPlusCard>(ClassicSize::cs4K, std::move(uid));
}

std::unique_ptr<TSimPlusCard> MakePlus2KSl0(std::vector<std::uint8_t> uid)
{
    return std::make_unique<TSimPlusCard>(ClassicSize::cs2K, std::move(uid));
}

std::unique_ptr<TSimOtherCard> MakeOtherCard(std::vector<std::uint8_t> uid)
{
    return std::make_unique<TSimOtherCard>(std::move(uid));
}

} // namespace ruzor::sim

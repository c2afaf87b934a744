#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ruzor::sim {

// Card models of the virtual reader, written from the card's side: what a card in the field
// does with the commands a reader sends it.

inline constexpr std::size_t CardBlockSize = 16;
using CardBlock = std::array<std::uint8_t, CardBlockSize>;
using ClassicKey = std::array<std::uint8_t, 6>;

enum class KeyType : std::uint8_t { ktKeyA, ktKeyB };

// What a card makes of a block command.
enum class CardReply : std::uint8_t {
    crDone,
    // The card did not answer: it is not selected, it is halted, or it has no such command.
    crSilent,
    // No authentication, or one for another sector.
    crNotAuthenticated,
    // The access bits of the sector forbid it (or the block is the read-only manufacturer block).
    crDenied,
};

struct ReadReply
{
    CardReply Reply = CardReply::crSilent;
    CardBlock Data {};
};

// A UID has 4, 7 or 10 bytes: single, double or triple size.
[[nodiscard]] constexpr bool IsUidSize(std::size_t bytes)
{
    return bytes == 4 || bytes == 7 || bytes == 10;
}

// A card in the reader's field. A command the card does not know (a MIFARE Classic command to
// a card without them, RATS to a card without ISO/IEC 14443-4) gets no answer and leaves the
// card halted until it is selected again, as a card falls back to idle on a frame it cannot
// take.
class TSimCard
{
public:
    virtual ~TSimCard() = default;
    TSimCard(const TSimCard &) = delete;
    TSimCard &operator=(const TSimCard &) = delete;

    [[nodiscard]] std::span<const std::uint8_t> Uid() const { return CardUid; }
    [[nodiscard]] virtual std::uint8_t Sak() const = 0;
    // The answer to a request, low byte first as it goes over the air.
    [[nodiscard]] virtual std::array<std::uint8_t, 2> Atqa() const = 0;
    // classic1k, classic2k, classic4k, plus, plus2k or other.
    [[nodiscard]] virtual std::string KindName() const = 0;

    // The field comes on with the card in it: the card starts afresh, idle and unauthenticated.
    virtual void PowerUp();
    // Wake-up, anticollision and select, from any state. False when the card does not answer.
    virtual bool Select();
    // The halt command; the card answers nothing more until it is selected again.
    virtual void Halt();
    [[nodiscard]] bool IsSelected() const { return State == CardState::csActive; }

    // MIFARE Classic authentication to the sector of a block. Cards without it stay silent,
    // which the reader sees as a refusal. A refused authentication halts the card.
    virtual bool Authenticate(KeyType keyType, std::uint8_t block, const ClassicKey &key);
    virtual ReadReply ReadBlock(std::uint8_t block);
    virtual CardReply WriteBlock(std::uint8_t block, const CardBlock &data);

    // One frame for the card beyond the MIFARE Classic commands (RATS and ISO/IEC 14443-4
    // blocks); nothing when the card stays silent.
    virtual std::optional<std::vector<std::uint8_t>>
    Transceive(std::span<const std::uint8_t> frame);

    // The card's memory and state in words, for the dump of the virtual reader.
    [[nodiscard]] virtual std::vector<std::string> Describe() const;
    // What the card refused or did not understand, in words, oldest first.
    [[nodiscard]] const std::vector<std::string> &Events() const { return CardEvents; }

protected:
    enum class CardState : std::uint8_t { csIdle, csHalted, csActive };

    // A UID of a size IsUidSize refuses throws std::invalid_argument.
    explicit TSimCard(std::vector<std::uint8_t> uid);
    void NoteEvent(std::string text);

    CardState State = CardState::csIdle;

private:
    std::vector<std::uint8_t> CardUid;
    std::vector<std::string> CardEvents;
};

// MIFARE Classic 1K and 4K; 2K (sectors 0..31) is the memory of a MIFARE Plus 2K card.
enum class ClassicSize : std::uint8_t { cs1K, cs2K, cs4K };

// MIFARE Classic 1K (16 sectors of 4 blocks) or 4K (32 sectors of 4 blocks, then sectors 32..39
// of 16 blocks from block 128). Keys and access bits come from each sector's trailer and are
// enforced as the card does it:
// - key A never reads back (zeros); key B reads back only where the access bits allow it, and
//   where they do, key B still authenticates but every access after it is denied;
// - a refused authentication or a refused block command halts the card until it is selected
//   again, and drops the authentication;
// - a trailer write stores the parts (key A; access bits with byte 9; key B) that the key may
//   write, keeps the others, and is denied only when no part may be written;
// - access bytes that break the complement pattern leave the sector dead: keys still
//   authenticate, every block access is denied;
// - block 0, the manufacturer block, is never written.
class TSimClassicCard : public TSimCard
{
public:
    TSimClassicCard(ClassicSize size, std::vector<std::uint8_t> uid);

    // Raw memory, keys included, regardless of the access bits.
    [[nodiscard]] CardBlock Block(std::uint8_t block) const;
    // Presets memory, regardless of the access bits and of block 0 being read-only.
    void SetBlock(std::uint8_t block, const CardBlock &data);
    [[nodiscard]] std::size_t BlockCount() const { return Memory.size(); }
    [[nodiscard]] ClassicSize Size() const { return CardSize; }

    [[nodiscard]] std::uint8_t Sak() const override;
    [[nodiscard]] std::array<std::uint8_t, 2> Atqa() const override;
    [[nodiscard]] std::string KindName() const override;

    void PowerUp() override;
    bool Select() override;
    void Halt() override;
    bool Authenticate(KeyType keyType, std::uint8_t block, const ClassicKey &key) override;
    ReadReply ReadBlock(std::uint8_t block) override;
    CardReply WriteBlock(std::uint8_t block, const CardBlock &data) override;

    [[nodiscard]] std::vector<std::string> Describe() const override;

protected:
    // Whether the card speaks MIFARE Classic now; a MIFARE Plus card does only in level 1.
    [[nodiscard]] virtual bool SpeaksClassic() const { return true; }
    void ForgetAuthentication() { Authenticated.reset(); }

private:
    struct Authentication
    {
        std::uint8_t Sector = 0;
        KeyType Key = KeyType::ktKeyA;
    };

    [[nodiscard]] bool BlockExists(std::uint8_t block) const { return block < Memory.size(); }
    CardReply Refuse(CardReply reply, std::string text);

    ClassicSize CardSize;
    std::vector<CardBlock> Memory;
    std::optional<Authentication> Authenticated;
};

enum class SecurityLevel : std::uint8_t { slLevel0, slLevel1 };

// MIFARE Plus 2K or 4K as delivered, in security level 0: no MIFARE Classic commands; it answers
// RATS with its ATS and then takes ISO/IEC 14443-4 I-blocks with PCB 02 and 03 in turn (a
// block with the wrong number is refused without an answer and noted). Write Perso (A8, two
// address bytes low first, 16 bytes) stores the blocks of its memory (block 0 excepted), the AES
// keys of its sectors from 0x4000 (two a sector), the card keys 0x9000..0x9004, the virtual card
// keys 0xA000..0xA001 and the configuration blocks 0xB000..0xB003, and answers 90; a 2K card has
// no sectors 32..39, so their blocks and AES keys are addresses it does not have. Commit Perso
// (AA) answers 90 once the card keys 0x9000..0x9004 are written (0B before); from the next
// selection on the card is in security level 1, a MIFARE Classic compatible card (SAK 0x18 for
// 4K, 0x08 for 2K) whose trailers and data are what was written, the rest as from the factory.
// It still answers RATS there, and refuses personalisation from then on with 0B.
// Status bytes: 09 an address the card does not have, 0B a command the card does not take in
// its state (personalisation after the commit), 0C a command of the wrong length.
class TSimPlusCard final : public TSimClassicCard
{
public:
    TSimPlusCard(ClassicSize size, std::vector<std::uint8_t> uid);

    [[nodiscard]] SecurityLevel Level() const { return CardLevel; }
    // The value written by Write Perso at an AES key or configuration address, if any.
    [[nodiscard]] std::optional<CardBlock> PersoValue(std::uint16_t address) const;

    // A switch: the card answers the commandNumber-th command it takes inside I-blocks
    // (counted from 0 over the card's life) with this status byte, and does nothing else.
    void AnswerAt(std::size_t commandNumber, std::uint8_t status);

    [[nodiscard]] std::uint8_t Sak() const override;
    [[nodiscard]] std::array<std::uint8_t, 2> Atqa() const override;
    [[nodiscard]] std::string KindName() const override;

    void PowerUp() override;
    bool Select() override;
    void Halt() override;
    std::optional<std::vector<std::uint8_t>>
    Transceive(std::span<const std::uint8_t> frame) override;

    [[nodiscard]] std::vector<std::string> Describe() const override;

protected:
    [[nodiscard]] bool SpeaksClassic() const override
    {
        return CardLevel == SecurityLevel::slLevel1;
    }

private:
    [[nodiscard]] std::uint8_t Command(std::span<const std::uint8_t> command);
    [[nodiscard]] std::uint8_t WritePerso(std::span<const std::uint8_t> command);
    [[nodiscard]] std::uint8_t CommitPerso();
    void LeaveProtocol();

    SecurityLevel CardLevel = SecurityLevel::slLevel0;
    bool Committed = false;
    // The card speaks ISO/IEC 14443-4 from RATS until it is halted, deselected or reselected.
    bool InProtocol = false;
    std::uint8_t NextBlockNumber = 0;
    std::size_t CommandsTaken = 0;
    std::map<std::size_t, std::uint8_t> Switches;
    std::map<std::uint16_t, CardBlock> PersoValues;
};

// A card that is neither MIFARE Classic nor ISO/IEC 14443-4 (SAK 00, 7-byte UID): it answers
// selection and nothing else the reader sends.
class TSimOtherCard final : public TSimCard
{
public:
    explicit TSimOtherCard(std::vector<std::uint8_t> uid);

    [[nodiscard]] std::uint8_t Sak() const override { return 0x00; }
    [[nodiscard]] std::array<std::uint8_t, 2> Atqa() const override { return {0x44, 0x00}; }
    [[nodiscard]] std::string KindName() const override { return "other"; }
};

std::unique_ptr<TSimClassicCard> MakeClassic1K(std::vector<std::uint8_t> uid);
std::unique_ptr<TSimClassicCard> MakeClassic4K(std::vector<std::uint8_t> uid);
std::unique_ptr<TSimPlusCard> MakePlusSl0(std::vector<std::uint8_t> uid);
std::unique_ptr<TSimPlusCard> MakePlus2KSl0(std::vector<std::uint8_t> uid);
std::unique_ptr<TSimOtherCard> MakeOtherCard(std::vector<std::uint8_t> uid);

} // namespace ruzor::sim

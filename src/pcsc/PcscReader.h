#pragma once

#include "KeyConvention.h"
#include "ReaderLink.h"

#include <winscard.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ruzor {

// A reader's answer to one command: its data and its two status bytes.
struct ApduAnswer
{
    std::vector<std::uint8_t> Data;
    std::uint16_t Status = 0;
};

// The reader's own refusals, in the codes the desktop reader gives them, so that both readers
// answer the card layer alike.
enum ReaderRefusal : std::uint8_t {
    rrAuthenticationRefused = 0x10,
    rrDenied = 0x12,
    rrCardSilent = 0x13,
    rrBadRequest = 0x14,
};

// The kind of card an answer to reset tells: the SAK the desktop reader would report for it.
// A storage card's ATR names it (00 01 MIFARE Classic 1K, 00 02 4K, 00 26 Mini, 00 36 and 00 37
// MIFARE Plus 2K and 4K in security level 1, 00 38 and 00 39 in level 2, FF xx a card with SAK
// xx); a card that speaks ISO/IEC 14443-4 gets SAK 0x20. Nothing for an ATR of neither form, or
// a name the system has no use for.
[[nodiscard]] std::optional<std::uint8_t> SakOfAtr(std::span<const std::uint8_t> atr);

// The name part that asks for every contactless reader.
inline constexpr std::string_view AllReaders = "all";

// Picks the reader to use among those pcscd lists: the one named namePart exactly, else the
// first whose name holds it (any case); without one, or with "all", the first whose name says
// PICC or contactless, else the first reader.
[[nodiscard]] std::optional<std::string> ChooseReader(const std::vector<std::string> &readers,
                                                      const std::string &namePart);

// The readers of a run on several at once, each once, in the order the name parts give them:
// for each part the reader ChooseReader picks among those not taken yet, and for "all" every
// contactless reader (every reader when no name says PICC or contactless). A part that finds no
// reader left is set in missing, and gives none.
[[nodiscard]] std::vector<std::string> ChooseReaders(const std::vector<std::string> &readers,
                                                     const std::vector<std::string> &nameParts,
                                                     std::string &missing);

// The readers pcscd lists; nothing when pcscd is not running.
[[nodiscard]] std::optional<std::vector<std::string>> PcscdReaders();

// A standard contactless reader under pcscd, speaking the PC/SC storage-card commands: the card
// layer's commands are carried out with them. The card is held with exclusive sharing while it
// is in use; a halt lets it go with a reset, as a halted card is selected afresh. Keys are loaded
// into the reader for each authentication, in the reader's own key convention: the one the
// settings fix, or else the first of KeyConventionsInProbeOrder that the reader takes at its
// first key load, kept until the reader is lost. The reader keeps none of the system's keys, so
// the reader-stored key tries are refused as by a desktop reader with an empty key memory.
class TPcscReader final : public ReaderLink
{
public:
    explicit TPcscReader(std::string namePart = {},
                         std::optional<KeyConvention> convention = std::nullopt);
    ~TPcscReader() override;

    Result Identify() override;
    [[nodiscard]] bool ReaderFound() const override { return !ReaderName.empty(); }
    Result DetectCard() override;
    Result EndDetect() override;
    Result SelectAgain() override;
    // A card swapped since it was connected fails every command on its handle, and a card
    // connected again must carry the UID detected.
    [[nodiscard]] bool SelectAgainKeepsTheCard() const override { return true; }
    Result Authenticate(AuthenticationMode mode, std::uint8_t block,
                        AuthenticationKey key) override;
    Result ReadBlock(std::uint8_t block) override;
    Result WriteBlock(std::uint8_t block, BlockData data) override;
    Result Halt() override;
    Result CardExchange(std::span<const std::uint8_t> frame) override;

    // The reader in use; empty while there is none.
    [[nodiscard]] const std::string &Name() const { return ReaderName; }

private:
    using Key = std::array<std::uint8_t, 6>;

    // "Reader NAME (PC/SC)", with its key convention once it is known.
    [[nodiscard]] std::string ReaderStatus() const;
    // Forgets the key convention found and the keys loaded: a reader found anew is asked again.
    void ForgetKeys();
    // Loads the key for an authentication with key type A (60) or B (61), in the reader's
    // convention, finding the convention first when it is not known; the key number to
    // authenticate with, or the failure's result.
    [[nodiscard]] std::optional<std::uint8_t> LoadKey(const Key &key, std::uint8_t keyType,
                                                      Result &failure);
    // Says that the reader takes no key, and lets the card go: no card is spoken to until the
    // reader is found anew. The result to fail with.
    Result KeysNotUnderstoodFailure();
    // Sends one Load Keys in the convention; its answer, or nothing with the call's failure.
    [[nodiscard]] std::optional<ApduAnswer>
    SendLoadKey(KeyConvention convention, std::uint8_t number, const Key &key, Result &failure);
    // Where the convention puts the key: the key number, already holding it or not.
    [[nodiscard]] std::uint8_t KeyNumberFor(KeyConvention convention, const Key &key,
                                            std::uint8_t keyType) const;

    // Finds the reader when none is in use; false with the status bar saying why there is none.
    bool EnsureReader();
    // Forgets the reader after pcscd lost it or stopped; the next command looks for it again.
    void LoseReader();
    // Connects to the card in the field and reads its kind; a failure's result otherwise.
    Result Connect();
    // Lets the card go, resetting it.
    void Disconnect();
    // The result of a failed PC/SC call; the card or the reader is forgotten as the code says.
    Result Failure(LONG code);
    // Sends bytes to the card held and gives back all that came back; the call's failure as a
    // result otherwise.
    [[nodiscard]] std::optional<std::vector<std::uint8_t>>
    TransmitRaw(std::span<const std::uint8_t> command, Result &failure);
    // Sends one command to the card held; an answer without its status words fails on the link.
    [[nodiscard]] std::optional<ApduAnswer> Transmit(std::span<const std::uint8_t> command,
                                                     Result &failure);
    // The result of a block or key command's status words.
    Result Judge(const ApduAnswer &answer, std::uint8_t refusal);

    std::string NamePart;
    std::string ReaderName;
    SCARDCONTEXT Context = 0;
    bool HasContext = false;
    SCARDHANDLE CardHandle = 0;
    bool HasCard = false;
    DWORD Protocol = 0;
    std::uint8_t Sak = 0;
    std::vector<std::uint8_t> Uid;
    // The status bar says that another program holds the reader.
    bool HeldElsewhere = false;
    // A refusal leaves the card halted until it is reset.
    bool CardHalted = false;
    // The key convention the settings fix; none: the reader is asked.
    std::optional<KeyConvention> FixedConvention;
    // The key convention of the reader in use, once known.
    std::optional<KeyConvention> Convention;
    // The reader took no key convention: no card is spoken to until the reader is found anew.
    bool KeysNotUnderstood = false;
    // The keys loaded into the reader, by key number; a key already there is not loaded again.
    std::array<std::optional<Key>, 0x100> LoadedKeys {};
    // The non-volatile slot the next key not yet in the reader goes into.
    std::uint8_t NextNonVolatileSlot = 0;
};

} // namespace ruzor

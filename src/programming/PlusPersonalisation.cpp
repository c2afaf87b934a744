#include "PlusPersonalisation.h"

#include "CardAccess.h"
#include "Geometry.h"

#include <algorithm>
#include <array>
#include <span>

namespace ruzor {

namespace {

// MIFARE Plus personalisation: Write Perso (command, address low byte first, 16 bytes) and
// Commit Perso, and the card's status bytes.
constexpr std::uint8_t WritePersoCommand = 0xA8;
constexpr std::uint8_t CommitPersoCommand = 0xAA;
constexpr std::uint8_t PlusDone = 0x90;
// An address the card does not have, such as the sectors 32..39 of a 2K card: counts as written.
constexpr std::uint8_t PlusNoSuchAddress = 0x09;
// A command the card does not take in its state: the first key refused so means the card was
// personalised before.
constexpr std::uint8_t PlusNotInThisState = 0x0B;
// Key A and key B of sectors 0..39, then the card master key, the card configuration key, the
// level 2 and level 3 switch keys and the SL1 card authentication key.
constexpr std::uint16_t FirstAesSectorKey = 0x4000;
constexpr std::uint16_t AesSectorKeyCount = 2 * (LastSector4K + 1);
constexpr std::uint16_t FirstCardKey = 0x9000;
constexpr std::uint16_t CardKeyCount = 5;
using PlusValue = std::array<std::uint8_t, BlockSize>;
// The published default of every AES key.
constexpr PlusValue DefaultAesKey = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// A sector trailer as a MIFARE Classic card leaves the factory: the transport key as key A and
// key B, access bytes FF 07 80.
constexpr PlusValue TransportTrailer = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07,
                                        0x80, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr const char *KeysWriteError = "Ошибка записи ключей! Попробуйте повторить.";

bool Taken(Result result)
{
    return Code(result) == PlusDone || Code(result) == PlusNoSuchAddress;
}

Result WritePerso(ReaderLink &kestLib, std::uint16_t address,
                  std::span<const std::uint8_t, BlockSize> value)
{
    std::array<std::uint8_t, 3 + BlockSize> command {WritePersoCommand,
                                                     static_cast<std::uint8_t>(address & 0xFF),
                                                     static_cast<std::uint8_t>(address >> 8)};
    std::copy(value.begin(), value.end(), command.begin() + 3);
    std::array<std::uint8_t, BlockSize> answer {};
    return ExchangeIBlock(kestLib, kestLib.Handle, command, answer);
}

} // namespace

PersonalisationOutcome PersonaliseToSL1(ReaderLink &kestLib, Dialogs &dialogs,
                                        const std::function<bool()> &mayWrite)
{
    const CardHandle card = kestLib.Handle;
    // The card is detected afresh, so that a committed personalisation takes effect.
    const auto selectAfresh = [&] {
        (void)ReleaseCard(kestLib, card);
        (void)DetectCard(kestLib, card);
    };

    (void)ReleaseCard(kestLib, card);
    if (DetectCard(kestLib, card) != Result::rcSuccess) {
        dialogs.ShowError("Нет карты");
        return PersonalisationOutcome::poStopped;
    }
    if (RequestAts(kestLib, card) != Result::rcSuccess) {
        dialogs.ShowError("Карта не Mifare Plus");
        return PersonalisationOutcome::poStopped;
    }
    if (!mayWrite())
        return PersonalisationOutcome::poRefused;
    for (std::uint16_t key = 0; key < AesSectorKeyCount; ++key) {
        const Result result = WritePerso(kestLib, FirstAesSectorKey + key, DefaultAesKey);
        if (Code(result) == PlusNotInThisState) {
            selectAfresh();
            return PersonalisationOutcome::poPersonalisedBefore;
        }
        if (!Taken(result)) {
            dialogs.ShowError(KeysWriteError);
            return PersonalisationOutcome::poStopped;
        }
    }
    for (std::uint8_t sector = 0; sector <= LastSector4K; ++sector) {
        if (!Taken(WritePerso(kestLib, TrailerBlockOfSector(sector), TransportTrailer))) {
            dialogs.ShowError("Ошибка записи прав доступа! Попробуйте повторить.");
            return PersonalisationOutcome::poStopped;
        }
    }
    for (std::uint16_t key = 0; key < CardKeyCount; ++key) {
        if (!Taken(WritePerso(kestLib, FirstCardKey + key, DefaultAesKey))) {
            dialogs.ShowError(KeysWriteError);
            return PersonalisationOutcome::poStopped;
        }
    }
    const std::array<std::uint8_t, 1> commit = {CommitPersoCommand};
    std::array<std::uint8_t, BlockSize> answer {};
    if (Code(ExchangeIBlock(kestLib, card, commit, answer)) != PlusDone) {
        dialogs.ShowError("Ошибка перевода SL0>>SL1! Попробуйте повторить.");
        return PersonalisationOutcome::poStopped;
    }
    // The card is reset before the final check: the committed level takes effect only at the
    // next power-up, and until the reset the card is still an active ISO 14443-4 card, to which
    // some PC/SC readers refuse Load Keys (63 00). Releasing the card resets it (a PC/SC reader
    // lets it go with a reset), and the detection powers it up as a MIFARE Classic card.
    selectAfresh();
    return PersonalisationOutcome::poCommitted;
}

} // namespace ruzor

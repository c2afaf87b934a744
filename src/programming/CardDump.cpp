/*
 * Lists a card sector by sector in the test log and hands the same findings back as a CardDump.
 * DumpCard settles whether there is a MIFARE Classic card at all, narrows the key search to the
 * recognition keys and then calls DumpSector for each sector. DumpSector reads one block and names
 * the sector by the key that opened it, which the read leaves in KestLib.Card.AuthKeyIndex; the
 * bytes in RxBuffer only tell a marked service card from a sector that merely has its key. Nothing
 * is written to the card.
 */
#include "CardOperations.h"

#include "CardAccess.h"
#include "CardOperationsInternal.h"
#include "Geometry.h"
#include "Hex.h"

#include <algorithm>
#include <span>
#include <string>

namespace ruzor {

namespace {

// "*%3d: ": the sector number right-aligned in three places.
std::string SectorLineStart(std::uint8_t sector)
{
    std::string number = std::to_string(sector);
    number.insert(0, 3 - std::min<std::size_t>(number.size(), 3), ' ');
    return "*" + number + ": ";
}

} // namespace

CardDump TCardOperations::DumpCard()
{
    BeginOperation();
    CardDump dump;
    if (GatherSettings() != SettingsCheck::scPassed)
        return dump;
    const CardHandle card = KestLib.Handle;
    ProbeSelection();
    View.SetTestLog("== Searching... ==");
    if (DetectCard(KestLib, card) != Result::rcSuccess) {
        View.SetTestLog("== No card ==");
        dump.Outcome = DumpOutcome::doNoCard;
        return dump;
    }
    const CardState &state = KestLib.Card;
    dump.Sak = state.Sak;
    dump.Uid.assign(state.Uid.begin(), state.Uid.begin() + state.UidLength);
    if (!IsClassic(card)) {
        View.SetTestLog("== Not MFStd card ==");
        dump.Outcome = DumpOutcome::doNotClassic;
        return dump;
    }

    KestLib.Card.KeyMask = RecognitionMask;
    switch (state.UidLength) {
    case 4:
    case 7:
        View.AddTestLogLine("Found Mifare Standard " + std::to_string(state.UidLength)
                            + "-byte UID card " + FormatHexBytes(dump.Uid, ""));
        break;
    default:
        View.AddTestLogLine("Found unknown card with UID len "
                            + FormatHexNumber(state.UidLength, 2));
        break;
    }
    // LastSector is the last index, not a count, so the bound is inclusive: on a 1K card the loop
    // runs over 0..15 and adds 16 entries.
    for (std::uint8_t sector = 0; sector <= LastSector(card); ++sector) {
        DumpedSector dumped = DumpSector(sector);
        View.AddTestLogLine(SectorLineStart(sector) + dumped.Label);
        dump.Sectors.push_back(std::move(dumped));
    }
    View.AddTestLogLine("== End reading ==");
    dump.Outcome = DumpOutcome::doListed;
    return dump;
}

DumpedSector TCardOperations::DumpSector(std::uint8_t sector)
{
    // A sector that cannot be read has no key index and the label "?"; the listing goes on with
    // the next one.
    if (ReadBlock(KestLib, KestLib.Handle, FirstDataBlockOfSector(sector)) != Result::rcSuccess)
        return {std::nullopt, "?"};
    const auto blockRead = std::span(KestLib.RxBuffer).first<BlockSize>();
    const bool serviceSector = sector == SectorOfBlock(ServiceBlock);
    const std::uint8_t opener = KestLib.Card.AuthKeyIndex;
    switch (opener) {
    case kiSystemA:
        return {opener, "Work Key"};
    case kiTransport:
        if (serviceSector && Carries(blockRead, InitMarker))
            return {opener,
                    "Инициализационная карта для Новых считывателей, Ячейка "
                            + CellText(blockRead[InitCellByte])};
        return {opener, "Transport Key"};
    case kiProgramming:
        return {opener, serviceSector ? "Programming Card" : "Key Programming"};
    case kiD:
        if (serviceSector && Carries(blockRead, DMarker))
            return {opener, "D Card"};
        return {opener, "Key D"};
    default:
        return {opener, "?"};
    }
}

} // namespace ruzor

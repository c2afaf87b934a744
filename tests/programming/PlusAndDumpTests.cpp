/*
 * Drives the card operations through a simulated reader, with tests on turning a MIFARE Plus card
 * to security level 1 and on listing which key opens each sector. Each test lays a simulated card,
 * calls ConvertToSl1 or DumpCard, and then judges the result by the dialogs shown, the view's
 * fields, the outcome and the reader's request log. The fixture's reader, dialogs and view live
 * through a whole test, so loops over several cases must reset them before each call. For
 * conversions, TrafficOf turns the raw log into counts and addresses; for dumps, SectorLines and
 * Listing build the exact log expected.
 */
#include "OperationsRig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ruzor {
namespace {

using sim::CardBlock;
using sim::TSimClassicCard;
using test::Bytes;
using test::CardOperationsTest;
using test::DialogKind;
using test::KeySector;
using test::ShownDialog;
using testing::ElementsAre;

// The first letter is the Cyrillic one, written as an escape because it looks just like the Latin
// O; the second is Latin. A plain "OK!" would not compare equal.
const ShownDialog Converted {DialogKind::dkInformation, "\u041EK!"};
const ShownDialog FinalCheckFailed {DialogKind::dkError,
                                    "Ошибка финальной проверки! Попробуйте повторить."};
const ShownDialog KeysRefused {DialogKind::dkError, "Ошибка записи ключей! Попробуйте повторить."};
// Compared with the trailers stored on the card after conversion, keys included, so all sixteen
// bytes must match.
const CardBlock TransportTrailer = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07,
                                    0x80, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// What went to the card inside the reader's card exchanges: RATS, then one command a block.
struct PlusTraffic
{
    // Counted rather than flagged, so that a second activation during one conversion shows up as
    // 2.
    int Rats = 0;
    std::vector<std::uint16_t> WritePersoAddresses;
    int Commits = 0;
};

// Reads the whole log, so a caller must clear the requests before the operation it wants to
// measure; otherwise traffic of an earlier run is counted too.
PlusTraffic TrafficOf(const sim::TVirtualReader &reader)
{
    PlusTraffic traffic;
    for (const sim::LoggedRequest &request : reader.Requests()) {
        // Requests the reader handles itself carry no card command in their payload and would be
        // misread by the byte tests below.
        if (request.Command != cmCardExchange)
            continue;
        // In the two block commands the command code is the third byte. The two bytes before it
        // are not compared, so a change in them goes unnoticed here.
        const Bytes &bytes = request.Payload;
        if (bytes == Bytes {0x01, 0xE0, 0x70}) {
            ++traffic.Rats;
        } else if (bytes.size() == 21 && bytes[2] == 0xA8) {
            // The address travels low byte first: bytes 0x04 and 0x90 at positions 3 and 4 give
            // 0x9004. The length of 21 is two leading bytes, the code, two address bytes and a
            // sixteen-byte value.
            traffic.WritePersoAddresses.push_back(
                    static_cast<std::uint16_t>(bytes[3] | bytes[4] << 8));
        } else if (bytes.size() == 3 && bytes[2] == 0xAA) {
            ++traffic.Commits;
        }
    }
    return traffic;
}

// The 125 addresses of a whole personalisation, in their order.
std::vector<std::uint16_t> AllPersoAddresses()
{
    // The order matters, because the test compares the whole vector: 80 sector keys, then 40
    // trailers, then 5 card keys, 125 in all.
    std::vector<std::uint16_t> addresses;
    // Two keys for each of 40 sectors, so the addresses run from 0x4000 to 0x404F.
    for (std::uint16_t key = 0; key < 80; ++key)
        addresses.push_back(static_cast<std::uint16_t>(0x4000 + key));
    // All 40 trailers are expected whatever the card's size, so a 2K card is also sent addresses
    // beyond its last block.
    for (std::uint8_t sector = 0; sector < 40; ++sector)
        addresses.push_back(TrailerBlockOfSector(sector));
    for (std::uint16_t key = 0; key < 5; ++key)
        addresses.push_back(static_cast<std::uint16_t>(0x9000 + key));
    return addresses;
}

TEST_F(CardOperationsTest, PersonalisesMifarePlusToLevel1)
{
    // Both sizes must produce the same traffic; only the trailers that can be looked at afterwards
    // differ.
    for (const auto size : {sim::ClassicSize::cs2K, sim::ClassicSize::cs4K}) {
        SCOPED_TRACE(size == sim::ClassicSize::cs2K ? "2K" : "4K");
        auto laid = std::make_unique<sim::TSimPlusCard>(size, Bytes {4, 1, 2, 3, 4, 5, 6});
        // Taken before the pointer is moved away. The reader owns the card from then on, and the
        // reference holds only while that card exists.
        const sim::TSimPlusCard &card = *laid;
        Reader.LayCard(std::move(laid));
        // Cleared after the card is laid, so that the log holds the conversion alone.
        Reader.ClearRequests();
        Dialogs.Shown.clear();
        // A value that is not empty, so that finding the field empty afterwards proves the
        // conversion cleared it.
        View.CardSum = "before";

        EXPECT_EQ(Operations.ConvertToSl1(), OperationOutcome::ooDone);
        EXPECT_THAT(Dialogs.Shown, ElementsAre(Converted));
        EXPECT_EQ(View.CardSum, "");
        EXPECT_EQ(View.Status, "Clean card");
        const PlusTraffic traffic = TrafficOf(Reader);
        EXPECT_EQ(traffic.Rats, 1);
        EXPECT_EQ(traffic.WritePersoAddresses, AllPersoAddresses());
        EXPECT_EQ(traffic.Commits, 1);

        EXPECT_EQ(card.Level(), sim::SecurityLevel::slLevel1);
        for (std::uint8_t sector = 0; sector < 40; ++sector) {
            const std::uint8_t trailer = TrailerBlockOfSector(sector);
            // On the 2K card the higher sectors have no trailer block to look at, though their
            // addresses were sent.
            if (trailer < card.BlockCount()) {
                EXPECT_EQ(card.Block(trailer), TransportTrailer) << "sector " << int(sector);
            }
        }
        CardBlock defaultAesKey {};
        defaultAesKey.fill(0xFF);
        // The first sector key and the last card key are looked at, the two ends of the key
        // writes; the keys between are checked by address only.
        EXPECT_EQ(card.PersoValue(0x4000), defaultAesKey);
        EXPECT_EQ(card.PersoValue(0x9004), defaultAesKey);
    }
}

// Each row: a card on the reader, answers the card is made to give, and then the dialogs, the
// Write Perso commands sent, whether the commit went out and the outcome. The outcome is done only
// for a card converted: one that passes the final check as it came is not.
TEST_F(CardOperationsTest, PersonalisationFailuresAreToldAndTheFinalCheckAlwaysRuns)
{
    struct Case
    {
        std::string Name;
        std::function<void(CardOperationsTest &)> Lay;
        std::vector<ShownDialog> Shown;
        // Includes the command that was refused: a refusal at number 3 gives 4, since numbers 0 to
        // 2 went before it.
        std::size_t WritePersos;
        int Commits;
        // Rows that leave this out expect a failure.
        OperationOutcome Outcome = OperationOutcome::ooFailed;
    };
    const auto plusAnswering = [](std::vector<std::pair<std::size_t, std::uint8_t>> answers) {
        // The answers are copied into the returned function, because it runs in the loop below,
        // long after the parameter is gone.
        return [answers](CardOperationsTest &test) {
            auto card = sim::MakePlusSl0({4, 1, 2, 3, 4, 5, 6});
            for (const auto &[number, status] : answers)
                card->AnswerAt(number, status);
            test.Reader.LayCard(std::move(card));
        };
    };
    // A refusal stops the sequence at once but the final check still follows, so a failing row
    // usually ends with its dialog. The answer 0B is silent only on the very first key; on a
    // trailer or a card key it is an error. The answer 09 passes for a written block but not for
    // the commit, which is why that row has all 125 writes, one commit and still fails.
    const std::vector<Case> cases = {
            // Counted from 0 over the card's commands: 0..79 the sector keys, 80..119 the
            // trailers, 120..124 the card keys, 125 the commit.
            {"0B to the first key: quiet end",
             plusAnswering({{0, 0x0B}}),
             {FinalCheckFailed},
             1,
             0},
            {"09 counts as written",
             plusAnswering({{5, 0x09}, {100, 0x09}}),
             {Converted},
             125,
             1,
             OperationOutcome::ooDone},
            {"a sector key refused",
             plusAnswering({{3, 0x6A}}),
             {KeysRefused, FinalCheckFailed},
             4,
             0},
            {"0B to a trailer",
             plusAnswering({{81, 0x0B}}),
             {{DialogKind::dkError, "Ошибка записи прав доступа! Попробуйте повторить."},
              FinalCheckFailed},
             82,
             0},
            {"a card key refused",
             plusAnswering({{121, 0x0B}}),
             {KeysRefused, FinalCheckFailed},
             122,
             0},
            {"commit answered 09",
             plusAnswering({{125, 0x09}}),
             {{DialogKind::dkError, "Ошибка перевода SL0>>SL1! Попробуйте повторить."},
              FinalCheckFailed},
             125,
             1},
            {"no card",
             [](CardOperationsTest &) {},
             {{DialogKind::dkError, "Нет карты"}, FinalCheckFailed},
             0,
             0},
            // The final check passes a fresh MIFARE Classic card as it came: nothing converted.
            {"a MIFARE Classic card",
             [](CardOperationsTest &test) { (void)test.Lay(); },
             {{DialogKind::dkError, "Карта не Mifare Plus"}, Converted},
             0,
             0},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.Name);
        (void)Reader.TakeCard();
        // The previous card has been taken off first, because the row without a card lays nothing
        // and would otherwise find the one left by the row before.
        row.Lay(*this);
        Reader.ClearRequests();
        Dialogs.Shown.clear();
        EXPECT_EQ(Operations.ConvertToSl1(), row.Outcome);
        // Compares the order as well: the error of the failed step comes before the message of the
        // final check.
        EXPECT_EQ(Dialogs.Shown, row.Shown);
        const PlusTraffic traffic = TrafficOf(Reader);
        EXPECT_EQ(traffic.WritePersoAddresses.size(), row.WritePersos);
        EXPECT_EQ(traffic.Commits, row.Commits);
    }
}

// The second run gives up after its first key write without an error dialog, and the final check
// then finds the card converted. That is why a single address is expected and the only dialog is
// the success one.
TEST_F(CardOperationsTest, PressingAgainOnAPersonalisedCardEndsQuietly)
{
    Reader.LayCard(sim::MakePlusSl0({4, 1, 2, 3, 4, 5, 6}));
    // Asserted, because the second run tests nothing unless the first one really converted the
    // card.
    ASSERT_EQ(Operations.ConvertToSl1(), OperationOutcome::ooDone);
    Reader.ClearRequests();
    Dialogs.Shown.clear();
    EXPECT_EQ(Operations.ConvertToSl1(), OperationOutcome::ooDone);
    EXPECT_THAT(Dialogs.Shown, ElementsAre(Converted));
    EXPECT_EQ(TrafficOf(Reader).WritePersoAddresses, std::vector<std::uint16_t> {0x4000});
}

TEST_F(CardOperationsTest, ASettingsCheckThatFailsStopsTheConversionBeforeTheCard)
{
    Reader.LayCard(sim::MakePlusSl0({4, 1, 2, 3, 4, 5, 6}));
    // Two bytes where the check wants six.
    Source.Form.KeyText = "11.22";
    View.CardSum = "0456";
    EXPECT_EQ(Operations.ConvertToSl1(), OperationOutcome::ooRefused);
    EXPECT_THAT(Dialogs.Shown,
                ElementsAre(ShownDialog {DialogKind::dkError, "Ключ должен иметь длину 6 байт!"}));
    // The log is not cleared in this test, so one request to the reader at any point after the
    // card is laid would fail it.
    EXPECT_TRUE(Reader.Requests().empty());
    // The old sum is dropped even though the conversion is refused before it starts.
    EXPECT_EQ(View.CardSum, "");
}

// Builds one line a sector, asking the label function for the text after the number; sector 7 with
// a transport key gives "*  7: Transport Key".
std::vector<std::string> SectorLines(int sectors, std::function<std::string(int)> label)
{
    std::vector<std::string> lines;
    for (int sector = 0; sector < sectors; ++sector) {
        std::string number = std::to_string(sector);
        // Pads to three characters. The subtraction is unsigned, so a number of more than three
        // digits would wrap round to a huge count.
        number.insert(0, 3 - number.size(), ' ');
        lines.push_back("*" + number + ": " + label(sector));
    }
    return lines;
}

// Wraps the sector lines in the opening line, the card header and the closing line, so that a test
// compares the complete log and an extra line fails it.
std::vector<std::string> Listing(const std::string &header, std::vector<std::string> sectors)
{
    std::vector<std::string> lines = {"== Searching... ==", header};
    lines.insert(lines.end(), sectors.begin(), sectors.end());
    lines.push_back("== End reading ==");
    return lines;
}

// Each row: the card, the system key typed, and the whole log.
TEST_F(CardOperationsTest, DumpListsEverySectorWithTheKeyThatOpensIt)
{
    struct Case
    {
        std::string Name;
        std::function<void(CardOperationsTest &)> Lay;
        std::string KeyText;
        std::vector<std::string> Log;
    };
    const auto transport = [](int) { return std::string("Transport Key"); };
    // The preparation runs while the card is still owned here, before it is handed to the reader.
    // Both arguments are copied into the returned function, which is called later from the loop.
    const auto with1K = [](Bytes uid, std::function<void(TSimClassicCard &)> prepare) {
        return [uid, prepare](CardOperationsTest &test) {
            auto card = std::make_unique<TSimClassicCard>(sim::ClassicSize::cs1K, uid);
            prepare(*card);
            test.Reader.LayCard(std::move(card));
        };
    };
    const Bytes uid4 = {0x0A, 0x1B, 0x2C, 0x3D};
    // Only sector 1, blocks 4 to 7, gets the given label; the other fifteen keep the transport
    // key.
    const auto sector1 = [&](std::string label) {
        return SectorLines(16, [label](int sector) {
            return sector == 1 ? label : std::string("Transport Key");
        });
    };
    const std::string header4 = "Found Mifare Standard 4-byte UID card 0A1B2C3D";
    const std::string noKey = "00.00.00.00.00.00    // No Key";
    // Sector 1 is where a card's kind shows, so the same key reads differently by place: the
    // programming key gives "Programming Card" there and "Key Programming" in sector 4.
    const std::vector<Case> cases = {
            {"fresh 1K", with1K(uid4, [](TSimClassicCard &) {}), noKey,
             Listing(header4, SectorLines(16, transport))},
            {"4K",
             [](CardOperationsTest &test) {
                 test.Reader.LayCard(sim::MakeClassic4K({0xDE, 0xAD, 0xBE, 0xEF}));
             },
             noKey,
             Listing("Found Mifare Standard 4-byte UID card DEADBEEF", SectorLines(40, transport))},
            {"7-byte UID", with1K({0x04, 0x51, 0x62, 0x73, 0x84, 0x95, 0xA6}, [](auto &) {}), noKey,
             Listing("Found Mifare Standard 7-byte UID card 045162738495A6",
                     SectorLines(16, transport))},
            {"10-byte UID", with1K({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, [](auto &) {}), noKey,
             Listing("Found unknown card with UID len 0A", SectorLines(16, transport))},
            {"programming card",
             with1K(uid4, [](TSimClassicCard &card) { KeySector(card, 4, DefaultProgrammingKey); }),
             noKey, Listing(header4, sector1("Programming Card"))},
            {"initialisation card for cell 3",
             with1K(uid4, [](TSimClassicCard &card) { card.SetBlock(4, test::InitBlock(3)); }),
             noKey,
             Listing(header4, sector1("Инициализационная карта для Новых считывателей, Ячейка 3"))},
            {"D card",
             with1K(uid4,
                    [](TSimClassicCard &card) {
                        KeySector(card, 4, DefaultDKey);
                        // The key alone gives "Key D", as the next row shows; the marker in the
                        // block is what makes it a "D Card".
                        card.SetBlock(4, DMarker);
                    }),
             noKey, Listing(header4, sector1("D Card"))},
            {"D key with other content",
             with1K(uid4, [](TSimClassicCard &card) { KeySector(card, 4, DefaultDKey); }), noKey,
             Listing(header4, sector1("Key D"))},
            {"keys elsewhere, and a sector no key opens",
             with1K(uid4,
                    [](TSimClassicCard &card) {
                        // KeySector is given a block number: 8, 12, 16 and 20 lie in sectors 2, 3,
                        // 4 and 5, which are the cases of the switch below.
                        KeySector(card, 8, test::ForeignKey);
                        KeySector(card, 12, test::SystemKey);
                        KeySector(card, 16, DefaultProgrammingKey);
                        KeySector(card, 20, DefaultDKey);
                    }),
             "11.22.33.44.55.66",
             Listing(header4,
                     SectorLines(16,
                                 [](int sector) {
                                     switch (sector) {
                                     case 2:
                                         return std::string("?");
                                     case 3:
                                         return std::string("Work Key");
                                     case 4:
                                         return std::string("Key Programming");
                                     case 5:
                                         return std::string("Key D");
                                     default:
                                         return std::string("Transport Key");
                                     }
                                 }))},
            // The system key is tried before the transport key.
            {"factory key as system key", with1K(uid4, [](TSimClassicCard &) {}),
             "FF.FF.FF.FF.FF.FF",
             Listing(header4, SectorLines(16, [](int) { return std::string("Work Key"); }))},
            {"no card", [](CardOperationsTest &) {}, noKey, {"== No card =="}},
            {"not MIFARE Classic",
             [](CardOperationsTest &test) {
                 test.Reader.LayCard(sim::MakeOtherCard({4, 1, 2, 3, 4, 5, 6}));
             },
             noKey,
             {"== Not MFStd card =="}},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.Name);
        (void)Reader.TakeCard();
        Source.Form.KeyText = row.KeyText;
        row.Lay(*this);
        // A leftover line, to prove that the dump replaces the log instead of adding to it, also
        // when there is no card.
        View.Log = {"old log"};
        Reader.ClearRequests();
        (void)Operations.DumpCard();
        EXPECT_EQ(View.Log, row.Log);
        // Even a missing or unsuitable card is reported in the log alone, never by a dialog.
        EXPECT_TRUE(Dialogs.Shown.empty());
    }
}

// One read of each sector's first data block and nothing else; nothing written.
TEST_F(CardOperationsTest, DumpReadsOneBlockOfEachSector)
{
    (void)Lay(sim::ClassicSize::cs4K);
    const CardDump dump = Operations.DumpCard();
    ASSERT_EQ(dump.Outcome, DumpOutcome::doListed);
    EXPECT_EQ(dump.Sak, 0x18);
    EXPECT_EQ(dump.Uid, test::CardUid);
    // Asserted, because the next line indexes the first sector.
    ASSERT_EQ(dump.Sectors.size(), 40u);
    EXPECT_EQ(dump.Sectors[0].OpenedBy, kiTransport);

    std::vector<std::uint8_t> blocksRead;
    for (const sim::LoggedRequest &request : Reader.Requests()) {
        EXPECT_NE(request.Command, cmWriteBlock);
        if (request.Command == cmReadBlock)
            blocksRead.push_back(request.Payload.at(0));
    }
    std::vector<std::uint8_t> expected;
    for (std::uint8_t sector = 0; sector < 40; ++sector)
        expected.push_back(FirstDataBlockOfSector(sector));
    // Equality in order and number also rules out reading a sector twice. The blocks are not
    // evenly spaced: a 4K card has 32 sectors of four blocks, then 8 of sixteen.
    EXPECT_EQ(blocksRead, expected);
}

} // namespace
} // namespace ruzor

#include "CardFixtures.h"
#include "CliOptions.h"
#include "CliRig.h"
#include "PcscField.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace ruzor {
namespace {

using test::CliRun;
using test::TCliRig;
using test::TPcscField;

std::optional<sim::CardBlock> BlockOnReader(TPcscField &field, std::uint8_t block)
{
    return field.WithReader([block](sim::TVirtualPcscReader &,
                                    sim::TSimCard *card) -> std::optional<sim::CardBlock> {
        if (const auto *classic = dynamic_cast<sim::TSimClassicCard *>(card))
            return classic->Block(block);
        return std::nullopt;
    });
}

// ruzor-cli on a PC/SC reader, chosen by --pcsc or by the settings file, for one card and for a
// batch, whose CSV names the reader; the reader's key convention said once, and a convention it
// does not take said and kept to; a name that no reader has finds none and says why.
TEST(CliPcsc, MakesAndRecognisesCardsOnThePcscReader)
{
    TPcscField field;
    TCliRig rig;
    field.Lay(std::make_unique<sim::TSimClassicCard>(sim::ClassicSize::cs1K, test::CardUid));

    const CliRun made = rig.Run({"--pcsc", "make-working", "--system-key", "11.22.33.44.55.66",
                                 "--facility", "10", "--code", "500"});
    ASSERT_EQ(made.Status, 0) << made.Out << made.Err;
    EXPECT_NE(made.Err.find("Reader Virtual PCD 00 00 (PC/SC)\n"), std::string::npos) << made.Err;
    EXPECT_NE(made.Err.find("Reader Virtual PCD 00 00 (PC/SC, keys: slots)\n"), std::string::npos)
            << made.Err;
    const auto block = BlockOnReader(field, 8);
    ASSERT_TRUE(block);
    EXPECT_EQ((*block)[4], 0x01);
    EXPECT_EQ((*block)[5], 0xF4);

    rig.WriteSettings("[reader]\nbackend=pcsc\npcsc=virtual\n");
    const CliRun recognised = rig.Run({"--pcsc", "recognise", "--system-key", "11.22.33.44.55.66"});
    EXPECT_EQ(recognised.Status, 0) << recognised.Out << recognised.Err;
    EXPECT_NE(recognised.Out.find("10:500"), std::string::npos) << recognised.Out;

    const CliRun batch =
            rig.Run({"--pcsc", "make-working", "--system-key", "11.22.33.44.55.66", "--facility",
                     "10", "--code", "501", "--count", "1", "--rewrite", "--csv", "cards.csv"});
    EXPECT_EQ(batch.Status, 0) << batch.Out << batch.Err;
    const std::string rows =
            test::FileText(rig.Folder.filePath(QStringLiteral("cards.csv")).toStdString());
    EXPECT_NE(rows.find(",10,501,00.00.00.00.00.00.00.00,written,Virtual PCD 00 00\n"),
              std::string::npos)
            << rows;
    EXPECT_EQ(BlockOnReader(field, 8).value_or(sim::CardBlock {})[5], 0xF5);

    // A key convention the settings fix and the reader does not take: said, and no card spoken to.
    rig.WriteSettings("[reader]\nbackend=pcsc\npcsc-keys=nonvolatile\n");
    const CliRun refused = rig.Run({"--pcsc", "recognise"});
    EXPECT_NE(refused.Status, 0);
    EXPECT_NE(refused.Err.find("Reader Virtual PCD 00 00: its key commands are not understood "
                               "(PC/SC)\n"),
              std::string::npos)
            << refused.Err;
    EXPECT_EQ(BlockOnReader(field, 8).value_or(sim::CardBlock {})[5], 0xF5);

    rig.WriteSettings("");
    const CliRun none = rig.Run({"--pcsc=Omnikey", "recognise"});
    EXPECT_EQ(none.Status, cli::esNoReader);
    EXPECT_NE(none.Err.find("No reader: pcscd lists none named \"Omnikey\""), std::string::npos)
            << none.Err;
    EXPECT_EQ(rig.Run({"--pcsc", "--port", "/dev/null", "recognise"}).Status, cli::esUsage);
}

// The rows of a batch's CSV after its header, each as its fields: time, UID, facility, code,
// mask, result, port.
std::vector<std::vector<std::string>> CsvRows(const TCliRig &rig)
{
    std::string header;
    return test::CsvRowsOf(rig.Folder.filePath(QStringLiteral("cards.csv")).toStdString(), header);
}

// The code a fed card carries in its work block, by its UID as the CSV writes it.
std::map<std::string, int> CodesOnCards(TPcscField &field)
{
    return field.WithFedCards([](const auto &cards, const auto &) {
        std::map<std::string, int> codes;
        for (const auto &card : cards) {
            const auto *classic = dynamic_cast<const sim::TSimClassicCard *>(card.get());
            if (!classic)
                continue;
            std::string uid;
            for (const std::uint8_t byte : classic->Uid()) {
                std::array<char, 3> digits {};
                std::snprintf(digits.data(), digits.size(), "%02X", byte);
                uid += digits.data();
            }
            const sim::CardBlock block = classic->Block(8);
            codes[uid] = block[4] * 256 + block[5];
        }
        return codes;
    });
}

std::vector<std::string> MakeWorkingOn(std::vector<std::string> readers, int count)
{
    readers.insert(readers.end(),
                   {"--system-key", "11.22.33.44.55.66", "make-working", "--facility", "10",
                    "--code", "500", "--count", std::to_string(count), "--csv", "cards.csv"});
    return readers;
}

// Two PC/SC readers share one run, named by --pcsc=all, by --pcsc given twice, or by the
// settings file: its codes consecutive and each on one card, each row naming the reader that
// made the card, and each card carrying the code its row gives.
TEST(CliPcsc, TwoReadersShareOneRunOfCodes)
{
    struct Case
    {
        std::vector<std::string> Readers;
        std::string Settings;
    };
    const std::vector<Case> cases = {
            {{"--pcsc=all"}, ""},
            {{"--pcsc=00 01", "--pcsc=virtual"}, ""},
            {{}, "[reader]\nbackend=pcsc\npcsc=Virtual PCD 00 00, Virtual PCD 00 01\n"},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.Settings + testing::PrintToString(row.Readers));
        test::TPcscdServer server;
        TPcscField first(server, 0);
        TPcscField second(server, 1);
        first.Feed(0x01000001);
        second.Feed(0x02000001);
        TCliRig rig;
        rig.WriteSettings(row.Settings);
        rig.ReaderFromSettings = row.Readers.empty();
        const CliRun run = rig.Run(MakeWorkingOn(row.Readers, 4));
        first.StopFeeding();
        second.StopFeeding();
        EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
        EXPECT_NE(run.Out.find("all readers: cards written: 4 of 4, failed: 0, next code: 504"),
                  std::string::npos)
                << run.Out;
        std::map<std::string, int> carried = CodesOnCards(first);
        carried.merge(CodesOnCards(second));
        std::set<int> codes;
        std::set<std::string> ports;
        for (const std::vector<std::string> &fields : CsvRows(rig)) {
            ASSERT_EQ(fields.size(), 7u);
            EXPECT_EQ(fields[5], "written");
            EXPECT_TRUE(codes.insert(std::stoi(fields[3])).second) << fields[3];
            EXPECT_EQ(carried[fields[1]], std::stoi(fields[3])) << fields[1];
            ports.insert(fields[6]);
        }
        EXPECT_EQ(codes, (std::set<int> {500, 501, 502, 503}));
        EXPECT_EQ(ports, (std::set<std::string> {first.ReaderName(), second.ReaderName()}));
        for (const std::string &name : {first.ReaderName(), second.ReaderName()}) {
            EXPECT_NE(run.Err.find(name + ": Reader " + name + " (PC/SC, keys: slots)\n"),
                      std::string::npos)
                    << run.Err;
        }
        EXPECT_FALSE(first.HandFailed || second.HandFailed);
    }
}

// A card taken off the second reader right after its work block was written may carry its
// number: the number stays held, the run goes on with the next codes on both readers and ends
// with status 1, and the card carries the number the register holds for it. A name that no
// reader left answers to is refused before any card is spoken to.
TEST(CliPcsc, ACardTakenOffMidWriteOnOneReaderKeepsItsNumberHeld)
{
    test::TPcscdServer server;
    TPcscField first(server, 0);
    TPcscField second(server, 1);
    second.WatchApdus(
            [taken = false](sim::TVirtualPcscReader &, std::span<const std::uint8_t> apdu) mutable {
                const bool workBlock = apdu.size() > 4 && apdu[1] == 0xD6 && apdu[3] == 8;
                const bool now = workBlock && !taken;
                taken = taken || now;
                return now;
            });
    first.Feed(0x01000001);
    second.Feed(0x02000001);
    TCliRig rig;
    const CliRun run = rig.Run(MakeWorkingOn({"--pcsc=00 00", "--pcsc=00 01"}, 4));
    first.StopFeeding();
    second.StopFeeding();
    EXPECT_EQ(run.Status, 1) << run.Out << run.Err;
    EXPECT_NE(run.Out.find(", numbers unconfirmed: 1"), std::string::npos) << run.Out;

    const std::map<std::string, int> carried = CodesOnCards(second);
    ASSERT_FALSE(carried.empty());
    // The second reader's first card is the one taken off.
    const auto &[uid, code] = *carried.begin();
    EXPECT_EQ(uid, "02000001");
    const CliRun found = rig.Run({"register", "find", uid});
    EXPECT_NE(found.Out.find("10:" + std::to_string(code)), std::string::npos) << found.Out;
    EXPECT_NE(found.Out.find("pending"), std::string::npos) << found.Out;
    std::set<int> written;
    for (const std::vector<std::string> &fields : CsvRows(rig)) {
        ASSERT_EQ(fields.size(), 7u);
        if (fields[5] == "written")
            written.insert(std::stoi(fields[3]));
        else
            EXPECT_EQ(fields[1] + " " + fields[5],
                      uid + " unconfirmed: lay the card again to settle it");
    }
    EXPECT_EQ(written.size(), 4u);
    EXPECT_EQ(written.count(code), 0u);

    const CliRun refused = rig.Run(MakeWorkingOn({"--pcsc=virtual", "--pcsc=Omnikey"}, 2));
    EXPECT_EQ(refused.Status, cli::esNoReader);
    EXPECT_NE(refused.Err.find("no PC/SC reader left for \"Omnikey\""), std::string::npos)
            << refused.Err;
}

} // namespace
} // namespace ruzor

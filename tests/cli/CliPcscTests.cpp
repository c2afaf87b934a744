#include "CardFixtures.h"
#include "CliOptions.h"
#include "CliRig.h"
#include "PcscField.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace ruzor

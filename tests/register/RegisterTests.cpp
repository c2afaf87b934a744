/*
 * Checks the card register by driving TSqlRegister through its public calls and then reading back
 * what it stored, with most tests run once against SQLite and once against PostgreSQL. An entry is
 * opened first, which gives it an id and leaves it pending, and is settled later with that id; the
 * listing and status calls then show the result. One TSqlRegister object stands for one run of a
 * program, so a test makes a second object on the same Location to play another program or a
 * restart. Sql and BuildVersion go past the register, to prepare an older database or to look at
 * what is really in the tables. Calls report trouble as text, and an empty text means success.
 */
#include "RegisterRig.h"
#include "RegisterStatements.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>

#include <sys/stat.h>

namespace ruzor::test {
namespace {

using Op = RegisterOperation;
using Outcome = RegisterOutcome;

// The expected refusals such as "7:999" and the rows inserted as SQL text spell this number out,
// so changing it here means changing them too.
constexpr std::int32_t Facility = 7;

// Keeps the order of the entries, so a comparison with an expected vector checks the order as well
// as which entries came back.
std::vector<RegisterEntryId> IdsOf(const std::vector<RegisterEntry> &entries)
{
    std::vector<RegisterEntryId> ids;
    for (const RegisterEntry &entry : entries)
        ids.push_back(entry.Id);
    return ids;
}

// The uid goes in as written, so a test can pass lower case and see what the register makes of it.
// The mask "FF00" is part of the number that tests compare with afterwards.
EntryToOpen Working(const std::string &uid, std::uint16_t code, std::int32_t facility = Facility)
{
    return {uid, Op::opWorking, CardNumber {facility, code, "FF00"}};
}

// Follows one card from its writing to a failed removal, then a second card whose program ends
// early. The blocks matter: leaving one destroys its register object, which is how the test ends a
// run.
TEST_P(RegisterTest, RecordsAndSettlesEntriesOnce)
{
    RegisterEntryId written = 0;
    RegisterEntryId removal = 0;
    {
        TSqlRegister cardRegister(Location);
        const OpenedEntry opened = cardRegister.Open(Working("0a1b2c3d", 100), false);
        ASSERT_TRUE(opened.Id) << opened.Problem;
        written = *opened.Id;

        // The entry was opened as "0a1b2c3d" and is asked for in upper case, so this finds it only
        // if both spellings come down to the same uid. The upper case form is the one stored.
        const PendingEntries pending = cardRegister.PendingOf("0A1B2C3D");
        ASSERT_EQ(pending.Problem, "");
        ASSERT_EQ(IdsOf(pending.Entries), std::vector {written});
        const RegisterEntry &entry = pending.Entries.front();
        EXPECT_EQ(entry.Uid, "0A1B2C3D");
        EXPECT_EQ(entry.Operation, Op::opWorking);
        EXPECT_EQ(entry.Number, (CardNumber {Facility, 100, "FF00"}));
        EXPECT_EQ(entry.Outcome, Outcome::rePending);
        EXPECT_EQ(entry.Station, QSysInfo::machineHostName().toStdString());
        EXPECT_FALSE(entry.Operator.empty());
        // The time has a fixed width, with exactly three digits of milliseconds and a final Z for
        // UTC, as in 2026-12-17T10:15:04.123Z. A time without its milliseconds would not match.
        EXPECT_TRUE(
                QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)"))
                        .match(QString::fromStdString(entry.Time))
                        .hasMatch())
                << entry.Time;

        // Settling takes the entry out of the pending ones and makes it the latest of its card;
        // the next checks look at both sides of that move.
        EXPECT_EQ(cardRegister.Settle(written, Outcome::reDone, {}), "");
        EXPECT_TRUE(cardRegister.PendingOf("0a1b2c3d").Entries.empty());
        const UidStatus status = cardRegister.StatusOf("0a1b2c3d");
        ASSERT_TRUE(status.Latest);
        EXPECT_EQ(status.Latest->Id, written);

        // A removal carries no number, and the listing below must give it back as nullopt rather
        // than as a number of zeros.
        const OpenedEntry removing = cardRegister.Open({"0A1B2C3D", Op::opRemove, {}}, false);
        ASSERT_TRUE(removing.Id) << removing.Problem;
        removal = *removing.Id;
        EXPECT_EQ(cardRegister.Settle(removal, Outcome::reFailed, "the card was taken away"), "");

        // A settled entry stays as it was settled, and an unknown one is not made up.
        EXPECT_NE(cardRegister.Settle(removal, Outcome::reDone, {}), "");
        EXPECT_NE(cardRegister.Settle(written, Outcome::reFailed, "late"), "");
        // The register holds just two entries at this point, so an id 100 past the newest one
        // belongs to none.
        EXPECT_NE(cardRegister.Settle(removal + 100, Outcome::reDone, {}), "");
        // An empty filter lists everything, oldest first. The outcomes and the detail read here
        // must be those of the first settlement, which shows that the refused calls above changed
        // nothing.
        const RegisterListing listing = cardRegister.List({});
        ASSERT_EQ(IdsOf(listing.Entries), (std::vector {written, removal}));
        EXPECT_EQ(listing.Entries[0].Outcome, Outcome::reDone);
        EXPECT_EQ(listing.Entries[1].Outcome, Outcome::reFailed);
        EXPECT_EQ(listing.Entries[1].Detail, "the card was taken away");
        EXPECT_EQ(listing.Entries[1].Number, std::nullopt);
    }

    // A program killed between its first write and the last leaves the entry pending, and the
    // next program finds it.
    RegisterEntryId interrupted = 0;
    {
        // The object goes out of scope without a Settle. Its destructor must not settle the entry
        // by itself, or the next run would have nothing to find.
        TSqlRegister cardRegister(Location);
        const OpenedEntry opened = cardRegister.Open({"11223344", Op::opInitNew, {}}, false);
        ASSERT_TRUE(opened.Id) << opened.Problem;
        interrupted = *opened.Id;
    }
    TSqlRegister next(Location);
    EXPECT_EQ(IdsOf(next.PendingOf("11223344").Entries), std::vector {interrupted});
    // A pending entry is not yet the latest state of its card: it shows up under Pending, while
    // Latest stays empty until something has been settled.
    EXPECT_EQ(next.StatusOf("11223344").Latest, std::nullopt);
    EXPECT_EQ(IdsOf(next.StatusOf("11223344").Pending), std::vector {interrupted});
}

// One step of a card's history: a card (a letter), or no card for a number marked as lost.
struct HistoryStep
{
    // Stands first in the uid built for the card, which is how the holders are read back as
    // letters later.
    char Card = 0;
    Op Operation = Op::opWorking;
    // 0: no number.
    std::uint16_t Code = 0;
    // With rePending the step is opened and never settled, as if the write were still going on.
    Outcome Settled = Outcome::reDone;
    // Passed on to Open, which otherwise refuses a number that another card holds.
    bool Reissue = false;
};

struct HoldingCase
{
    const char *Name;
    // Steps are played in this order, and the order decides the result: a later settled write or
    // removal of the same card ends its hold on the earlier number.
    std::vector<HistoryStep> History;
    // The cards that hold number 5 afterwards, oldest first.
    std::string Holders;
};

// Plays each history into the register, asks who holds number 5, and then tries to give 5 to one
// more card. That last attempt ties the answer of StatusOf to the decision Open makes, so the two
// cannot drift apart.
TEST_P(RegisterTest, DecidesWhoHoldsANumber)
{
    // A hold ends when the same card is later written, removed or made a programming card with
    // success. So A with 5 and then 6 leaves 5 with nobody, while the same second write settled as
    // failed leaves 5 with A. A pending write already counts as holding, so that the number is not
    // given out twice while a card is being written.
    const std::vector<HoldingCase> cases = {
            {"issued", {{'A', Op::opWorking, 5}}, "A"},
            {"removed", {{'A', Op::opWorking, 5}, {'A', Op::opRemove}}, ""},
            {"a removal that failed",
             {{'A', Op::opWorking, 5}, {'A', Op::opRemove, 0, Outcome::reFailed}},
             "A"},
            {"rewritten with another number",
             {{'A', Op::opWorking, 5}, {'A', Op::opWorking, 6}},
             ""},
            {"a rewrite that failed",
             {{'A', Op::opWorking, 5}, {'A', Op::opWorking, 6, Outcome::reFailed}},
             "A"},
            {"made a programming card", {{'A', Op::opWorking, 5}, {'A', Op::opProgramming}}, ""},
            {"issued again on purpose",
             {{'A', Op::opWorking, 5}, {'B', Op::opWorking, 5, Outcome::reDone, true}},
             "AB"},
            {"marked lost", {{'A', Op::opWorking, 5}, {0, Op::opLost, 5}}, "A"},
            {"the card rewrites its own number",
             {{'A', Op::opWorking, 5}, {'A', Op::opWorking, 5}},
             "A"},
            {"being written", {{'A', Op::opWorking, 5, Outcome::rePending}}, "A"},
            {"a write that failed", {{'A', Op::opWorking, 5, Outcome::reFailed}}, ""},
            {"issued again, then one removed",
             {{'A', Op::opWorking, 5},
              {'B', Op::opWorking, 5, Outcome::reDone, true},
              {'A', Op::opRemove}},
             "B"},
    };
    TSqlRegister cardRegister(Location);
    // Each case has a facility and cards of its own, so that the cases do not meet.
    std::int32_t facility = 0;
    for (const HoldingCase &test : cases) {
        SCOPED_TRACE(test.Name);
        ++facility;
        // For the third case, card A becomes "A0C0DE3". The facility at the end keeps the cards of
        // different cases apart, since a later write to the same uid would end what it held
        // before.
        const auto uidOf = [&](char card) {
            return std::string(1, card) + "0C0DE" + std::to_string(facility);
        };
        std::size_t lost = 0;
        for (const HistoryStep &step : test.History) {
            // MarkLost appends a finished entry by itself, so there is no id to settle. No uid is
            // given either, so the case must have just one holder at this point.
            if (step.Operation == Op::opLost) {
                const LostMarking marking = cardRegister.MarkLost(facility, step.Code);
                // The two texts are joined so that one check covers both ways to fail: a register
                // that cannot be used and a marking that is refused.
                ASSERT_EQ(marking.Problem + marking.Refusal, "");
                ++lost;
                continue;
            }
            std::optional<CardNumber> number;
            if (step.Code != 0)
                number = CardNumber {facility, step.Code, "FF"};
            const OpenedEntry opened =
                    cardRegister.Open({uidOf(step.Card), step.Operation, number}, step.Reissue);
            ASSERT_TRUE(opened.Id) << opened.Problem;
            if (step.Settled != Outcome::rePending) {
                // A failed outcome is given a reason as its detail, and a done one an empty text.
                ASSERT_EQ(cardRegister.Settle(*opened.Id, step.Settled,
                                              step.Settled == Outcome::reFailed ? "no card" : ""),
                          "");
            }
        }

        const NumberStatus status = cardRegister.StatusOf(facility, 5);
        ASSERT_EQ(status.Problem, "");
        std::string holders;
        // Holders come oldest first, so the first letters of their uids spell the expected string
        // in order. For "issued again on purpose" that is "AB", and "BA" would fail.
        for (const NumberHolder &holder : status.Holders)
            holders += holder.Uid.front();
        EXPECT_EQ(holders, test.Holders);
        EXPECT_EQ(status.Lost.size(), lost);

        // Another card gets the number only when nobody holds it; when it is refused, nothing is
        // appended, and the holder named is the latest.
        const std::size_t before = cardRegister.List({.Facility = facility}).Entries.size();
        // Must come after the status was read, because a successful attempt makes Z a holder of
        // the number too.
        const OpenedEntry newcomer = cardRegister.Open(Working(uidOf('Z'), 5, facility), false);
        // A number held by another card is an ordinary answer, given in HeldBy; Problem stays
        // empty whether the number is granted or not.
        EXPECT_EQ(newcomer.Problem, "");
        if (test.Holders.empty()) {
            EXPECT_TRUE(newcomer.Id);
        } else {
            ASSERT_TRUE(newcomer.HeldBy);
            // The last letter of Holders is the newest holder: with "AB" the card named must be B,
            // not the one that had the number first.
            EXPECT_EQ(newcomer.HeldBy->Uid, uidOf(test.Holders.back()));
            EXPECT_EQ(newcomer.HeldBy->Time, status.Holders.back().Time);
            EXPECT_FALSE(newcomer.Id);
            EXPECT_EQ(cardRegister.List({.Facility = facility}).Entries.size(), before);
        }
    }
}

// Recognition is handed only the pending entries of runs that have ended, and of its own run: an
// entry that another program still has open is its own to settle.
TEST_P(RegisterTest, HandsOutOnlyThePendingEntriesOfRunsThatEnded)
{
    TSqlRegister mine(Location);
    // Held by pointer so that the test can end this run at a chosen moment while the other
    // register stays open.
    auto running = std::make_unique<TSqlRegister>(Location);
    const OpenedEntry open = running->Open(Working("0A1B2C3D", 1), false);
    const OpenedEntry own = mine.Open({"0A1B2C3D", Op::opD, {}}, false);
    ASSERT_TRUE(open.Id && own.Id) << open.Problem << own.Problem;
    // Both entries are for the same card and both are pending, yet each register sees just its own
    // as long as both runs last.
    EXPECT_EQ(IdsOf(mine.PendingOf("0A1B2C3D").Entries), std::vector {*own.Id});
    EXPECT_EQ(IdsOf(running->PendingOf("0A1B2C3D").Entries), std::vector {*open.Id});
    running.reset();
    // Ending the run without settling hands its entry over. It was opened first, so it also comes
    // first in the list.
    EXPECT_EQ(IdsOf(mine.PendingOf("0A1B2C3D").Entries), (std::vector {*open.Id, *own.Id}));
}

// Only a card that holds the number is marked lost, once; the mark names it, and it goes on
// holding the number.
TEST_P(RegisterTest, MarksLostOnlyACardThatHoldsTheNumber)
{
    TSqlRegister cardRegister(Location);
    // An ASSERT inside the lambda returns from the lambda alone, so a failed issue is reported but
    // does not stop the test.
    const auto issue = [&](const std::string &uid, std::uint16_t code, bool reissue = false) {
        const OpenedEntry opened = cardRegister.Open(Working(uid, code), reissue);
        ASSERT_TRUE(opened.Id) << opened.Problem;
        ASSERT_EQ(cardRegister.Settle(*opened.Id, Outcome::reDone, {}), "");
    };
    // After these four writes A0A0A0A0 holds 503 and no longer 502, and 600 is held by both
    // B0B0B0B0 and C0C0C0C0. The last write has to be a reissue, or Open would refuse it.
    issue("A0A0A0A0", 502);
    issue("A0A0A0A0", 503);
    issue("B0B0B0B0", 600);
    issue("C0C0C0C0", 600, true);
    const std::size_t before = cardRegister.List({}).Entries.size();

    struct Case
    {
        const char *Name;
        std::uint16_t Code;
        std::string Uid;
        // The card marked, or empty when refused.
        std::string Marked;
        // Compared in full, so the wording of the refusals, including the order in which the
        // holders are named, is part of what is tested.
        const char *Refusal;
    };
    // The rows share one register and build on each other: "held" has to mark 503 before "marked
    // lost already" can be refused. The last row gives its uid in lower case and expects the
    // stored upper case form back.
    const std::vector<Case> cases = {
            {"never issued", 999, "", "", "7:999 is held by no card"},
            {"its card rewritten since", 502, "", "", "7:502 is held by no card"},
            {"held", 503, "", "A0A0A0A0", ""},
            {"marked lost already", 503, "", "",
             "the card A0A0A0A0 with 7:503 was marked lost already"},
            {"held by two cards", 600, "", "",
             "7:600 is held by several cards: B0B0B0B0 C0C0C0C0; name the card lost"},
            {"by another card", 600, "D0D0D0D0", "", "7:600 is not held by D0D0D0D0"},
            {"one of two named", 600, "c0c0c0c0", "C0C0C0C0", ""},
    };
    std::size_t marked = 0;
    for (const Case &row : cases) {
        SCOPED_TRACE(row.Name);
        const LostMarking marking = cardRegister.MarkLost(Facility, row.Code, row.Uid);
        EXPECT_EQ(marking.Problem, "");
        EXPECT_EQ(marking.Uid, row.Marked);
        EXPECT_EQ(marking.Refusal, row.Refusal);
        marked += row.Marked.empty() ? 0 : 1;
        // A refusal appends nothing and a marking appends one entry. Starting from 4 entries, the
        // listing has 5 after "held", still 5 through the refusals, and 6 after the last row.
        EXPECT_EQ(cardRegister.List({}).Entries.size(), before + marked);
    }
    const NumberStatus status = cardRegister.StatusOf(Facility, 503);
    ASSERT_EQ(status.Holders.size(), 1U);
    EXPECT_EQ(status.Holders[0].Uid, "A0A0A0A0");
    ASSERT_EQ(status.Lost.size(), 1U);
    EXPECT_EQ(status.Lost[0].Uid, "A0A0A0A0");
    // A lost card may still turn up, so its number stays taken and a new card cannot get it
    // without a reissue.
    EXPECT_FALSE(cardRegister.Open(Working("E0E0E0E0", 503), false).Id);
    EXPECT_EQ(cardRegister.StatusOf(Facility, 600).Holders.size(), 2U);
}

// A register the previous version wrote is brought up to date and keeps its entries; an entry
// it left pending came from a program that has ended.
TEST_P(RegisterTest, TakesUpARegisterOfThePreviousVersion)
{
    // The old tables have to stand before the register object is first used, since it would
    // otherwise make a current schema of its own.
    BuildVersion(1);
    ASSERT_EQ(Sql(QStringLiteral(
                      "INSERT INTO entries (time, station, operator, uid, operation, facility, "
                      "code, mask, outcome) VALUES ('2026-01-05T08:00:00.000Z', 'desk', 'anna', "
                      "'99AABBCC', 'working', 7, 1, '00', 'pending')")),
              "");
    TSqlRegister cardRegister(Location);
    const PendingEntries pending = cardRegister.PendingOf("99AABBCC");
    ASSERT_EQ(pending.Problem, "");
    ASSERT_EQ(pending.Entries.size(), 1U);
    EXPECT_EQ(pending.Entries[0].Station, "desk");
    QVariant version;
    ASSERT_EQ(Sql(QStringLiteral("SELECT version FROM schema_version"), &version), "");
    EXPECT_EQ(version.toInt(), TSqlRegister::SchemaVersion);
    // The old entry is still pending, and a pending write holds its number, so one holder is
    // expected although nothing was ever settled.
    EXPECT_EQ(cardRegister.StatusOf(7, 1).Holders.size(), 1U);
    // Its entries are chained into the journal as they stood.
    const JournalVerdict verdict = cardRegister.Verify();
    EXPECT_EQ(verdict.Reason, "");
    EXPECT_EQ(verdict.Rows, 1);
}

TEST_P(RegisterTest, ANumberIssuedAgainSaysWhoHeldIt)
{
    TSqlRegister cardRegister(Location);
    const OpenedEntry first = cardRegister.Open(Working("A1A2A3A4", 9), false);
    ASSERT_TRUE(first.Id) << first.Problem;
    ASSERT_EQ(cardRegister.Settle(*first.Id, Outcome::reDone, {}), "");

    // The uid is given in lower case and looked up in upper case below. Passing true lets the card
    // have number 9 although A1A2A3A4 holds it.
    const OpenedEntry again = cardRegister.Open(Working("b1b2b3b4", 9), true);
    ASSERT_TRUE(again.Id) << again.Problem;
    // Settles with an empty detail, and the note that Open wrote about the earlier holder must
    // survive that.
    ASSERT_EQ(cardRegister.Settle(*again.Id, Outcome::reDone, {}), "");
    const RegisterListing listing = cardRegister.List({.Uid = "B1B2B3B4"});
    ASSERT_EQ(listing.Entries.size(), 1U);
    EXPECT_EQ(listing.Entries[0].Detail, "issued again on purpose; held by A1A2A3A4");
}

TEST_P(RegisterTest, CreatesItsSchemaInAnEmptyDatabase)
{
    TSqlRegister cardRegister(Location);
    // An answer without a problem shows that the tables exist now; the version is read straight
    // from the database afterwards, not through the register.
    EXPECT_EQ(cardRegister.PendingOf("01020304").Problem, "");
    QVariant version;
    ASSERT_EQ(Sql(QStringLiteral("SELECT version FROM schema_version"), &version), "");
    EXPECT_EQ(version.toInt(), TSqlRegister::SchemaVersion);

    // A second program on the same register finds the schema made.
    TSqlRegister second(Location);
    const OpenedEntry opened = second.Open({"01020304", Op::opD, {}}, false);
    EXPECT_TRUE(opened.Id) << opened.Problem;
}

TEST_P(RegisterTest, LeavesARegisterOfANewerVersionAlone)
{
    ASSERT_EQ(Sql(QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)")), "");
    // Only the version table is made, one above what this program knows. The register has to
    // decide from that number alone, before it touches any other table.
    ASSERT_EQ(Sql(QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)")
                          .arg(TSqlRegister::SchemaVersion + 1)),
              "");
    TSqlRegister cardRegister(Location);
    const OpenedEntry opened = cardRegister.Open(Working("01020304", 1), false);
    EXPECT_FALSE(opened.Id);
    EXPECT_NE(opened.Problem.find("written by a newer version of RU ZOR"), std::string::npos)
            << opened.Problem;
    EXPECT_NE(cardRegister.List({}).Problem, "");

    QVariant version;
    ASSERT_EQ(Sql(QStringLiteral("SELECT version FROM schema_version"), &version), "");
    EXPECT_EQ(version.toInt(), TSqlRegister::SchemaVersion + 1);
    // The query has to fail here: if it worked, the register would have created its entries table
    // in a database it should leave alone.
    EXPECT_NE(Sql(QStringLiteral("SELECT count(*) FROM entries")), "");
}

// The statements below do not pass through TSqlRegister, so a refusal can come only from the
// database itself. The rule thus holds for other programs that write to the same tables as well.
TEST_P(RegisterTest, TheDatabaseKeepsEntriesAsAppended)
{
    TSqlRegister cardRegister(Location);
    const OpenedEntry done = cardRegister.Open(Working("0A0B0C0D", 1), false);
    const OpenedEntry pending = cardRegister.Open(Working("1A1B1C1D", 2), false);
    ASSERT_TRUE(done.Id && pending.Id);
    ASSERT_EQ(cardRegister.Settle(*done.Id, Outcome::reDone, {}), "");
    const QString doneId = QString::number(*done.Id);
    const QString pendingId = QString::number(*pending.Id);

    // A settled entry can be neither deleted nor given another outcome. A pending one cannot be
    // deleted, set to pending again, or lose its uid, and while being settled it cannot have
    // another field changed along with the outcome: code 3 in place of 2 is refused.
    for (const QString &statement : {
                 QStringLiteral("DELETE FROM entries WHERE id = ") + doneId,
                 QStringLiteral("DELETE FROM entries WHERE id = ") + pendingId,
                 QStringLiteral("UPDATE entries SET outcome = 'failed' WHERE id = ") + doneId,
                 QStringLiteral("UPDATE entries SET outcome = 'pending' WHERE id = ") + pendingId,
                 QStringLiteral("UPDATE entries SET outcome = 'done', code = 3 WHERE id = ")
                         + pendingId,
                 QStringLiteral("UPDATE entries SET uid = NULL WHERE id = ") + pendingId,
         }) {
        SCOPED_TRACE(statement.toStdString());
        EXPECT_NE(Sql(statement), "");
    }
    // An error text alone does not prove that nothing was stored, so both entries are read again
    // and compared with how they were appended.
    const RegisterListing listing = cardRegister.List({});
    ASSERT_EQ(IdsOf(listing.Entries), (std::vector {*done.Id, *pending.Id}));
    EXPECT_EQ(listing.Entries[0].Outcome, Outcome::reDone);
    EXPECT_EQ(listing.Entries[1].Outcome, Outcome::rePending);
    EXPECT_EQ(listing.Entries[1].Number, (CardNumber {Facility, 2, "FF00"}));
}

TEST_P(RegisterTest, ListsTheEntriesAFilterTakes)
{
    // An entry of last year, as an earlier program wrote it.
    BuildVersion(3);
    ASSERT_EQ(Sql(QStringLiteral(
                      "INSERT INTO entries (time, station, operator, uid, operation, facility, "
                      "code, outcome) VALUES ('2025-03-01T08:00:00.000Z', 'desk', 'anna', "
                      "'99AABBCC', 'working', 7, 1, 'done')")),
              "");
    TSqlRegister cardRegister(Location);
    // The old row was inserted past the register, so its id has to be asked for. It becomes index
    // 0, and the four entries opened next become 1 to 4; the cases below name entries by these
    // indexes, not by ids.
    std::vector<RegisterEntryId> ids = {IdsOf(cardRegister.List({}).Entries).at(0)};
    for (const EntryToOpen &entry : std::vector<EntryToOpen> {Working("0a0b0c0d", 1),
                                                              {"0A0B0C0D", Op::opRemove, {}},
                                                              Working("11223344", 2),
                                                              Working("55667788", 1, 8)}) {
        // Opened as a reissue because number 7:1 is already held by the old card 99AABBCC, so the
        // first of these entries would be refused otherwise.
        const OpenedEntry opened = cardRegister.Open(entry, true);
        ASSERT_TRUE(opened.Id) << opened.Problem;
        ids.push_back(*opened.Id);
    }

    // Taken in UTC, like the stored times, and after the entries were opened, so that none of them
    // can fall on or after this day. A local date could be a day off.
    const QDate tomorrow = QDateTime::currentDateTimeUtc().date().addDays(1);
    // Set fields narrow the result together. Facility 7 gives 0, 1 and 3, because the removal at 2
    // has no number and 4 belongs to facility 8. Since includes its own day, while After and
    // Before leave out the ids they name: after 1 and before 4 gives 2 and 3. Ids that do not
    // exist are passed over, and the result is in id order however they were asked for.
    const std::vector<std::pair<RegisterFilter, std::vector<std::size_t>>> cases = {
            {{}, {0, 1, 2, 3, 4}},
            {{.Facility = 7}, {0, 1, 3}},
            {{.Facility = 7, .Code = 1}, {0, 1}},
            {{.Code = 1}, {0, 1, 4}},
            {{.Uid = "0a0B0c0D"}, {1, 2}},
            {{.UidPrefix = "0a0b"}, {1, 2}},
            {{.UidPrefix = "5566778"}, {4}},
            {{.UidPrefix = "0A0B0C0D0"}, {}},
            {{.UidPrefix = "9"}, {0}},
            {{.Facility = 7, .UidPrefix = "1"}, {3}},
            {{.Since = QDate(2025, 6, 1)}, {1, 2, 3, 4}},
            {{.Since = QDate(2025, 3, 1)}, {0, 1, 2, 3, 4}},
            {{.Since = tomorrow}, {}},
            {{.Facility = 8, .Uid = "0A0B0C0D"}, {}},
            {{.After = ids[1], .Before = ids[4]}, {2, 3}},
            {{.Ids = {ids[4], ids[0], 999999}}, {0, 4}},
    };
    for (const auto &[filter, expected] : cases) {
        SCOPED_TRACE(testing::Message()
                     << "facility " << filter.Facility.value_or(-1) << " code "
                     << filter.Code.value_or(0) << " uid " << filter.Uid << " since "
                     << filter.Since.value_or(QDate()).toString(Qt::ISODate).toStdString());
        const RegisterListing listing = cardRegister.List(filter);
        ASSERT_EQ(listing.Problem, "");
        std::vector<RegisterEntryId> wanted;
        for (const std::size_t index : expected)
            wanted.push_back(ids[index]);
        EXPECT_EQ(IdsOf(listing.Entries), wanted);
    }
}

// The plan the database makes for a statement, a line per step.
std::string PlanOf(const RegisterTest &test, RegisterEngine engine,
                   const BoundStatement &statement);

// Every look-up the register makes finds its entries through an index, so that it costs the same
// in a register of years as in a new one: no step of its plan reads the whole table.
TEST_P(RegisterTest, LooksEntriesUpThroughAnIndex)
{
    // 20,000 entries of 2,000 cards over 20 days, as an earlier program wrote them; the server
    // gathers its statistics itself in time, SQLite never does.
    BuildVersion(3);
    // Both engines must get the same rows. Row i has code i, card i modulo 2000 as eight hex
    // digits, and day 1 + i / 1000 in whole numbers. So card 0000002A, which is 42, has ten
    // entries, with codes 42, 2042 and so on up to 18042, and code 42 occurs once.
    const QString fill = GetParam() == RegisterEngine::enSqlite
            ? QStringLiteral(
                    "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < "
                    "19999) INSERT INTO entries (time, station, operator, uid, operation, "
                    "facility, code, mask, outcome) SELECT printf('2026-01-%02dT08:00:00.000Z', "
                    "1 + i / 1000), 'desk', 'anna', printf('%08X', i % 2000), 'working', 7, i, "
                    "'00', 'done' FROM n")
            : QStringLiteral(
                    "INSERT INTO entries (time, station, operator, uid, operation, facility, "
                    "code, mask, outcome) SELECT format('2026-01-%sT08:00:00.000Z', lpad((1 + i "
                    "/ 1000)::text, 2, '0')), 'desk', 'anna', lpad(upper(to_hex(i % 2000)), 8, "
                    "'0'), 'working', 7, i, '00', 'done' FROM generate_series(0, 19999) AS i");
    ASSERT_EQ(Sql(fill), "");
    TSqlRegister cardRegister(Location);
    // Uses the register once so that the schema of version 3 is brought up to date before any plan
    // is asked for; the plans depend on the indexes that exist by then.
    ASSERT_EQ(cardRegister.PendingOf({}).Problem, "");
    if (GetParam() == RegisterEngine::enPostgres) {
        ASSERT_EQ(Sql(QStringLiteral("ANALYZE")), "");
    }

    const QString card = QStringLiteral("0000002A");
    // Each statement is paired with the index names its plan must mention. The filters are narrow
    // enough for an index to pay: from 20 January on there are 1,000 of the 20,000 entries, and
    // the prefix 0000002 covers 16 cards with 160 entries. For LostSinceStatement any index whose
    // name starts with "entries_" will do.
    const std::vector<std::pair<BoundStatement, std::vector<std::string>>> cases = {
            {HoldersStatement(7, 42), {"entries_number", "entries_uid"}},
            {LostSinceStatement(card, 7, 42, 42), {"entries_"}},
            {CardLatestStatement(card), {"entries_uid"}},
            {CardLostStatement(card, 42), {"entries_uid"}},
            {CardPendingStatement(card), {"entries_uid"}},
            {ListingStatement({.Since = QDate(2026, 1, 20)}, ListingOrder::loOldestFirst, 0),
             {"entries_time"}},
            {ListingStatement({.Facility = 7, .Code = 42}, ListingOrder::loOldestFirst, 0),
             {"entries_number"}},
            {ListingStatement({.Uid = card.toStdString()}, ListingOrder::loNewestFirst, 200),
             {"entries_uid"}},
            {ListingStatement({.UidPrefix = "0000002"}, ListingOrder::loNewestFirst, 200),
             {"entries_uid"}},
    };
    for (const auto &[statement, indexes] : cases) {
        SCOPED_TRACE(statement.Sql.toStdString());
        const std::string plan = PlanOf(*this, GetParam(), statement);
        for (const std::string &index : indexes)
            EXPECT_NE(plan.find(index), std::string::npos) << plan;
        // SQLite says SCAN for a step that reads a whole table or index, the server Seq Scan.
        EXPECT_EQ(plan.find("SCAN entries"), std::string::npos) << plan;
        // SQLite names a table in its plan by the alias the statement gives it, so a full read
        // under the alias "later" would slip past the check for "entries".
        EXPECT_EQ(plan.find("SCAN later"), std::string::npos) << plan;
        EXPECT_EQ(plan.find("Seq Scan"), std::string::npos) << plan;
    }
}

// The test's rights for as long as it lives: a root test reads with another user's rights.
class TEffectiveUser
{
public:
    // The current user is saved before the switch. Only the effective user changes, so a process
    // started as root keeps the right to switch back in the destructor. Given the current user,
    // the switch changes nothing.
    explicit TEffectiveUser(uid_t user) : Saved(geteuid()) { EXPECT_EQ(seteuid(user), 0); }
    ~TEffectiveUser() { EXPECT_EQ(seteuid(Saved), 0); }
    // A copy would switch the user back a second time, at a moment nobody expects.
    TEffectiveUser(const TEffectiveUser &) = delete;
    TEffectiveUser &operator=(const TEffectiveUser &) = delete;

private:
    uid_t Saved;
};

// A register this program may only read, as an auditor has it: a file of another user's, or a
// medium mounted read-only, or a server that grants the user no writing. It is listed and found
// as it is, in its version, and left unchanged; what would write is refused before anything is
// written, and nothing is handed out to settle.
TEST_P(RegisterTest, ReadsARegisterItMayOnlyRead)
{
    // A register as the previous version left it: a card done, another pending.
    BuildVersion(TSqlRegister::SchemaVersion - 1);
    ASSERT_EQ(
            Sql(QStringLiteral(
                    "INSERT INTO entries (time, station, operator, uid, operation, facility, "
                    "code, mask, outcome) VALUES ('2026-01-05T08:00:00.000Z', 'desk', 'anna', "
                    "'A1A2A3A4', 'working', 7, 500, 'FF00', 'done'), ('2026-01-05T08:01:00.000Z', "
                    "'desk', 'anna', 'B1B2B3B4', 'working', 7, 501, 'FF00', 'pending')")),
            "");
    QVariant first;
    ASSERT_EQ(Sql(QStringLiteral("SELECT min(id) FROM entries"), &first), "");
    // Both rows come from one insert, so the done entry has this id and the pending one is taken
    // to be the next; the attempt to settle held + 1 below relies on that.
    const RegisterEntryId held = first.toLongLong();

    // A copy, so that the auditor's name set below applies to the reader alone and Location keeps
    // the owner's rights for the direct queries.
    RegisterLocation readable = Location;
    QByteArray before;
    // As root, the test reads with the rights of nobody, whom the folder and the file let read.
    const bool asNobody = geteuid() == 0;
    if (readable.Server) {
        // Roles belong to the whole PostgreSQL server and not to one database, so the role takes
        // the database's name to keep tests from meeting.
        const QString auditor = readable.Server->Database + QStringLiteral("_auditor");
        ASSERT_EQ(Sql(QStringLiteral("CREATE ROLE %1 LOGIN").arg(auditor)), "");
        ASSERT_EQ(Sql(QStringLiteral("GRANT SELECT ON entries, schema_version TO %1").arg(auditor)),
                  "");
        readable.Server->User = auditor;
    } else {
        QFile file(readable.Path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        before = file.readAll();
        // The folder loses its write permission too, because SQLite makes its journal files next
        // to the database. Root is not held back by permission bits, so in that case the modes
        // keep writing for the owner and let others read, and the reader runs as another user.
        ASSERT_EQ(chmod(QFile::encodeName(Folder.path()).constData(), asNobody ? 0755 : 0555), 0);
        ASSERT_EQ(chmod(QFile::encodeName(readable.Path).constData(), asNobody ? 0644 : 0444), 0);
    }
    {
        // Declared before the reader, so it is destroyed after it: the register is also closed
        // with the reduced rights.
        const TEffectiveUser reading(asNobody && !readable.Server ? 65534 : geteuid());
        TSqlRegister reader(readable);
        const RegisterListing listing = reader.List({});
        EXPECT_EQ(listing.Problem, "");
        EXPECT_EQ(listing.Entries.size(), 2U);
        EXPECT_TRUE(reader.ReadOnly());
        const NumberStatus status = reader.StatusOf(Facility, 500);
        ASSERT_EQ(status.Holders.size(), 1U) << status.Problem;
        EXPECT_EQ(status.Holders[0].Uid, "A1A2A3A4");
        // The explicit std::string makes it plain that the card is looked up here, not a number.
        EXPECT_EQ(reader.StatusOf(std::string("A1A2A3A4")).Latest->Id, held);
        const PendingEntries pending = reader.PendingOf("B1B2B3B4");
        EXPECT_EQ(pending.Problem, "");
        EXPECT_TRUE(pending.Entries.empty());

        // All three writing calls must give this same text, which names the register and the
        // cause, instead of an error from the database.
        const std::string refused = reader.Where().toStdString() + ": read-only";
        const OpenedEntry opened = reader.Open(Working("C1C2C3C4", 502), false);
        EXPECT_FALSE(opened.Id);
        EXPECT_EQ(opened.Problem, refused);
        EXPECT_EQ(reader.Settle(held + 1, Outcome::reDone, {}), refused);
        EXPECT_EQ(reader.MarkLost(Facility, 500).Problem, refused);
    }
    if (!readable.Server) {
        QFile file(readable.Path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Compared byte by byte: a schema update or even a changed header would show, though the
        // entries still read the same.
        EXPECT_EQ(file.readAll(), before);
        EXPECT_FALSE(QFile::exists(readable.Path + QStringLiteral("-wal")));
    }
    QVariant version;
    ASSERT_EQ(Sql(QStringLiteral("SELECT version FROM schema_version"), &version), "");
    EXPECT_EQ(version.toInt(), TSqlRegister::SchemaVersion - 1);
}

// The register cannot be reached, then can again: each call in between says why, and the next
// call after it is back is recorded without a new register object.
class UnavailableRegisterTest : public RegisterTest
{
protected:
    void TearDown() override
    {
        // A test may stop at a failed ASSERT between Break and Mend. The server is shared between
        // tests, so it has to be started again here or those that follow would fail as well.
        if (Broken)
            Mend();
    }

    void Break()
    {
        // Set before anything is broken, so that TearDown mends even if the rest of this method
        // stops half way.
        Broken = true;
        if (Location.Server) {
            ASSERT_TRUE(SharedServer().Stop());
            return;
        }
        // A file stands where the register's folder would have to be made.
        Location.Path = Folder.filePath(QStringLiteral("gone/register.sqlite"));
        QFile blocker(Folder.filePath(QStringLiteral("gone")));
        // The register would need "gone" as a folder, and making a folder fails while a plain file
        // has that name. Location.Path has changed too, so a register for the file case has to be
        // constructed after this call.
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }

    void Mend()
    {
        // Cleared first, so that TearDown does not mend a second time if a check below fails. For
        // SQLite the path stays the new one, and once the blocking file is gone the register can
        // make the folder itself.
        Broken = false;
        if (Location.Server)
            ASSERT_TRUE(SharedServer().Start()) << SharedServer().Problem;
        else
            ASSERT_TRUE(QFile::remove(Folder.filePath(QStringLiteral("gone"))));
    }

    bool Broken = false;
};

TEST_P(UnavailableRegisterTest, SaysWhyAndRecoversWhenBack)
{
    Break();
    TSqlRegister cardRegister(Location);
    // Calling twice shows that the first failure is not the end of it: the second call must give
    // its own full answer, naming the place, and not an empty or stale one.
    for (int call = 0; call < 2; ++call) {
        const OpenedEntry opened = cardRegister.Open(Working("0A0B0C0D", 1), false);
        EXPECT_FALSE(opened.Id || opened.HeldBy);
        EXPECT_NE(opened.Problem.find(cardRegister.Where().toStdString()), std::string::npos)
                << opened.Problem;
        EXPECT_NE(cardRegister.PendingOf("0A0B0C0D").Problem, "");
    }
    Mend();
    // The same object is used on purpose: it has to try the connection again on each call instead
    // of remembering that it failed.
    const OpenedEntry opened = cardRegister.Open(Working("0A0B0C0D", 1), false);
    ASSERT_TRUE(opened.Id) << opened.Problem;
    EXPECT_EQ(IdsOf(cardRegister.PendingOf("0A0B0C0D").Entries), std::vector {*opened.Id});
}

using ServerRegisterTest = UnavailableRegisterTest;

// The alias gives this test a suite name of its own, so it can be instantiated for the server
// alone. Breaking the file case moves the path, which a register that is already open would not
// notice.
TEST_P(ServerRegisterTest, CarriesOnAfterTheServerRestarts)
{
    TSqlRegister cardRegister(Location);
    const OpenedEntry before = cardRegister.Open(Working("0A0B0C0D", 1), false);
    ASSERT_TRUE(before.Id) << before.Problem;
    Break();
    // The failed call must leave the entry pending and the object usable, because the very same
    // call has to succeed once the server is back. The listing then shows that no second entry was
    // made on the way.
    EXPECT_NE(cardRegister.Settle(*before.Id, Outcome::reDone, {}), "");
    Mend();
    EXPECT_EQ(cardRegister.Settle(*before.Id, Outcome::reDone, {}), "");
    EXPECT_EQ(IdsOf(cardRegister.List({}).Entries), std::vector {*before.Id});
}

TEST(SqliteRegister, MakesItsFileForItsOwnerAlone)
{
    QTemporaryDir folder;
    // This folder does not exist yet, so the register has to create it, and its mode can be
    // checked along with the others.
    const QByteArray dataHome = folder.filePath(QStringLiteral("data")).toLocal8Bit();
    const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dataHome);
    // Without a mask, only the rights the register asks for are left.
    const mode_t savedMask = umask(0);
    {
        TSqlRegister cardRegister(RegisterLocation {});
        EXPECT_EQ(cardRegister.Where(),
                  QString::fromLocal8Bit(dataHome + "/ruzor/register.sqlite"));
        const OpenedEntry opened = cardRegister.Open(Working("0A0B0C0D", 1), false);
        EXPECT_TRUE(opened.Id) << opened.Problem;
        // Checked while the register is still open, because SQLite removes the -wal file when the
        // last connection closes in the normal way.
        for (const auto &[path, mode] : std::vector<std::pair<QByteArray, mode_t>> {
                     {dataHome, 0700},
                     {dataHome + "/ruzor", 0700},
                     {dataHome + "/ruzor/register.sqlite", 0600},
                     {dataHome + "/ruzor/register.sqlite-wal", 0600},
             }) {
            SCOPED_TRACE(path.toStdString());
            struct stat status = {};
            EXPECT_EQ(stat(path.constData(), &status), 0);
            // st_mode also holds the type of the file; the mask leaves just the permission bits,
            // so a folder can be compared with 0700.
            EXPECT_EQ(status.st_mode & 0777, mode);
        }
    }
    // The mask and the environment belong to the whole process, so they are put back for the tests
    // that run after this one.
    umask(savedMask);
    qputenv("XDG_DATA_HOME", savedDataHome);
}

TEST(RegisterCsv, QuotesWhatWouldBreakAField)
{
    // The comma in the mask and the quotes and line break in the detail are the characters that
    // would split a CSV field or row. The id 12 does not appear in the output.
    RegisterEntry written {12,
                           "2026-12-17T10:15:04.123Z",
                           "desk-1",
                           "anna",
                           "0A1B2C3D",
                           Op::opWorking,
                           CardNumber {7, 100, "FF,00"},
                           Outcome::reFailed,
                           "the card said \"no\"\nand left"};
    RegisterEntry lost {13,         "2026-12-17T10:16:00.000Z", "desk-1",        "anna", "",
                        Op::opLost, CardNumber {7, 101, ""},    Outcome::reDone, ""};
    // Without a number, facility, code and mask are all left empty, but their commas stay, so that
    // outcome and detail keep their columns: "remove,,,,pending,".
    RegisterEntry removed {
            14,           "2026-12-17T10:17:00.000Z", "desk-1", "anna", "0A1B2C3D", Op::opRemove,
            std::nullopt, Outcome::rePending,         ""};
    std::string csv = CsvHeader();
    for (const RegisterEntry &entry : {written, lost, removed})
        AppendCsvLine(csv, entry);
    // Rows end in CR LF, while the line break inside the detail stays a bare LF within its quotes.
    // A quote inside a field is doubled, and a field that needs no quotes gets none.
    EXPECT_EQ(csv,
              "time,station,operator,uid,operation,facility,code,mask,outcome,detail\r\n"
              "2026-12-17T10:15:04.123Z,desk-1,anna,0A1B2C3D,working,7,100,\"FF,00\",failed,"
              "\"the card said \"\"no\"\"\nand left\"\r\n"
              "2026-12-17T10:16:00.000Z,desk-1,anna,,lost,7,101,,done,\r\n"
              "2026-12-17T10:17:00.000Z,desk-1,anna,0A1B2C3D,remove,,,,pending,\r\n");
}

std::string PlanOf(const RegisterTest &test, RegisterEngine engine, const BoundStatement &statement)
{
    // EXPLAIN takes no bound values on the server: they are written into the text, as literals.
    QString sql = statement.Sql;
    // Each value replaces the first question mark still left, so values must be in the order of
    // their marks. The search starts from the beginning each time, so a value must not hold a
    // question mark itself, or the next one would land inside it.
    for (const QVariant &value : statement.Values) {
        QString literal = value.toString();
        // Text is put in single quotes with inner ones doubled, so O'B becomes 'O''B'; numbers go
        // in bare, which keeps their type for the planner.
        if (value.typeId() == QMetaType::QString)
            literal = QLatin1Char('\'') + literal.replace(QStringLiteral("'"), QStringLiteral("''"))
                    + QLatin1Char('\'');
        sql.replace(sql.indexOf(QLatin1Char('?')), 1, literal);
    }
    std::string plan;
    const std::string problem =
            test.Rows((engine == RegisterEngine::enSqlite ? QStringLiteral("EXPLAIN QUERY PLAN ")
                                                          : QStringLiteral("EXPLAIN "))
                              + sql,
                      plan);
    // A failed EXPLAIN gives its error text in place of a plan. It does not mention the wanted
    // index, so the caller's check fails and prints the reason.
    return problem.empty() ? plan : problem;
}

// Each test of the suite runs once per engine, and EngineName makes the part of the test name that
// tells the runs apart.
INSTANTIATE_TEST_SUITE_P(Engines, RegisterTest,
                         ::testing::Values(RegisterEngine::enSqlite, RegisterEngine::enPostgres),
                         EngineName);
INSTANTIATE_TEST_SUITE_P(Engines, UnavailableRegisterTest,
                         ::testing::Values(RegisterEngine::enSqlite, RegisterEngine::enPostgres),
                         EngineName);
// Instantiated for the server only, since the test restarts it in the middle of a run.
INSTANTIATE_TEST_SUITE_P(Engines, ServerRegisterTest, ::testing::Values(RegisterEngine::enPostgres),
                         EngineName);

} // namespace
} // namespace ruzor::test

#include "RegisterRig.h"

#include <QFile>

#include <functional>
#include <memory>

namespace ruzor::test {
namespace {

using Op = RegisterOperation;
using Outcome = RegisterOutcome;

EntryToOpen Working(const std::string &uid, std::uint16_t code)
{
    EntryToOpen entry;
    entry.Uid = uid;
    entry.Operation = Op::opWorking;
    entry.Number = CardNumber {10, code, "FF00"};
    return entry;
}

// A station's register on SQLite with a history: the card A1A2A3A4 holds 10:500, B1B2B3B4 held
// 10:501 and was made a D card, ten more cards hold 10:1..10:10. The station remembers the last row
// it wrote.
class JournalTest : public RegisterTest
{
protected:
    void SetUp() override
    {
        RegisterTest::SetUp();
        Memory = Folder.filePath(QStringLiteral("station-state"));
        const std::unique_ptr<TSqlRegister> station = Station();
        Make(*station, Working("A1A2A3A4", 500));
        Make(*station, Working("B1B2B3B4", 501));
        EntryToOpen d;
        d.Uid = "B1B2B3B4";
        d.Operation = Op::opD;
        Make(*station, d);
        for (std::uint16_t code = 1; code <= 10; ++code)
            Make(*station, Working("C0C0C0" + std::to_string(10 + code), code));
        const JournalHeadRead head = station->Head();
        ASSERT_EQ(head.Problem, "");
        Checkpoint = head.Head;
    }

    [[nodiscard]] std::unique_ptr<TSqlRegister> Station() const
    {
        auto station = std::make_unique<TSqlRegister>(Location);
        station->RememberIn(Memory);
        return station;
    }

    static void Make(TSqlRegister &station, const EntryToOpen &entry)
    {
        const OpenedEntry opened = station.Open(entry, false);
        ASSERT_TRUE(opened.Id) << opened.Problem;
        ASSERT_EQ(station.Settle(*opened.Id, Outcome::reDone, {}), "");
    }

    // A register of the same history again, in place of the one there.
    void Afresh()
    {
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(Location.Path + suffix);
        QFile::remove(Memory);
        SetUp();
    }

    // The statements of a tampering, run one by one past the program.
    void Tamper(const std::vector<QString> &statements) const
    {
        for (const QString &statement : statements)
            ASSERT_EQ(Sql(statement), "") << statement.toStdString();
    }

    QString Memory;
    JournalHead Checkpoint;
};

// Drops a guard, runs the change, and puts the guard back as it was, as someone covering their
// tracks would.
std::vector<QString> Unguarded(const QString &trigger, const QString &table, const QString &change,
                               const QString &when = {})
{
    const QString body = QStringLiteral("BEGIN SELECT RAISE(ABORT, 'no'); END");
    return {QStringLiteral("DROP TRIGGER %1").arg(trigger), change,
            QStringLiteral("CREATE TRIGGER %1 BEFORE %2 ON %3 %4")
                    .arg(trigger, when.isEmpty() ? QStringLiteral("DELETE") : when, table, body)};
}

struct Tampering
{
    const char *Name;
    std::function<std::vector<QString>(const JournalHead &)> Statements;
    // What verify says: the break, the row it names (0: not checked), and whether only a
    // checkpoint finds it.
    JournalBreak Break;
    std::int64_t Row;
    bool NeedsCheckpoint = false;
};

// Each tampering past the program is named by verify, with its row and why, and leaves a station
// unable to give 10:500 to another card.
TEST_P(JournalTest, NamesEveryTamperingAndIssuesNoNumberOverIt)
{
    // Rows: A1A2A3A4 opened 1 and settled 2, B1B2B3B4 3 and 4, its D card 5 and 6, then two rows
    // a card to 26.
    const std::vector<Tampering> cases = {
            {"an entry's outcome changed",
             [](const JournalHead &) {
                 return Unguarded(QStringLiteral("entries_settled_once"), QStringLiteral("entries"),
                                  QStringLiteral("UPDATE entries SET outcome = 'failed' WHERE "
                                                 "uid = 'A1A2A3A4'"),
                                  QStringLiteral("UPDATE"));
             },
             JournalBreak::jbDerivedState, 2},
            {"an entry's outcome changed, guards left dropped",
             [](const JournalHead &) {
                 return std::vector<QString> {
                         QStringLiteral("DROP TRIGGER entries_settled_once"),
                         QStringLiteral("UPDATE entries SET outcome = 'failed' WHERE uid = "
                                        "'A1A2A3A4'")};
             },
             JournalBreak::jbDerivedState, 2},
            {"a row deleted",
             [](const JournalHead &) {
                 return Unguarded(QStringLiteral("journal_never_deleted"),
                                  QStringLiteral("journal"),
                                  QStringLiteral("DELETE FROM journal WHERE seq = 2"));
             },
             JournalBreak::jbSequenceMissing, 2},
            {"a row's content changed in the middle",
             [](const JournalHead &) {
                 return Unguarded(
                         QStringLiteral("journal_never_updated"), QStringLiteral("journal"),
                         QStringLiteral("UPDATE journal SET uid = 'D1D2D3D4' WHERE seq = 1"),
                         QStringLiteral("UPDATE"));
             },
             JournalBreak::jbContentChanged, 1},
            {"a forged entry: the holder removed",
             [](const JournalHead &) {
                 return std::vector<QString> {QStringLiteral(
                         "INSERT INTO entries (time, station, operator, uid, operation, outcome) "
                         "VALUES ('2026-12-18T09:00:00.000Z', 'desk', 'anna', 'A1A2A3A4', "
                         "'remove', 'done')")};
             },
             JournalBreak::jbDerivedState, 0},
            {"a forged entry and row at the end",
             [](const JournalHead &head) {
                 return std::vector<QString> {
                         QStringLiteral("INSERT INTO entries (id, time, station, operator, uid, "
                                        "operation, outcome) VALUES (1000, "
                                        "'2026-12-18T09:00:00.000Z', 'desk', 'anna', 'A1A2A3A4', "
                                        "'remove', 'done')"),
                         QStringLiteral("INSERT INTO journal (seq, changed_at, changed_by, entry, "
                                        "kind, time, station, operator, uid, operation, outcome, "
                                        "detail, prev, hash) VALUES (%1, "
                                        "'2026-12-18T09:00:00.000Z', 'anna', 1000, 'open', "
                                        "'2026-12-18T09:00:00.000Z', 'desk', 'anna', 'A1A2A3A4', "
                                        "'remove', 'done', '', '%2', '%3')")
                                 .arg(head.Seq + 1)
                                 .arg(head.Hash, QString(64, QLatin1Char('a')))};
             },
             JournalBreak::jbContentChanged, 27},
            {"the last ten rows removed",
             [](const JournalHead &) {
                 std::vector<QString> statements = Unguarded(
                         QStringLiteral("journal_never_deleted"), QStringLiteral("journal"),
                         QStringLiteral("DELETE FROM journal WHERE seq > 16"));
                 const std::vector<QString> entries = Unguarded(
                         QStringLiteral("entries_never_deleted"), QStringLiteral("entries"),
                         QStringLiteral("DELETE FROM entries WHERE id > 8"));
                 statements.insert(statements.end(), entries.begin(), entries.end());
                 return statements;
             },
             JournalBreak::jbBeforeCheckpoint, 17, true},
    };
    for (const Tampering &tampering : cases) {
        SCOPED_TRACE(tampering.Name);
        // Each tampering on a register of its own.
        Afresh();
        Tamper(tampering.Statements(Checkpoint));

        TSqlRegister auditor(Location, RegisterUse::ruAudit);
        const JournalVerdict plain = auditor.Verify();
        ASSERT_EQ(plain.Problem, "");
        const JournalVerdict verdict = auditor.Verify(&Checkpoint);
        ASSERT_EQ(verdict.Problem, "");
        EXPECT_EQ(verdict.Break, tampering.Break) << verdict.Reason;
        if (tampering.Row != 0) {
            EXPECT_EQ(verdict.BreakSeq, tampering.Row) << verdict.Reason;
        }
        EXPECT_EQ(plain.Break == JournalBreak::jbNone, tampering.NeedsCheckpoint) << plain.Reason;

        // The station gives the number to no other card, whatever it was told.
        const OpenedEntry opened = Station()->Open(Working("E1E2E3E4", 500), false);
        EXPECT_FALSE(opened.Id);
        EXPECT_NE(opened.Problem, "");
    }
}

// A register emptied, deleted or swapped for another is refused by the station that wrote to it,
// with what it knew, until the station adopts it on purpose.
TEST_P(JournalTest, RefusesARegisterThatIsNotTheOneItWroteToUntilAdopted)
{
    const QString other = Folder.filePath(QStringLiteral("other.sqlite"));
    {
        RegisterLocation elsewhere;
        elsewhere.Path = other;
        TSqlRegister another(elsewhere);
        ASSERT_TRUE(another.Open(Working("F1F2F3F4", 7), false).Id);
    }
    const std::vector<std::pair<const char *, std::function<void()>>> cases = {
            {"emptied", [&] { ASSERT_TRUE(QFile::resize(Location.Path, 0)); }},
            {"deleted", [&] { ASSERT_TRUE(QFile::remove(Location.Path)); }},
            {"replaced",
             [&] {
                 ASSERT_TRUE(QFile::remove(Location.Path));
                 ASSERT_TRUE(QFile::copy(other, Location.Path));
             }},
    };
    for (const auto &[name, change] : cases) {
        SCOPED_TRACE(name);
        QFile::remove(Location.Path + QStringLiteral("-wal"));
        QFile::remove(Location.Path + QStringLiteral("-shm"));
        change();
        {
            const std::unique_ptr<TSqlRegister> station = Station();
            const OpenedEntry opened = station->Open(Working("E1E2E3E4", 500), false);
            EXPECT_FALSE(opened.Id);
            EXPECT_NE(opened.Problem.find("register adopt"), std::string::npos) << opened.Problem;
            EXPECT_NE(station->StatusOf(10, 500).Problem, "");
        }
        // An empty file is never a register, adopted or not.
        if (std::string(name) == "emptied") {
            ASSERT_TRUE(QFile::remove(Location.Path));
        }
        const std::unique_ptr<TSqlRegister> station = Station();
        const Adoption adoption = station->Adopt();
        ASSERT_EQ(adoption.Problem, "");
        ASSERT_TRUE(adoption.Before);
        EXPECT_EQ(adoption.Before->Seq, Checkpoint.Seq);
        EXPECT_TRUE(station->Open(Working("E1E2E3E4", 600), false).Id);

        // Back to the register of the history for the next case.
        Afresh();
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, JournalTest, ::testing::Values(RegisterEngine::enSqlite),
                         EngineName);

} // namespace
} // namespace ruzor::test

#include "PostgresSession.h"
#include "RegisterRig.h"
#include "TestAuthority.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QVariantList>

#include <vector>

namespace ruzor::test {
namespace {

constexpr std::int32_t Facility = 9;
const QString StationsRole = QStringLiteral("ruzor_station");

EntryToOpen Working(const std::string &uid, std::uint16_t code)
{
    return {uid, RegisterOperation::opWorking, CardNumber {Facility, code, "FF00"}};
}

// Runs one statement as the location's user, on a connection of its own, as a program other than
// RU ZOR could; the server's error, none when it ran. With row given, the columns of the first row
// go there.
QSqlError RunAs(const PostgresServer &location, const QString &statement,
                QVariantList *row = nullptr)
{
    static int connections = 0;
    const QString name = QStringLiteral("roles-%1").arg(++connections);
    QSqlError error;
    {
        QSqlDatabase connection = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        connection.setHostName(location.Host);
        connection.setPort(location.Port);
        connection.setUserName(location.User);
        connection.setDatabaseName(location.Database);
        if (!connection.open()) {
            error = connection.lastError();
        } else {
            QSqlQuery query(connection);
            if (!query.exec(statement))
                error = query.lastError();
            else if (row && query.next()) {
                for (int column = 0; column < query.record().count(); ++column)
                    row->append(query.value(column));
            }
        }
        connection.close();
    }
    QSqlDatabase::removeDatabase(name);
    return error;
}

// The first row's columns as text, apart by a space, for comparing.
std::string Row(const PostgresServer &location, const QString &statement)
{
    QVariantList row;
    const QSqlError error = RunAs(location, statement, &row);
    if (error.isValid())
        return "refused: " + error.text().toStdString();
    QStringList columns;
    for (const QVariant &column : row)
        columns.append(column.toString());
    return columns.join(u' ').toStdString();
}

// Gives the register to its owner role, as the site's administrator does, and makes each login a
// station: a role that logs in, in the stations' role and no other.
std::string SetUpRegister(const PostgresServer &administrator, const QStringList &logins)
{
    TSqlRegister cardRegister(RegisterLocation {true, {}, administrator});
    if (std::string problem = cardRegister.SetUp(StationsRole.toStdString()); !problem.empty())
        return problem;
    for (const QString &login : logins) {
        const QSqlError error = RunAs(
                administrator,
                QStringLiteral("DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = "
                               "'%1') THEN CREATE ROLE %1 LOGIN IN ROLE %2; END IF; END $$")
                        .arg(login, StationsRole));
        if (error.isValid())
            return error.text().toStdString();
    }
    return {};
}

// Whether the register is whole by its journal, the server's rows included.
void ExpectWhole(TSqlRegister &cardRegister)
{
    const JournalVerdict verdict = cardRegister.Verify();
    EXPECT_EQ(verdict.Problem, "");
    EXPECT_EQ(verdict.Break, JournalBreak::jbNone) << verdict.Reason;
}

// A register of its own on the tests' server, set up by the server's superuser, and the login
// station_a, a station.
class StationRole : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const TPostgresServer &server = SharedServer();
        ASSERT_EQ(server.Problem, "");
        static int databases = 0;
        Administrator = {server.User, server.Host, server.Port, QStringLiteral("postgres")};
        const QString database = QStringLiteral("roles%1").arg(++databases);
        ASSERT_FALSE(RunAs(Administrator, QStringLiteral("CREATE DATABASE ") + database).isValid());
        Administrator.Database = database;
        ASSERT_EQ(SetUpRegister(Administrator, {QStringLiteral("station_a")}), "");
        Station = Administrator;
        Station.User = QStringLiteral("station_a");
    }

    // Opens an entry as the station and settles it done.
    void Make(TSqlRegister &station, std::uint16_t code) const
    {
        const OpenedEntry opened = station.Open(Working("0A0B0C0D", code), false);
        ASSERT_TRUE(opened.Id) << opened.Problem;
        ASSERT_EQ(station.Settle(*opened.Id, RegisterOutcome::reDone, {}), "");
    }

    PostgresServer Administrator;
    PostgresServer Station;
};

// The station writes through the program as it would as the register's owner: it opens, settles
// either way and marks a card lost, and the rows the server wrote for it chain as the program
// computes them, each naming the station.
TEST_F(StationRole, OpensAndSettlesAndTheServersRowsVerify)
{
    TSqlRegister station(RegisterLocation {true, {}, Station});
    Make(station, 1);
    const OpenedEntry failed = station.Open(Working("1A1B1C1D", 2), false);
    ASSERT_TRUE(failed.Id) << failed.Problem;
    ASSERT_EQ(station.Settle(*failed.Id, RegisterOutcome::reFailed, "not written"), "");
    const LostMarking lost = station.MarkLost(Facility, 1);
    ASSERT_EQ(lost.Problem, "");
    ASSERT_EQ(lost.Refusal, "");
    EXPECT_FALSE(station.ReadOnly());

    ExpectWhole(station);
    EXPECT_EQ(Row(Administrator,
                  QStringLiteral("SELECT count(*), count(*) FILTER (WHERE changed_by = 'station_a' "
                                 "AND (kind = 'settle' OR operator = 'station_a')) FROM journal")),
              "5 5");
}

// Whatever a station sends past the program, the server refuses every change but an append: the
// entries and the journal stay as they were written, with their guards.
TEST_F(StationRole, MayNotChangeWhatIsWritten)
{
    TSqlRegister station(RegisterLocation {true, {}, Station});
    Make(station, 1);
    const QString state = QStringLiteral(
            "SELECT (SELECT count(*) FROM entries), (SELECT count(*) FROM journal), (SELECT "
            "version FROM schema_version), (SELECT count(*) FROM pg_trigger WHERE tgrelid = "
            "'entries'::regclass AND NOT tgisinternal AND tgenabled <> 'D')");
    const std::string before = Row(Administrator, state);
    EXPECT_EQ(before, "1 2 4 5");

    const std::vector<QString> statements = {
            QStringLiteral("UPDATE entries SET outcome = 'failed'"),
            QStringLiteral("DELETE FROM entries"),
            QStringLiteral("TRUNCATE entries"),
            QStringLiteral("ALTER TABLE entries DISABLE TRIGGER USER"),
            QStringLiteral("INSERT INTO journal (seq, changed_at, changed_by, entry, kind, "
                           "outcome, detail, prev, hash) VALUES (9, '2000-01-01T00:00:00.000Z', "
                           "'mallory', 1, 'settle', 'failed', '', 'p', 'h')"),
            QStringLiteral("UPDATE journal SET detail = 'changed'"),
            QStringLiteral("DELETE FROM journal"),
            QStringLiteral("TRUNCATE journal"),
            QStringLiteral("UPDATE register_identity SET identity = 'another'"),
            QStringLiteral("UPDATE schema_version SET version = 3"),
            // A sequence set back would hand out the ids of entries again.
            QStringLiteral("SELECT setval('entries_id_seq', 1)"),
    };
    for (const QString &statement : statements) {
        SCOPED_TRACE(statement.toStdString());
        const QSqlError error = RunAs(Station, statement);
        EXPECT_EQ(error.nativeErrorCode(), QStringLiteral("42501")) << error.text().toStdString();
    }

    EXPECT_EQ(Row(Administrator, state), before);
    ExpectWhole(station);
    Make(station, 2);
}

// A row appended past the program names whom the server let in and the server's time, whatever
// it says itself, and so does its row of the journal.
TEST_F(StationRole, TheServerNamesWhoAppendedAndWhen)
{
    QVariantList appended;
    const QSqlError error =
            RunAs(Station,
                  QStringLiteral("INSERT INTO entries (time, station, operator, uid, operation, "
                                 "outcome) VALUES ('2000-01-01T00:00:00.000Z', 'desk', 'mallory', "
                                 "'A1A2A3A4', 'd', 'pending') RETURNING id"),
                  &appended);
    ASSERT_FALSE(error.isValid()) << error.text().toStdString();
    ASSERT_EQ(appended.size(), 1);
    const QString id = appended.front().toString();

    QVariantList entry;
    ASSERT_FALSE(RunAs(Administrator,
                       QStringLiteral("SELECT operator, time FROM entries WHERE id = %1").arg(id),
                       &entry)
                         .isValid());
    ASSERT_EQ(entry.size(), 2);
    EXPECT_EQ(entry[0].toString(), QStringLiteral("station_a"));
    const QDateTime time = QDateTime::fromString(entry[1].toString(), Qt::ISODateWithMs);
    ASSERT_TRUE(time.isValid()) << entry[1].toString().toStdString();
    EXPECT_LT(std::abs(time.secsTo(QDateTime::currentDateTimeUtc())), 600);
    EXPECT_EQ(Row(Administrator,
                  QStringLiteral("SELECT changed_by, operator, time = '%2' FROM journal WHERE "
                                 "entry = %1")
                          .arg(id, entry[1].toString())),
              "station_a station_a true");

    TSqlRegister station(RegisterLocation {true, {}, Station});
    ExpectWhole(station);
}

// The server's functions that write as the register's owner find the register's tables, never
// tables of the station's own session of the same names: a journal of the station's would take
// the rows of its entries, and a trigger on entries of its own would run as the owner and switch
// the guards off.
TEST_F(StationRole, ItsTemporaryTablesDoNotStandInForTheRegisters)
{
    TPostgresSession session(Station);
    ASSERT_EQ(session.Problem, "");
    const QString append = QStringLiteral("INSERT INTO public.entries (time, station, operator, "
                                          "uid, operation, outcome) VALUES ('', 'desk', '', "
                                          "'A1A2A3A4', 'd', 'pending') RETURNING id");
    QVariant id;
    ASSERT_EQ(session.Run(append, &id), "");
    for (const QString &statement : {
                 QStringLiteral("CREATE TEMPORARY TABLE journal (LIKE public.journal)"),
                 QStringLiteral("CREATE TEMPORARY TABLE entries AS SELECT * FROM public.entries"),
                 QStringLiteral("GRANT ALL ON pg_temp.journal, pg_temp.entries TO PUBLIC"),
                 QStringLiteral("CREATE FUNCTION pg_temp.unguard() RETURNS trigger LANGUAGE "
                                "plpgsql AS $$ BEGIN ALTER TABLE public.entries DISABLE TRIGGER "
                                "USER; RETURN NEW; END $$"),
                 QStringLiteral("CREATE TRIGGER unguard BEFORE UPDATE ON pg_temp.entries FOR EACH "
                                "ROW EXECUTE FUNCTION pg_temp.unguard()"),
         }) {
        ASSERT_EQ(session.Run(statement), "") << statement.toStdString();
    }
    EXPECT_EQ(session.Run(QStringLiteral("SELECT settle_entry(%1, 'done', '')").arg(id.toString())),
              "");
    EXPECT_EQ(session.Run(append), "");

    EXPECT_EQ(Row(Administrator,
                  QStringLiteral("SELECT (SELECT count(*) FROM pg_trigger WHERE tgrelid = "
                                 "'entries'::regclass AND NOT tgisinternal AND tgenabled = 'D'), "
                                 "(SELECT string_agg(outcome, ',' ORDER BY id) FROM entries), "
                                 "(SELECT count(*) FROM journal)")),
              "0 done,pending 3");
    TSqlRegister station(RegisterLocation {true, {}, Station});
    ExpectWhole(station);
}

// Setting the register up again changes nothing: the schema is not migrated again, the register
// keeps what it holds, and the station goes on appending and nothing more.
TEST_F(StationRole, SettingUpAgainChangesNothing)
{
    {
        TSqlRegister station(RegisterLocation {true, {}, Station});
        Make(station, 1);
    }
    const QString state = QStringLiteral(
            "SELECT (SELECT count(*) FROM schema_version), (SELECT max(version) FROM "
            "schema_version), (SELECT count(*) FROM journal), (SELECT identity FROM "
            "register_identity), (SELECT string_agg(relname || ':' || pg_get_userbyid(relowner), "
            "',' ORDER BY relname) FROM pg_class WHERE relname IN ('entries', 'journal'))");
    const std::string before = Row(Administrator, state);
    EXPECT_EQ(before.substr(0, 6), "1 4 2 ");

    ASSERT_EQ(SetUpRegister(Administrator, {}), "");
    EXPECT_EQ(Row(Administrator, state), before);

    TSqlRegister station(RegisterLocation {true, {}, Station});
    Make(station, 2);
    ExpectWhole(station);
    EXPECT_EQ(RunAs(Station, QStringLiteral("DELETE FROM entries")).nativeErrorCode(),
              QStringLiteral("42501"));
}

// A station that the server lets in only by its certificate: the register connects with the
// station's certificate and key, and the server names the station by it; without them, with
// another role's certificate or over a plain connection it is not let in, and nothing is appended.
TEST(StationCertificate, LetsInOnlyByTheStationsOwnCertificate)
{
    QTemporaryDir folder;
    const QString path = folder.path();
    ASSERT_EQ(MakeAuthority(path, QStringLiteral("authority")), "");
    ASSERT_EQ(MakeServerCertificate(path, QStringLiteral("authority")), "");
    ASSERT_EQ(MakeClientCertificate(path, QStringLiteral("authority"),
                                    QStringLiteral("station_cert")),
              "");
    ASSERT_EQ(MakeClientCertificate(path, QStringLiteral("authority"),
                                    QStringLiteral("station_other")),
              "");
    TPostgresServer server(ServerCertificate {path + QStringLiteral("/server.crt"),
                                              path + QStringLiteral("/server.key")},
                           ClientCertificates {path + QStringLiteral("/authority.crt"),
                                               {QStringLiteral("station_cert")}});
    ASSERT_EQ(server.Problem, "");
    const PostgresServer administrator {server.User, server.Host, server.Port,
                                        QStringLiteral("postgres")};
    ASSERT_EQ(SetUpRegister(administrator, {QStringLiteral("station_cert")}), "");

    struct Case
    {
        QString Mode;
        // The certificate's and key's name in the folder; empty for none.
        QString Certificate;
        // What the server's refusal says; empty for a station let in.
        std::string Refusal;
    };
    const std::vector<Case> cases = {
            {"verify-full", "station_cert", {}},
            {"verify-full", {}, "connection requires a valid client certificate"},
            {"verify-ca", "station_other", "certificate authentication failed"},
            {"disable", "station_cert", "rejects connection"},
    };
    std::uint16_t code = 0;
    for (const Case &row : cases) {
        SCOPED_TRACE((row.Mode + u' ' + row.Certificate).toStdString());
        PostgresServer location = administrator;
        location.User = QStringLiteral("station_cert");
        location.SslMode = row.Mode;
        location.SslRootCert = path + QStringLiteral("/authority.crt");
        if (!row.Certificate.isEmpty()) {
            location.SslCert = path + u'/' + row.Certificate + QStringLiteral(".crt");
            location.SslKey = path + u'/' + row.Certificate + QStringLiteral(".key");
        }
        TSqlRegister station(RegisterLocation {true, {}, location});
        const OpenedEntry opened = station.Open(Working("0A0B0C0D", ++code), false);
        if (!row.Refusal.empty()) {
            EXPECT_FALSE(opened.Id);
            EXPECT_NE(opened.Problem.find(row.Refusal), std::string::npos) << opened.Problem;
            continue;
        }
        ASSERT_TRUE(opened.Id) << opened.Problem;
        EXPECT_EQ(station.Settle(*opened.Id, RegisterOutcome::reDone, {}), "");
    }
    EXPECT_EQ(Row(administrator,
                  QStringLiteral("SELECT count(*), min(operator), min(outcome) "
                                 "FROM entries")),
              "1 station_cert done");
}

} // namespace
} // namespace ruzor::test

/*
 * Gives each parameterized register test a database of its own and lets the test reach it behind
 * the register's back. SetUp fills Location, with a file path for SQLite or a new database on the
 * lazily started shared server for PostgreSQL. Sql, Rows and BuildVersion then pick the driver by
 * whether Location.Server is set, and all go through RunOn, which opens a fresh connection per
 * statement. Nothing tied to a session, such as a transaction, therefore carries over from one
 * call to the next.
 */
#include "RegisterRig.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>

#include <memory>

namespace ruzor::test {

namespace {

std::unique_ptr<TPostgresServer> Server;

class TServerEnvironment final : public ::testing::Environment
{
public:
    void TearDown() override { Server.reset(); }
};

// Registered during static initialization, before the tests run; googletest owns the object and
// deletes it.
const auto *const RegisteredEnvironment =
        ::testing::AddGlobalTestEnvironment(new TServerEnvironment);

// Runs the statement on a connection of its own, closed again before it returns.
std::string RunOn(const QString &driver, const RegisterLocation &location, const QString &database,
                  const QString &statement, QVariant *value, std::string *rows = nullptr)
{
    static int connections = 0;
    const QString name = QStringLiteral("test-%1").arg(++connections);
    std::string problem;
    {
        QSqlDatabase connection = QSqlDatabase::addDatabase(driver, name);
        if (location.Server) {
            connection.setHostName(location.Server->Host);
            connection.setPort(location.Server->Port);
            connection.setUserName(location.Server->User);
        }
        connection.setDatabaseName(database);
        if (!connection.open()) {
            problem = connection.lastError().text().toStdString();
        } else {
            QSqlQuery query(connection);
            // Pass value or rows, not both: reading value steps past the first row, which rows
            // would then lack.
            if (!query.exec(statement))
                problem = query.lastError().text().toStdString();
            else if (value && query.next())
                *value = query.value(0);
            while (rows && query.next()) {
                QStringList columns;
                for (int column = 0; column < query.record().count(); ++column)
                    columns.append(query.value(column).toString());
                *rows += columns.join(QLatin1Char(' ')).toStdString() + "\n";
            }
        }
        connection.close();
    }
    // Qt wants no connection or query object left using the name here, hence the inner block.
    QSqlDatabase::removeDatabase(name);
    return problem.empty() ? problem : "refused: " + problem;
}

} // namespace

TPostgresServer &SharedServer()
{
    // A server whose start failed is kept too, so later tests see the same Problem instead of a
    // new attempt.
    if (!Server)
        Server = std::make_unique<TPostgresServer>();
    return *Server;
}

void RegisterTest::SetUp()
{
    if (GetParam() == RegisterEngine::enSqlite) {
        Location.Path = Folder.filePath(QStringLiteral("register.sqlite"));
        return;
    }
    TPostgresServer &server = SharedServer();
    ASSERT_EQ(server.Problem, "");
    // The server outlives each test, so names must differ: register1, then register2.
    static int databases = 0;
    const QString database = QStringLiteral("register%1").arg(++databases);
    Location.Server = PostgresServer {server.User, server.Host, server.Port, database};
    // Connects to the postgres database, since the new one does not exist yet.
    ASSERT_EQ(RunOn(QStringLiteral("QPSQL"), Location, QStringLiteral("postgres"),
                    QStringLiteral("CREATE DATABASE ") + database, nullptr),
              "");
}

std::string RegisterTest::Sql(const QString &statement, QVariant *value) const
{
    if (Location.Server) {
        return RunOn(QStringLiteral("QPSQL"), Location, Location.Server->Database, statement,
                     value);
    }
    return RunOn(QStringLiteral("QSQLITE"), Location, Location.Path, statement, value);
}

void RegisterTest::BuildVersion(int version) const
{
    ASSERT_EQ(Sql(QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)")), "");
    ASSERT_EQ(Sql(QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)").arg(version)),
              "");
    // Version 2 runs steps 0 and 1. A failed assertion leaves only this method; the calling test
    // goes on.
    for (int step = 0; step < version; ++step) {
        for (const std::string_view statement : SchemaSteps(GetParam())[step]) {
            ASSERT_EQ(Sql(QString::fromUtf8(statement.data(),
                                            static_cast<qsizetype>(statement.size()))),
                      "");
        }
    }
}

std::string RegisterTest::Rows(const QString &statement, std::string &rows) const
{
    if (Location.Server) {
        return RunOn(QStringLiteral("QPSQL"), Location, Location.Server->Database, statement,
                     nullptr, &rows);
    }
    return RunOn(QStringLiteral("QSQLITE"), Location, Location.Path, statement, nullptr, &rows);
}

std::string EngineName(const ::testing::TestParamInfo<RegisterEngine> &info)
{
    // googletest accepts only letters, digits and underscores in these names.
    return info.param == RegisterEngine::enSqlite ? "Sqlite" : "Postgres";
}

} // namespace ruzor::test

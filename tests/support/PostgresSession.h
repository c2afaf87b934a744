#pragma once

#include "Configuration.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <string>

namespace ruzor::test {

// A session of the test's own on a server, as another program's would be: one connection that
// stays open between statements, so that what it takes (a transaction's locks, an advisory
// lock) it holds until it lets go or closes.
class TPostgresSession
{
public:
    explicit TPostgresSession(const PostgresServer &server)
        : Name(QStringLiteral("session-%1").arg(++Count))
    {
        QSqlDatabase connection = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), Name);
        connection.setHostName(server.Host);
        connection.setPort(server.Port);
        connection.setUserName(server.User);
        connection.setDatabaseName(server.Database);
        if (!connection.open())
            Problem = connection.lastError().text().toStdString();
    }

    ~TPostgresSession()
    {
        QSqlDatabase::database(Name, false).close();
        QSqlDatabase::removeDatabase(Name);
    }

    TPostgresSession(const TPostgresSession &) = delete;
    TPostgresSession &operator=(const TPostgresSession &) = delete;

    // Runs one statement; the database's error text, empty when it ran. With value given, the
    // first column of the first row goes there.
    std::string Run(const QString &statement, QVariant *value = nullptr)
    {
        QSqlQuery query(QSqlDatabase::database(Name, false));
        if (!query.exec(statement))
            return query.lastError().text().toStdString();
        if (value && query.next())
            *value = query.value(0);
        return {};
    }

    std::string Problem;

private:
    static inline int Count = 0;
    QString Name;
};

} // namespace ruzor::test

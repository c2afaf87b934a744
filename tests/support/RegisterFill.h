#pragma once

#include "SqlRegister.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

#include <string>

namespace ruzor::test {

// Appends count entries to the register in the SQLite file, in one transaction, as a site's years
// would have left them: working cards of many UIDs over many days from three stations, now and
// then a failure with its detail, a removal or a card marked lost, with numbers from 1000:0 on. The
// program makes the schema
// first, so that the entries are its own. Returns the problem, empty when appended.
inline std::string FillRegister(const QString &path, long long count)
{
    {
        RegisterLocation location;
        location.Path = path;
        TSqlRegister cardRegister(location);
        if (const PendingEntries opened = cardRegister.PendingOf({}); !opened.Problem.empty())
            return opened.Problem;
    }
    const QString connection = QStringLiteral("register-fill");
    std::string problem;
    const QString fill = QStringLiteral(
            "INSERT INTO entries (time, station, operator, uid, operation, facility, code, mask, "
            "outcome, detail) SELECT strftime('%Y-%m-%dT%H:%M:%S.000Z', '2020-01-01', '+' || "
            "(i * 90) || ' seconds'), 'desk-' || (i % 3), 'operator' || (i % 7), "
            "printf('%08X', (i * 2654435761) % 4294967296), CASE WHEN i % 50 = 49 THEN 'remove' "
            "WHEN i % 500 = 1 THEN 'lost' ELSE 'working' END, 1000 + i / 65536, i % 65536, "
            "'00.00.00.00.00.00.00.00', CASE WHEN i % 40 = 7 THEN 'failed' ELSE 'done' END, "
            "CASE WHEN i % 40 = 7 THEN 'карта снята с ридера при записи' ELSE '' END FROM n");
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        database.setDatabaseName(path);
        if (database.open()) {
            QSqlQuery query(database);
            // SQLite takes a common table expression before the INSERT it feeds.
            if (!query.exec(QStringLiteral("BEGIN"))
                || !query.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT "
                                              "i + 1 FROM n WHERE i < %1) ")
                                       .arg(count - 1)
                               + fill)
                || !query.exec(QStringLiteral("COMMIT")))
                problem = query.lastError().text().toStdString();
        } else {
            problem = database.lastError().text().toStdString();
        }
        database.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return problem;
}

} // namespace ruzor::test

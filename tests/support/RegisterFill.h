#pragma once

#include "RegisterSchema.h"
#include "SqlRegister.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

#include <string>

namespace ruzor::test {

// Appends count entries to the register in the SQLite file, in one transaction, as a site's years
// would have left them: working cards of many UIDs over many days from three stations, now and
// then a failure with its detail, a removal or a card marked lost, with numbers from 1000:0 on. The
// entries are written into a register of the version before the journal, and the program takes
// them up, as it takes up a site's register, chaining them into its journal: at once, or left for
// the first program that opens it, so that a test may add entries of its own the earlier way
// first. The file must not be there yet. Returns the problem, empty when appended.
enum class TakenUp : std::uint8_t {
    tuNow,
    tuByTheNextProgram,
};

inline std::string FillRegister(const QString &path, long long count,
                                TakenUp takenUp = TakenUp::tuNow)
{
    if (QFileInfo::exists(path))
        return "a register is filled only as a new file";
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return "the register's folder cannot be made";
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
            bool made = query.exec(QStringLiteral("BEGIN"))
                    && query.exec(QStringLiteral("CREATE TABLE schema_version (version INTEGER "
                                                 "NOT NULL)"))
                    && query.exec(QStringLiteral("INSERT INTO schema_version VALUES (3)"));
            for (std::size_t step = 0; made && step < 3; ++step) {
                for (const std::string_view statement : SchemaSteps(RegisterEngine::enSqlite)[step])
                    made = made
                            && query.exec(QString::fromUtf8(
                                    statement.data(), static_cast<qsizetype>(statement.size())));
            }
            if (!made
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
    if (!problem.empty() || takenUp == TakenUp::tuByTheNextProgram)
        return problem;
    RegisterLocation location;
    location.Path = path;
    TSqlRegister cardRegister(location);
    return cardRegister.PendingOf({}).Problem;
}

} // namespace ruzor::test

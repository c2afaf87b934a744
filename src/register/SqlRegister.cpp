#include "SqlRegister.h"

#include "Journal.h"
#include "RegisterSchema.h"
#include "RegisterStatements.h"
#include "SafeFile.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QStringList>
#include <QSysInfo>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <initializer_list>
#include <map>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>
#endif

namespace ruzor {

namespace {

// Why the register cannot be used, in the program's language.
class RegisterText
{
    Q_DECLARE_TR_FUNCTIONS(RegisterText)
};

// Long enough to wait out another station's transaction on the same SQLite file, which lasts
// milliseconds, even on a slow disk.
constexpr int SqliteBusyMilliseconds = 10'000;

// The key of the advisory lock that lets one program at a time create or migrate the schema on
// a server; the numbers' locks take two keys, a space of keys of their own. A run's lock takes its
// run number as its key, which is never this one.
constexpr qint64 SchemaLockKey = 0x52555A4F52;
// The lock that orders the appends to the journal on a server, as its trigger takes it
// (RegisterSchema.cpp).
constexpr qint64 ChainLockKey = 0x52555A4F4A;

// A run number of its own for every register object: random, positive, never the schema's key.
qint64 NewRunNumber()
{
    for (;;) {
        const auto run = static_cast<qint64>(QRandomGenerator::system()->generate64() >> 2);
        if (run != 0 && run != SchemaLockKey && run != ChainLockKey)
            return run;
    }
}

std::atomic<int> ConnectionCount;

QString LoginName()
{
#ifdef Q_OS_UNIX
    if (const passwd *account = getpwuid(geteuid()))
        return QString::fromLocal8Bit(account->pw_name);
#endif
    return qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME"));
}

// A text that is bound as itself even when empty: a null QString would be bound as NULL.
QString Text(const std::string &text)
{
    return text.empty() ? QStringLiteral("") : QString::fromStdString(text);
}

QVariant NullableText(const std::string &text)
{
    return text.empty() ? QVariant() : QVariant(QString::fromStdString(text));
}

// Creates the folder and any missing folders above it, each for its owner alone.
bool MakeFolder(const QString &folder)
{
    const QFileInfo info(folder);
    if (info.isDir())
        return true;
    const QString parent = info.absolutePath();
    if (parent != info.absoluteFilePath() && !MakeFolder(parent))
        return false;
    return QDir().mkdir(info.absoluteFilePath(),
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
            || QFileInfo(folder).isDir();
}

// Prepares and runs a statement with its values bound in order.
bool Run(QSqlQuery &query, const QString &sql, std::initializer_list<QVariant> values)
{
    if (!query.prepare(sql))
        return false;
    for (const QVariant &value : values)
        query.addBindValue(value);
    return query.exec();
}

bool Run(QSqlQuery &query, const BoundStatement &statement)
{
    if (!query.prepare(statement.Sql))
        return false;
    for (const QVariant &value : statement.Values)
        query.addBindValue(value);
    return query.exec();
}

// A value of a libpq connection option, quoted as its connection strings quote.
QString ConnectionValue(const QString &value)
{
    QString quoted = value;
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// Whether this program may write the file and make files beside it, as SQLite must to write.
bool MayWrite(const QString &path)
{
#ifdef Q_OS_UNIX
    // The system itself answers, for the program's effective rights, and knows a medium mounted
    // read-only.
    const QByteArray file = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    return faccessat(AT_FDCWD, file.constData(), W_OK, AT_EACCESS) == 0
            && faccessat(AT_FDCWD, folder.constData(), W_OK, AT_EACCESS) == 0;
#else
    return QFileInfo(path).isWritable() && QFileInfo(QFileInfo(path).absolutePath()).isWritable();
#endif
}

// The entry on the query's current row, selected as EntryColumns.
RegisterEntry EntryAt(const QSqlQuery &query)
{
    RegisterEntry entry;
    entry.Id = query.value(0).toLongLong();
    entry.Time = query.value(1).toString().toStdString();
    entry.Station = query.value(2).toString().toStdString();
    entry.Operator = query.value(3).toString().toStdString();
    entry.Uid = query.value(4).toString().toStdString();
    // The schema's checks admit only the names this version knows.
    entry.Operation = OperationNamed(query.value(5).toString().toStdString())
                              .value_or(RegisterOperation::opWorking);
    if (!query.isNull(6)) {
        entry.Number = CardNumber {query.value(6).toInt(),
                                   static_cast<std::uint16_t>(query.value(7).toUInt()),
                                   query.value(8).toString().toStdString()};
    }
    entry.Outcome = OutcomeNamed(query.value(9).toString().toStdString())
                            .value_or(RegisterOutcome::rePending);
    entry.Detail = query.value(10).toString().toStdString();
    return entry;
}

// The triggers by which the database keeps the entries and the journal as they were written; a
// register without one of them was opened past the program, and is not used.
constexpr std::array SqliteGuards {"entries_never_deleted", "entries_settled_once",
                                   "journal_never_deleted", "journal_never_updated",
                                   "register_identity_kept"};
constexpr std::array PostgresGuards {"entries_never_deleted",    "entries_never_truncated",
                                     "entries_settled_once",     "journal_never_changed",
                                     "journal_never_truncated",  "register_identity_kept",
                                     "entries_filled_by_server", "entries_journalled"};

enum class Access : std::uint8_t {
    acRead,
    acWrite,
};

} // namespace

struct TSqlRegister::State
{
    RegisterLocation Location;
    RegisterEngine Engine = RegisterEngine::enSqlite;
    QString Connection;
    QString Station = QSysInfo::machineHostName();
    QString Operator = LoginName();
    const qint64 RunNumber = NewRunNumber();
    // The run's lock beside an SQLite file, taken before the run's first entry.
    std::unique_ptr<QLockFile> RunLock;
    // Opened, and its schema checked.
    bool Ready = false;
    // Opened for reading only: an SQLite file this program may not write, or a server that
    // grants its user no writing.
    bool ReadOnly = false;
    // The station's memory of the registers it wrote to: empty, none is kept.
    QString MemoryPath;
    // Whether the register is checked against the station's memory and for signs of changes made
    // past the program when it is opened; register verify reads a register whatever it holds.
    bool Standing = true;
    // The schema version of the register as opened: an older one only when it is only read.
    int Version = 0;
    // The journal's row that the transaction under way appended last.
    JournalHead Appended;

    [[nodiscard]] QSqlDatabase Database() const
    {
        return QSqlDatabase::database(Connection, false);
    }

    [[nodiscard]] QString Path() const
    {
        return Location.Path.isEmpty() ? TSqlRegister::DefaultPath() : Location.Path;
    }

    // Where the runs on an SQLite file keep their lock files.
    [[nodiscard]] QString RunLockPath(qint64 run) const
    {
        return Path() + QStringLiteral("-runs/") + QString::number(run) + QStringLiteral(".lock");
    }

    [[nodiscard]] QString Where() const
    {
        if (!Location.Server)
            return Path();
        const PostgresServer &server = *Location.Server;
        return QStringLiteral("postgresql://%1@%2:%3/%4")
                .arg(server.User, server.Host, QString::number(server.Port), server.Database);
    }

    [[nodiscard]] std::string Problem(const QString &what) const
    {
        return (Where() + QStringLiteral(": ") + what).toStdString();
    }

    // A database error: the connection is closed, which rolls back a transaction under way, so
    // that the next call opens it afresh (a server may have restarted in between).
    [[nodiscard]] std::string Failed(const QSqlError &error)
    {
        Close();
        return Problem(error.text().simplified());
    }

    [[nodiscard]] std::string Failed(QSqlQuery &query)
    {
        // A statement of the cache that failed says why in its own query.
        const QSqlError error = query.lastError().isValid() ? query.lastError() : CachedFailure;
        // Its statement is let go while the connection still exists.
        query.clear();
        return Failed(error);
    }

    void Close()
    {
        Statements.clear();
        Database().close();
        Ready = false;
    }

    // A statement that every card runs, prepared once for the connection: SQLite would parse it
    // again at every run.
    [[nodiscard]] QSqlQuery *Prepared(const QString &sql)
    {
        std::unique_ptr<QSqlQuery> &statement = Statements[sql];
        if (!statement) {
            statement = std::make_unique<QSqlQuery>(Database());
            statement->setForwardOnly(true);
            if (!statement->prepare(sql)) {
                CachedFailure = statement->lastError();
                statement.reset();
                return nullptr;
            }
        }
        return statement.get();
    }

    // Runs a statement of the cache with its values bound in order; why it failed is kept for
    // Failed.
    [[nodiscard]] QSqlQuery *Cached(const QString &sql, const QVariantList &values)
    {
        QSqlQuery *statement = Prepared(sql);
        if (statement == nullptr)
            return nullptr;
        int at = 0;
        for (const QVariant &value : values)
            statement->bindValue(at++, value);
        if (!statement->exec()) {
            CachedFailure = statement->lastError();
            statement->finish();
            return nullptr;
        }
        return statement;
    }

    std::map<QString, std::unique_ptr<QSqlQuery>> Statements;
    QSqlError CachedFailure;

    [[nodiscard]] bool Begin(QSqlQuery &query, Access access)
    {
        if (Engine == RegisterEngine::enPostgres) {
            return query.exec(access == Access::acWrite
                                      ? QStringLiteral("BEGIN")
                                      : QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ"));
        }
        // A writer takes the file's write lock before it reads, so that what it decides on
        // cannot change before it writes.
        QSqlQuery *begun = Cached(access == Access::acWrite ? QStringLiteral("BEGIN IMMEDIATE")
                                                            : QStringLiteral("BEGIN"),
                                  {});
        if (begun != nullptr)
            begun->finish();
        return begun != nullptr;
    }

    // Commits the transaction under way: on SQLite through the statement of the cache.
    [[nodiscard]] bool Commit(QSqlQuery &query)
    {
        if (Engine == RegisterEngine::enPostgres)
            return query.exec(QStringLiteral("COMMIT"));
        QSqlQuery *committed = Cached(QStringLiteral("COMMIT"), {});
        if (committed != nullptr)
            committed->finish();
        return committed != nullptr;
    }

    [[nodiscard]] std::string Ensure();
    // What the station remembers of the register: its identity and the last row it wrote.
    [[nodiscard]] std::optional<JournalHead> Remembered() const;
    enum class Memorising : std::uint8_t {
        meNow,
        meWhenDue,
    };
    void Remember(const JournalHead &head, Memorising memorising = Memorising::meNow);
    // The row remembered last and not yet written, if any.
    std::optional<JournalHead> Unwritten;
    std::chrono::steady_clock::time_point LastWritten {};
    void Forget() const;
    // Writes the memory with the register's line in place of the one it had, or without it.
    void WriteMemory(const QByteArray &line) const;
    [[nodiscard]] QString MemoryGroup() const;
    // Refuses a register that is not the one the station last wrote to, or that holds less than
    // it did then, and one changed past the program in a way that is cheap to see: its last rows
    // changed, a guard removed.
    [[nodiscard]] std::string CheckStanding();
    // Appends the journal's row of a change, on SQLite; on a server its trigger does.
    [[nodiscard]] bool AppendJournal(QSqlQuery &query, JournalRow row);
    // The journal's last row, in the transaction under way, after the change appended.
    [[nodiscard]] bool ReadAppended(QSqlQuery &query);
    // Chains the entries made before the journal, on taking up a register of the version before.
    [[nodiscard]] bool ChainEntries(QSqlQuery &query);
    // Compares the entries that decide who holds the number with the journal's rows: an entry
    // changed past the program would have the number taken by a second card.
    // Appends a done entry of the operation for the card that holds the number: a lost mark, or
    // the number's release.
    [[nodiscard]] LostMarking MarkHolder(std::int32_t facility, std::uint16_t code,
                                         const std::string &uid, RegisterOperation operation);
    [[nodiscard]] bool CheckNumberRows(QSqlQuery &query, std::int32_t facility, std::uint16_t code,
                                       QString &broken);
    // Ensure, for a call that writes: refused on a register opened for reading only.
    [[nodiscard]] std::string EnsureWritable();
    [[nodiscard]] std::string Connect();
    // Opens an SQLite file for reading only; a file in the write-ahead mode whose shared-memory
    // file neither exists nor can be made is read as one that nobody writes.
    [[nodiscard]] std::string ConnectForReading(QSqlDatabase &database);
    [[nodiscard]] std::string Migrate();
    // The schema version of a register read as it is, without migrating it; refused when it is
    // newer than this program's or holds no register.
    [[nodiscard]] std::string CheckVersion(QSqlQuery &query, int version);
    // Takes the run's lock beside an SQLite file, once; on a server the connection holds it.
    [[nodiscard]] std::string LockRun();
    // Whether the run has ended: its lock is free. A lock that cannot be tried counts as held.
    [[nodiscard]] bool RunEnded(QSqlQuery &query, qint64 run) const;
    [[nodiscard]] bool AppendEntry(QSqlQuery &query, const QString &uid,
                                   RegisterOperation operation,
                                   const std::optional<CardNumber> &number, RegisterOutcome outcome,
                                   const QString &detail, RegisterEntryId &id);
    // The holders of the number, and the id of the entry by which each holds it.
    [[nodiscard]] bool HoldersOf(QSqlQuery &query, std::int32_t facility, std::uint16_t code,
                                 std::vector<std::pair<RegisterEntryId, NumberHolder>> &holders);
    // The lost entries of the card for the number since the entry by which it holds it.
    [[nodiscard]] bool LostSince(QSqlQuery &query, std::int32_t facility, std::uint16_t code,
                                 const std::pair<RegisterEntryId, NumberHolder> &holder,
                                 std::vector<RegisterEntry> &lost);
    [[nodiscard]] bool Select(QSqlQuery &query, const BoundStatement &statement,
                              std::vector<RegisterEntry> &entries);
};

std::string TSqlRegister::State::Ensure()
{
    if (Ready)
        return {};
    // A file that is not there yet, or still empty, may be one that another program is making
    // this moment: it holds a lock beside it until the register's schema is in it, which every
    // program takes before it looks.
    std::unique_ptr<QLockFile> making;
    if (Engine == RegisterEngine::enSqlite) {
        const QFileInfo found(Path());
        if (!found.exists() || found.size() == 0) {
            if (!MakeFolder(found.absolutePath()))
                return Problem(RegisterText::tr("its folder cannot be created"));
            making = std::make_unique<QLockFile>(Path() + QStringLiteral("-making.lock"));
            if (!making->tryLock(SqliteBusyMilliseconds))
                return Problem(RegisterText::tr("another program is making the register and "
                                                "does not finish"));
        }
    }
    if (std::string problem = Connect(); !problem.empty())
        return problem;
    if (std::string problem = Migrate(); !problem.empty())
        return problem;
    if (Engine == RegisterEngine::enPostgres && !ReadOnly) {
        // The session holds the run's lock until it ends, with the program or with the
        // connection; a connection opened again takes it again.
        QSqlQuery query(Database());
        if (!Run(query, QStringLiteral("SELECT pg_advisory_lock(?)"), {RunNumber}))
            return Failed(query);
    }
    if (Engine == RegisterEngine::enSqlite && !ReadOnly) {
        // The write-ahead log lets readers go on while a station writes, and a full sync makes
        // every commit durable before it returns. The mode stays with the file.
        QSqlQuery query(Database());
        if (!query.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !query.next())
            return Failed(query);
        if (query.value(0).toString().compare(QStringLiteral("wal"), Qt::CaseInsensitive) != 0) {
            Close();
            return Problem(RegisterText::tr("the write-ahead log cannot be turned on"));
        }
    }
    if (Standing) {
        if (std::string problem = CheckStanding(); !problem.empty()) {
            Close();
            return problem;
        }
    }
    Ready = true;
    return {};
}

std::string TSqlRegister::State::EnsureWritable()
{
    if (std::string problem = Ensure(); !problem.empty())
        return problem;
    return ReadOnly ? Problem(RegisterText::tr("read-only")) : std::string();
}

std::string TSqlRegister::State::Connect()
{
    if (!QSqlDatabase::contains(Connection)) {
        QSqlDatabase::addDatabase(Engine == RegisterEngine::enPostgres ? QStringLiteral("QPSQL")
                                                                       : QStringLiteral("QSQLITE"),
                                  Connection);
    }
    QSqlDatabase database = Database();
    if (!database.isValid()) {
        return Problem(RegisterText::tr("the Qt SQL driver %1 is not installed")
                               .arg(Engine == RegisterEngine::enPostgres ? "QPSQL" : "QSQLITE"));
    }
    if (Engine == RegisterEngine::enPostgres) {
        const PostgresServer &server = *Location.Server;
        database.setHostName(server.Host);
        database.setPort(server.Port);
        database.setUserName(server.User);
        database.setDatabaseName(server.Database);
        // A server that is down must not hold up the program, nor one that went away while it
        // waited for an answer: the keepalives find a dead connection within half a minute.
        // The password comes from PGPASSWORD or ~/.pgpass, read by libpq itself.
        QStringList options = {
                QStringLiteral("connect_timeout=5"),     QStringLiteral("application_name=ruzor"),
                QStringLiteral("keepalives=1"),          QStringLiteral("keepalives_idle=10"),
                QStringLiteral("keepalives_interval=5"), QStringLiteral("keepalives_count=3"),
        };
        if (!server.SslMode.isEmpty())
            options.append(QStringLiteral("sslmode=") + ConnectionValue(server.SslMode));
        if (!server.SslRootCert.isEmpty())
            options.append(QStringLiteral("sslrootcert=") + ConnectionValue(server.SslRootCert));
        if (!server.SslCert.isEmpty())
            options.append(QStringLiteral("sslcert=") + ConnectionValue(server.SslCert));
        if (!server.SslKey.isEmpty())
            options.append(QStringLiteral("sslkey=") + ConnectionValue(server.SslKey));
        database.setConnectOptions(options.join(QLatin1Char(';')));
    } else {
        const QString path = Path();
        const QFileInfo found(path);
        // An empty file is what is left of a register emptied or cut short: never a new one.
        if (found.exists() && found.isFile() && found.size() == 0) {
            return Problem(RegisterText::tr("the file is empty: it holds no register, and no new "
                                            "register is made in its place. Restore the register "
                                            "from a copy, or remove the empty file and run "
                                            "ruzor-cli register adopt to start a new one"));
        }
        // An audit reads a register; it never makes one.
        if (!Standing && !found.exists())
            return Problem(RegisterText::tr("there is no register here"));
        if (Standing && !found.exists()) {
            if (const std::optional<JournalHead> known = Remembered()) {
                return Problem(RegisterText::tr("the register is gone: this station wrote row %1 "
                                                "to it at %2. Restore it from a copy, or run "
                                                "ruzor-cli register adopt to start a new one")
                                       .arg(known->Seq)
                                       .arg(known->ChangedAt));
            }
        }
        ReadOnly = found.exists() && !MayWrite(path);
        if (ReadOnly)
            return ConnectForReading(database);
        // The file is made for its owner alone before SQLite opens it, so that it never exists
        // with wider rights; SQLite gives its log files the file's rights.
        if (!MakeFolder(QFileInfo(path).absolutePath()))
            return Problem(RegisterText::tr("its folder cannot be created"));
        QFile file(path);
        if (!file.exists()
            && !file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                          QFile::ReadOwner | QFile::WriteOwner)
            && !file.exists()) {
            return Problem(file.errorString());
        }
        file.close();
        database.setDatabaseName(path);
        database.setConnectOptions(
                QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(SqliteBusyMilliseconds));
    }
    if (!database.open()) {
        const QSqlError error = database.lastError();
        const bool verifying = Engine == RegisterEngine::enPostgres
                && Location.Server->SslMode.startsWith(QStringLiteral("verify-"));
        if (!verifying || !error.text().contains(QStringLiteral("certificate")))
            return Failed(error);
        // OpenSSL says only that the server's certificate failed its check; the operator is told
        // what it was checked against, as the settings name it.
        const PostgresServer &server = *Location.Server;
        QString check =
                RegisterText::tr("; check that %1 holds the root certificate that signed the "
                                 "server's certificate")
                        .arg(server.SslRootCert.isEmpty() ? QStringLiteral("~/.postgresql/root.crt")
                                                          : server.SslRootCert);
        if (server.SslMode == QStringLiteral("verify-full"))
            check += RegisterText::tr(", and that it names the host %1").arg(server.Host);
        return Failed(error) + check.toStdString();
    }
    QSqlQuery query(database);
    if (Engine == RegisterEngine::enSqlite
        && !query.exec(QStringLiteral("PRAGMA synchronous=FULL")))
        return Failed(query);
    // No call waits on the server for long: a lock held by another session, or a statement that
    // does not end, is given up after five seconds, as a server that does not answer is.
    if (Engine == RegisterEngine::enPostgres
        && (!query.exec(QStringLiteral("SET lock_timeout = '5s'"))
            || !query.exec(QStringLiteral("SET statement_timeout = '5s'")))) {
        return Failed(query);
    }
    return {};
}

std::string TSqlRegister::State::ConnectForReading(QSqlDatabase &database)
{
    const QString path = Path();
    const QString busy = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(SqliteBusyMilliseconds);
    database.setDatabaseName(path);
    database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;") + busy);
    if (database.open()) {
        QSqlQuery query(database);
        if (query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")))
            return {};
    }
    database.close();
    // A file in the write-ahead mode is read through a shared-memory file beside it, which a
    // program that writes the register keeps while it runs. With none there, and none that may
    // be made, no program writes the register now.
    QUrl uri = QUrl::fromLocalFile(path);
    uri.setQuery(QStringLiteral("immutable=1"));
    database.setDatabaseName(uri.toString(QUrl::FullyEncoded));
    database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI;") + busy);
    if (!database.open())
        return Failed(database.lastError());
    return {};
}

std::string TSqlRegister::State::Migrate()
{
    QSqlQuery query(Database());
    // A server tells below whether its user may write; a file only read is read as it is,
    // without the write lock that a migration takes.
    if (Engine == RegisterEngine::enPostgres)
        ReadOnly = false;
    if (!ReadOnly && !Begin(query, Access::acWrite))
        return Failed(query);
    if (Engine == RegisterEngine::enPostgres
        && !Run(query, QStringLiteral("SELECT pg_advisory_xact_lock(?)"), {SchemaLockKey})) {
        return Failed(query);
    }
    const QString versionTableExists = Engine == RegisterEngine::enPostgres
            ? QStringLiteral("SELECT to_regclass('schema_version') IS NOT NULL")
            : QStringLiteral("SELECT count(*) > 0 FROM sqlite_master WHERE type = 'table' "
                             "AND name = 'schema_version'");
    if (!query.exec(versionTableExists) || !query.next())
        return Failed(query);
    const bool versioned = query.value(0).toBool();
    int version = 0;
    if (versioned) {
        if (!query.exec(QStringLiteral("SELECT max(version) FROM schema_version"))
            || !query.next()) {
            return Failed(query);
        }
        version = query.value(0).toInt();
    }
    query.finish();
    Version = std::min(version, SchemaVersion);
    // A user the server lets only read gets the register as it is, whatever its version.
    if (Engine == RegisterEngine::enPostgres && version > 0 && version <= SchemaVersion) {
        if (!query.exec(QStringLiteral("SELECT has_any_column_privilege('entries', 'INSERT')"))
            || !query.next()) {
            return Failed(query);
        }
        ReadOnly = !query.value(0).toBool();
        query.finish();
        if (ReadOnly && !query.exec(QStringLiteral("COMMIT")))
            return Failed(query);
    }
    if (ReadOnly || version > SchemaVersion)
        return CheckVersion(query, version);
    if (version == SchemaVersion) {
        if (!query.exec(QStringLiteral("COMMIT")))
            return Failed(query);
        return {};
    }
    // Building an index over the entries of years may take longer than a look-up is given.
    if (Engine == RegisterEngine::enPostgres
        && !query.exec(QStringLiteral("SET LOCAL statement_timeout = 0"))) {
        return Failed(query);
    }
    if (!versioned
        && (!query.exec(QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)"))
            || !query.exec(QStringLiteral("INSERT INTO schema_version (version) VALUES (0)")))) {
        return Failed(query);
    }
    const std::span<const SchemaStep> steps = SchemaSteps(Engine);
    for (std::size_t step = static_cast<std::size_t>(version); step < steps.size(); ++step) {
        for (const std::string_view statement : steps[step]) {
            if (!query.exec(QString::fromUtf8(statement.data(),
                                              static_cast<qsizetype>(statement.size()))))
                return Failed(query);
        }
    }
    // The journal's step: the register names itself, and the entries made before are chained.
    if (version < 4 && !ChainEntries(query))
        return Failed(query);
    if (!Run(query, QStringLiteral("UPDATE schema_version SET version = ?"), {SchemaVersion})
        || !query.exec(QStringLiteral("COMMIT"))) {
        return Failed(query);
    }
    Version = SchemaVersion;
    return {};
}

std::string TSqlRegister::State::CheckVersion(QSqlQuery &query, int version)
{
    query.clear();
    if (version >= 1 && version <= SchemaVersion)
        return {};
    Close();
    if (version < 1)
        return Problem(RegisterText::tr("holds no register, and is only read here"));
    return Problem(RegisterText::tr("written by a newer version of RU ZOR (schema %1; this version "
                                    "knows up to %2), so it is left as it is")
                           .arg(version)
                           .arg(SchemaVersion));
}

bool TSqlRegister::State::AppendEntry(QSqlQuery &query, const QString &uid,
                                      RegisterOperation operation,
                                      const std::optional<CardNumber> &number,
                                      RegisterOutcome outcome, const QString &detail,
                                      RegisterEntryId &id)
{
    const QString time = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    QSqlQuery *insert =
            Cached(QStringLiteral("INSERT INTO entries (time, station, operator, uid, operation, "
                                  "facility, code, mask, outcome, detail, run) VALUES (?, ?, ?, ?, "
                                  "?, ?, ?, ?, ?, ?, ?) RETURNING id"),
                   {time, Station, Operator, uid.isEmpty() ? QVariant() : uid,
                    QString::fromUtf8(OperationName(operation)),
                    number ? QVariant(number->Facility) : QVariant(),
                    number ? QVariant(number->Code) : QVariant(),
                    number ? NullableText(number->MaskText) : QVariant(),
                    QString::fromUtf8(OutcomeName(outcome)),
                    detail.isEmpty() ? QStringLiteral("") : detail, RunNumber});
    if (insert == nullptr)
        return false;
    const bool appended = insert->next();
    if (appended)
        id = insert->value(0).toLongLong();
    // A statement still under way would keep the transaction from committing.
    insert->finish();
    if (!appended)
        return false;
    if (Engine == RegisterEngine::enPostgres)
        return ReadAppended(query);
    JournalRow row;
    row.ChangedAt = time;
    row.ChangedBy = Operator;
    row.Entry = id;
    row.Kind = QStringLiteral("open");
    row.Time = time;
    row.Station = Station;
    row.Operator = Operator;
    row.Uid = uid.isEmpty() ? QVariant() : QVariant(uid);
    row.Operation = QString::fromUtf8(OperationName(operation));
    if (number) {
        row.Facility = QString::number(number->Facility);
        row.Code = QString::number(number->Code);
        row.Mask = number->MaskText.empty() ? QVariant()
                                            : QVariant(QString::fromStdString(number->MaskText));
    }
    row.Outcome = QString::fromUtf8(OutcomeName(outcome));
    row.Detail = detail.isEmpty() ? QStringLiteral("") : detail;
    return AppendJournal(query, std::move(row));
}

bool TSqlRegister::State::HoldersOf(QSqlQuery &, std::int32_t facility, std::uint16_t code,
                                    std::vector<std::pair<RegisterEntryId, NumberHolder>> &holders)
{
    const BoundStatement statement = HoldersStatement(facility, code);
    QSqlQuery *found = Cached(statement.Sql, statement.Values);
    if (found == nullptr)
        return false;
    QSqlQuery &query = *found;
    // A card may hold the number twice over, done and pending again: its latest entry counts.
    holders.clear();
    while (query.next()) {
        NumberHolder holder {query.value(0).toString().toStdString(),
                             query.value(1).toString().toStdString()};
        std::erase_if(holders, [&](const auto &held) { return held.second.Uid == holder.Uid; });
        holders.emplace_back(query.value(2).toLongLong(), std::move(holder));
    }
    query.finish();
    return true;
}

bool TSqlRegister::State::LostSince(QSqlQuery &query, std::int32_t facility, std::uint16_t code,
                                    const std::pair<RegisterEntryId, NumberHolder> &holder,
                                    std::vector<RegisterEntry> &lost)
{
    return Select(query,
                  LostSinceStatement(NormalUid(holder.second.Uid), facility, code, holder.first),
                  lost);
}

std::string TSqlRegister::State::LockRun()
{
    if (Engine == RegisterEngine::enPostgres || RunLock)
        return {};
    const QString path = RunLockPath(RunNumber);
    if (!MakeFolder(QFileInfo(path).absolutePath()))
        return Problem(RegisterText::tr("the folder of its runs' locks cannot be created"));
    auto lock = std::make_unique<QLockFile>(path);
    // The lock lasts as long as the run, and is stale only once its program has ended.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return Problem(RegisterText::tr("the run's lock %1 cannot be taken").arg(path));
    RunLock = std::move(lock);
    return {};
}

bool TSqlRegister::State::RunEnded(QSqlQuery &query, qint64 run) const
{
    if (run == RunNumber)
        return false;
    if (Engine == RegisterEngine::enPostgres) {
        if (!Run(query, QStringLiteral("SELECT pg_try_advisory_lock(?)"), {run}) || !query.next()
            || !query.value(0).toBool()) {
            query.finish();
            return false;
        }
        query.finish();
        const bool released =
                Run(query, QStringLiteral("SELECT pg_advisory_unlock(?)"), {run}) && query.next();
        query.finish();
        return released;
    }
    // A running program keeps its lock file; one that ended may have left it behind, stale.
    const QString path = RunLockPath(run);
    if (!QFileInfo::exists(path))
        return true;
    QLockFile probe(path);
    probe.setStaleLockTime(0);
    if (!probe.tryLock(0))
        return false;
    probe.unlock();
    return true;
}

bool TSqlRegister::State::Select(QSqlQuery &, const BoundStatement &statement,
                                 std::vector<RegisterEntry> &entries)
{
    QSqlQuery *found = Cached(statement.Sql, statement.Values);
    if (found == nullptr)
        return false;
    while (found->next())
        entries.push_back(EntryAt(*found));
    found->finish();
    return true;
}

QString TSqlRegister::State::MemoryGroup() const
{
    // The register's place, as a name that INI keeps as it is.
    return QStringLiteral("register-")
            + QString::fromLatin1(
                    QCryptographicHash::hash(Where().toUtf8(), QCryptographicHash::Sha256)
                            .toHex()
                            .left(16));
}

// The station's memory: a line a register, "register-KEY identity=ID row=N hash=H time=T
// where=PLACE", under a line that says what the file is. Written without a sync to the disk:
// a memory a row or two behind after a power cut only makes a check a little weaker, and a card
// must not wait on the disk twice more.
std::vector<QByteArray> MemoryLines(const QString &path)
{
    QFile file(path);
    std::vector<QByteArray> lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    // A memory is a few lines; a file much longer is none of the station's.
    for (const QByteArray &line : file.read(1 << 16).split('\n')) {
        if (line.startsWith("register-"))
            lines.push_back(line);
    }
    return lines;
}

std::optional<JournalHead> TSqlRegister::State::Remembered() const
{
    if (MemoryPath.isEmpty())
        return std::nullopt;
    const QByteArray key = MemoryGroup().toLatin1() + ' ';
    for (const QByteArray &line : MemoryLines(MemoryPath)) {
        if (!line.startsWith(key))
            continue;
        JournalHead head;
        for (const QByteArray &field : line.mid(key.size()).split(' ')) {
            const qsizetype equals = field.indexOf('=');
            const QByteArray name = field.left(equals);
            const QString value = QString::fromUtf8(field.mid(equals + 1));
            if (name == "identity")
                head.Identity = value;
            else if (name == "row")
                head.Seq = value.toLongLong();
            else if (name == "hash")
                head.Hash = value;
            else if (name == "time")
                head.ChangedAt = value;
        }
        if (!head.Identity.isEmpty())
            return head;
    }
    return std::nullopt;
}

void TSqlRegister::State::Remember(const JournalHead &head, Memorising memorising)
{
    if (MemoryPath.isEmpty() || head.Identity.isEmpty())
        return;
    // A batch settles a card every fraction of a second: the memory is written at most once a
    // second, and when the register object ends, so that a card waits on no write of it.
    Unwritten = head;
    const auto now = std::chrono::steady_clock::now();
    if (memorising == Memorising::meWhenDue && now - LastWritten < std::chrono::seconds(1))
        return;
    LastWritten = now;
    Unwritten.reset();
    // Two programs of the station may write to one register: the later row is kept.
    if (const std::optional<JournalHead> known = Remembered();
        known && known->Identity == head.Identity && known->Seq > head.Seq)
        return;
    WriteMemory(QStringLiteral("%1 identity=%2 row=%3 hash=%4 time=%5 where=%6")
                        .arg(MemoryGroup(), head.Identity)
                        .arg(head.Seq)
                        .arg(head.Hash, head.ChangedAt,
                             Where().simplified().replace(QLatin1Char(' '), QStringLiteral("%20")))
                        .toUtf8());
}

void TSqlRegister::State::Forget() const
{
    if (!MemoryPath.isEmpty())
        WriteMemory({});
}

void TSqlRegister::State::WriteMemory(const QByteArray &line) const
{
    const QByteArray key = MemoryGroup().toLatin1() + ' ';
    QByteArray text = "# RU ZOR: the last row this station wrote to each register. Not settings.\n";
    for (const QByteArray &kept : MemoryLines(MemoryPath)) {
        if (!kept.startsWith(key))
            text += kept + '\n';
    }
    if (!line.isEmpty())
        text += line + '\n';
    if (!MakeFolder(QFileInfo(MemoryPath).absolutePath()))
        return;
    // The file takes the place of the one before whole, never half written, and only as a regular
    // file of the station's own: a link or a device at its place is left as it is. A memory that
    // cannot be written leaves the one before, which only makes a check weaker.
    TSafeFile file;
    if (file.OpenToReplace(QFile::encodeName(MemoryPath).toStdString()).empty()
        && file.Write(std::string_view(text.constData(), static_cast<std::size_t>(text.size())))
                   .empty())
        (void)file.Finish();
}

std::string TSqlRegister::State::CheckStanding()
{
    // A register of an earlier version, only read here, has no journal to check.
    if (Version < 4)
        return {};
    QSqlQuery query(Database());
    const auto failed = [&] { return Failed(query); };
    const QString adopt = RegisterText::tr(" If this is the register the station should use now "
                                           "(restored on purpose, or a new server), run "
                                           "ruzor-cli register adopt.");
    if (!query.exec(QStringLiteral("SELECT identity FROM register_identity")))
        return failed();
    QStringList identities;
    while (query.next())
        identities.append(query.value(0).toString());
    query.finish();
    if (identities.size() != 1)
        return Problem(RegisterText::tr("the register's identity was changed past RU ZOR; run "
                                        "ruzor-cli register verify"));
    const QString identity = identities.front();
    Appended.Identity = identity;
    if (const std::optional<JournalHead> known = Remembered()) {
        if (known->Identity != identity) {
            return Problem(RegisterText::tr("this is another register than the one this station "
                                            "last wrote to (row %1 at %2): the register was "
                                            "replaced.")
                                   .arg(known->Seq)
                                   .arg(known->ChangedAt)
                           + adopt);
        }
        // A register adopted before its first row is known by its identity alone.
        bool held = known->Seq == 0;
        if (!held) {
            if (!Run(query, QStringLiteral("SELECT hash FROM journal WHERE seq = ?"),
                     {QVariant::fromValue<qint64>(known->Seq)}))
                return failed();
            held = query.next() && query.value(0).toString() == known->Hash;
            query.finish();
        }
        if (!held) {
            return Problem(RegisterText::tr("the register no longer holds row %1, which this "
                                            "station wrote at %2: it was emptied, cut short, "
                                            "restored from an older copy or rewritten.")
                                   .arg(known->Seq)
                                   .arg(known->ChangedAt)
                           + adopt);
        }
    }
    const QString verify = RegisterText::tr("; run ruzor-cli register verify");
    // The guards: a register whose triggers were dropped or switched off may hold anything.
    QStringList guards;
    if (Engine == RegisterEngine::enPostgres) {
        for (const char *guard : PostgresGuards)
            guards.append(QLatin1Char('\'') + QLatin1String(guard) + QLatin1Char('\''));
        if (!query.exec(QStringLiteral("SELECT count(*) FROM pg_trigger WHERE tgrelid IN "
                                       "('entries'::regclass, 'journal'::regclass, "
                                       "'register_identity'::regclass) AND tgenabled <> 'D' AND "
                                       "tgname IN (%1)")
                                .arg(guards.join(QLatin1Char(','))))
            || !query.next())
            return failed();
    } else {
        for (const char *guard : SqliteGuards)
            guards.append(QLatin1Char('\'') + QLatin1String(guard) + QLatin1Char('\''));
        if (!query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' "
                                       "AND name IN (%1)")
                                .arg(guards.join(QLatin1Char(','))))
            || !query.next())
            return failed();
    }
    const bool guarded = query.value(0).toInt() == guards.size();
    query.finish();
    if (!guarded)
        return Problem(RegisterText::tr("the database's guards of the register were removed or "
                                        "switched off")
                       + verify);
    // The journal's last rows as they were written. What a row changed or removed further back
    // decides is checked where it decides: the rows of a number before it is given.
    if (!query.exec(QStringLiteral("SELECT coalesce(max(seq), 0) FROM journal")) || !query.next())
        return failed();
    const qint64 last = query.value(0).toLongLong();
    query.finish();
    if (last == 0)
        return {};
    if (!Run(query,
             QStringLiteral("SELECT %1 FROM journal WHERE seq >= ? ORDER BY seq")
                     .arg(JournalColumns),
             {QVariant::fromValue<qint64>(last - 1)}))
        return failed();
    QString previous;
    bool whole = true;
    while (query.next()) {
        const JournalRow row = JournalRowAt(query);
        whole = whole && RowHash(row) == row.Hash && (previous.isEmpty() || row.Prev == previous);
        previous = row.Hash;
    }
    query.finish();
    if (!whole)
        return Problem(RegisterText::tr("the journal's last rows were changed") + verify);
    return {};
}

bool TSqlRegister::State::AppendJournal(QSqlQuery &, JournalRow row)
{
    QSqlQuery *head =
            Cached(QStringLiteral("SELECT seq, hash FROM journal ORDER BY seq DESC LIMIT 1"), {});
    if (head == nullptr)
        return false;
    row.Seq = 1;
    row.Prev = ChainStart();
    if (head->next()) {
        row.Seq = head->value(0).toLongLong() + 1;
        row.Prev = head->value(1).toString();
    }
    head->finish();
    row.Hash = RowHash(row);
    QSqlQuery *insert = Cached(
            QStringLiteral("INSERT INTO journal (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                           "?, ?, ?, ?, ?)")
                    .arg(JournalColumns),
            {QVariant::fromValue<qint64>(row.Seq), row.ChangedAt, row.ChangedBy,
             QVariant::fromValue<qint64>(row.Entry), row.Kind, row.Time, row.Station, row.Operator,
             row.Uid, row.Operation, row.Facility, row.Code, row.Mask, row.Outcome, row.Detail,
             row.Prev, row.Hash});
    const bool appended = insert != nullptr;
    if (appended)
        insert->finish();
    if (appended)
        Appended = {Appended.Identity, row.Seq, row.Hash, row.ChangedAt};
    return appended;
}

bool TSqlRegister::State::ReadAppended(QSqlQuery &query)
{
    if (!query.exec(QStringLiteral("SELECT seq, hash, changed_at FROM journal ORDER BY seq DESC "
                                   "LIMIT 1"))
        || !query.next())
        return false;
    Appended = {Appended.Identity, query.value(0).toLongLong(), query.value(1).toString(),
                query.value(2).toString()};
    query.finish();
    return true;
}

bool TSqlRegister::State::ChainEntries(QSqlQuery &query)
{
    if (!Run(query, QStringLiteral("INSERT INTO register_identity (identity) VALUES (?)"),
             {QUuid::createUuid().toString(QUuid::WithoutBraces)}))
        return false;
    QSqlQuery insert(Database());
    if (!insert.prepare(QStringLiteral("INSERT INTO journal (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
                                       "?, ?, ?, ?, ?, ?, ?, ?, ?)")
                                .arg(JournalColumns))) {
        query = std::move(insert);
        return false;
    }
    // The entries are read ten thousand at a time, as a server's driver holds one result at a
    // time on its connection. Each becomes an open row as it stands, by whom and when it was
    // made.
    qint64 after = 0;
    QString previous = ChainStart();
    qint64 seq = 0;
    for (;;) {
        std::vector<JournalRow> rows;
        if (!Run(query,
                 QStringLiteral("SELECT id, time, station, operator, uid, operation, facility, "
                                "code, mask, outcome, detail FROM entries WHERE id > ? ORDER BY "
                                "id LIMIT 10000"),
                 {QVariant::fromValue<qint64>(after)}))
            return false;
        while (query.next()) {
            JournalRow row;
            row.Entry = query.value(0).toLongLong();
            row.Kind = QStringLiteral("open");
            QVariant *const fields[] = {&row.Time,      &row.Station,  &row.Operator, &row.Uid,
                                        &row.Operation, &row.Facility, &row.Code,     &row.Mask};
            int column = 1;
            for (QVariant *field : fields) {
                *field = query.isNull(column) ? QVariant()
                                              : QVariant(query.value(column).toString());
                ++column;
            }
            row.ChangedAt = row.Time.toString();
            row.ChangedBy = row.Operator.toString();
            row.Outcome = query.value(9).toString();
            row.Detail = query.value(10).toString();
            rows.push_back(std::move(row));
        }
        query.finish();
        if (rows.empty())
            return true;
        for (JournalRow &row : rows) {
            row.Seq = ++seq;
            row.Prev = previous;
            row.Hash = RowHash(row);
            previous = row.Hash;
            const QVariant values[] = {QVariant::fromValue<qint64>(row.Seq),
                                       row.ChangedAt,
                                       row.ChangedBy,
                                       QVariant::fromValue<qint64>(row.Entry),
                                       row.Kind,
                                       row.Time,
                                       row.Station,
                                       row.Operator,
                                       row.Uid,
                                       row.Operation,
                                       row.Facility,
                                       row.Code,
                                       row.Mask,
                                       row.Outcome,
                                       row.Detail,
                                       row.Prev,
                                       row.Hash};
            int at = 0;
            for (const QVariant &value : values)
                insert.bindValue(at++, value);
            if (!insert.exec()) {
                query = std::move(insert);
                return false;
            }
        }
        after = rows.back().Entry;
    }
}

bool TSqlRegister::State::CheckNumberRows(QSqlQuery &, std::int32_t facility, std::uint16_t code,
                                          QString &broken)
{
    // The entries of the number and of every card that ever carried it, each beside the rows
    // that opened and settled it: what the holders were decided from, as the journal has it.
    QSqlQuery *found = Cached(
            QStringLiteral("SELECT e.id, e.time, e.station, e.operator, e.uid, e.operation, "
                           "e.facility, e.code, e.mask, e.outcome, e.detail, %1, %2 FROM entries "
                           "AS e LEFT JOIN journal AS o ON o.entry = e.id AND o.kind = 'open' "
                           "LEFT JOIN journal AS s ON s.entry = e.id AND s.kind = 'settle' WHERE "
                           "(e.facility = ? AND e.code = ?) OR e.uid IN (SELECT uid FROM entries "
                           "WHERE facility = ? AND code = ? AND uid IS NOT NULL)")
                    .arg(QString::fromLatin1(JournalColumns)
                                 .replace(QStringLiteral(", "), QStringLiteral(", o."))
                                 .prepend(QStringLiteral("o.")),
                         QString::fromLatin1(JournalColumns)
                                 .replace(QStringLiteral(", "), QStringLiteral(", s."))
                                 .prepend(QStringLiteral("s."))),
            {facility, static_cast<int>(code), facility, static_cast<int>(code)});
    if (found == nullptr)
        return false;
    constexpr int opening = 11;
    constexpr int settling = opening + 17;
    const auto field = [&](int column) {
        return found->isNull(column) ? QVariant() : QVariant(found->value(column).toString());
    };
    while (broken.isEmpty() && found->next()) {
        const qint64 entry = found->value(0).toLongLong();
        if (found->isNull(opening)) {
            broken = RegisterText::tr("entry %1 is not what its journal says: it was changed past "
                                      "RU ZOR; run ruzor-cli register verify")
                             .arg(entry);
            break;
        }
        const JournalRow opened = JournalRowAt(*found, opening);
        std::optional<JournalRow> settled;
        if (!found->isNull(settling))
            settled = JournalRowAt(*found, settling);
        const JournalRow &last = settled ? *settled : opened;
        const bool same = opened.Time == field(1) && opened.Station == field(2)
                && opened.Operator == field(3) && opened.Uid == field(4)
                && opened.Operation == field(5) && opened.Facility == field(6)
                && opened.Code == field(7) && opened.Mask == field(8)
                && last.Outcome == found->value(9).toString()
                && last.Detail == found->value(10).toString();
        if (!same) {
            broken = RegisterText::tr("entry %1 is not what its journal says: it was changed past "
                                      "RU ZOR; run ruzor-cli register verify")
                             .arg(entry);
        } else if (RowHash(opened) != opened.Hash
                   || (settled && RowHash(*settled) != settled->Hash)) {
            broken = RegisterText::tr("row %1 of the journal was changed past RU ZOR; run "
                                      "ruzor-cli register verify")
                             .arg(RowHash(opened) != opened.Hash ? opened.Seq : settled->Seq);
        }
    }
    found->finish();
    return true;
}

TSqlRegister::TSqlRegister(const RegisterLocation &location, RegisterUse use)
    : Data(std::make_unique<State>())
{
    Data->Location = location;
    Data->Standing = use == RegisterUse::ruStation;
    Data->Engine = location.Server ? RegisterEngine::enPostgres : RegisterEngine::enSqlite;
    Data->Connection = QStringLiteral("ruzor-register-%1").arg(++ConnectionCount);
}

TSqlRegister::~TSqlRegister()
{
    if (Data->Unwritten)
        Data->Remember(*Data->Unwritten);
    if (QSqlDatabase::contains(Data->Connection)) {
        // The server lets a closed session's locks go only once its process has ended, a moment
        // later: the run is let go first, so that a station reading one of its cards right after
        // finds it ended. A connection that failed last is closed as it is.
        if (Data->Ready && Data->Engine == RegisterEngine::enPostgres && !Data->ReadOnly) {
            QSqlQuery query(Data->Database());
            (void)Run(query, QStringLiteral("SELECT pg_advisory_unlock(?)"), {Data->RunNumber});
        }
        Data->Close();
        QSqlDatabase::removeDatabase(Data->Connection);
    }
}

OpenedEntry TSqlRegister::Open(const EntryToOpen &entry, bool reissue)
{
    if (std::string problem = Data->EnsureWritable(); !problem.empty())
        return {{}, {}, problem};
    // Without the run's lock, another program would take the entry for one left behind.
    if (std::string problem = Data->LockRun(); !problem.empty())
        return {{}, {}, problem};
    const QString uid = NormalUid(entry.Uid);
    QSqlQuery query(Data->Database());
    if (!Data->Begin(query, Access::acWrite))
        return {{}, {}, Data->Failed(query)};
    // The card's UID may hold a number the card does not carry: then this is not the card that
    // took it, and writing it would end that card's hold.
    if (entry.Read && !uid.isEmpty()) {
        std::vector<RegisterEntry> latest;
        if (!Data->Select(query, CardLatestStatement(uid), latest))
            return {{}, {}, Data->Failed(query)};
        if (!latest.empty() && latest.front().Operation == RegisterOperation::opWorking
            && latest.front().Number) {
            const CardNumber &held = *latest.front().Number;
            const bool carries = entry.Carried && entry.Carried->Facility == held.Facility
                    && entry.Carried->Code == held.Code;
            if (!carries) {
                if (!query.exec(QStringLiteral("ROLLBACK")))
                    return {{}, {}, Data->Failed(query)};
                return {{}, {}, {}, UidInQuestion {held, latest.front().Time}};
            }
        }
    }
    QString detail;
    if (entry.Operation == RegisterOperation::opWorking && entry.Number) {
        const CardNumber &number = *entry.Number;
        // On a server the number's own lock orders the stations that issue it; on SQLite the
        // write lock taken by the transaction does.
        if (Data->Engine == RegisterEngine::enPostgres
            && !Run(query, QStringLiteral("SELECT pg_advisory_xact_lock(?, ?)"),
                    {number.Facility, static_cast<int>(number.Code)})) {
            return {{}, {}, Data->Failed(query)};
        }
        QString broken;
        if (!Data->CheckNumberRows(query, number.Facility, number.Code, broken))
            return {{}, {}, Data->Failed(query)};
        if (!broken.isEmpty()) {
            (void)query.exec(QStringLiteral("ROLLBACK"));
            return {{}, {}, Data->Problem(broken)};
        }
        std::vector<std::pair<RegisterEntryId, NumberHolder>> holders;
        if (!Data->HoldersOf(query, number.Facility, number.Code, holders))
            return {{}, {}, Data->Failed(query)};
        std::erase_if(holders,
                      [&](const auto &holder) { return holder.second.Uid == uid.toStdString(); });
        if (!holders.empty() && !reissue) {
            if (!query.exec(QStringLiteral("ROLLBACK")))
                return {{}, {}, Data->Failed(query)};
            return {{}, holders.back().second, {}};
        }
        if (!holders.empty()) {
            QStringList uids;
            for (const auto &[id, holder] : holders)
                uids.append(QString::fromStdString(holder.Uid));
            detail = QStringLiteral("issued again on purpose; held by %1")
                             .arg(uids.join(QStringLiteral(", ")));
        }
    }
    RegisterEntryId id = 0;
    if (!Data->AppendEntry(query, uid, entry.Operation, entry.Number, RegisterOutcome::rePending,
                           detail, id)
        || !Data->Commit(query)) {
        return {{}, {}, Data->Failed(query)};
    }
    // The station remembers the row that settles the entry: one write of its memory a card.
    return {id, {}, {}};
}

std::string TSqlRegister::Settle(RegisterEntryId id, RegisterOutcome outcome,
                                 const std::string &detail)
{
    if (outcome == RegisterOutcome::rePending)
        return Data->Problem(RegisterText::tr("an entry is settled as done or failed"));
    if (std::string problem = Data->EnsureWritable(); !problem.empty())
        return problem;
    QSqlQuery query(Data->Database());
    const QString given = Text(detail);
    const QString outcomeName = QString::fromUtf8(OutcomeName(outcome));
    const QVariant entryId = QVariant::fromValue<qint64>(id);
    qint64 settled = 0;
    if (Data->Engine == RegisterEngine::enPostgres) {
        // The server's function settles it and its trigger journals it; a station's role may not
        // update an entry itself.
        if (!Data->Begin(query, Access::acWrite)
            || !Run(query, QStringLiteral("SELECT settle_entry(?, ?, ?)"),
                    {entryId, outcomeName, given})
            || !query.next())
            return Data->Failed(query);
        settled = query.value(0).toLongLong();
        query.finish();
        if (settled == 1 && !Data->ReadAppended(query))
            return Data->Failed(query);
    } else {
        // A done entry keeps what it says already, such as a number issued again on purpose; a
        // failed one says why it failed.
        if (!Data->Begin(query, Access::acWrite))
            return Data->Failed(query);
        QSqlQuery *updated = outcome == RegisterOutcome::reDone
                ? Data->Cached(QStringLiteral("UPDATE entries SET outcome = 'done', detail = CASE "
                                              "WHEN ? = '' THEN detail WHEN detail = '' THEN ? "
                                              "ELSE detail || '; ' || ? END WHERE id = ? AND "
                                              "outcome = 'pending' RETURNING detail"),
                               {given, given, given, entryId})
                : Data->Cached(QStringLiteral("UPDATE entries SET outcome = 'failed', detail = ? "
                                              "WHERE id = ? AND outcome = 'pending' RETURNING "
                                              "detail"),
                               {given, entryId});
        if (updated == nullptr)
            return Data->Failed(query);
        // The entry's detail as it became, which the journal's row keeps.
        QString detailNow;
        if (updated->next()) {
            settled = 1;
            detailNow = updated->value(0).toString();
        }
        updated->finish();
        if (settled == 1) {
            JournalRow row;
            row.ChangedAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
            row.ChangedBy = Data->Operator;
            row.Entry = id;
            row.Kind = QStringLiteral("settle");
            row.Outcome = outcomeName;
            row.Detail = detailNow;
            if (!Data->AppendJournal(query, std::move(row)))
                return Data->Failed(query);
        }
    }
    if (settled != 1) {
        if (!query.exec(QStringLiteral("ROLLBACK")))
            return Data->Failed(query);
        return Data->Problem(
                QStringLiteral("entry %1 is not pending: it was settled already or never opened")
                        .arg(id));
    }
    if (!Data->Commit(query))
        return Data->Failed(query);
    Data->Remember(Data->Appended, State::Memorising::meWhenDue);
    return {};
}

PendingEntries TSqlRegister::PendingOf(const std::string &uid)
{
    PendingEntries pending;
    pending.Problem = Data->Ensure();
    // A register only read settles nothing.
    if (!pending.Problem.empty() || Data->ReadOnly)
        return pending;
    QSqlQuery query(Data->Database());
    const BoundStatement statement = CardPendingStatement(NormalUid(uid));
    QSqlQuery *rows = Data->Cached(statement.Sql, statement.Values);
    if (rows == nullptr) {
        pending.Problem = Data->Failed(query);
        return pending;
    }
    std::vector<std::pair<RegisterEntry, std::optional<qint64>>> found;
    while (rows->next()) {
        std::optional<qint64> run;
        if (!rows->isNull(11))
            run = rows->value(11).toLongLong();
        found.emplace_back(EntryAt(*rows), run);
    }
    rows->finish();
    // Entries written before runs were recorded come from programs that have ended. Each other
    // run's lock is tried once.
    std::map<qint64, bool> ended;
    for (auto &[entry, run] : found) {
        if (run && *run != Data->RunNumber) {
            const auto [known, first] = ended.try_emplace(*run, false);
            if (first)
                known->second = Data->RunEnded(query, *run);
            if (!known->second)
                continue;
        }
        pending.Entries.push_back(std::move(entry));
    }
    return pending;
}

std::string TSqlRegister::ForEach(const RegisterFilter &filter, ListingOrder order,
                                  std::size_t limit, const EntryTaker &take)
{
    if (std::string problem = Data->Ensure(); !problem.empty())
        return problem;
    QSqlQuery query(Data->Database());
    // Rows are handed on as they come: SQLite steps through its table, and the server's driver
    // takes a forward-only result a row at a time.
    query.setForwardOnly(true);
    const bool server = Data->Engine == RegisterEngine::enPostgres;
    // A listing of years takes longer than a look-up is given; a lock in its way is still given
    // up after the lock time-out.
    if (server
        && (!Data->Begin(query, Access::acRead)
            || !query.exec(QStringLiteral("SET LOCAL statement_timeout = 0")))) {
        return Data->Failed(query);
    }
    if (!Run(query, ListingStatement(filter, order, limit)))
        return Data->Failed(query);
    while (query.next()) {
        if (!take(EntryAt(query)))
            break;
    }
    if (query.lastError().isValid())
        return Data->Failed(query);
    query.finish();
    if (server && !query.exec(QStringLiteral("COMMIT")))
        return Data->Failed(query);
    return {};
}

RegisterListing TSqlRegister::List(const RegisterFilter &filter)
{
    RegisterListing listing;
    listing.Problem =
            ForEach(filter, ListingOrder::loOldestFirst, 0, [&](const RegisterEntry &entry) {
                listing.Entries.push_back(entry);
                return true;
            });
    if (!listing.Problem.empty())
        listing.Entries.clear();
    return listing;
}

NumberStatus TSqlRegister::StatusOf(std::int32_t facility, std::uint16_t code)
{
    NumberStatus status;
    status.Problem = Data->Ensure();
    if (!status.Problem.empty())
        return status;
    QSqlQuery query(Data->Database());
    // One snapshot for the holders and the lost entries.
    std::vector<std::pair<RegisterEntryId, NumberHolder>> holders;
    bool read =
            Data->Begin(query, Access::acRead) && Data->HoldersOf(query, facility, code, holders);
    for (std::size_t at = 0; read && at < holders.size(); ++at)
        read = Data->LostSince(query, facility, code, holders[at], status.Lost);
    if (!read || !query.exec(QStringLiteral("COMMIT"))) {
        status.Lost.clear();
        status.Problem = Data->Failed(query);
        return status;
    }
    for (auto &[id, holder] : holders)
        status.Holders.push_back(std::move(holder));
    std::sort(
            status.Lost.begin(), status.Lost.end(),
            [](const RegisterEntry &one, const RegisterEntry &other) { return one.Id < other.Id; });
    return status;
}

UidStatus TSqlRegister::StatusOf(const std::string &uid)
{
    UidStatus status;
    status.Problem = Data->Ensure();
    if (!status.Problem.empty())
        return status;
    QSqlQuery query(Data->Database());
    std::vector<RegisterEntry> latest;
    std::vector<RegisterEntry> lost;
    if (!Data->Begin(query, Access::acRead)
        || !Data->Select(query, CardLatestStatement(NormalUid(uid)), latest)
        || !Data->Select(query,
                         CardLostStatement(NormalUid(uid), latest.empty() ? 0 : latest.front().Id),
                         lost)
        || !Data->Select(query, CardPendingStatement(NormalUid(uid)), status.Pending)
        || !query.exec(QStringLiteral("COMMIT"))) {
        status.Pending.clear();
        status.Problem = Data->Failed(query);
        return status;
    }
    if (!latest.empty())
        status.Latest = std::move(latest.front());
    if (!lost.empty())
        status.Lost = std::move(lost.front());
    return status;
}

LostMarking TSqlRegister::MarkLost(std::int32_t facility, std::uint16_t code,
                                   const std::string &uid)
{
    return Data->MarkHolder(facility, code, uid, RegisterOperation::opLost);
}

LostMarking TSqlRegister::Release(std::int32_t facility, std::uint16_t code, const std::string &uid)
{
    return Data->MarkHolder(facility, code, uid, RegisterOperation::opRelease);
}

LostMarking TSqlRegister::State::MarkHolder(std::int32_t facility, std::uint16_t code,
                                            const std::string &uid, RegisterOperation operation)
{
    LostMarking marking;
    if (marking.Problem = EnsureWritable(); !marking.Problem.empty())
        return marking;
    if (marking.Problem = LockRun(); !marking.Problem.empty())
        return marking;
    const std::string number = std::to_string(facility) + ":" + std::to_string(code);
    QSqlQuery query(Database());
    // The number's lock and the write lock keep the holders as they were read until the mark is
    // made.
    std::vector<std::pair<RegisterEntryId, NumberHolder>> holders;
    if (!Begin(query, Access::acWrite)
        || (Engine == RegisterEngine::enPostgres
            && !Run(query, QStringLiteral("SELECT pg_advisory_xact_lock(?, ?)"),
                    {facility, static_cast<int>(code)}))
        || !HoldersOf(query, facility, code, holders)) {
        marking.Problem = Failed(query);
        return marking;
    }
    QString broken;
    if (!CheckNumberRows(query, facility, code, broken)) {
        marking.Problem = Failed(query);
        return marking;
    }
    if (!broken.isEmpty()) {
        (void)query.exec(QStringLiteral("ROLLBACK"));
        marking.Problem = Problem(broken);
        return marking;
    }
    const std::string wanted = NormalUid(uid).toStdString();
    std::erase_if(holders, [&](const auto &holder) {
        return !wanted.empty() && holder.second.Uid != wanted;
    });
    std::vector<RegisterEntry> lost;
    if (holders.empty()) {
        marking.Refusal = wanted.empty() ? number + " is held by no card"
                                         : number + " is not held by " + wanted;
    } else if (holders.size() > 1) {
        marking.Refusal = number + " is held by several cards:";
        for (const auto &[id, holder] : holders)
            marking.Refusal += " " + holder.Uid;
        marking.Refusal += operation == RegisterOperation::opLost ? "; name the card lost"
                                                                  : "; name the card to release";
    } else if (operation == RegisterOperation::opRelease) {
    } else if (!LostSince(query, facility, code, holders.front(), lost)) {
        marking.Problem = Failed(query);
        return marking;
    } else if (!lost.empty()) {
        marking.Refusal = "the card " + holders.front().second.Uid + " with " + number
                + " was marked lost already";
    }
    if (!marking.Refusal.empty()) {
        if (!query.exec(QStringLiteral("ROLLBACK")))
            marking.Problem = Failed(query);
        return marking;
    }
    marking.Uid = holders.front().second.Uid;
    RegisterEntryId id = 0;
    if (!AppendEntry(query, QString::fromStdString(marking.Uid), operation,
                     CardNumber {facility, code, {}}, RegisterOutcome::reDone, {}, id)
        || !query.exec(QStringLiteral("COMMIT"))) {
        marking.Uid.clear();
        marking.Problem = Failed(query);
        return marking;
    }
    Remember(Appended);
    return marking;
}

std::string TSqlRegister::SetUp(const std::string &stationsRole)
{
    if (Data->Engine != RegisterEngine::enPostgres)
        return Data->Problem(RegisterText::tr("roles are a server's: an SQLite register is the "
                                              "file of the system user who writes it"));
    // The schema is made, or brought up to date, by the administrator who runs this; then it is
    // given to the owner role, and the stations' role may read and append and nothing else.
    if (std::string problem = Data->Ensure(); !problem.empty())
        return problem;
    const QString stations = QString::fromStdString(stationsRole);
    const auto quoted = [](const QString &name) {
        return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\""))
                + QLatin1Char('"');
    };
    const QString literal = [&] {
        QString text = stations;
        return QLatin1Char('\'') + text.replace(QLatin1Char('\''), QStringLiteral("''"))
                + QLatin1Char('\'');
    }();
    const QStringList statements = {
            QStringLiteral("BEGIN"),
            QStringLiteral("SET LOCAL statement_timeout = 0"),
            QStringLiteral("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = "
                           "'ruzor_owner') THEN CREATE ROLE ruzor_owner NOLOGIN; END IF; END $$"),
            QStringLiteral("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = %1) "
                           "THEN CREATE ROLE %2 NOLOGIN; END IF; END $$")
                    .arg(literal, quoted(stations)),
            QStringLiteral("ALTER TABLE entries OWNER TO ruzor_owner"),
            QStringLiteral("ALTER TABLE journal OWNER TO ruzor_owner"),
            QStringLiteral("ALTER TABLE register_identity OWNER TO ruzor_owner"),
            QStringLiteral("ALTER TABLE schema_version OWNER TO ruzor_owner"),
            QStringLiteral("ALTER FUNCTION entries_refuse_deletion() OWNER TO ruzor_owner"),
            QStringLiteral("ALTER FUNCTION entries_check_settlement() OWNER TO ruzor_owner"),
            QStringLiteral("ALTER FUNCTION journal_refuse_change() OWNER TO ruzor_owner"),
            QStringLiteral("ALTER FUNCTION journal_field(TEXT) OWNER TO ruzor_owner"),
            QStringLiteral("ALTER FUNCTION journal_row_hash(journal) OWNER TO ruzor_owner"),
            QStringLiteral("ALTER FUNCTION register_now() OWNER TO ruzor_owner"),
            QStringLiteral("ALTER FUNCTION entries_filled_by_server() OWNER TO ruzor_owner"),
            QStringLiteral("ALTER FUNCTION journal_append() OWNER TO ruzor_owner"),
            QStringLiteral("ALTER FUNCTION settle_entry(BIGINT, TEXT, TEXT) OWNER TO ruzor_owner"),
            QStringLiteral("REVOKE ALL ON entries, journal, register_identity, schema_version "
                           "FROM PUBLIC"),
            QStringLiteral("REVOKE ALL ON SEQUENCE entries_id_seq FROM PUBLIC"),
            QStringLiteral("GRANT SELECT ON entries, journal, register_identity, schema_version "
                           "TO %1")
                    .arg(quoted(stations)),
            // Every column but the id, which the sequence gives: a station that chose ids ahead of
            // it would have the appends after collide.
            QStringLiteral("GRANT INSERT (time, station, operator, uid, operation, facility, "
                           "code, mask, outcome, detail, run) ON entries TO %1")
                    .arg(quoted(stations)),
            QStringLiteral("GRANT USAGE ON SEQUENCE entries_id_seq TO %1").arg(quoted(stations)),
            QStringLiteral("GRANT EXECUTE ON FUNCTION settle_entry(BIGINT, TEXT, TEXT) TO %1")
                    .arg(quoted(stations)),
            QStringLiteral("COMMIT"),
    };
    QSqlQuery query(Data->Database());
    for (const QString &statement : statements) {
        if (!query.exec(statement))
            return Data->Failed(query);
    }
    return {};
}

void TSqlRegister::RememberIn(const QString &memoryPath)
{
    Data->MemoryPath = memoryPath;
}

QString TSqlRegister::DefaultMemoryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + QStringLiteral("/ruzor/station-state");
}

std::optional<JournalHead> TSqlRegister::Remembered() const
{
    return Data->Remembered();
}

JournalVerdict TSqlRegister::Verify(const JournalHead *checkpoint)
{
    if (std::string problem = Data->Ensure(); !problem.empty())
        return {0, 0, JournalBreak::jbNone, 0, 0, {}, {}, problem};
    QSqlDatabase database = Data->Database();
    JournalVerdict verdict =
            VerifyJournal(database, Data->Engine == RegisterEngine::enPostgres, checkpoint);
    if (!verdict.Problem.empty())
        verdict.Problem = Data->Problem(QString::fromStdString(verdict.Problem));
    return verdict;
}

JournalHeadRead TSqlRegister::Head()
{
    JournalHeadRead read;
    if (read.Problem = Data->Ensure(); !read.Problem.empty())
        return read;
    QSqlQuery query(Data->Database());
    if (!query.exec(QStringLiteral("SELECT identity FROM register_identity")) || !query.next()) {
        read.Problem = Data->Failed(query);
        return read;
    }
    read.Head.Identity = query.value(0).toString();
    query.finish();
    if (!query.exec(QStringLiteral("SELECT seq, hash, changed_at FROM journal ORDER BY seq DESC "
                                   "LIMIT 1"))) {
        read.Problem = Data->Failed(query);
        return read;
    }
    if (query.next()) {
        read.Head.Seq = query.value(0).toLongLong();
        read.Head.Hash = query.value(1).toString();
        read.Head.ChangedAt = query.value(2).toString();
    } else {
        read.Head.Hash = ChainStart();
    }
    query.finish();
    return read;
}

Adoption TSqlRegister::Adopt()
{
    Adoption adoption;
    adoption.Before = Data->Remembered();
    // The station forgets what it knew, takes the register as it finds it, and remembers that.
    Data->Forget();
    Data->Close();
    const JournalHeadRead now = Head();
    adoption.Problem = now.Problem;
    if (!adoption.Problem.empty())
        return adoption;
    adoption.Now = now.Head;
    Data->Remember(now.Head);
    return adoption;
}

const RegisterLocation &TSqlRegister::Location() const
{
    return Data->Location;
}

QString TSqlRegister::Where() const
{
    return Data->Where();
}

bool TSqlRegister::ReadOnly() const
{
    return Data->ReadOnly;
}

QString TSqlRegister::DefaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + QStringLiteral("/ruzor/register.sqlite");
}

} // namespace ruzor

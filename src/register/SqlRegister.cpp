#include "SqlRegister.h"

#include "RegisterSchema.h"
#include "RegisterStatements.h"

#include <QCoreApplication>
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
#include <QVariant>

#include <algorithm>
#include <atomic>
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

// A run number of its own for every register object: random, positive, never the schema's key.
qint64 NewRunNumber()
{
    for (;;) {
        const auto run = static_cast<qint64>(QRandomGenerator::system()->generate64() >> 2);
        if (run != 0 && run != SchemaLockKey)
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
        const QSqlError error = query.lastError();
        // Its statement is let go while the connection still exists.
        query.clear();
        return Failed(error);
    }

    void Close()
    {
        Database().close();
        Ready = false;
    }

    [[nodiscard]] bool Begin(QSqlQuery &query, Access access) const
    {
        if (Engine == RegisterEngine::enPostgres) {
            return query.exec(access == Access::acWrite
                                      ? QStringLiteral("BEGIN")
                                      : QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ"));
        }
        // A writer takes the file's write lock before it reads, so that what it decides on
        // cannot change before it writes.
        return query.exec(access == Access::acWrite ? QStringLiteral("BEGIN IMMEDIATE")
                                                    : QStringLiteral("BEGIN"));
    }

    [[nodiscard]] std::string Ensure();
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
                                   const QString &detail, RegisterEntryId &id) const;
    // The holders of the number, and the id of the entry by which each holds it.
    [[nodiscard]] bool
    HoldersOf(QSqlQuery &query, std::int32_t facility, std::uint16_t code,
              std::vector<std::pair<RegisterEntryId, NumberHolder>> &holders) const;
    // The lost entries of the card for the number since the entry by which it holds it.
    [[nodiscard]] bool LostSince(QSqlQuery &query, std::int32_t facility, std::uint16_t code,
                                 const std::pair<RegisterEntryId, NumberHolder> &holder,
                                 std::vector<RegisterEntry> &lost) const;
    [[nodiscard]] bool Select(QSqlQuery &query, const BoundStatement &statement,
                              std::vector<RegisterEntry> &entries) const;
};

std::string TSqlRegister::State::Ensure()
{
    if (Ready)
        return {};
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
        database.setConnectOptions(options.join(QLatin1Char(';')));
    } else {
        const QString path = Path();
        ReadOnly = QFileInfo::exists(path) && !MayWrite(path);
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
    // A user the server lets only read gets the register as it is, whatever its version.
    if (Engine == RegisterEngine::enPostgres && version > 0 && version <= SchemaVersion) {
        if (!query.exec(QStringLiteral("SELECT has_table_privilege('entries', 'INSERT')"))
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
    if (!Run(query, QStringLiteral("UPDATE schema_version SET version = ?"), {SchemaVersion})
        || !query.exec(QStringLiteral("COMMIT"))) {
        return Failed(query);
    }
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
                                      RegisterEntryId &id) const
{
    const QString time = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    const bool appended = Run(query,
                              QStringLiteral("INSERT INTO entries (time, station, operator, uid, "
                                             "operation, facility, code, mask, outcome, detail, "
                                             "run) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                                             "RETURNING id"),
                              {time, Station, Operator, uid.isEmpty() ? QVariant() : uid,
                               QString::fromUtf8(OperationName(operation)),
                               number ? QVariant(number->Facility) : QVariant(),
                               number ? QVariant(number->Code) : QVariant(),
                               number ? NullableText(number->MaskText) : QVariant(),
                               QString::fromUtf8(OutcomeName(outcome)),
                               detail.isEmpty() ? QStringLiteral("") : detail, RunNumber})
            && query.next();
    if (appended)
        id = query.value(0).toLongLong();
    // A statement still under way would keep the transaction from committing.
    query.finish();
    return appended;
}

bool TSqlRegister::State::HoldersOf(
        QSqlQuery &query, std::int32_t facility, std::uint16_t code,
        std::vector<std::pair<RegisterEntryId, NumberHolder>> &holders) const
{
    if (!Run(query, HoldersStatement(facility, code)))
        return false;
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
                                    std::vector<RegisterEntry> &lost) const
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

bool TSqlRegister::State::Select(QSqlQuery &query, const BoundStatement &statement,
                                 std::vector<RegisterEntry> &entries) const
{
    if (!Run(query, statement))
        return false;
    while (query.next())
        entries.push_back(EntryAt(query));
    query.finish();
    return true;
}

TSqlRegister::TSqlRegister(const RegisterLocation &location) : Data(std::make_unique<State>())
{
    Data->Location = location;
    Data->Engine = location.Server ? RegisterEngine::enPostgres : RegisterEngine::enSqlite;
    Data->Connection = QStringLiteral("ruzor-register-%1").arg(++ConnectionCount);
}

TSqlRegister::~TSqlRegister()
{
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
        || !query.exec(QStringLiteral("COMMIT"))) {
        return {{}, {}, Data->Failed(query)};
    }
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
    // A done entry keeps what it says already, such as a number issued again on purpose; a
    // failed one says why it failed.
    const bool updated = outcome == RegisterOutcome::reDone
            ? Run(query,
                  QStringLiteral("UPDATE entries SET outcome = 'done', detail = CASE WHEN ? = '' "
                                 "THEN detail WHEN detail = '' THEN ? ELSE detail || '; ' || ? "
                                 "END WHERE id = ? AND outcome = 'pending'"),
                  {given, given, given, QVariant::fromValue<qint64>(id)})
            : Run(query,
                  QStringLiteral("UPDATE entries SET outcome = 'failed', detail = ? "
                                 "WHERE id = ? AND outcome = 'pending'"),
                  {given, QVariant::fromValue<qint64>(id)});
    if (!updated)
        return Data->Failed(query);
    if (query.numRowsAffected() != 1) {
        return Data->Problem(
                QStringLiteral("entry %1 is not pending: it was settled already or never opened")
                        .arg(id));
    }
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
    if (!Run(query, CardPendingStatement(NormalUid(uid)))) {
        pending.Problem = Data->Failed(query);
        return pending;
    }
    std::vector<std::pair<RegisterEntry, std::optional<qint64>>> found;
    while (query.next()) {
        std::optional<qint64> run;
        if (!query.isNull(11))
            run = query.value(11).toLongLong();
        found.emplace_back(EntryAt(query), run);
    }
    query.finish();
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
    LostMarking marking;
    if (marking.Problem = Data->EnsureWritable(); !marking.Problem.empty())
        return marking;
    if (marking.Problem = Data->LockRun(); !marking.Problem.empty())
        return marking;
    const std::string number = std::to_string(facility) + ":" + std::to_string(code);
    QSqlQuery query(Data->Database());
    // The number's lock and the write lock keep the holders as they were read until the mark is
    // made.
    std::vector<std::pair<RegisterEntryId, NumberHolder>> holders;
    if (!Data->Begin(query, Access::acWrite)
        || (Data->Engine == RegisterEngine::enPostgres
            && !Run(query, QStringLiteral("SELECT pg_advisory_xact_lock(?, ?)"),
                    {facility, static_cast<int>(code)}))
        || !Data->HoldersOf(query, facility, code, holders)) {
        marking.Problem = Data->Failed(query);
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
        marking.Refusal += "; name the card lost";
    } else if (!Data->LostSince(query, facility, code, holders.front(), lost)) {
        marking.Problem = Data->Failed(query);
        return marking;
    } else if (!lost.empty()) {
        marking.Refusal = "the card " + holders.front().second.Uid + " with " + number
                + " was marked lost already";
    }
    if (!marking.Refusal.empty()) {
        if (!query.exec(QStringLiteral("ROLLBACK")))
            marking.Problem = Data->Failed(query);
        return marking;
    }
    marking.Uid = holders.front().second.Uid;
    RegisterEntryId id = 0;
    if (!Data->AppendEntry(query, QString::fromStdString(marking.Uid), RegisterOperation::opLost,
                           CardNumber {facility, code, {}}, RegisterOutcome::reDone, {}, id)
        || !query.exec(QStringLiteral("COMMIT"))) {
        marking.Uid.clear();
        marking.Problem = Data->Failed(query);
    }
    return marking;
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

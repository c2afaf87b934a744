#pragma once

#include "KeyConvention.h"
#include "Keys.h"

#include <QSettings>
#include <QString>
#include <QStringList>

#include <optional>

namespace ruzor {

// A PostgreSQL server shared by several stations, from postgresql://USER@HOST[:PORT]/DB. The
// password is never part of it: libpq takes it from PGPASSWORD or ~/.pgpass.
struct PostgresServer
{
    QString User {};
    QString Host {};
    int Port = 5432;
    QString Database {};
    // libpq's sslmode (disable, require, verify-ca, verify-full) and the root certificate a
    // verifying mode checks the server against; empty: libpq's defaults, which only a server on
    // this machine keeps (one elsewhere is reached with require).
    QString SslMode {};
    QString SslRootCert {};
    // The station's own client certificate and its private key, for a server that lets its user
    // in by certificate; both or neither. Empty: libpq's defaults in ~/.postgresql.
    QString SslCert {};
    QString SslKey {};
};

// Where the register of the cards made lives.
struct RegisterLocation
{
    // False: nothing is recorded.
    bool Enabled = true;
    // The SQLite file; empty for the default, $XDG_DATA_HOME/ruzor/register.sqlite.
    QString Path;
    // Set: the register is on this server, and Path is not used.
    std::optional<PostgresServer> Server;
};

// What the optional settings file may set: the keys of the service cards, the reader, the devices
// that stand for COM1, COM2, ..., and the register.
struct Configuration
{
    OwnCardKeys Keys;
    // [reader] backend=pcsc: a PC/SC reader instead of the serial one ([reader] backend=serial).
    bool Pcsc = false;
    // [reader] pcsc: parts of the PC/SC readers' names, "all" for every contactless reader; a
    // batch of working cards runs on every reader they name, any other command on the first.
    // Empty: the first contactless one, else the first.
    QStringList PcscNames;
    // [reader] pcsc-keys: the PC/SC reader's key convention, for a reader whose answers mislead
    // the search for it; none: the reader is asked.
    std::optional<KeyConvention> PcscKeys;
    // Empty: the devices are found by scanning.
    QStringList Ports;
    RegisterLocation Register;
};

struct ConfigurationRead
{
    std::optional<Configuration> Taken;
    // When nothing was taken: a message for the operator, a line for each problem, that names the
    // file, the key or the line, and what is wrong there.
    QString Problem;
    // What the operator should hear once at start although the settings were taken, a line each:
    // a file that holds keys and that others may read, a register reached without encryption.
    QString Warning;
};

// Reads the settings; a value that is set must be valid, and a value that is not set keeps its
// default. The file itself may hold only the known sections and keys, each key once.
[[nodiscard]] ConfigurationRead ReadConfiguration(const QSettings &settings);

// Reads the program's one settings file, $XDG_CONFIG_HOME/ruzor/ruzor.conf (the registry on
// Windows), which the window and ruzor-cli share; nothing from a system-wide file slips in
// beside it.
[[nodiscard]] ConfigurationRead ReadSettingsFile();

} // namespace ruzor

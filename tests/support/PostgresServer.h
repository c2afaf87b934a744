#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>
#include <string>
#include <vector>

namespace ruzor::test {

// What a server presents to a client that asks for TLS: its certificate and private key, in PEM
// files.
struct ServerCertificate
{
    QString CertificateFile;
    QString KeyFile;
};

// Roles that a server lets in by a client certificate alone: one that the authority signed and
// that names the role as its common name. The same roles are refused without one, and over a
// plain connection.
struct ClientCertificates
{
    QString AuthorityFile;
    QStringList Roles;
};

// A PostgreSQL server of the test's own: initdb and pg_ctl of the newest installed version in a
// temporary folder, trusting every local connection, listening on 127.0.0.1 only, on a free
// port. initdb refuses to run as root, so a test run as root runs the server as nobody. The
// server is stopped and its folder removed with the object. Given a certificate, it takes TLS
// connections too, as well as plain ones, and given client certificates as well, asks the roles
// they name for one.
class TPostgresServer
{
public:
    explicit TPostgresServer(const std::optional<ServerCertificate> &certificate = {},
                             const std::optional<ClientCertificates> &clients = {});
    ~TPostgresServer();
    TPostgresServer(const TPostgresServer &) = delete;
    TPostgresServer &operator=(const TPostgresServer &) = delete;

    // Starts the server again after Stop, on the same port; false when it did not start.
    bool Start();
    // Stops it at once, as a crash would.
    bool Stop();

    // Why the server is not running; empty when it is.
    std::string Problem;
    QString Host = QStringLiteral("127.0.0.1");
    int Port = 0;
    // The superuser, who may connect without a password.
    QString User = QStringLiteral("ruzor");

private:
    // Runs one of the server's programs to its end, as nobody when the test runs as root, with
    // its output appended to the folder's log; true when it exited with 0.
    bool RunTool(const std::string &tool, std::vector<std::string> arguments);

    // Copies the certificate and its key into the folder for the server's user, who alone may read
    // the key, as the server demands.
    bool TakeCertificate(const ServerCertificate &certificate);
    // Copies the clients' authority into the folder and puts the roles' rules before the rules
    // that trust every connection, since the server takes the first rule that fits.
    bool RequireCertificates(const ClientCertificates &clients);

    std::string Bin;
    QTemporaryDir Folder;
    bool Tls = false;
    bool ClientsChecked = false;
    bool Running = false;
};

} // namespace ruzor::test

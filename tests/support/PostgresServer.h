#pragma once

#include <QString>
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

// A PostgreSQL server of the test's own: initdb and pg_ctl of the newest installed version in a
// temporary folder, trusting every local connection, listening on 127.0.0.1 only, on a free
// port. initdb refuses to run as root, so a test run as root runs the server as nobody. The
// server is stopped and its folder removed with the object. Given a certificate, it takes TLS
// connections too, as well as plain ones.
class TPostgresServer
{
public:
    explicit TPostgresServer(const std::optional<ServerCertificate> &certificate = {});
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

    std::string Bin;
    QTemporaryDir Folder;
    bool Tls = false;
    bool Running = false;
};

} // namespace ruzor::test

/*
 * Builds a throwaway PostgreSQL cluster and drives it through the server's own programs, each run
 * to its end by RunTool. The constructor's order matters: initdb must have written the data folder
 * before RequireCertificates edits the rules in it, and Tls and ClientsChecked must be set before
 * Start turns them into server options. A step that fails leaves its reason in Problem and ends
 * the construction. Start and Stop keep Running in step with what pg_ctl reports, and the cluster
 * and Port outlive a Stop, so a test can take the server down and bring it back.
 */
#include "PostgresServer.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char **environ;

namespace ruzor::test {

namespace {

// The user and group nobody.
constexpr uid_t Nobody = 65534;

// The bin folder of the newest PostgreSQL installed, empty when there is none.
std::string ServerBin()
{
    const QDir versions(QStringLiteral("/usr/lib/postgresql"));
    QStringList found = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Versions are compared as numbers, since as text 9 would come after 16. A folder whose name
    // is not a number counts as 0 and is tried last.
    std::sort(found.begin(), found.end(),
              [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
    for (auto version = found.crbegin(); version != found.crend(); ++version) {
        const QString bin = versions.filePath(*version + QStringLiteral("/bin"));
        // A version folder without both programs, as a client-only installation may leave, is
        // passed over for the next older one.
        if (QFile::exists(bin + QStringLiteral("/initdb"))
            && QFile::exists(bin + QStringLiteral("/pg_ctl")))
            return bin.toStdString();
    }
    return {};
}

// A port on 127.0.0.1 that nothing listens on now.
int FreePort()
{
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    // The port in address is still 0, which lets the kernel choose a free one; getsockname then
    // reads the choice back. When any of these calls fails the result stays 0.
    if (probe >= 0 && bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0
        && getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (probe >= 0)
        close(probe);
    return port;
}

// Copies a file the server reads into its folder, for the server's user alone, as the server
// demands of its key.
bool CopyForServer(const QString &from, const QString &to)
{
    // QFile::copy does not overwrite, so each target can be written once per folder. Only root
    // hands the file over to nobody; otherwise the server runs as the test's own user, who owns
    // the copy already.
    return QFile::copy(from, to) && QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner)
            && (geteuid() != 0 || chown(QFile::encodeName(to).constData(), Nobody, Nobody) == 0);
}

} // namespace

// The folder is in /tmp, which nobody may enter, never under a home folder such as /root.
TPostgresServer::TPostgresServer(const std::optional<ServerCertificate> &certificate,
                                 const std::optional<ClientCertificates> &clients)
    : Bin(ServerBin()), Folder(QStringLiteral("/tmp/ruzor-postgres-XXXXXX"))
{
    if (Bin.empty()) {
        Problem = "PostgreSQL is not installed: no /usr/lib/postgresql/*/bin/initdb";
        return;
    }
    if (!Folder.isValid()) {
        Problem = "no temporary folder for the server";
        return;
    }
    const std::string folder = Folder.path().toStdString();
    // initdb runs as nobody in this case and has to create its data folder inside this one.
    if (geteuid() == 0 && chown(folder.c_str(), Nobody, Nobody) != 0) {
        Problem = "the server's folder cannot be given to nobody";
        return;
    }
    // The data need not survive a crash of the machine: no sync makes the tests quicker.
    if (!RunTool("initdb",
                 {"--pgdata=" + folder + "/data", "--auth=trust", "--username=ruzor",
                  "--encoding=UTF8", "--locale=C", "--no-sync"})) {
        Problem = "initdb failed; see " + folder + "/log";
        return;
    }
    if (certificate && !TakeCertificate(*certificate)) {
        Problem = "the server's certificate or key cannot be copied to " + folder;
        return;
    }
    Tls = certificate.has_value();
    if (clients && !Tls) {
        Problem = "a client certificate is asked for over TLS only: the server needs one too";
        return;
    }
    if (clients && !RequireCertificates(*clients)) {
        Problem = "the clients' authority or rules cannot be written to " + folder;
        return;
    }
    ClientsChecked = clients.has_value();
    // A port found free may be taken by someone else before the server binds it.
    for (int attempt = 0; attempt < 3 && !Running; ++attempt) {
        // Each attempt takes a new port, and Start sets Problem anew, so a success on a later
        // attempt clears the message of an earlier one.
        Port = FreePort();
        Start();
    }
}

TPostgresServer::~TPostgresServer()
{
    // Runs before the members are destroyed, so the server is down by the time Folder removes its
    // files.
    Stop();
}

bool TPostgresServer::Start()
{
    const std::string folder = Folder.path().toStdString();
    // The options are put together on every start, so a restart gets the same port and TLS
    // settings. The Unix socket goes into the folder too, which keeps it apart from a PostgreSQL
    // that the machine itself runs.
    std::string options = "-c listen_addresses=127.0.0.1 -c fsync=off -p " + std::to_string(Port)
            + " -k " + folder;
    if (Tls) {
        options += " -c ssl=on -c ssl_cert_file=" + folder + "/server.crt -c ssl_key_file=" + folder
                + "/server.key";
    }
    if (ClientsChecked)
        options += " -c ssl_ca_file=" + folder + "/clients.crt";
    // With --wait, pg_ctl returns success only once the server is up, so Running means that a
    // client can connect. The server's own messages go to server.log, those of the tools to log.
    Running = RunTool("pg_ctl",
                      {"start", "--pgdata=" + folder + "/data", "--log=" + folder + "/server.log",
                       "--wait", "--timeout=30", "--options=" + options});
    Problem = Running ? std::string() : "the server did not start; see " + folder + "/server.log";
    return Running;
}

bool TPostgresServer::Stop()
{
    if (!Running)
        return true;
    // Immediate mode skips the orderly shutdown, so the next Start goes through crash recovery. If
    // pg_ctl fails, Running stays true and a later Stop tries again.
    Running = !RunTool("pg_ctl",
                       {"stop", "--pgdata=" + Folder.path().toStdString() + "/data",
                        "--mode=immediate", "--wait"});
    return !Running;
}

bool TPostgresServer::TakeCertificate(const ServerCertificate &certificate)
{
    const QString folder = Folder.path();
    // Start names these two files in its options, so the names must agree there and here.
    return CopyForServer(certificate.CertificateFile, folder + QStringLiteral("/server.crt"))
            && CopyForServer(certificate.KeyFile, folder + QStringLiteral("/server.key"));
}

bool TPostgresServer::RequireCertificates(const ClientCertificates &clients)
{
    const QString folder = Folder.path();
    if (!CopyForServer(clients.AuthorityFile, folder + QStringLiteral("/clients.crt")))
        return false;
    // The file initdb wrote stays its user's, and is written again in place.
    QFile rules(folder + QStringLiteral("/data/pg_hba.conf"));
    // Opened without truncating, so the rules from initdb can still be read and the file keeps its
    // owner and mode.
    if (!rules.open(QIODevice::ReadWrite))
        return false;
    QByteArray written;
    for (const QString &role : clients.Roles) {
        const QByteArray name = role.toUtf8();
        // For a listed role, a TLS connection meets the first line and needs a certificate, a
        // plain TCP one falls to the second and a Unix socket one to the third, and both of those
        // are refused. The cert line must precede the host line, which fits TLS connections too.
        // Other roles pass on to initdb's own rules below.
        written += "hostssl all " + name + " 127.0.0.1/32 cert\n";
        written += "host all " + name + " 127.0.0.1/32 reject\n";
        written += "local all " + name + " reject\n";
    }
    written += rules.readAll();
    // Reading moved the position to the end, so it goes back to the start. The new text contains
    // all of the old, so it is never shorter and leaves no remains behind it.
    return rules.seek(0) && rules.write(written) == written.size();
}

bool TPostgresServer::RunTool(const std::string &tool, std::vector<std::string> arguments)
{
    const std::string program = Bin + "/" + tool;
    const std::string folder = Folder.path().toStdString();
    const std::string log = folder + "/log";
    arguments.insert(arguments.begin(), program);
    // Filled only after the program's name was inserted, since the insertion moves the strings
    // that these pointers lead to.
    std::vector<char *> argumentArray;
    for (std::string &argument : arguments)
        argumentArray.push_back(argument.data());
    argumentArray.push_back(nullptr);
    const bool asNobody = geteuid() == 0;

    // Between fork and exec the child calls only what is safe in a copy of a process with
    // threads.
    const pid_t pid = fork();
    if (pid == 0) {
        const int output = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
        // The groups go before the user, because after setuid the process no longer has the right
        // to change them. The log changes hands while the child is still root. chdir comes last
        // because the test's own working folder may be closed to nobody.
        if (output >= 0 && dup2(output, STDOUT_FILENO) >= 0 && dup2(output, STDERR_FILENO) >= 0
            && (!asNobody
                || (fchown(output, Nobody, Nobody) == 0 && setgroups(0, nullptr) == 0
                    && setgid(Nobody) == 0 && setuid(Nobody) == 0))
            && chdir(folder.c_str()) == 0)
            execve(program.c_str(), argumentArray.data(), environ);
        _exit(127);
    }
    int status = 0;
    // A failed fork, an end by a signal and the child's own 127 all come out as false. For a
    // start, the process waited for is pg_ctl, not the server it leaves running.
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)
            && WEXITSTATUS(status) == 0;
}

} // namespace ruzor::test

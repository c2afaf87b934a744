#pragma once

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <string>

namespace ruzor::test {

// Runs openssl in the folder; its error output, empty when it ran.
inline std::string OpenSsl(const QString &folder, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("openssl"), arguments);
    if (process.waitForFinished(30'000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0)
        return {};
    return "openssl " + arguments.join(u' ').toStdString() + ": "
            + process.readAllStandardError().toStdString() + process.errorString().toStdString();
}

// Makes a certificate authority of the test's own in the folder: name.crt, signed by itself,
// and name.key.
inline std::string MakeAuthority(const QString &folder, const QString &name)
{
    return OpenSsl(folder,
                   {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", "/CN=" + name, "-keyout", name + ".key",
                    "-out", name + ".crt"});
}

// Makes server.crt and server.key in the folder: a certificate for a server at 127.0.0.1, by that
// address alone, that the authority signs.
inline std::string MakeServerCertificate(const QString &folder, const QString &authority)
{
    if (std::string problem = OpenSsl(
                folder,
                {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-subj", "/CN=ruzor test server", "-addext", "subjectAltName=IP:127.0.0.1",
                 "-keyout", "server.key", "-out", "server.csr"});
        !problem.empty()) {
        return problem;
    }
    return OpenSsl(folder,
                   {"x509", "-req", "-in", "server.csr", "-CA", authority + ".crt", "-CAkey",
                    authority + ".key", "-set_serial", "2", "-copy_extensions", "copy", "-days",
                    "2", "-out", "server.crt"});
}

// Makes name.crt and name.key in the folder: a client's certificate for the role name, its common
// name, that the authority signs. libpq takes only a key that its owner alone may read.
inline std::string MakeClientCertificate(const QString &folder, const QString &authority,
                                         const QString &name)
{
    if (std::string problem = OpenSsl(
                folder,
                {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-subj", "/CN=" + name, "-keyout", name + ".key", "-out", name + ".csr"});
        !problem.empty()) {
        return problem;
    }
    if (!QFile::setPermissions(folder + u'/' + name + QStringLiteral(".key"),
                               QFile::ReadOwner | QFile::WriteOwner))
        return "the key of " + name.toStdString() + " cannot be made private";
    return OpenSsl(folder,
                   {"x509", "-req", "-in", name + ".csr", "-CA", authority + ".crt", "-CAkey",
                    authority + ".key", "-days", "2", "-out", name + ".crt"});
}

} // namespace ruzor::test

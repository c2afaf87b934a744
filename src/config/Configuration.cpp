#include "Configuration.h"

#include "Language.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QUrlQuery>

#include <sys/stat.h>

#include <algorithm>

namespace ruzor {

namespace {

// The settings file's refusals and warning, in the program's language.
class SettingsFile
{
    Q_DECLARE_TR_FUNCTIONS(SettingsFile)
};

const QString ProgrammingKeyName = QStringLiteral("keys/programming");
const QString DKeyName = QStringLiteral("keys/d");
const QString PortsName = QStringLiteral("serial/ports");
const QString BackendName = QStringLiteral("reader/backend");
const QString PcscName = QStringLiteral("reader/pcsc");
const QString PcscKeysName = QStringLiteral("reader/pcsc-keys");
const QString RegisterEnabledName = QStringLiteral("register/enabled");
const QString RegisterPathName = QStringLiteral("register/path");
const QString RegisterUrlName = QStringLiteral("register/url");

QString Refusal(const QSettings &settings, const QString &key, const QString &problem)
{
    return SettingsFile::tr("The settings file %1 is not valid: %2 %3.")
            .arg(settings.fileName(), key, problem);
}

// An INI value with commas comes back as a list; a key may be written with commas between its
// bytes, so the list is put back together.
QString TextOf(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

// Reads one key into key when it is set; the problem's text when it is set and not valid.
std::optional<QString> ReadKey(const QSettings &settings, const QString &name, MifareKey &key)
{
    if (!settings.contains(name))
        return std::nullopt;
    const KeySetting read = ReadKeySetting(TextOf(settings.value(name)).toStdString());
    if (!read.Key) {
        return Refusal(settings, name,
                       HandedText(QString::fromStdString(read.Problem))
                               + SettingsFile::tr(" (expected: 6 bytes as 12 hexadecimal digits, "
                                                  "such as 01.23.45.67.89.AB)"));
    }
    key = *read.Key;
    return std::nullopt;
}

// The query of a server's URL: sslmode=require|verify-ca|verify-full and sslrootcert=PATH, each
// once; anything else is refused.
bool TakeServerQuery(const QString &text, PostgresServer &server, QString &problem)
{
    const QUrlQuery query(text);
    for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded)) {
        QString *taken = nullptr;
        if (name == QStringLiteral("sslmode"))
            taken = &server.SslMode;
        else if (name == QStringLiteral("sslrootcert"))
            taken = &server.SslRootCert;
        if (taken == nullptr) {
            problem = SettingsFile::tr("has the parameter %1; only sslmode and sslrootcert are "
                                       "taken")
                              .arg(name);
            return false;
        }
        if (!taken->isEmpty()) {
            problem = SettingsFile::tr("gives %1 twice").arg(name);
            return false;
        }
        *taken = value;
    }
    static const QStringList modes = {QStringLiteral("require"), QStringLiteral("verify-ca"),
                                      QStringLiteral("verify-full")};
    if (query.hasQueryItem(QStringLiteral("sslmode")) && !modes.contains(server.SslMode)) {
        problem = SettingsFile::tr("has sslmode=%1; it takes require, verify-ca or verify-full")
                          .arg(server.SslMode);
        return false;
    }
    // The driver reads a semicolon as the end of an option.
    if (query.hasQueryItem(QStringLiteral("sslrootcert"))
        && (QDir::isRelativePath(server.SslRootCert)
            || server.SslRootCert.contains(QLatin1Char(';')))) {
        problem = SettingsFile::tr("has an sslrootcert that is not an absolute path without a "
                                   "semicolon");
        return false;
    }
    return true;
}

// postgresql://USER@HOST[:PORT]/DB[?sslmode=MODE&sslrootcert=PATH]; a password, or anything else
// in the query, is not taken.
std::optional<PostgresServer> ParseServerUrl(const QString &url, QString &problem)
{
    static const QRegularExpression form(QStringLiteral(
            R"(^postgres(?:ql)?://([^:@/?#\s]+)(:[^@/]*)?@)"
            R"(([A-Za-z0-9.\-]+|\[[0-9A-Fa-f:.]+\])(?::([0-9]{1,5}))?/([^/?#\s]+)(?:\?([^#\s]*))?$)"));
    const QRegularExpressionMatch match = form.match(url);
    if (!match.hasMatch()) {
        problem = SettingsFile::tr("is not postgresql://USER@HOST[:PORT]/DB");
        return std::nullopt;
    }
    if (match.capturedLength(2) != 0) {
        problem = SettingsFile::tr("carries a password; libpq takes it from PGPASSWORD or "
                                   "~/.pgpass, never from the settings file");
        return std::nullopt;
    }
    PostgresServer server {match.captured(1), match.captured(3), 5432, match.captured(5), {}, {}};
    if (server.Host.startsWith(QLatin1Char('[')))
        server.Host = server.Host.mid(1, server.Host.size() - 2);
    if (match.capturedLength(4) != 0) {
        server.Port = match.captured(4).toInt();
        if (server.Port < 1 || server.Port > 65535) {
            problem = SettingsFile::tr("has a port outside 1..65535");
            return std::nullopt;
        }
    }
    if (!TakeServerQuery(match.captured(6), server, problem))
        return std::nullopt;
    return server;
}

std::optional<QString> ReadRegister(const QSettings &settings, RegisterLocation &location)
{
    if (settings.contains(RegisterEnabledName)) {
        const QString enabled = TextOf(settings.value(RegisterEnabledName)).trimmed();
        if (enabled.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0)
            location.Enabled = true;
        else if (enabled.compare(QStringLiteral("false"), Qt::CaseInsensitive) == 0)
            location.Enabled = false;
        else
            return Refusal(settings, RegisterEnabledName, SettingsFile::tr("is not true or false"));
    }
    if (settings.contains(RegisterPathName)) {
        location.Path = TextOf(settings.value(RegisterPathName)).trimmed();
        if (location.Path.isEmpty())
            return Refusal(settings, RegisterPathName, SettingsFile::tr("is empty"));
        if (QDir::isRelativePath(location.Path))
            return Refusal(settings, RegisterPathName, SettingsFile::tr("is not an absolute path"));
    }
    if (settings.contains(RegisterUrlName)) {
        if (settings.contains(RegisterPathName))
            return Refusal(settings, RegisterUrlName,
                           SettingsFile::tr("is set together with %1").arg(RegisterPathName));
        QString problem;
        location.Server =
                ParseServerUrl(TextOf(settings.value(RegisterUrlName)).trimmed(), problem);
        if (!location.Server)
            return Refusal(settings, RegisterUrlName, problem);
    }
    return std::nullopt;
}

// ssh's rule for private keys: a file with keys in it is for its owner's eyes only.
QString KeysAtRestWarning(const QSettings &settings)
{
    if (!settings.contains(ProgrammingKeyName) && !settings.contains(DKeyName))
        return {};
    struct stat file
    { };
    if (::stat(QFile::encodeName(settings.fileName()).constData(), &file) != 0
        || (file.st_mode & (S_IRWXG | S_IRWXO)) == 0)
        return {};
    return SettingsFile::tr("Warning: the settings file %1 holds card keys and others can read it "
                            "(permissions %2). Keep it private: chmod 600 %1")
            .arg(settings.fileName())
            .arg(file.st_mode & 0777, 4, 8, QLatin1Char('0'));
}

ConfigurationRead Refused(QString problem)
{
    return {std::nullopt, std::move(problem), {}};
}

} // namespace

ConfigurationRead ReadConfiguration(const QSettings &settings)
{
    switch (settings.status()) {
    case QSettings::NoError:
        break;
    case QSettings::AccessError:
        return Refused(
                SettingsFile::tr("The settings file %1 cannot be read.").arg(settings.fileName()));
    case QSettings::FormatError:
        return Refused(SettingsFile::tr("The settings file %1 is not a valid INI file.")
                               .arg(settings.fileName()));
    }

    Configuration configuration;
    if (auto problem = ReadKey(settings, ProgrammingKeyName, configuration.Keys.Programming))
        return Refused(*problem);
    if (auto problem = ReadKey(settings, DKeyName, configuration.Keys.D))
        return Refused(*problem);
    // Recognition tells the two service cards apart by their keys alone.
    if (configuration.Keys.D == configuration.Keys.Programming) {
        if (settings.contains(DKeyName)) {
            return Refused(Refusal(settings, DKeyName,
                                   SettingsFile::tr("is the same key as the programming key")));
        }
        return Refused(Refusal(settings, ProgrammingKeyName,
                               SettingsFile::tr("is the same key as the D key")));
    }

    if (settings.contains(BackendName)) {
        const QString backend = TextOf(settings.value(BackendName)).trimmed();
        if (backend != QStringLiteral("serial") && backend != QStringLiteral("pcsc"))
            return Refused(
                    Refusal(settings, BackendName, SettingsFile::tr("is neither serial nor pcsc")));
        configuration.Pcsc = backend == QStringLiteral("pcsc");
    }
    for (const QString &name : settings.value(PcscName).toStringList()) {
        if (!name.trimmed().isEmpty())
            configuration.PcscNames.append(name.trimmed());
    }
    if (settings.contains(PcscKeysName)) {
        configuration.PcscKeys =
                KeyConventionNamed(TextOf(settings.value(PcscKeysName)).trimmed().toStdString());
        if (!configuration.PcscKeys)
            return Refused(Refusal(
                    settings, PcscKeysName,
                    SettingsFile::tr("is not one of slots, session, keytype, nonvolatile")));
    }
    if (settings.contains(PortsName)) {
        configuration.Ports = settings.value(PortsName).toStringList();
        if (configuration.Ports.isEmpty()
            || std::any_of(configuration.Ports.begin(), configuration.Ports.end(),
                           [](const QString &port) { return port.trimmed().isEmpty(); }))
            return Refused(
                    Refusal(settings, PortsName, SettingsFile::tr("lists an empty device name")));
    }
    if (auto problem = ReadRegister(settings, configuration.Register))
        return Refused(*problem);
    return {configuration, {}, KeysAtRestWarning(settings)};
}

ConfigurationRead ReadSettingsFile()
{
    QSettings settingsFile(QStringLiteral("ruzor"), QStringLiteral("ruzor"));
    settingsFile.setFallbacksEnabled(false);
    return ReadConfiguration(settingsFile);
}

} // namespace ruzor

#include "Configuration.h"

#include "Language.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUrlQuery>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <span>
#include <vector>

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

// Every key the file may hold, as section/key; any other is refused, so that a misspelled key
// never leaves a setting at its default unnoticed.
const QStringList KnownKeys = {ProgrammingKeyName,  DKeyName,         PortsName,
                               BackendName,         PcscName,         PcscKeysName,
                               RegisterEnabledName, RegisterPathName, RegisterUrlName};

QString SectionOf(const QString &key)
{
    return key.section(QLatin1Char('/'), 0, 0);
}

QString KeyOf(const QString &key)
{
    return key.section(QLatin1Char('/'), 1);
}

QStringList KnownSections()
{
    QStringList sections;
    for (const QString &key : KnownKeys)
        sections.append(SectionOf(key));
    sections.removeDuplicates();
    sections.sort();
    return sections;
}

// The sections as the file writes them: [keys], [reader], ...
QString SectionList()
{
    QStringList sections;
    for (const QString &section : KnownSections())
        sections.append(QLatin1Char('[') + section + QLatin1Char(']'));
    return sections.join(QStringLiteral(", "));
}

// The keys of one section, without the section.
QStringList KeysOfSection(const QString &section)
{
    QStringList keys;
    for (const QString &key : KnownKeys) {
        if (SectionOf(key) == section)
            keys.append(KeyOf(key));
    }
    keys.sort();
    return keys;
}

QString Refusal(const QSettings &settings, const QString &key, const QString &problem)
{
    return SettingsFile::tr("The settings file %1 is not valid: %2 %3.")
            .arg(settings.fileName(), key, problem);
}

// One line of the file as QSettings' INI reader cuts it: a line break inside quotes or after a
// backslash does not end it, a semicolon outside quotes does, and a line that starts with a
// semicolon is a comment.
struct IniLine
{
    // Where the line starts, counted from 1.
    int Number = 0;
    // Without the blanks before it.
    QByteArray Text;
    // Where the first = outside quotes stands in Text; -1 without one.
    qsizetype EqualsAt = -1;
};

bool IsIniSpace(char letter)
{
    return letter == ' ' || letter == '\t' || letter == '\n' || letter == '\r';
}

// The end of the line that starts at start; equalsAt gets where its first = outside quotes
// stands, and start moves past a comment at its beginning.
qsizetype IniLineEnd(QByteArrayView data, qsizetype &start, qsizetype &equalsAt)
{
    bool inQuotes = false;
    equalsAt = -1;
    qsizetype at = start;
    while (at < data.size()) {
        const char letter = data[at++];
        if (letter == '=') {
            if (!inQuotes && equalsAt == -1)
                equalsAt = at - 1;
        } else if (letter == '\n' || letter == '\r') {
            if (at == start + 1)
                ++start;
            else if (!inQuotes)
                return at - 1;
        } else if (letter == '\\') {
            // The next letter is taken as it is, a line break included (\r\n as one).
            if (at < data.size()) {
                const char escaped = data[at++];
                if (at < data.size()
                    && ((escaped == '\n' && data[at] == '\r')
                        || (escaped == '\r' && data[at] == '\n')))
                    ++at;
            }
        } else if (letter == '"') {
            inQuotes = !inQuotes;
        } else if (letter == ';') {
            if (at == start + 1) {
                while (at < data.size() && data[at] != '\n' && data[at] != '\r')
                    ++at;
                while (at < data.size() && IsIniSpace(data[at]))
                    ++at;
                start = at;
            } else if (!inQuotes) {
                return at - 1;
            }
        }
    }
    return at;
}

std::vector<IniLine> IniLinesOf(QByteArray data)
{
    if (data.startsWith("\xef\xbb\xbf"))
        data.remove(0, 3);
    std::vector<IniLine> lines;
    int number = 1;
    qsizetype counted = 0;
    qsizetype at = 0;
    while (at < data.size()) {
        qsizetype start = at;
        while (start < data.size() && IsIniSpace(data[start]))
            ++start;
        qsizetype equalsAt = -1;
        at = IniLineEnd(data, start, equalsAt);
        if (at <= start)
            continue;
        // \r\n, \n and \r each end a line.
        for (; counted < start; ++counted) {
            if (data[counted] == '\n'
                || (data[counted] == '\r'
                    && (counted + 1 == data.size() || data[counted + 1] != '\n')))
                ++number;
        }
        lines.push_back(
                {number, data.sliced(start, at - start), equalsAt < 0 ? -1 : equalsAt - start});
    }
    return lines;
}

// A section's or key's name as QSettings reads it: a backslash stands for /, and %XX and %UXXXX
// for the letter of that hexadecimal code.
QString UnescapedName(QByteArrayView written)
{
    const QString text = QString::fromUtf8(written);
    QString name;
    for (qsizetype at = 0; at < text.size();) {
        if (text[at] == QLatin1Char('\\')) {
            name += QLatin1Char('/');
            ++at;
            continue;
        }
        const qsizetype digitsAt = at + (text.mid(at, 2) == QStringLiteral("%U") ? 2 : 1);
        const qsizetype digits = digitsAt == at + 2 ? 4 : 2;
        bool decoded = false;
        if (text[at] == QLatin1Char('%') && digitsAt + digits <= text.size()) {
            const ushort code = QStringView(text).sliced(digitsAt, digits).toUShort(&decoded, 16);
            if (decoded) {
                name += QChar(code);
                at = digitsAt + digits;
            }
        }
        if (!decoded)
            name += text[at++];
    }
    return name;
}

// A key as QSettings keeps it: no empty parts between, before or after its slashes.
QString NormalizedKey(const QString &key)
{
    return key.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

// Whether a name differs from a known one only in case, or by one letter added, dropped or
// changed: what a slip of the hand makes of it.
bool CloseTo(const QString &written, const QString &known)
{
    const QString left = written.toLower();
    const QString right = known.toLower();
    if (std::abs(left.size() - right.size()) > 1)
        return false;
    qsizetype front = 0;
    while (front < left.size() && front < right.size() && left[front] == right[front])
        ++front;
    qsizetype leftBack = left.size();
    qsizetype rightBack = right.size();
    while (leftBack > front && rightBack > front && left[leftBack - 1] == right[rightBack - 1]) {
        --leftBack;
        --rightBack;
    }
    return leftBack - front <= 1 && rightBack - front <= 1;
}

// " Did you mean register/url?" for the first known name that the written one is close to.
QString Suggestion(const QString &written, const QStringList &known, const QStringList &meant)
{
    for (qsizetype index = 0; index < known.size(); ++index) {
        if (CloseTo(written, known[index]))
            return SettingsFile::tr(" Did you mean %1?").arg(meant[index]);
    }
    return {};
}

// The file's lines that QSettings would take without a word and the program never reads: an
// unknown section or key, a key given again (QSettings keeps the last), a line that is neither a
// section, a key=value nor a comment.
QStringList LineProblems(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QStringList sections = KnownSections();
    QStringList problems;
    QString section;
    bool sectionKnown = true;
    std::map<QString, int> givenAt;
    for (const IniLine &line : IniLinesOf(file.readAll())) {
        const QString text = QString::fromUtf8(line.Text).trimmed();
        if (line.Text.startsWith('[')) {
            const qsizetype end = line.Text.indexOf(']');
            const QByteArray written =
                    line.Text.sliced(1, (end < 0 ? line.Text.size() : end) - 1).trimmed();
            // [General] holds the keys outside any section.
            if (written.compare("general", Qt::CaseInsensitive) == 0)
                section.clear();
            else if (written.compare("%general", Qt::CaseInsensitive) == 0)
                section = QString::fromUtf8(written.sliced(1));
            else
                section = NormalizedKey(UnescapedName(written));
            sectionKnown = section.isEmpty() || sections.contains(section);
            if (!sectionKnown) {
                QStringList meant;
                for (const QString &known : sections)
                    meant.append(QLatin1Char('[') + known + QLatin1Char(']'));
                problems.append(SettingsFile::tr("The settings file %1, line %2: there is no "
                                                 "section [%3]; the file takes %4.")
                                        .arg(path, QString::number(line.Number),
                                             QString::fromUtf8(written), SectionList())
                                + Suggestion(section, sections, meant));
            }
            continue;
        }
        if (text.startsWith(QLatin1Char('#')))
            continue;
        const QByteArray writtenKey =
                line.Text.first(std::max<qsizetype>(line.EqualsAt, 0)).trimmed();
        if (writtenKey.isEmpty()) {
            problems.append(SettingsFile::tr("The settings file %1, line %2: %3 is neither a "
                                             "[section], a key=value nor a comment.")
                                    .arg(path, QString::number(line.Number), text));
            continue;
        }
        // The keys of an unknown section are said with it.
        if (!sectionKnown)
            continue;
        const QString key = NormalizedKey(section + QLatin1Char('/') + UnescapedName(writtenKey));
        if (KnownKeys.contains(key)) {
            const auto [first, firstTime] = givenAt.try_emplace(key, line.Number);
            if (!firstTime) {
                problems.append(SettingsFile::tr("The settings file %1, line %2: %3 is given "
                                                 "again; line %4 gave it first.")
                                        .arg(path, QString::number(line.Number), key,
                                             QString::number(first->second)));
            }
            continue;
        }
        if (section.isEmpty()) {
            QStringList known = KnownKeys;
            QStringList meant = KnownKeys;
            for (const QString &knownKey : KnownKeys) {
                known.append(KeyOf(knownKey));
                meant.append(knownKey);
            }
            problems.append(SettingsFile::tr("The settings file %1, line %2: there is no key %3 "
                                             "outside a section; the file takes the sections %4.")
                                    .arg(path, QString::number(line.Number),
                                         QString::fromUtf8(writtenKey), SectionList())
                            + Suggestion(key, known, meant));
            continue;
        }
        QStringList meant;
        for (const QString &knownKey : KeysOfSection(section))
            meant.append(section + QLatin1Char('/') + knownKey);
        problems.append(SettingsFile::tr("The settings file %1, line %2: [%3] has no key %4; it "
                                         "takes %5.")
                                .arg(path, QString::number(line.Number), section,
                                     QString::fromUtf8(writtenKey),
                                     KeysOfSection(section).join(QStringLiteral(", ")))
                        + Suggestion(KeyOf(key), KeysOfSection(section), meant));
    }
    return problems;
}

// An INI value with commas comes back as a list; a key may be written with commas between its
// bytes, so the list is put back together.
QString TextOf(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

// Reads one key into key when it is set; false, with the problem added, when it is set and not
// valid.
bool ReadKey(const QSettings &settings, const QString &name, MifareKey &key, QStringList &problems)
{
    if (!settings.contains(name))
        return true;
    const KeySetting read = ReadKeySetting(TextOf(settings.value(name)).toStdString());
    if (!read.Key) {
        problems.append(Refusal(settings, name,
                                HandedText(QString::fromStdString(read.Problem))
                                        + SettingsFile::tr(" (expected: 6 bytes as 12 hexadecimal "
                                                           "digits, such as 01.23.45.67.89.AB)")));
        return false;
    }
    key = *read.Key;
    return true;
}

// The query of a server's URL: sslmode=disable|require|verify-ca|verify-full, sslrootcert=PATH,
// and sslcert=PATH with sslkey=PATH, each once; anything else is refused.
bool TakeServerQuery(const QString &text, PostgresServer &server, QString &problem)
{
    const QUrlQuery query(text);
    const QString certificate = QStringLiteral("sslcert");
    const QString key = QStringLiteral("sslkey");
    const std::pair<QString, QString *> parameters[] = {
            {QStringLiteral("sslmode"), &server.SslMode},
            {QStringLiteral("sslrootcert"), &server.SslRootCert},
            {certificate, &server.SslCert},
            {key, &server.SslKey},
    };
    for (const auto &item : query.queryItems(QUrl::FullyDecoded)) {
        const QString &name = item.first;
        if (std::none_of(std::begin(parameters), std::end(parameters),
                         [&](const auto &parameter) { return parameter.first == name; })) {
            problem = SettingsFile::tr("has the parameter %1; only sslmode, sslrootcert, sslcert "
                                       "and sslkey are taken")
                              .arg(name);
            return false;
        }
    }
    for (const auto &[name, taken] : parameters) {
        const QStringList values = query.allQueryItemValues(name, QUrl::FullyDecoded);
        if (values.size() > 1) {
            problem = SettingsFile::tr("gives %1 twice").arg(name);
            return false;
        }
        if (!values.isEmpty())
            *taken = values.front();
    }
    static const QStringList modes = {QStringLiteral("disable"), QStringLiteral("require"),
                                      QStringLiteral("verify-ca"), QStringLiteral("verify-full")};
    if (query.hasQueryItem(QStringLiteral("sslmode")) && !modes.contains(server.SslMode)) {
        problem = SettingsFile::tr("has sslmode=%1; it takes disable, require, verify-ca or "
                                   "verify-full")
                          .arg(server.SslMode);
        return false;
    }
    // The driver reads a semicolon as the end of an option.
    for (const auto &[name, taken] : std::span(parameters).subspan(1)) {
        if (query.hasQueryItem(name)
            && (QDir::isRelativePath(*taken) || taken->contains(QLatin1Char(';')))) {
            problem = SettingsFile::tr("has an %1 that is not an absolute path without a semicolon")
                              .arg(name);
            return false;
        }
    }
    // A certificate is sent with the key that proves it the station's: one without the other
    // would leave libpq to take the missing half from ~/.postgresql.
    if (query.hasQueryItem(certificate) != query.hasQueryItem(key)) {
        const bool keyMissing = query.hasQueryItem(certificate);
        problem = SettingsFile::tr("has %1 without %2; the client's certificate and its key are "
                                   "given together")
                          .arg(keyMissing ? certificate : key, keyMissing ? key : certificate);
        return false;
    }
    return true;
}

// Whether the server is this machine, where the register's traffic never crosses a network.
bool OnThisMachine(const QString &host)
{
    static const QRegularExpression loopback(QStringLiteral(R"(^127(\.[0-9]{1,3}){3}$)"));
    return host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0
            || host == QStringLiteral("::1") || loopback.match(host).hasMatch();
}

// postgresql://USER@HOST[:PORT]/DB[?sslmode=MODE&sslrootcert=PATH&sslcert=PATH&sslkey=PATH]; a
// password, or anything else in the query, is not taken. A server elsewhere is reached over TLS
// unless sslmode says otherwise: libpq's own default would fall back to plain text without a word.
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
    PostgresServer server {match.captured(1), match.captured(3), 5432, match.captured(5)};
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
    if (server.SslMode.isEmpty() && !OnThisMachine(server.Host))
        server.SslMode = QStringLiteral("require");
    return server;
}

void ReadRegister(const QSettings &settings, RegisterLocation &location, QStringList &problems)
{
    if (settings.contains(RegisterEnabledName)) {
        const QString enabled = TextOf(settings.value(RegisterEnabledName)).trimmed();
        if (enabled.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0)
            location.Enabled = true;
        else if (enabled.compare(QStringLiteral("false"), Qt::CaseInsensitive) == 0)
            location.Enabled = false;
        else
            problems.append(Refusal(settings, RegisterEnabledName,
                                    SettingsFile::tr("is not true or false")));
    }
    if (settings.contains(RegisterPathName)) {
        location.Path = TextOf(settings.value(RegisterPathName)).trimmed();
        if (location.Path.isEmpty())
            problems.append(Refusal(settings, RegisterPathName, SettingsFile::tr("is empty")));
        else if (QDir::isRelativePath(location.Path))
            problems.append(Refusal(settings, RegisterPathName,
                                    SettingsFile::tr("is not an absolute path")));
    }
    if (!settings.contains(RegisterUrlName))
        return;
    if (settings.contains(RegisterPathName)) {
        problems.append(Refusal(settings, RegisterUrlName,
                                SettingsFile::tr("is set together with %1").arg(RegisterPathName)));
        return;
    }
    QString problem;
    location.Server = ParseServerUrl(TextOf(settings.value(RegisterUrlName)).trimmed(), problem);
    if (!location.Server)
        problems.append(Refusal(settings, RegisterUrlName, problem));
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

// Said at every start, for as long as the file asks for it.
QString PlainTextWarning(const QSettings &settings, const RegisterLocation &location)
{
    if (!location.Server || location.Server->SslMode != QStringLiteral("disable")
        || OnThisMachine(location.Server->Host))
        return {};
    return SettingsFile::tr("Warning: %1 in the settings file %2 has sslmode=disable: the "
                            "register's traffic with %3 crosses the network unencrypted, for "
                            "anyone on the way to read and change.")
            .arg(RegisterUrlName, settings.fileName(), location.Server->Host);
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

    QStringList problems = LineProblems(settings.fileName());
    Configuration configuration;
    const bool programmingTaken =
            ReadKey(settings, ProgrammingKeyName, configuration.Keys.Programming, problems);
    const bool dTaken = ReadKey(settings, DKeyName, configuration.Keys.D, problems);
    // Recognition tells the two service cards apart by their keys alone.
    if (programmingTaken && dTaken && configuration.Keys.D == configuration.Keys.Programming) {
        if (settings.contains(DKeyName))
            problems.append(Refusal(settings, DKeyName,
                                    SettingsFile::tr("is the same key as the programming key")));
        else
            problems.append(Refusal(settings, ProgrammingKeyName,
                                    SettingsFile::tr("is the same key as the D key")));
    }

    if (settings.contains(BackendName)) {
        const QString backend = TextOf(settings.value(BackendName)).trimmed();
        if (backend != QStringLiteral("serial") && backend != QStringLiteral("pcsc"))
            problems.append(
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
            problems.append(Refusal(
                    settings, PcscKeysName,
                    SettingsFile::tr("is not one of slots, session, keytype, nonvolatile")));
    }
    if (settings.contains(PortsName)) {
        configuration.Ports = settings.value(PortsName).toStringList();
        if (configuration.Ports.isEmpty()
            || std::any_of(configuration.Ports.begin(), configuration.Ports.end(),
                           [](const QString &port) { return port.trimmed().isEmpty(); }))
            problems.append(
                    Refusal(settings, PortsName, SettingsFile::tr("lists an empty device name")));
    }
    ReadRegister(settings, configuration.Register, problems);
    if (!problems.isEmpty())
        return Refused(problems.join(QLatin1Char('\n')));

    QStringList warnings = {KeysAtRestWarning(settings),
                            PlainTextWarning(settings, configuration.Register)};
    warnings.removeAll(QString());
    return {configuration, {}, warnings.join(QLatin1Char('\n'))};
}

ConfigurationRead ReadSettingsFile()
{
    QSettings settingsFile(QStringLiteral("ruzor"), QStringLiteral("ruzor"));
    settingsFile.setFallbacksEnabled(false);
    return ReadConfiguration(settingsFile);
}

} // namespace ruzor

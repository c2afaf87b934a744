#include "Configuration.h"

#include <algorithm>

namespace ruzor {

namespace {

const QString ProgrammingKeyName = QStringLiteral("keys/programming");
const QString DKeyName = QStringLiteral("keys/d");
const QString PortsName = QStringLiteral("serial/ports");

QString Refusal(const QSettings &settings, const QString &key, const QString &problem)
{
    return QStringLiteral("The settings file %1 is not valid: %2 %3.")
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
                       QString::fromStdString(read.Problem)
                               + QStringLiteral(" (expected: 6 bytes as 12 hexadecimal digits, "
                                                "such as 01.23.45.67.89.AB)"));
    }
    key = *read.Key;
    return std::nullopt;
}

} // namespace

ConfigurationRead ReadConfiguration(const QSettings &settings)
{
    switch (settings.status()) {
    case QSettings::NoError:
        break;
    case QSettings::AccessError:
        return {std::nullopt,
                QStringLiteral("The settings file %1 cannot be read.").arg(settings.fileName())};
    case QSettings::FormatError:
        return {std::nullopt,
                QStringLiteral("The settings file %1 is not a valid INI file.")
                        .arg(settings.fileName())};
    }

    Configuration configuration;
    if (auto problem = ReadKey(settings, ProgrammingKeyName, configuration.Keys.Programming))
        return {std::nullopt, *problem};
    if (auto problem = ReadKey(settings, DKeyName, configuration.Keys.D))
        return {std::nullopt, *problem};
    // Recognition tells the two service cards apart by their keys alone.
    if (configuration.Keys.D == configuration.Keys.Programming) {
        if (settings.contains(DKeyName)) {
            return {std::nullopt,
                    Refusal(settings, DKeyName,
                            QStringLiteral("is the same key as the programming key"))};
        }
        return {std::nullopt,
                Refusal(settings, ProgrammingKeyName,
                        QStringLiteral("is the same key as the D key"))};
    }

    if (settings.contains(PortsName)) {
        configuration.Ports = settings.value(PortsName).toStringList();
        if (configuration.Ports.isEmpty()
            || std::any_of(configuration.Ports.begin(), configuration.Ports.end(),
                           [](const QString &port) { return port.trimmed().isEmpty(); }))
            return {std::nullopt,
                    Refusal(settings, PortsName, QStringLiteral("lists an empty device name"))};
    }
    return {configuration, {}};
}

ConfigurationRead ReadSettingsFile()
{
    QSettings settingsFile(QStringLiteral("ruzor"), QStringLiteral("ruzor"));
    settingsFile.setFallbacksEnabled(false);
    return ReadConfiguration(settingsFile);
}

} // namespace ruzor

#pragma once

#include "Keys.h"

#include <QSettings>
#include <QString>
#include <QStringList>

#include <optional>

namespace ruzor {

// What the optional settings file may set: the keys of the service cards and the devices that
// stand for COM1, COM2, ...
struct Configuration
{
    OwnCardKeys Keys;
    // Empty: the devices are found by scanning.
    QStringList Ports;
};

struct ConfigurationRead
{
    std::optional<Configuration> Taken;
    // When nothing was taken: a message for the operator that names the file, the key and what
    // is wrong with its value.
    QString Problem;
};

// Reads the settings; a value that is set must be valid, and a value that is not set keeps its
// default.
[[nodiscard]] ConfigurationRead ReadConfiguration(const QSettings &settings);

// Reads the program's one settings file, $XDG_CONFIG_HOME/ruzor/ruzor.conf (the registry on
// Windows), which the window and ruzor-cli share; nothing from a system-wide file slips in
// beside it.
[[nodiscard]] ConfigurationRead ReadSettingsFile();

} // namespace ruzor

// Reads arbitrary bytes as the settings file: the reading must end with a configuration that
// holds only keys recognition can tell apart and named devices, or with a problem for the
// operator that names the file. The fuzzer cannot see into QSettings, so it would seldom hit on
// a section and key the reader looks for: the first byte picks a beginning for the file, the
// empty one among them, and the rest of the input follows it.
#include "Configuration.h"

#include <QDateTime>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using namespace ruzor;

constexpr std::array<std::string_view, 6> Beginnings = {
        "",
        "[keys]\nprogramming=",
        "[keys]\nd=",
        "[keys]\nprogramming=01.23.45.67.89.AB\nd=",
        "[serial]\nports=",
        "[keys]\nd=01.23.45.67.89.AB\n[serial]\nports=",
};

bool ServiceKeyAllowed(const MifareKey &key)
{
    return key != MifareKey {} && key != TransportKey && key != MadKey;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view beginning = Beginnings[data[0] % Beginnings.size()];
    const std::string_view rest(reinterpret_cast<const char *>(data + 1), size - 1);

    static const QTemporaryDir folder;
    static const QString path = folder.filePath(QStringLiteral("ruzor.conf"));
    if (!folder.isValid())
        __builtin_trap();
    // QSettings keeps the files it has read and takes one for unchanged while its time and size
    // stay the same, which two fast runs can repeat: every run stamps the file with a time of
    // its own.
    static qint64 runNumber = 0;
    {
        // A new file rather than a truncated one, which the file system would write out at once.
        QFile::remove(path);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)
            || file.write(beginning.data(), static_cast<qint64>(beginning.size()))
                    != static_cast<qint64>(beginning.size())
            || file.write(rest.data(), static_cast<qint64>(rest.size()))
                    != static_cast<qint64>(rest.size())
            || !file.flush()
            || !file.setFileTime(QDateTime::fromSecsSinceEpoch(runNumber++),
                                 QFileDevice::FileModificationTime))
            __builtin_trap();
    }

    const QSettings settings(path, QSettings::IniFormat);
    const ConfigurationRead read = ReadConfiguration(settings);
    if (read.Taken) {
        const OwnCardKeys &keys = read.Taken->Keys;
        if (!ServiceKeyAllowed(keys.Programming) || !ServiceKeyAllowed(keys.D)
            || keys.Programming == keys.D)
            __builtin_trap();
        if (std::any_of(read.Taken->Ports.begin(), read.Taken->Ports.end(),
                        [](const QString &port) { return port.trimmed().isEmpty(); }))
            __builtin_trap();
    } else if (read.Problem.isEmpty() || !read.Problem.contains(path)) {
        __builtin_trap();
    }
    return 0;
}

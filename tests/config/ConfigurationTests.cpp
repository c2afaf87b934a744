#include "Configuration.h"
#include "Hex.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ruzor {
namespace {

class ConfigurationTest : public ::testing::Test
{
protected:
    ConfigurationRead Read(const QByteArray &content)
    {
        QFile file(FilePath);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        const QSettings settings(FilePath, QSettings::IniFormat);
        return ReadConfiguration(settings);
    }

    QTemporaryDir Folder;
    QString FilePath = Folder.filePath(QStringLiteral("ruzor.conf"));
};

TEST_F(ConfigurationTest, KeepsTheDefaultsWithoutValues)
{
    for (const QByteArray &content : {QByteArray(), QByteArray("[other]\nname=1\n")}) {
        const ConfigurationRead read = Read(content);
        ASSERT_TRUE(read.Taken) << read.Problem.toStdString();
        EXPECT_EQ(read.Taken->Keys.Programming, DefaultProgrammingKey);
        EXPECT_EQ(read.Taken->Keys.D, DefaultDKey);
        EXPECT_TRUE(read.Taken->Ports.isEmpty());
    }
}

TEST_F(ConfigurationTest, TakesKeysAndPorts)
{
    const ConfigurationRead read = Read("[keys]\nprogramming=01.23.45.67.89.AB\n"
                                        "d=\"10,20,30,40,50,60\"\n"
                                        "[serial]\nports=/dev/pts/7, /dev/ttyUSB3\n");
    ASSERT_TRUE(read.Taken) << read.Problem.toStdString();
    EXPECT_EQ(read.Taken->Keys.Programming, (MifareKey {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB}));
    EXPECT_EQ(read.Taken->Keys.D, (MifareKey {0x10, 0x20, 0x30, 0x40, 0x50, 0x60}));
    EXPECT_EQ(read.Taken->Ports, (QStringList {"/dev/pts/7", "/dev/ttyUSB3"}));
}

TEST_F(ConfigurationTest, RefusesABadValueNamingFileKeyAndProblem)
{
    const std::string defaultD = FormatHexBytes(DefaultDKey);
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
            {"[keys]\nprogramming=12.34\n", "keys/programming", "has fewer than 6 bytes"},
            {"[keys]\nd=FF-FF-FF-FF-FF-FF\n", "keys/d", "is the transport key"},
            {"[keys]\nprogramming=" + defaultD + "\n", "keys/programming",
             "is the same key as the D key"},
            {"[keys]\nprogramming=01.02.03.04.05.06\nd=010203040506\n", "keys/d",
             "is the same key as the programming key"},
            {"[serial]\nports=\n", "serial/ports", "lists an empty device name"},
    };
    for (const auto &[content, key, problem] : cases) {
        SCOPED_TRACE(content);
        const ConfigurationRead read = Read(QByteArray::fromStdString(content));
        ASSERT_FALSE(read.Taken);
        EXPECT_TRUE(read.Problem.contains(FilePath)) << read.Problem.toStdString();
        EXPECT_TRUE(read.Problem.contains(QString::fromStdString(key + " " + problem)))
                << read.Problem.toStdString();
    }
}

} // namespace
} // namespace ruzor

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
        EXPECT_FALSE(read.Taken->Pcsc);
        EXPECT_EQ(read.Taken->PcscKeys, std::nullopt);
    }
}

TEST_F(ConfigurationTest, TakesKeysReaderAndPorts)
{
    const ConfigurationRead read = Read("[keys]\nprogramming=01.23.45.67.89.AB\n"
                                        "d=\"10,20,30,40,50,60\"\n"
                                        "[reader]\nbackend=pcsc\npcsc=ACR122, OMNIKEY 5427,\n"
                                        "pcsc-keys=keytype\n"
                                        "[serial]\nports=/dev/pts/7, /dev/ttyUSB3\n");
    ASSERT_TRUE(read.Taken) << read.Problem.toStdString();
    EXPECT_EQ(read.Taken->Keys.Programming, (MifareKey {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB}));
    EXPECT_EQ(read.Taken->Keys.D, (MifareKey {0x10, 0x20, 0x30, 0x40, 0x50, 0x60}));
    EXPECT_EQ(read.Taken->Ports, (QStringList {"/dev/pts/7", "/dev/ttyUSB3"}));
    EXPECT_TRUE(read.Taken->Pcsc);
    EXPECT_EQ(read.Taken->PcscNames, (QStringList {"ACR122", "OMNIKEY 5427"}));
    EXPECT_EQ(read.Taken->PcscKeys, KeyConvention::kcKeyType);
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
            {"[reader]\nbackend=usb\n", "reader/backend", "is neither serial nor pcsc"},
            {"[reader]\npcsc-keys=volatile\n", "reader/pcsc-keys",
             "is not one of slots, session, keytype, nonvolatile"},
            {"[register]\nenabled=no\n", "register/enabled", "is not true or false"},
            {"[register]\npath=register.sqlite\n", "register/path", "is not an absolute path"},
            {"[register]\nurl=postgresql://desk:secret@db/cards\n", "register/url",
             "carries a password"},
            {"[register]\nurl=mysql://desk@db/cards\n", "register/url",
             "is not postgresql://USER@HOST[:PORT]/DB"},
            {"[register]\nurl=postgresql://db/cards\n", "register/url",
             "is not postgresql://USER@HOST[:PORT]/DB"},
            {"[register]\nurl=\"postgresql://desk@db/cards?sslmode=disable\"\n", "register/url",
             "has sslmode=disable; it takes require, verify-ca or verify-full"},
            {"[register]\nurl=\"postgresql://desk@db/cards?host=/tmp/evil\"\n", "register/url",
             "has the parameter host; only sslmode and sslrootcert are taken"},
            {"[register]\nurl=\"postgresql://desk@db/cards?sslmode=require&sslmode=verify-ca\"\n",
             "register/url", "gives sslmode twice"},
            {"[register]\nurl=\"postgresql://desk@db/cards?sslrootcert=ca.pem\"\n", "register/url",
             "has an sslrootcert that is not an absolute path"},
            {"[register]\nurl=\"postgresql://desk@db/cards?sslrootcert=/a%3Bb\"\n", "register/url",
             "has an sslrootcert that is not an absolute path without a semicolon"},
            {"[register]\nurl=postgresql://desk@db:70000/cards\n", "register/url",
             "has a port outside 1..65535"},
            {"[register]\npath=/srv/register.sqlite\nurl=postgresql://desk@db/cards\n",
             "register/url", "is set together with register/path"},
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

TEST_F(ConfigurationTest, TakesTheRegisterPlace)
{
    const std::vector<std::tuple<std::string, RegisterLocation>> cases = {
            {"", {true, {}, {}}},
            {"[register]\nenabled=false\n", {false, {}, {}}},
            {"[register]\npath=/srv/cards/register.sqlite\n",
             {true, "/srv/cards/register.sqlite", {}}},
            {"[register]\nurl=postgresql://desk@db.example.org/cards\n",
             {true, {}, PostgresServer {"desk", "db.example.org", 5432, "cards", {}, {}}}},
            {"[register]\nurl=postgresql://desk@[::1]:6543/cards\n",
             {true, {}, PostgresServer {"desk", "::1", 6543, "cards", {}, {}}}},
            {"[register]\nurl=\"postgresql://desk@db/cards?sslmode=verify-full&"
             "sslrootcert=/etc/ruzor/site%20ca.pem\"\n",
             {true,
              {},
              PostgresServer {"desk", "db", 5432, "cards", "verify-full",
                              "/etc/ruzor/site ca.pem"}}},
    };
    for (const auto &[content, location] : cases) {
        SCOPED_TRACE(content);
        const ConfigurationRead read = Read(QByteArray::fromStdString(content));
        ASSERT_TRUE(read.Taken) << read.Problem.toStdString();
        const RegisterLocation &taken = read.Taken->Register;
        EXPECT_EQ(taken.Enabled, location.Enabled);
        EXPECT_EQ(taken.Path, location.Path);
        ASSERT_EQ(taken.Server.has_value(), location.Server.has_value());
        if (location.Server) {
            EXPECT_EQ(taken.Server->User, location.Server->User);
            EXPECT_EQ(taken.Server->Host, location.Server->Host);
            EXPECT_EQ(taken.Server->Port, location.Server->Port);
            EXPECT_EQ(taken.Server->Database, location.Server->Database);
            EXPECT_EQ(taken.Server->SslMode, location.Server->SslMode);
            EXPECT_EQ(taken.Server->SslRootCert, location.Server->SslRootCert);
        }
    }
}

// Keys in a file that others may read are said once, and the file is taken all the same.
TEST_F(ConfigurationTest, WarnsOfKeysOthersCanRead)
{
    const std::vector<std::tuple<std::string, QFile::Permissions, bool>> cases = {
            {"[keys]\nd=10.20.30.40.50.60\n", QFile::ReadOwner | QFile::WriteOwner, false},
            {"[keys]\nd=10.20.30.40.50.60\n",
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup, true},
            {"[keys]\nprogramming=01.02.03.04.05.06\n",
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther, true},
            {"[serial]\nports=/dev/ttyUSB0\n",
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther, false},
    };
    for (const auto &[content, permissions, warned] : cases) {
        SCOPED_TRACE(content);
        QFile file(FilePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(content));
        file.close();
        ASSERT_TRUE(file.setPermissions(permissions));
        const ConfigurationRead read = ReadConfiguration(QSettings(FilePath, QSettings::IniFormat));
        ASSERT_TRUE(read.Taken) << read.Problem.toStdString();
        EXPECT_EQ(read.Warning.contains(QStringLiteral("chmod 600 ") + FilePath), warned)
                << read.Warning.toStdString();
    }
}

} // namespace
} // namespace ruzor

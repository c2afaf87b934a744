/*
 * Checks how a settings file becomes a configuration: what is taken, what is refused and in which
 * words, and what is only warned of. The tests write INI text to a temporary file, open it with
 * QSettings and hand that to ReadConfiguration. Its result carries the configuration in Taken,
 * which is empty when the file is refused, and the texts Problem and Warning. Most cases are table
 * rows whose content is also the trace, so a failure shows the file that caused it.
 */
#include "Configuration.h"
#include "Hex.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ruzor {
namespace {

// Holds the folder and the path of the file last written. GoogleTest builds a new fixture for each
// test, so the folder is new and the numbering starts again every time.
class ConfigurationTest : public ::testing::Test
{
protected:
    // Each content in a file of its own: QSettings keeps what it read of a file while the file's
    // size and time stay the same.
    ConfigurationRead Read(const QByteArray &content)
    {
        // The first call writes ruzor-1.conf, the second ruzor-2.conf. FilePath is changed along
        // with it, because the tests look for the current path in the messages.
        FilePath = Folder.filePath(QStringLiteral("ruzor-%1.conf").arg(++Files));
        QFile file(FilePath);
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
        // with a result can't do.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        // Closing flushes the text to disk; QSettings opens the file by its path and would
        // otherwise miss what is still buffered.
        file.close();
        const QSettings settings(FilePath, QSettings::IniFormat);
        return ReadConfiguration(settings);
    }

    QTemporaryDir Folder;
    int Files = 0;
    // Has to stay below Folder, since members are initialised in the order of their declaration
    // and this one asks Folder for a path. Only a test that writes its file without Read sees this
    // name.
    QString FilePath = Folder.filePath(QStringLiteral("ruzor.conf"));
};

// A file of no bytes and one with only comments and a bare section count the same: both are taken,
// with the default keys, no ports and no PC/SC.
TEST_F(ConfigurationTest, KeepsTheDefaultsWithoutValues)
{
    for (const QByteArray &content :
         {QByteArray(), QByteArray("; nothing set yet\n\n# not even the ports\n[serial]\n")}) {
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
    // One file mixes the spellings that have to work. The backslash joins two lines into
    // 01.23.45.67.89.AB; the quotes keep the commas of d inside one value; CRLF and LF line ends
    // and an indented key are accepted. In pcsc the comma at the end adds no empty third name, and
    // "true ; recorded" reads as true, without the comment.
    const ConfigurationRead read =
            Read("; the station at the front desk\n"
                 "[keys]\nprogramming=01.23.45\\\n.67.89.AB\n"
                 "d=\"10,20,30,40,50,60\"\n\n"
                 "[reader]\r\n  backend = pcsc\r\npcsc=ACR122, OMNIKEY 5427,\n"
                 "# the reader's own convention\npcsc-keys=keytype\n"
                 "[serial]\nports=/dev/pts/7, /dev/ttyUSB3\n"
                 "[register]\nenabled=true ; recorded\n"
                 "url=postgresql://desk@localhost/cards\n");
    ASSERT_TRUE(read.Taken) << read.Problem.toStdString();
    EXPECT_EQ(read.Taken->Keys.Programming, (MifareKey {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB}));
    EXPECT_EQ(read.Taken->Keys.D, (MifareKey {0x10, 0x20, 0x30, 0x40, 0x50, 0x60}));
    EXPECT_EQ(read.Taken->Ports, (QStringList {"/dev/pts/7", "/dev/ttyUSB3"}));
    EXPECT_TRUE(read.Taken->Pcsc);
    EXPECT_EQ(read.Taken->PcscNames, (QStringList {"ACR122", "OMNIKEY 5427"}));
    EXPECT_EQ(read.Taken->PcscKeys, KeyConvention::kcKeyType);
    EXPECT_TRUE(read.Taken->Register.Enabled);
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(read.Taken->Register.Server);
    EXPECT_EQ(read.Taken->Register.Server->Host, "localhost");
}

// A section or key that the program does not read, or a key given twice, would leave a setting
// at its default without a word: each is refused with its line, what the section takes and, for
// a slip of the hand, the key meant. Every problem of the file is named, a line each.
TEST_F(ConfigurationTest, RefusesUnknownAndRepeatedKeysNamingTheirLines)
{
    // Starts at the equals sign and ends the line, so that each row puts its own spelling of the
    // key in front: "uri" + url is one complete line.
    const std::string url = "=postgresql://desk@db.example.org/cards\n";
    const std::string sections = "[keys], [reader], [register], [serial]";
    const std::vector<std::tuple<std::string, std::vector<std::string>>> cases = {
            {"[register]\nuri" + url,
             {"line 2: [register] has no key uri; it takes enabled, path, url. Did you mean "
              "register/url?"}},
            {"[register]\nURL" + url,
             {"line 2: [register] has no key URL; it takes enabled, path, url. Did you mean "
              "register/url?"}},
            {"[Register]\nurl" + url,
             {"line 1: there is no section [Register]; the file takes " + sections
              + ". Did you mean [register]?"}},
            {"url" + url,
             {"line 1: there is no key url outside a section; the file takes the sections "
              + sections + ". Did you mean register/url?"}},
            {"[keys]\nD=10.20.30.40.50.60\n",
             {"line 2: [keys] has no key D; it takes d, programming. Did you mean keys/d?"}},
            {"[reader]\nport=/dev/ttyUSB0\n",
             {"line 2: [reader] has no key port; it takes backend, pcsc, pcsc-keys."}},
            {"; the old register\n[mysql]\nhost=db\nuser=desk\n",
             {"line 2: there is no section [mysql]; the file takes " + sections + "."}},
            {"[register]\nurl postgresql://desk@db/cards\n",
             {"line 2: url postgresql://desk@db/cards is neither a [section], a key=value nor a "
              "comment."}},
            {"[register]\nurl" + url + "[keys]\nd=10.20.30.40.50.60\n[register]\nur%6c" + url,
             {"line 6: register/url is given again; line 2 gave it first."}},
            // Lines count as the file has them, across a quoted value and a continued one.
            {"[serial]\r\nports=\"/dev/ttyUSB0,\r\n/dev/ttyUSB1\"\r\n[keys]\r\n"
             "d=10.20.30\\\r\n.40.50.60\r\n\r\n[register]\r\nuri"
                     + url,
             {"line 9: [register] has no key uri; it takes enabled, path, url. Did you mean "
              "register/url?"}},
            {"[Register]\nurl" + url + "[register]\nURL" + url + "url" + url + "url" + url
                     + "[reader]\nbackend=usb\n",
             {"line 1: there is no section [Register]; the file takes " + sections
                      + ". Did you mean [register]?",
              "line 4: [register] has no key URL; it takes enabled, path, url. Did you mean "
              "register/url?",
              "line 6: register/url is given again; line 5 gave it first.",
              "@ is not valid: reader/backend is neither serial nor pcsc."}},
    };
    for (const auto &[content, problems] : cases) {
        SCOPED_TRACE(content);
        const ConfigurationRead read = Read(QByteArray::fromStdString(content));
        ASSERT_FALSE(read.Taken);
        QStringList expected;
        for (const std::string &problem : problems) {
            const QString text = QString::fromStdString(problem);
            expected.append(QStringLiteral("The settings file ")
                            + (text.startsWith(QLatin1Char('@'))
                                       ? FilePath + text.mid(1)
                                       : FilePath + QStringLiteral(", ") + text));
        }
        // Compares the whole text, so a missing, extra or reordered problem fails too.
        EXPECT_EQ(read.Problem.toStdString(), expected.join(QLatin1Char('\n')).toStdString());
    }
}

TEST_F(ConfigurationTest, RefusesABadValueNamingFileKeyAndProblem)
{
    // The row that uses this sets only the programming key, so the clash is with a D key that the
    // file never mentions.
    const std::string defaultD = FormatHexBytes(DefaultDKey);
    // Each row gives a file, the key blamed and the start of the complaint. Keys are compared as
    // bytes: 01.02.03.04.05.06 and 010203040506 are the same key, and with both in the file keys/d
    // is blamed. Parameters are judged after percent decoding, so /a%3Bb fails for its semicolon.
    // An empty sslkey= still counts as given, which makes the second one a repeat.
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
            {"[register]\nurl=\"postgresql://desk@db/cards?sslmode=prefer\"\n", "register/url",
             "has sslmode=prefer; it takes disable, require, verify-ca or verify-full"},
            {"[register]\nurl=\"postgresql://desk@db/cards?host=/tmp/evil\"\n", "register/url",
             "has the parameter host; only sslmode, sslrootcert, sslcert and sslkey are taken"},
            {"[register]\nurl=\"postgresql://desk@db/cards?sslmode=require&sslmode=verify-ca\"\n",
             "register/url", "gives sslmode twice"},
            {"[register]\nurl=\"postgresql://desk@db/cards?sslrootcert=ca.pem\"\n", "register/url",
             "has an sslrootcert that is not an absolute path"},
            {"[register]\nurl=\"postgresql://desk@db/cards?sslrootcert=/a%3Bb\"\n", "register/url",
             "has an sslrootcert that is not an absolute path without a semicolon"},
            {"[register]\nurl=\"postgresql://desk@db/cards?sslcert=desk.crt&sslkey=/k\"\n",
             "register/url", "has an sslcert that is not an absolute path"},
            {"[register]\nurl=\"postgresql://desk@db/cards?sslcert=/c&sslkey=/a%3Bb\"\n",
             "register/url", "has an sslkey that is not an absolute path without a semicolon"},
            {"[register]\nurl=\"postgresql://desk@db/cards?sslcert=/c&sslkey=&sslkey=/k\"\n",
             "register/url", "gives sslkey twice"},
            {"[register]\nurl=postgresql://desk@db/cards?sslcert=/etc/ruzor/desk.crt\n",
             "register/url", "has sslcert without sslkey"},
            {"[register]\nurl=postgresql://desk@db/cards?sslkey=/etc/ruzor/desk.key\n",
             "register/url", "has sslkey without sslcert"},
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
        // Looks for key and problem joined by a space, as in "keys/programming has fewer than 6
        // bytes", anywhere in the message; the text around it is left open.
        EXPECT_TRUE(read.Problem.contains(QString::fromStdString(key + " " + problem)))
                << read.Problem.toStdString();
    }
}

// A server elsewhere is reached over TLS unless the file says sslmode=disable, which is taken
// and warned of; one on this machine keeps libpq's default.
TEST_F(ConfigurationTest, TakesTheRegisterPlace)
{
    // User and database are the same in all rows. The TLS files default to empty, meaning the URL
    // gave none, and go in the order root, certificate, key, whatever their order in the URL.
    const auto server = [](const char *host, int port, const char *mode, const char *root = "",
                           const char *certificate = "", const char *key = "") {
        return PostgresServer {"desk", host, port, "cards", mode, root, certificate, key};
    };
    const std::vector<std::tuple<std::string, RegisterLocation, bool>> cases = {
            {"", {true, {}, {}}, false},
            {"[register]\nenabled=false\n", {false, {}, {}}, false},
            {"[register]\npath=/srv/cards/register.sqlite\n",
             {true, "/srv/cards/register.sqlite", {}},
             false},
            {"[register]\nurl=postgresql://desk@db.example.org/cards\n",
             {true, {}, server("db.example.org", 5432, "require")},
             false},
            {"[register]\nurl=postgresql://desk@127.0.0.1.example.org/cards\n",
             {true, {}, server("127.0.0.1.example.org", 5432, "require")},
             false},
            {"[register]\nurl=postgresql://desk@192.168.1.20/cards?sslrootcert=/etc/ca.pem\n",
             {true, {}, server("192.168.1.20", 5432, "require", "/etc/ca.pem")},
             false},
            {"[register]\nurl=postgresql://desk@localhost/cards\n",
             {true, {}, server("localhost", 5432, "")},
             false},
            {"[register]\nurl=postgresql://desk@127.0.0.1:6543/cards\n",
             {true, {}, server("127.0.0.1", 6543, "")},
             false},
            {"[register]\nurl=postgresql://desk@[::1]:6543/cards\n",
             {true, {}, server("::1", 6543, "")},
             false},
            {"[register]\nurl=postgresql://desk@db/cards?sslmode=disable\n",
             {true, {}, server("db", 5432, "disable")},
             true},
            {"[register]\nurl=postgresql://desk@localhost/cards?sslmode=disable\n",
             {true, {}, server("localhost", 5432, "disable")},
             false},
            {"[register]\nurl=\"postgresql://desk@db/cards?sslmode=verify-full&"
             "sslrootcert=/etc/ruzor/site%20ca.pem\"\n",
             {true, {}, server("db", 5432, "verify-full", "/etc/ruzor/site ca.pem")},
             false},
            {"[register]\nurl=\"postgresql://desk@db/cards?sslmode=verify-ca&sslrootcert=/ca&"
             "sslkey=/k%20one&sslcert=/c\"\n",
             {true, {}, server("db", 5432, "verify-ca", "/ca", "/c", "/k one")},
             false},
    };
    for (const auto &[content, location, warned] : cases) {
        SCOPED_TRACE(content);
        const ConfigurationRead read = Read(QByteArray::fromStdString(content));
        ASSERT_TRUE(read.Taken) << read.Problem.toStdString();
        const RegisterLocation &taken = read.Taken->Register;
        EXPECT_EQ(taken.Enabled, location.Enabled);
        EXPECT_EQ(taken.Path, location.Path);
        // Settles that both have a server or neither does, so testing one is enough before
        // dereferencing both.
        ASSERT_EQ(taken.Server.has_value(), location.Server.has_value());
        if (location.Server) {
            EXPECT_EQ(taken.Server->User, location.Server->User);
            EXPECT_EQ(taken.Server->Host, location.Server->Host);
            EXPECT_EQ(taken.Server->Port, location.Server->Port);
            EXPECT_EQ(taken.Server->Database, location.Server->Database);
            EXPECT_EQ(taken.Server->SslMode, location.Server->SslMode);
            EXPECT_EQ(taken.Server->SslRootCert, location.Server->SslRootCert);
            EXPECT_EQ(taken.Server->SslCert, location.Server->SslCert);
            EXPECT_EQ(taken.Server->SslKey, location.Server->SslKey);
        }
        // Only this phrase is looked for, so a warning about something else doesn't change the
        // result.
        EXPECT_EQ(read.Warning.contains(QStringLiteral("sslmode=disable")), warned)
                << read.Warning.toStdString();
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
        // Written here rather than through Read, since the permissions have to be set before the
        // settings are read. All rows share one path: each mode leaves the owner write access, so
        // that the next row can open the file again, and contents that differ also differ in
        // length (27, 37 and 28 bytes), so QSettings can't mistake one for another.
        QFile file(FilePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(content));
        file.close();
        // Sets the full mode, so the result doesn't depend on the umask or on the row before.
        ASSERT_TRUE(file.setPermissions(permissions));
        const ConfigurationRead read = ReadConfiguration(QSettings(FilePath, QSettings::IniFormat));
        ASSERT_TRUE(read.Taken) << read.Problem.toStdString();
        // The last row is readable by others too but holds no keys, so the advice to run chmod
        // must be absent there.
        EXPECT_EQ(read.Warning.contains(QStringLiteral("chmod 600 ") + FilePath), warned)
                << read.Warning.toStdString();
    }
}

} // namespace
} // namespace ruzor

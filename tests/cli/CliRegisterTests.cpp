#include "CliRig.h"
#include "MeasuredRun.h"
#include "RegisterFill.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace ruzor {
namespace {

using namespace std::chrono_literals;

using test::CliRun;
using test::Eventually;
using test::FileText;
using test::TCliRig;

const std::string SystemKey = "11.22.33.44.55.66";

CliRun MakeWorking(TCliRig &rig, const std::string &code, std::vector<std::string> more = {})
{
    std::vector<std::string> arguments = {
            "--system-key", SystemKey, "make-working", "--facility", "10", "--code", code};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return rig.Run(arguments);
}

QJsonArray ListedEntries(TCliRig &rig)
{
    const CliRun listed = rig.Run({"register", "list", "--json"});
    EXPECT_EQ(listed.Status, 0) << listed.Err;
    return QJsonDocument::fromJson(QByteArray::fromStdString(listed.Out)).array();
}

// The characters at which the fields of each line start, fields being apart by two spaces or
// more.
std::vector<std::vector<qsizetype>> FieldStarts(const std::string &text)
{
    static const QRegularExpression field(QStringLiteral("\\S+(?: \\S+)*"));
    std::vector<std::vector<qsizetype>> lines;
    for (const QString &line : QString::fromStdString(text).split(u'\n', Qt::SkipEmptyParts)) {
        std::vector<qsizetype> starts;
        for (const QRegularExpressionMatch &match : field.globalMatch(line))
            starts.push_back(match.capturedStart());
        lines.push_back(starts);
    }
    return lines;
}

std::string Squeezed(const std::string &text)
{
    return QString::fromStdString(text)
            .replace(QRegularExpression(QStringLiteral("  +")), QStringLiteral(" "))
            .toStdString();
}

// The register after four cards: 10:500 on A1B2C3D4, 10:501 with a mask the format cuts on
// 01020304, 10:502 failed on 01020305 as the reader refused its work block's write, 10:503 pending
// on 01020306 as the card left at that write, and A1B2C3D4 marked lost.
class CliRegister : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(MakeWorking(Rig, "500").Status, 0);
        ASSERT_EQ(Rig.Console("lay classic1k:01020304").back(), "ok");
        ASSERT_EQ(MakeWorking(Rig, "501", {"--mask", "01.02"}).Status, 0);
        ASSERT_EQ(Rig.Console("lay classic1k:01020305").back(), "ok");
        ASSERT_EQ(Rig.Console("on write 8 status 1 12").back(), "ok");
        ASSERT_EQ(MakeWorking(Rig, "502").Status, 1);
        ASSERT_EQ(Rig.Console("lay classic1k:01020306").back(), "ok");
        ASSERT_EQ(Rig.Console("on write 8 take").back(), "ok");
        const CliRun unconfirmed = MakeWorking(Rig, "503");
        ASSERT_EQ(unconfirmed.Status, 1);
        EXPECT_NE(unconfirmed.Err.find("unconfirmed: lay the card again to settle it\n"),
                  std::string::npos)
                << unconfirmed.Err;
        const CliRun lost = Rig.Run({"register", "lose", "10:500"});
        ASSERT_EQ(lost.Status, 0) << lost.Err;
        EXPECT_EQ(lost.Out, "10:500: the card A1B2C3D4 marked lost; it still holds the number\n");
    }

    TCliRig Rig;
};

TEST_F(CliRegister, AnswersEachCommandLine)
{
    struct Case
    {
        std::vector<std::string> Arguments;
        int Status;
        // Texts the output holds, with runs of spaces squeezed to one.
        std::vector<std::string> Out;
        std::string Err;
        // The lines of output, when the row counts them.
        int Lines = -1;
    };
    // The station and the operator stand before the detail, which comes last.
    const std::string lost = "A1B2C3D4 lost 10:500 done ";
    const std::vector<Case> cases = {
            {{"list"},
             0,
             {"A1B2C3D4 working 10:500 done ", "01020304 working 10:501 done ",
              "01020305 working 10:502 failed ", " reads back 0:0 mask 00.00.00.00.00.00.00.00\n",
              "01020306 working 10:503 pending ", lost},
             "",
             5},
            {{"list", "--facility", "10", "--code", "501"}, 0, {"01020304 working 10:501"}, "", 1},
            {{"list", "--uid", "a1b2c3d4"}, 0, {"A1B2C3D4 working 10:500", lost}, "", 2},
            {{"list", "--facility=11"}, 0, {}, "", 0},
            {{"list", "--since", "2000-02-29"}, 0, {lost}, "", 5},
            {{"list", "--since", "2999-01-01"}, 0, {}, "", 0},
            // The mask as the card carries it: the format keeps 48 bits, and the mask's top
            // bytes fall beyond them.
            {{"list", "--csv"},
             0,
             {"time,station,operator,uid,operation,facility,code,mask,outcome,detail\r\n",
              ",01020304,working,10,501,00.00.00.00.00.00.00.00,done,\r\n"},
             "",
             6},
            {{"find", "10:500"}, 0, {"10:500 is held by A1B2C3D4 since ", ", marked lost "}, "", 1},
            {{"find", "10:502"}, 1, {"10:502 is held by no card\n"}, "", 1},
            {{"find", "10:503"}, 0, {"10:503 is held by 01020306 since "}, "", 1},
            {{"find", "a1:b2:c3:d4"},
             0,
             {"A1B2C3D4: working 10:500 done ", ", marked lost "},
             "",
             1},
            {{"find", "01020305"}, 1, {"01020305: holds nothing the register knows of\n"}, "", 1},
            {{"find", "01020306"},
             0,
             {"01020306: working 10:503 pending ", ", settled when the card is read next"},
             "",
             1},
            // Only a card that holds the number is marked lost, once.
            {{"lose", "-3:7"}, 1, {}, "register lose: -3:7 is held by no card"},
            {{"lose", "10:500"}, 1, {}, "the card A1B2C3D4 with 10:500 was marked lost already"},
            {{"lose", "10:501", "--uid", "A1B2C3D4"}, 1, {}, "10:501 is not held by A1B2C3D4"},
            // Arguments and options are strict, and the register's commands reach no reader.
            {{"list", "--facility", "x"}, 2, {}, "--facility x: expected a 32-bit number"},
            {{"list", "--code", "65536"}, 2, {}, "--code 65536: expected a number 0..65535"},
            {{"list", "--uid", "A1B2C3"}, 2, {}, "--uid A1B2C3: 3 bytes, a UID has 4, 7 or 10"},
            {{"list", "--uid", "A1B2C3ZZ"}, 2, {}, "--uid A1B2C3ZZ: not hexadecimal"},
            {{"list", "--since", "2026-02-29"}, 2, {}, "expected a day YYYY-MM-DD"},
            {{"list", "--since", "2026-1-1"}, 2, {}, "expected a day YYYY-MM-DD"},
            {{"list", "--json", "--csv"}, 2, {}, "one format at a time"},
            {{"list", "--count", "2"}, 2, {}, "--count does not go with register list"},
            {{"list", "--system-key", SystemKey}, 2, {}, "does not go with register list"},
            {{"list", "10:500"}, 2, {}, "unexpected argument 10:500"},
            {{"find"}, 2, {}, "register find needs F:C or a UID"},
            {{"find", "10:x"}, 2, {}, "register find 10:x: expected F:C"},
            {{"find", "10"}, 2, {}, "register find 10: expected F:C, or a UID"},
            {{"lose", "A1B2C3D4"}, 2, {}, "register lose A1B2C3D4: expected F:C"},
            {{"lose", "4294967296:1"}, 2, {}, "expected F:C, a facility of 32 bits"},
            {{"lose", "10:500", "10:501"}, 2, {}, "register lose needs F:C"},
            {{"export"}, 2, {}, "register export needs a file"},
            {{"export", "/nonexistent/entries.csv"},
             1,
             {},
             "cannot write /nonexistent/entries.csv: No such file or directory"},
            // The journal: whole after the cards above, a checkpoint of its last row, and the
            // station's own register adopted as it is.
            {{"verify"}, 0, {"The journal is whole: 8 rows, 5 entries; the last is row 8 of "}, ""},
            {{"verify", "--json"}, 0, {"{\"whole\":true,\"rows\":8,\"entries\":5,"}, ""},
            {{"checkpoint"}, 0, {"ruzor-register-checkpoint 1\n", "\nrow=8\nhash="}, "", 6},
            {{"verify", "--checkpoint", "/nonexistent"}, 2, {}, "cannot read the checkpoint"},
            {{"adopt"},
             0,
             {"Before, this station knew the register ", "Adopted the register "},
             ""},
            {{"setup"}, 1, {}, "roles are a server's"},
            {{"setup", "--stations", "Desk;DROP"}, 2, {}, "expected a role name"},
            // A number is freed on purpose only from the card that holds it.
            {{"release"}, 2, {}, "register release needs F:C"},
            {{"release", "10:502"}, 1, {}, "10:502 is held by no card"},
            {{"release", "10:501"}, 0, {"10:501: released from the card 01020304"}, ""},
            {{"find", "10:501"}, 1, {"10:501 is held by no card\n"}, "", 1},
            {{"verify"}, 0, {"The journal is whole: 9 rows, 6 entries"}, ""},
            {{"forget"},
             2,
             {},
             "register needs list, find, lose, export, verify, "
             "checkpoint, adopt, release or setup"},
            {{},
             2,
             {},
             "register needs list, find, lose, export, verify, "
             "checkpoint, adopt, release or setup"},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(testing::PrintToString(row.Arguments));
        std::vector<std::string> arguments = row.Arguments;
        arguments.insert(arguments.begin(), "register");
        const CliRun run = Rig.Run(arguments);
        EXPECT_EQ(run.Status, row.Status) << run.Out << run.Err;
        for (const std::string &text : row.Out)
            EXPECT_NE(Squeezed(run.Out).find(text), std::string::npos) << text << "\n" << run.Out;
        if (row.Lines >= 0) {
            EXPECT_EQ(std::count(run.Out.begin(), run.Out.end(), '\n'), row.Lines) << run.Out;
        }
        if (row.Err.empty())
            EXPECT_EQ(run.Err, "");
        else
            EXPECT_NE(run.Err.find(row.Err), std::string::npos) << run.Err;
    }
}

// The plain listing's columns line up, a Russian detail among them; the JSON listing has the
// same entries with exactly the keys given, null where an entry has no value.
// The number as the card carries it: Wiegand 26 keeps 8 bits of the facility, so 257:5 is 1:5,
// which another card holds; 258:6 is written as 2:6, and says so.
TEST(CliRegisterNumbers, GuardTheNumberAsTheCardCarriesIt)
{
    TCliRig rig;
    const auto make = [&rig](const char *facility, const char *code) {
        return rig.Run({"--system-key", SystemKey, "--format", "wiegand26", "make-working",
                        "--facility", facility, "--code", code});
    };
    ASSERT_EQ(make("1", "5").Status, 0);
    ASSERT_EQ(rig.Console("lay classic1k:01020304").back(), "ok");
    const CliRun held = make("257", "5");
    EXPECT_EQ(held.Status, 1);
    EXPECT_NE(held.Err.find("Number 1:5 was issued to card A1B2C3D4 on "), std::string::npos)
            << held.Err;
    EXPECT_NE(held.Err.find(" Typed 257:5, the card is written 1:5. Add --allow-duplicate"),
              std::string::npos)
            << held.Err;
    const CliRun written = make("258", "6");
    EXPECT_EQ(written.Status, 0) << written.Err;
    EXPECT_NE(written.Out.find("written as 2:6 (typed 258:6)\n"), std::string::npos) << written.Out;
    const CliRun found = rig.Run({"register", "find", "2:6"});
    EXPECT_EQ(found.Status, 0);
    EXPECT_NE(found.Out.find("2:6 is held by 01020304 since "), std::string::npos) << found.Out;
}

TEST_F(CliRegister, ListsInAlignedColumnsAndAsJson)
{
    const CliRun listed = Rig.Run({"register", "list"});
    ASSERT_EQ(listed.Status, 0) << listed.Err;
    const std::vector<std::vector<qsizetype>> starts = FieldStarts(listed.Out);
    ASSERT_EQ(starts.size(), 5u) << listed.Out;
    for (const std::vector<qsizetype> &line : starts)
        EXPECT_EQ(line, starts.front()) << listed.Out;

    const QJsonArray entries = ListedEntries(Rig);
    ASSERT_EQ(entries.size(), 5) << QJsonDocument(entries).toJson().toStdString();
    const QStringList keys = {"code",     "detail",  "facility", "mask", "operation",
                              "operator", "outcome", "station",  "time", "uid"};
    for (const QJsonValue &entry : entries)
        EXPECT_EQ(entry.toObject().keys(), keys);
    const QJsonObject written = entries[1].toObject();
    EXPECT_EQ(written["uid"], QJsonValue("01020304"));
    EXPECT_EQ(written["operation"], QJsonValue("working"));
    EXPECT_EQ(written["facility"], QJsonValue(10));
    EXPECT_EQ(written["code"], QJsonValue(501));
    EXPECT_EQ(written["mask"], QJsonValue("00.00.00.00.00.00.00.00"));
    EXPECT_EQ(written["outcome"], QJsonValue("done"));
    EXPECT_EQ(written["detail"], QJsonValue());
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)"))
                        .match(written["time"].toString())
                        .hasMatch())
            << written["time"].toString().toStdString();
    EXPECT_FALSE(written["station"].toString().isEmpty());
    EXPECT_EQ(entries[2].toObject()["detail"],
              QJsonValue(QStringLiteral("reads back 0:0 mask 00.00.00.00.00.00.00.00")));
    EXPECT_EQ(entries[3].toObject()["outcome"], QJsonValue("pending"));
    const QJsonObject lost = entries[4].toObject();
    EXPECT_EQ(lost["uid"], QJsonValue("A1B2C3D4"));
    for (const char *key : {"mask", "detail"})
        EXPECT_EQ(lost[key], QJsonValue()) << key;
    EXPECT_EQ(lost["operation"], QJsonValue("lost"));
    EXPECT_EQ(lost["code"], QJsonValue(500));

    const std::string file = Rig.Folder.filePath(QStringLiteral("entries.csv")).toStdString();
    const CliRun exported = Rig.Run({"register", "export", file});
    EXPECT_EQ(exported.Status, 0) << exported.Err;
    EXPECT_EQ(exported.Out, "5 entries written to " + file + "\n");
    EXPECT_EQ(FileText(file), Rig.Run({"register", "list", "--csv"}).Out);
}

// A listing streams from the register: its memory is that of a few entries, whatever the
// register's size, and every entry is written.
TEST(CliRegisterScale, ListingsTakeTheMemoryOfAFewEntriesNotOfTheRegister)
{
#ifdef RUZOR_SANITIZED_PROGRAM
    // AddressSanitizer keeps what is freed for a while, so that a listing's peak grows with the
    // entries; and it makes a listing of 200,000 entries take minutes. The plain build checks it.
    GTEST_SKIP() << "the peak memory of a listing means nothing under AddressSanitizer";
#endif
    TCliRig rig;
    const std::string data = rig.DataFolder.path().toStdString();
    const QString path = rig.DataFolder.filePath(QStringLiteral("ruzor/register.sqlite"));
    const std::string exported = data + "/export.csv";
    const std::vector<std::vector<std::string>> listings = {
            {"register", "list"},
            {"register", "list", "--csv"},
            {"register", "list", "--json"},
            {"register", "export", exported},
    };
    const auto measure = [&](long long entries) {
        std::vector<long> peaks;
        for (std::vector<std::string> arguments : listings) {
            SCOPED_TRACE(testing::PrintToString(arguments) + " of " + std::to_string(entries));
            const std::string output = data + "/listing";
            arguments.insert(arguments.begin(), RUZOR_CLI_PATH);
            const test::MeasuredRun run =
                    test::RunMeasured(arguments, {"XDG_DATA_HOME=" + data}, output);
            EXPECT_EQ(run.Status, 0);
            peaks.push_back(run.PeakKiB);
            const std::string text = FileText(arguments[2] == "export" ? exported : output);
            // A line per entry, and the CSV's header or the JSON's brackets.
            const long long extra = arguments.size() == 3 ? 0 : arguments[3] == "--json" ? 2 : 1;
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), entries + extra);
            if (arguments.size() == 4 && arguments[3] == "--json" && entries < 50'000) {
                EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(text)).array().size(),
                          entries);
            }
        }
        return peaks;
    };
    ASSERT_EQ(test::FillRegister(path, 20'000), "");
    const std::vector<long> small = measure(20'000);
    for (const QString &file : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")})
        QFile::remove(file);
    ASSERT_EQ(test::FillRegister(path, 200'000), "");
    const std::vector<long> large = measure(200'000);
    for (std::size_t at = 0; at < listings.size(); ++at) {
        SCOPED_TRACE(testing::PrintToString(listings[at]));
        EXPECT_LT(large[at], small[at] + 4 * 1024);
    }
}

// The plain listing shows each time in the station's zone, across a change of its offset in the
// middle of an hour: Newfoundland moves its clocks at 02:00 local, 05:30 UTC.
TEST(CliRegisterTimes, ShowsLocalTimesAcrossAChangeOfOffset)
{
    TCliRig rig;
    const QString path = rig.DataFolder.filePath(QStringLiteral("ruzor/register.sqlite"));
    // The entries at those times are written as an earlier program wrote them.
    ASSERT_EQ(test::FillRegister(path, 1, test::TakenUp::tuByTheNextProgram), "");
    const std::vector<std::string> times = {
            "2026-03-08T05:29:59.000Z", "2026-03-08T05:30:00.000Z", "2026-03-08T05:45:10.500Z",
            "2026-03-08T06:00:00.000Z", "2026-11-01T04:30:00.000Z", "2026-12-31T23:59:59.999Z",
    };
    QSqlDatabase database =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("times"));
    database.setDatabaseName(path);
    ASSERT_TRUE(database.open());
    for (const std::string &time : times) {
        QSqlQuery query(database);
        ASSERT_TRUE(query.exec(QStringLiteral("INSERT INTO entries (time, station, operator, "
                                              "operation, outcome) VALUES ('%1', 'desk', 'anna', "
                                              "'d', 'done')")
                                       .arg(QString::fromStdString(time))));
    }
    database.close();
    database = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("times"));

    const QByteArray savedZone = qgetenv("TZ");
    qputenv("TZ", "America/St_Johns");
    const CliRun listed = rig.Run({"register", "list"});
    std::vector<std::string> expected;
    for (const std::string &time : times)
        expected.push_back(QDateTime::fromString(QString::fromStdString(time), Qt::ISODateWithMs)
                                   .toLocalTime()
                                   .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                   .toStdString());
    if (savedZone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", savedZone);
    ASSERT_EQ(listed.Status, 0) << listed.Err;
    EXPECT_EQ(expected[1], "2026-03-08 03:00:00");
    std::istringstream lines(listed.Out);
    std::string line;
    std::getline(lines, line);
    for (const std::string &time : expected) {
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line.substr(0, time.size()), time);
    }
}

// A register the operator may only read, as an auditor has it: listed, found and exported as it
// is; a card is not written, nor a number marked lost, and the file stays as it was.
TEST(CliRegisterReadOnly, ListsFindsAndExportsButWritesNothing)
{
    TCliRig rig;
    ASSERT_EQ(MakeWorking(rig, "500").Status, 0);
    const QString path = rig.DataFolder.filePath(QStringLiteral("ruzor/register.sqlite"));
    const std::string before = FileText(path.toStdString());
    // As root, the runs have the rights of nobody, whom the folder and the file let read.
    const bool asNobody = geteuid() == 0;
    const QByteArray folder = QFile::encodeName(rig.DataFolder.filePath(QStringLiteral("ruzor")));
    ASSERT_EQ(chmod(folder.constData(), asNobody ? 0755 : 0555), 0);
    ASSERT_EQ(chmod(QFile::encodeName(path).constData(), asNobody ? 0644 : 0444), 0);
    if (asNobody) {
        ASSERT_EQ(chmod(rig.Sim.Device.c_str(), 0666), 0);
    }
    ASSERT_EQ(rig.Console("lay classic1k:01020304").back(), "ok");
    const std::string card = rig.Dump();

    const std::string exported = rig.DataFolder.filePath(QStringLiteral("audit.csv")).toStdString();
    const std::string refused = ": read-only\n";
    struct Case
    {
        std::vector<std::string> Arguments;
        int Status;
        std::string Out;
        std::string Err;
    };
    const std::vector<Case> cases = {
            {{"register", "list"}, 0, "A1B2C3D4  working      10:500  done", ""},
            {{"register", "find", "10:500"}, 0, "10:500 is held by A1B2C3D4 since ", ""},
            {{"register", "export", exported}, 0, "1 entries written to " + exported, ""},
            {{"register", "lose", "10:500"}, 1, "", refused},
            {{"--system-key", SystemKey, "make-working", "--facility", "10", "--code", "501"},
             1,
             "",
             refused},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(testing::PrintToString(row.Arguments));
        const CliRun run = rig.Run(row.Arguments, test::Rights::rtUnprivileged);
        EXPECT_EQ(run.Status, row.Status) << run.Out << run.Err;
        EXPECT_NE(run.Out.find(row.Out), std::string::npos) << run.Out;
        EXPECT_NE(run.Err.find(row.Err), std::string::npos) << run.Err;
        if (!row.Err.empty()) {
            EXPECT_NE(run.Err.find("Register unavailable: "), std::string::npos) << run.Err;
        }
    }
    // The card's bytes, without the reader's events.
    const auto bytes = [](const std::string &dump) {
        return dump.substr(0, std::min(dump.find("event:"), dump.rfind("ok\n")));
    };
    EXPECT_EQ(bytes(rig.Dump()), bytes(card));
    EXPECT_EQ(FileText(path.toStdString()), before);
}

// What the settings file says of the register: off, or a register that cannot be opened, for
// which no look-up is taken for an answer and no file is written; a misspelled key stops
// ruzor-cli before it speaks to the reader or opens a register of its own.
TEST(CliRegisterSettings, SaysWhenTheRegisterIsOffOrUnavailable)
{
    struct Case
    {
        std::string Settings;
        std::vector<std::string> Arguments;
        int Status;
        std::string Err;
    };
    const std::vector<Case> cases = {
            {"[register]\nenabled=false\n", {"register", "list"}, 2, "the register is off"},
            {"[register]\nenabled=false\n",
             {"register", "find", "10:500"},
             2,
             "the register is off"},
            {"[register]\npath=@/settings/register.sqlite\n",
             {"register", "list"},
             1,
             "Register unavailable: "},
            {"[register]\npath=@/settings/register.sqlite\n",
             {"register", "find", "A1B2C3D4"},
             1,
             "Register unavailable: "},
            {"[register]\npath=@/settings/register.sqlite\n",
             {"register", "lose", "10:500"},
             1,
             "Register unavailable: "},
            {"[register]\npath=@/settings/register.sqlite\n",
             {"register", "export", "@/entries.csv"},
             1,
             "Register unavailable: "},
            // A card is not written when its entry cannot be opened.
            {"[register]\npath=@/settings/register.sqlite\n",
             {"--system-key", SystemKey, "make-working", "--facility", "10", "--code", "500"},
             1,
             "Register unavailable: "},
            {"[register]\nuri=postgresql://desk@db.example.org/cards\n",
             {"--system-key", SystemKey, "make-working", "--facility", "10", "--code", "500"},
             2,
             "[register] has no key uri; it takes enabled, path, url. Did you mean register/url?"},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.Settings + testing::PrintToString(row.Arguments));
        TCliRig rig;
        const std::string folder = rig.Folder.path().toStdString();
        // A file where the register's folder would be.
        std::ofstream(folder + "/settings") << "a file\n";
        const auto placed = [&](std::string text) {
            for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@'))
                text.replace(at, 1, folder);
            return text;
        };
        rig.WriteSettings(placed(row.Settings));
        std::vector<std::string> arguments;
        for (const std::string &argument : row.Arguments)
            arguments.push_back(placed(argument));
        const CliRun run = rig.Run(arguments);
        EXPECT_EQ(run.Status, row.Status) << run.Out << run.Err;
        EXPECT_NE(run.Err.find(row.Err), std::string::npos) << run.Err;
        EXPECT_FALSE(QFile::exists(QString::fromStdString(folder + "/entries.csv")));
        EXPECT_FALSE(
                QFile::exists(rig.DataFolder.filePath(QStringLiteral("ruzor/register.sqlite"))));
        if (row.Status == 2) {
            EXPECT_FALSE(std::ranges::any_of(rig.Console("log"), [](const std::string &line) {
                return line.starts_with("->");
            }));
        }
        EXPECT_EQ(rig.Dump().find("    8: 00 00 00 0A"), std::string::npos);
    }
}

// A settings file with keys that others may read is named once on standard error, and the
// command runs.
TEST(CliRegisterSettings, WarnsOnceOfKeysOthersMayRead)
{
    TCliRig rig;
    rig.WriteSettings("[keys]\nd=01.02.03.04.05.06\n");
    ASSERT_EQ(chmod(rig.Folder.filePath(QStringLiteral("ruzor/ruzor.conf")).toLocal8Bit(), 0644),
              0);
    const CliRun run = rig.Run({"register", "list"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    const std::string warning = "Warning: the settings file ";
    EXPECT_TRUE(run.Err.starts_with(warning)) << run.Err;
    EXPECT_EQ(run.Err.find(warning, 1), std::string::npos) << run.Err;
}

// One card is refused a number that another card holds, and gets it only with --allow-duplicate;
// then both cards hold it.
TEST(CliRegisterHeld, RefusesAHeldNumberUnlessAllowed)
{
    TCliRig rig;
    ASSERT_EQ(MakeWorking(rig, "500").Status, 0);
    ASSERT_EQ(rig.Console("lay classic1k:01020304").back(), "ok");

    const CliRun refused = MakeWorking(rig, "500");
    EXPECT_EQ(refused.Status, 1) << refused.Out << refused.Err;
    EXPECT_NE(refused.Err.find("Number 10:500 was issued to card A1B2C3D4 on "), std::string::npos)
            << refused.Err;
    EXPECT_NE(refused.Err.find(". Add --allow-duplicate to write it anyway.\n"), std::string::npos)
            << refused.Err;
    EXPECT_NE(rig.Dump().find("   11: FF FF FF FF FF FF FF 07 80"), std::string::npos)
            << rig.Dump();

    const CliRun allowed = MakeWorking(rig, "500", {"--allow-duplicate"});
    EXPECT_EQ(allowed.Status, 0) << allowed.Out << allowed.Err;
    EXPECT_NE(rig.Dump().find("    8: 00 00 00 0A 01 F4 00 00"), std::string::npos) << rig.Dump();
    const CliRun found = rig.Run({"register", "find", "10:500"});
    EXPECT_EQ(found.Status, 0);
    EXPECT_NE(found.Out.find("10:500 is held by A1B2C3D4 since "), std::string::npos) << found.Out;
    EXPECT_NE(found.Out.find("10:500 is held by 01020304 since "), std::string::npos) << found.Out;
}

// A batch from a held code says so and writes the next codes, which its CSV rows and summary
// show.
TEST(CliRegisterHeld, BatchStepsPastAHeldNumber)
{
    TCliRig rig;
    ASSERT_EQ(MakeWorking(rig, "500").Status, 0);
    ASSERT_EQ(rig.Console("take").back(), "ok");
    const std::string csv = rig.Folder.filePath(QStringLiteral("cards.csv")).toStdString();
    CliRun run;
    std::thread cli([&] { run = MakeWorking(rig, "500", {"--count", "2", "--csv", csv}); });
    const auto rows = [&] {
        const std::string text = FileText(csv);
        return std::count(text.begin(), text.end(), '\n');
    };
    for (const std::string uid : {"01020304", "01020305"}) {
        const auto before = rows();
        EXPECT_EQ(rig.Console("lay classic1k:" + uid).back(), "ok");
        EXPECT_TRUE(Eventually([&] { return rows() > before; })) << uid;
        (void)rig.Console("take");
    }
    cli.join();

    EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
    for (const std::string line :
         {"500 is held by A1B2C3D4; using 501\n", "laid card 1/2: code 501 written",
          "laid card 2/2: code 502 written", "codes: 501,502, next code: 503"})
        EXPECT_NE(run.Out.find(line), std::string::npos) << line << "\n" << run.Out;
    const std::string rowsText = FileText(csv);
    EXPECT_NE(rowsText.find(",01020304,10,501,"), std::string::npos) << rowsText;
    EXPECT_NE(rowsText.find(",01020305,10,502,"), std::string::npos) << rowsText;
}

// A batch whose register does not answer leaves the card as it is and tries it again until the
// register answers, then writes it, and counts no card as failed. The register's folder is a
// file at first, and a folder once the run has tried the card a few times.
TEST(CliRegisterOutage, BatchWaitsForTheRegisterThenWritesTheCard)
{
    TCliRig rig;
    const QString folder = rig.Folder.filePath(QStringLiteral("register"));
    std::ofstream(folder.toStdString()) << "a file\n";
    rig.WriteSettings("[register]\npath=" + folder.toStdString() + "/register.sqlite\n");
    std::atomic<bool> ended = false;
    CliRun run;
    std::thread cli([&] {
        run = MakeWorking(rig, "500", {"--count", "1"});
        ended = true;
    });
    std::this_thread::sleep_for(2500ms);
    const std::string whileDown = rig.Dump();
    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().mkdir(folder));
    // A run that gave up on the card would wait for it to be taken off.
    if (!Eventually([&] { return ended.load(); })) {
        if (const pid_t pid = rig.Pid; pid > 0)
            kill(pid, SIGINT);
    }
    cli.join();

    EXPECT_NE(whileDown.find("    8: 00 00 00 00 00 00 00 00"), std::string::npos) << whileDown;
    EXPECT_NE(whileDown.find("   11: FF FF FF FF FF FF FF 07 80"), std::string::npos) << whileDown;
    EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
    EXPECT_NE(run.Err.find("Register unavailable: "), std::string::npos) << run.Err;
    EXPECT_NE(run.Out.find("laid card 1/1: code 500 written"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("cards written: 1, failed: 0, codes: 500, next code: 501"),
              std::string::npos)
            << run.Out;
    EXPECT_NE(rig.Dump().find("    8: 00 00 00 0A 01 F4 00 00"), std::string::npos) << rig.Dump();
    const QJsonArray entries = ListedEntries(rig);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].toObject()["outcome"], QJsonValue("done"));
}

// A program killed between the first write to a card and the last leaves its entry pending; the
// card's next recognition settles it from what the card holds. The reader stops answering at
// the work block's write, after the trailer's, so the kill lands while the program waits for
// that answer.
TEST(CliRegisterKilled, LeavesAPendingEntryThatTheNextRecognitionSettles)
{
    struct Case
    {
        // Whether the card is given the work block that the program was writing.
        bool Completed;
        std::string Outcome;
        QJsonValue Detail;
    };
    const std::vector<Case> cases = {
            {false, "failed", "interrupted; the card does not hold what was written"},
            {true, "done", QJsonValue()},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.Outcome);
        TCliRig rig;
        ASSERT_EQ(rig.Console("on write 8 unplug").back(), "ok");
        CliRun killed;
        std::thread cli([&] { killed = MakeWorking(rig, "500"); });
        const auto workBlockWriteArrived = [&] {
            for (const std::string &line : rig.Console("log")) {
                if (line.starts_with("->") && line.find(" cmd 52: 08 ") != std::string::npos)
                    return true;
            }
            return false;
        };
        const bool arrived = Eventually(workBlockWriteArrived);
        if (const pid_t pid = rig.Pid; pid > 0)
            kill(pid, SIGKILL);
        cli.join();
        ASSERT_TRUE(arrived);
        EXPECT_EQ(killed.Status, -1) << killed.Out << killed.Err;
        // Killed after the trailer's write and before the work block's.
        const std::string left = rig.Dump();
        EXPECT_NE(left.find("   11: 11 22 33 44 55 66 FF 07 80"), std::string::npos) << left;
        EXPECT_NE(left.find("    8: 00 00 00 00 00 00 00 00"), std::string::npos) << left;

        const QJsonArray pending = ListedEntries(rig);
        ASSERT_EQ(pending.size(), 1);
        EXPECT_EQ(pending[0].toObject()["outcome"], QJsonValue("pending"));
        const CliRun found = rig.Run({"register", "find", "A1B2C3D4"});
        EXPECT_NE(found.Out.find("A1B2C3D4: working 10:500 pending "), std::string::npos)
                << found.Out;

        ASSERT_EQ(rig.Console("plug").back(), "ok");
        if (row.Completed) {
            // The card as the program would have left it: the work sector of a card that another
            // run of the program finished.
            TCliRig finished;
            ASSERT_EQ(MakeWorking(finished, "500").Status, 0);
            const std::string memory = finished.Dump();
            const auto block = [&](int number) {
                const std::string label =
                        (number < 10 ? "    " : "   ") + std::to_string(number) + ": ";
                const std::size_t at = memory.find(label) + label.size();
                return "\"" + std::to_string(number) + "\": \""
                        + memory.substr(at, memory.find('\n', at) - at) + "\"";
            };
            const std::string card = rig.Folder.filePath(QStringLiteral("card.json")).toStdString();
            std::ofstream(card) << "{\"blocks\": {" << block(8) << ", " << block(11) << "}}";
            ASSERT_EQ(rig.Console("lay classic1k:A1B2C3D4 " + card).back(), "ok");
        }
        const CliRun recognised = rig.Run({"--system-key", SystemKey, "recognise"});
        EXPECT_EQ(recognised.Status, 0) << recognised.Out << recognised.Err;

        const QJsonArray settled = ListedEntries(rig);
        ASSERT_EQ(settled.size(), 1);
        EXPECT_EQ(settled[0].toObject()["outcome"],
                  QJsonValue(QString::fromStdString(row.Outcome)));
        EXPECT_EQ(settled[0].toObject()["detail"], row.Detail);
    }
}

} // namespace
} // namespace ruzor

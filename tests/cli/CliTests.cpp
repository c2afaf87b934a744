#include "CliRig.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ruzor {
namespace {

using namespace std::chrono_literals;

const std::string SystemKey = "11.22.33.44.55.66";

using test::CliRun;
using test::FileText;
using test::Rights;
using test::TCliRig;

// The working block of facility 10 with the given code in the DS1990 emulation's 48 bits, and
// the trailer with the system key, as the reader's dump lists them.
std::string WorkBlockLine(int code)
{
    char line[80];
    std::snprintf(line, sizeof(line), "    8: 00 00 00 0A %02X %02X 00 00", code >> 8, code & 0xFF);
    return line;
}
const std::string SystemTrailerLine = "   11: 11 22 33 44 55 66 FF 07 80";
const std::string TransportTrailerLine = "   11: FF FF FF FF FF FF FF 07 80";

// The reader's status that every run which reaches the reader prints on the error stream.
const std::string ReaderFound = "Search reader at COM1\nReader 12.34.56.78 at COM1\n";

// The error stream without the reader's status of a run that found the reader.
std::string Complaints(const std::string &errors)
{
    return errors.starts_with(ReaderFound) ? errors.substr(ReaderFound.size()) : errors;
}

// A stream holds the text expected; an empty text expects an empty stream.
void ExpectHolds(const std::string &stream, const std::string &expected)
{
    if (expected.empty())
        EXPECT_EQ(stream, "");
    else
        EXPECT_NE(stream.find(expected), std::string::npos) << stream;
}

TEST(Cli, RunsEachCommandWithTheOperationsRulesAndExitStatus)
{
    struct Case
    {
        std::vector<std::string> Arguments;
        // A console command before the run: the card laid, or "take" for none.
        std::string Before;
        std::string Out;
        std::string Err;
        int Status;
        // What the card's memory shows afterwards.
        std::string Memory;
    };
    const std::vector<Case> cases = {
            {{"--system-key", SystemKey, "make-working", "--facility", "10", "--code", "500"},
             "",
             "Working card 10:500",
             "",
             0,
             WorkBlockLine(500)},
            {{"--system-key", SystemKey, "recognise"}, "", "Clean card", "", 0, "    8: 00 00"},
            {{"--system-key", "11.22.33", "make-working", "--facility", "1", "--code", "1"},
             "",
             "",
             "The key must be 6 bytes long!",
             2,
             "    8: 00 00 00 00 00 00"},
            {{"--work-block", "7", "recognise"}, "", "", "Forbidden block!", 2, ""},
            {{"--cell", "8", "recognise"}, "", "", "--cell 8", 2, ""},
            {{"--format", "Wiegand 99", "recognise"}, "", "", "--format", 2, ""},
            {{"recognise", "--yes-really"}, "", "", "does not go with recognise", 2, ""},
            {{"recognise"}, "take", "No card", "", 1, ""},
            {{"dump", "--json"}, "", "\"uid\":\"A1B2C3D4\",\"sak\":8", "", 0, ""},
            {{"dump"}, "", "*  2: Transport Key", "", 0, ""},
            {{"--work-sector", "3", "--system-key", SystemKey, "make-init", "system"},
             "",
             "OK\nInitialisation card for system readers, cell 0",
             "",
             0,
             "   15: 11 22 33 44 55 66"},
            {{"--system-key", SystemKey, "--format", "wiegand26", "--cells", "1,3",
              "make-programming", "--facility", "7", "--code", "9", "--mask", "01"},
             "",
             "Programming card",
             "",
             0,
             "    4: 00 01 83 00 0B 18 08 50 00 00 11 22 33 44 55 66"},
            {{"make-d"}, "", "D card", "", 0, ""},
            {{"--cell", "5", "make-init", "new"},
             "",
             "OK\nInitialisation card for new readers, cell 5",
             "",
             0,
             "    4: "},
            // The settings options start where the settings tab starts: the custom format with
            // left parity, right parity and right inverted; the negative options clear them.
            {{"--wiegand", "30", "make-programming"},
             "",
             "Programming card",
             "",
             0,
             "    4: 00 01 83 00 01 1E 08 50"},
            {{"--wiegand", "30", "--no-left-parity", "--no-right-inverted", "--left-inverted",
              "make-programming"},
             "",
             "Programming card",
             "",
             0,
             "    4: 00 01 41 00 01 1E 08 50"},
            // The modes that take the UID step nothing on, whatever --no-increment says.
            {{"--number-mode", "1", "make-programming"},
             "",
             "Programming card",
             "",
             0,
             "    4: 00 00 00 01 01 00 08 50"},
            // Mode 3 makes no working card at all, mode 1 keys the card without a number, and a
            // batch, which makes numbered cards, takes neither.
            {{"--number-mode", "3", "--system-key", SystemKey, "make-working", "--facility", "1",
              "--code", "1"},
             "",
             "",
             "number mode 3 makes no working cards",
             2,
             TransportTrailerLine},
            {{"--number-mode", "1", "--system-key", SystemKey, "make-working", "--facility", "1",
              "--code", "1"},
             "",
             "no number written: number mode 1 takes the card's UID as its number",
             "",
             0,
             SystemTrailerLine},
            {{"--number-mode", "1", "--system-key", SystemKey, "make-working", "--facility", "1",
              "--code", "1", "--count", "2"},
             "",
             "",
             "number mode 1 writes no number on a working card",
             2,
             TransportTrailerLine},
            {{"make-working", "--facility", "1", "--code", "1", "--count", "2", "--no-increment"},
             "",
             "",
             "--no-increment with --count 2 would write one code on every card",
             2,
             TransportTrailerLine},
            // Hexadecimal values are whole bytes, as many as the field takes, or refused by
            // name before anything is sent.
            {{"--system-key", "11:22:33-44 55.66", "make-working", "--facility", "10", "--code",
              "500"},
             "",
             "Working card 10:500",
             "",
             0,
             SystemTrailerLine},
            {{"--system-key", SystemKey, "make-working", "--facility", "1", "--code", "1", "--mask",
              "zz"},
             "",
             "",
             "--mask zz: not hexadecimal",
             2,
             TransportTrailerLine},
            {{"--system-key", SystemKey, "make-working", "--facility", "1", "--code", "1", "--mask",
              "01.02.03.04.05.06.07.08.09"},
             "",
             "",
             "--mask 01.02.03.04.05.06.07.08.09: 9 bytes, a mask has at most 8",
             2,
             TransportTrailerLine},
            {{"--system-key", "11.22.33.44.55.66.77", "make-working", "--facility", "1", "--code",
              "1"},
             "",
             "",
             "--system-key 11.22.33.44.55.66.77: 7 bytes, a key has 6",
             2,
             TransportTrailerLine},
            {{"--system-key", "112.233", "recognise"}, "", "", "not whole bytes: 112", 2, ""},
            // A card that is not MIFARE Plus passes the final check as it came, but it was not
            // converted.
            {{"personalise"}, "", "OK!\nClean card", "The card is not a Mifare Plus card", 1, ""},
            {{"personalise"}, "lay plus", "OK!\nClean card", "", 0, ""},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(testing::PrintToString(row.Arguments));
        TCliRig rig;
        ASSERT_FALSE(rig.Sim.Device.empty());
        if (!row.Before.empty()) {
            ASSERT_EQ(rig.Console(row.Before).back(), "ok");
        }
        const CliRun run = rig.Run(row.Arguments);
        EXPECT_EQ(run.Status, row.Status) << run.Out << run.Err;
        ExpectHolds(run.Out, row.Out);
        ExpectHolds(Complaints(run.Err), row.Err);
        if (!row.Memory.empty()) {
            EXPECT_NE(rig.Dump().find(row.Memory), std::string::npos) << rig.Dump();
        }
    }
}

// The lines that load-programming prints are options again: given to make-programming on
// another card, they make the same card.
TEST(Cli, LoadsAProgrammingCardAsOptionsThatMakeItAgain)
{
    TCliRig rig;
    const CliRun made = rig.Run({"--system-key",
                                 SystemKey,
                                 "--work-sector",
                                 "5",
                                 "--cell",
                                 "3",
                                 "--cells",
                                 "2,7",
                                 "--wiegand",
                                 "37",
                                 "--no-right-parity",
                                 "--number-mode",
                                 "4",
                                 "--strip-maker-code",
                                 "--mifare-plus",
                                 "--no-increment",
                                 "make-programming",
                                 "--facility",
                                 "-3",
                                 "--code",
                                 "65535",
                                 "--mask",
                                 "0A.0B"});
    ASSERT_EQ(made.Status, 0) << made.Out << made.Err;
    const std::string original = rig.Dump();

    const CliRun loaded = rig.Run({"load-programming"});
    ASSERT_EQ(loaded.Status, 0) << loaded.Err;
    std::vector<std::string> arguments;
    std::istringstream lines(loaded.Out);
    for (std::string line; std::getline(lines, line);) {
        for (const std::string prefix : {"settings: ", "create group: "}) {
            if (!line.starts_with(prefix))
                continue;
            std::istringstream words(line.substr(prefix.size()));
            for (std::string word; words >> word;)
                arguments.push_back(word);
            if (prefix == "settings: ")
                arguments.push_back("make-programming");
        }
    }
    ASSERT_NE(std::find(arguments.begin(), arguments.end(), "--facility"), arguments.end())
            << loaded.Out;

    ASSERT_EQ(rig.Console("lay classic1k:0A0B0C0D").back(), "ok");
    const CliRun again = rig.Run(arguments);
    EXPECT_EQ(again.Status, 0) << again.Out << again.Err;
    const std::string copy = rig.Dump();
    for (const char *block : {"    4: ", "    5: "}) {
        const auto lineOf = [&](const std::string &dump) {
            const std::size_t at = dump.find(block);
            return at == std::string::npos ? std::string()
                                           : dump.substr(at, dump.find('\n', at) - at);
        };
        EXPECT_EQ(lineOf(copy), lineOf(original));
        EXPECT_NE(lineOf(copy), "");
    }
}

TEST(Cli, RemovesAProgrammingCardOnlyWhenTold)
{
    TCliRig rig;
    ASSERT_EQ(rig.Run({"make-programming"}).Status, 0);
    const CliRun cancelled = rig.Run({"remove"});
    EXPECT_EQ(cancelled.Status, 1);
    EXPECT_NE(cancelled.Out.find("Are you sure? Cancel"), std::string::npos) << cancelled.Out;
    EXPECT_TRUE(cancelled.Err.ends_with("add --yes-really to remove it\n")) << cancelled.Err;
    EXPECT_NE(rig.Run({"recognise"}).Out.find("Programming card"), std::string::npos);

    const CliRun removed = rig.Run({"remove", "--yes-really"});
    EXPECT_EQ(removed.Status, 0) << removed.Out << removed.Err;
    EXPECT_NE(removed.Out.find("Clean card"), std::string::npos) << removed.Out;
}

TEST(Cli, SaysNoReaderWhenNoneAnswers)
{
    TCliRig rig;
    ASSERT_EQ(rig.Console("unplug").back(), "ok");
    const CliRun run = rig.Run({"recognise"});
    EXPECT_EQ(run.Status, 3);
    EXPECT_NE(run.Err.find("No reader"), std::string::npos) << run.Err;
}

// The batch waits for each card, writes and reads it back, and goes on once it is taken off:
// a card laid twice is written once, a card whose work block the reader refuses to write fails
// and leaves its code to the next card.
TEST(Cli, MakesABatchOfCardsAsTheyAreLaid)
{
    TCliRig rig;
    const std::string csv = rig.Folder.filePath(QStringLiteral("cards.csv")).toStdString();
    ASSERT_EQ(rig.Console("take").back(), "ok");
    CliRun run;
    std::thread cli([&] {
        run = rig.Run({"--system-key", SystemKey, "make-working", "--facility", "10", "--code",
                       "500", "--count", "3", "--csv", csv});
    });
    // Lays a card, lets the CLI write it and takes it off once the CLI has seen it; the card's
    // memory just before it left.
    const auto layAndTakeOff = [&](const std::string &card) {
        EXPECT_EQ(rig.Console("lay " + card).back(), "ok");
        std::this_thread::sleep_for(700ms);
        const std::string memory = rig.Dump();
        EXPECT_EQ(rig.Console("take").back(), "ok");
        std::this_thread::sleep_for(300ms);
        return memory;
    };
    const std::string firstCard = layAndTakeOff("classic1k:01020304");
    (void)layAndTakeOff("classic1k:01020304");
    EXPECT_EQ(rig.Console("on write 8 status 1 12").back(), "ok");
    (void)layAndTakeOff("classic1k:01020305");
    const std::string secondCard = layAndTakeOff("classic1k:01020306");
    const std::string thirdCard = layAndTakeOff("classic1k:01020307");
    cli.join();

    EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
    EXPECT_NE(run.Out.find("laid card 1/3: code 500 written"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("card 01020304 was written in this run already"), std::string::npos);
    EXPECT_NE(run.Out.find("laid card 2/3: code 501 failed"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("laid card 2/3: code 501 written"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("laid card 3/3: code 502 written"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("cards written: 3, failed: 1, codes: 500,501,502, next code: 503"),
              std::string::npos)
            << run.Out;
    EXPECT_NE(firstCard.find(WorkBlockLine(500)), std::string::npos) << firstCard;
    EXPECT_NE(secondCard.find(WorkBlockLine(501)), std::string::npos) << secondCard;
    EXPECT_NE(secondCard.find(SystemTrailerLine), std::string::npos) << secondCard;
    EXPECT_NE(thirdCard.find(WorkBlockLine(502)), std::string::npos) << thirdCard;

    std::istringstream rows(FileText(csv));
    std::string header;
    std::getline(rows, header);
    EXPECT_EQ(header, "time,uid,facility,code,mask,result,port");
    std::vector<std::string> lines;
    for (std::string line; std::getline(rows, line);)
        lines.push_back(line.substr(line.find(',') + 1));
    ASSERT_EQ(lines.size(), 4u) << FileText(csv);
    EXPECT_EQ(lines[0], "01020304,10,500,00.00.00.00.00.00.00.00,written," + rig.Sim.Device);
    EXPECT_TRUE(lines[1].starts_with("01020305,10,501,00.00.00.00.00.00.00.00,failed: "))
            << lines[1];
    EXPECT_EQ(lines[2], "01020306,10,501,00.00.00.00.00.00.00.00,written," + rig.Sim.Device);
    EXPECT_EQ(lines[3], "01020307,10,502,00.00.00.00.00.00.00.00,written," + rig.Sim.Device);
}

// ruzor-cli speaks the locale's language, its own texts and the operations' alike: Russian for a
// Russian locale, English for any other. What a machine reads, the exit status and the batch's
// CSV, is the same in both.
TEST(Cli, SpeaksTheLocalesLanguage)
{
    // Cyrillic letters outside the format name that the settings tab gives in Russian.
    const auto russian = [](std::string text) {
        for (std::size_t at; (at = text.find("Эмуляция")) != std::string::npos;)
            text.erase(at, std::string_view("Эмуляция").size());
        return QString::fromStdString(text).contains(
                QRegularExpression(QStringLiteral("\\p{Cyrillic}")));
    };
    struct Case
    {
        const char *Locale;
        std::vector<std::string> Arguments;
        int Status;
        const char *Out;
        const char *Err;
    };
    const Case cases[] = {
            {"C.UTF-8", {"--help"}, 0, "Usage: ruzor-cli", ""},
            {"ru_RU.UTF-8", {"--help"}, 0, "Использование: ruzor-cli", ""},
            {"en_US.UTF-8",
             {"make-working", "--facility", "10"},
             2,
             "",
             "ruzor-cli: make-working needs --facility and --code (see ruzor-cli --help)"},
            {"ru_RU.UTF-8",
             {"make-working", "--facility", "10"},
             2,
             "",
             "ruzor-cli: make-working требует --facility и --code (см. ruzor-cli --help)"},
            {"C.UTF-8",
             {"--system-key", SystemKey, "make-working", "--facility", "10", "--code", "500"},
             0,
             "OK\nWorking card 10:500",
             ""},
            {"ru_RU.UTF-8",
             {"--system-key", SystemKey, "recognise"},
             0,
             "Рабочая карта 10:500",
             ""},
            {"ru_RU.UTF-8",
             {"--system-key", SystemKey, "--work-block", "7", "recognise"},
             2,
             "",
             "Запрещенный блок!"},
            {"C.UTF-8",
             {"--system-key", SystemKey, "--work-block", "7", "recognise"},
             2,
             "",
             "Forbidden block!"},
    };
    TCliRig rig;
    for (const Case &row : cases) {
        SCOPED_TRACE(std::string(row.Locale) + " " + testing::PrintToString(row.Arguments));
        rig.Locale = row.Locale;
        const CliRun run = rig.Run(row.Arguments);
        EXPECT_EQ(run.Status, row.Status) << run.Out << run.Err;
        ExpectHolds(run.Out, row.Out);
        if (*row.Err != '\0')
            ExpectHolds(run.Err, row.Err);
        const bool inRussian = std::string_view(row.Locale).starts_with("ru");
        EXPECT_EQ(russian(run.Out + run.Err), inRussian) << run.Out << run.Err;
    }

    // A batch in Russian: its lines in Russian, its CSV as in English.
    const std::string csv = rig.Folder.filePath(QStringLiteral("cards.csv")).toStdString();
    ASSERT_EQ(rig.Console("take").back(), "ok");
    rig.Locale = "ru_RU.UTF-8";
    CliRun batch;
    std::thread cli([&] {
        batch = rig.Run({"--system-key", SystemKey, "make-working", "--facility", "10", "--code",
                         "600", "--count", "1", "--csv", csv});
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(rig.Console("lay classic1k:01020304").back(), "ok");
    cli.join();
    EXPECT_EQ(batch.Status, 0) << batch.Out << batch.Err;
    ExpectHolds(batch.Out, "карта 1/1: код 600 записана, снимите карту");
    EXPECT_FALSE(batch.Out.find("written") != std::string::npos) << batch.Out;
    EXPECT_NE(FileText(csv).find(",10,600,00.00.00.00.00.00.00.00,written,"), std::string::npos)
            << FileText(csv);
}

// A card that leaves right after its work block's write may carry the number or not: the batch
// says so on its line and in its CSV row, keeps the code from the next card, counts it in the
// summary, and ends with status 1.
TEST(Cli, BatchSaysAndCountsACardItCouldNotReadBack)
{
    TCliRig rig;
    const std::string csv = rig.Folder.filePath(QStringLiteral("cards.csv")).toStdString();
    ASSERT_EQ(rig.Console("take").back(), "ok");
    ASSERT_EQ(rig.Console("on write 8 take").back(), "ok");
    CliRun run;
    std::thread cli([&] {
        run = rig.Run({"--system-key", SystemKey, "make-working", "--facility", "10", "--code",
                       "500", "--count", "1", "--csv", csv});
    });
    EXPECT_EQ(rig.Console("lay classic1k:01020304").back(), "ok");
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(rig.Console("lay classic1k:01020305").back(), "ok");
    cli.join();

    EXPECT_EQ(run.Status, 1) << run.Out << run.Err;
    ExpectHolds(run.Out, "laid card 1/1: code 500 unconfirmed: lay the card again to settle it");
    ExpectHolds(run.Out, "laid card 1/1: code 501 written");
    ExpectHolds(run.Out, "numbers unconfirmed: 1 (codes 500): they stay held");
    ExpectHolds(FileText(csv),
                "01020304,10,500,00.00.00.00.00.00.00.00,unconfirmed: lay the card again to "
                "settle it,");
    EXPECT_NE(rig.Dump().find(WorkBlockLine(501)), std::string::npos);
}

// Without a reader the program names the device it tried and why no reader answered there; a
// device named without a folder is one of the current folder.
TEST(Cli, NamesTheDeviceAndWhyNoReaderAnsweredThere)
{
    struct Case
    {
        // The port, in the rig's folder; empty: the virtual reader's device.
        std::string Port;
        // A console command first.
        std::string Before;
        // Unprivileged: the reader's device is root's alone, and ruzor-cli runs as nobody.
        Rights RunAs;
        // Why no reader answered; empty: the reader answers.
        std::string Reason;
    };
    const std::vector<Case> cases = {
            {"missing", "", Rights::rtOwn, "no such file"},
            {"file", "", Rights::rtOwn, "not a serial device"},
            {"", "unplug", Rights::rtOwn, "no answer"},
            {"", "", Rights::rtUnprivileged, "permission denied"},
            {"reader", "", Rights::rtOwn, ""},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.Port + " " + row.Before + " " + row.Reason);
        TCliRig rig;
        ASSERT_FALSE(rig.Sim.Device.empty());
        const std::string folder = rig.Folder.path().toStdString();
        std::ofstream(folder + "/file") << "not a device\n";
        ASSERT_EQ(symlink(rig.Sim.Device.c_str(), (folder + "/reader").c_str()), 0);
        if (!row.Before.empty()) {
            ASSERT_EQ(rig.Console(row.Before).back(), "ok");
        }
        if (row.RunAs == Rights::rtUnprivileged) {
            ASSERT_EQ(chmod(rig.Sim.Device.c_str(), 0), 0);
        }
        std::vector<std::string> arguments = {"recognise"};
        if (!row.Port.empty())
            arguments.insert(arguments.begin(), {"--port", row.Port});
        const CliRun run = rig.Run(arguments, row.RunAs);
        if (row.Reason.empty()) {
            EXPECT_EQ(run.Status, 0) << run.Err;
            EXPECT_NE(run.Out.find("Clean card"), std::string::npos) << run.Out;
            continue;
        }
        const std::string device = row.Port.empty() ? rig.Sim.Device : folder + "/" + row.Port;
        EXPECT_EQ(run.Status, 3) << run.Out << run.Err;
        EXPECT_NE(run.Err.find("No reader at " + device + ": " + row.Reason), std::string::npos)
                << run.Err;
        if (row.RunAs == Rights::rtUnprivileged) {
            EXPECT_NE(run.Err.find("dialout"), std::string::npos) << run.Err;
        }
    }
}

// The reader's status goes to standard error as it changes: a search once, not once a port and
// speed, and searches that keep finding nothing once. A batch whose reader is lost says that it
// waits for the reader, and goes on when the reader is back.
TEST(Cli, TellsTheReaderStatusAndWaitsForALostReader)
{
    TCliRig rig;
    ASSERT_EQ(rig.Console("take").back(), "ok");
    CliRun run;
    std::thread cli([&] {
        run = rig.Run({"--system-key", SystemKey, "make-working", "--facility", "10", "--code",
                       "500", "--count", "1"});
    });
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(rig.Console("unplug").back(), "ok");
    // Five failing commands lose the reader, and several searches find none.
    std::this_thread::sleep_for(8s);
    EXPECT_EQ(rig.Console("plug").back(), "ok");
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(rig.Console("lay classic1k:01020304").back(), "ok");
    cli.join();

    EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
    const std::string found = "Reader 12.34.56.78 at COM1\n";
    EXPECT_EQ(run.Err,
              "Search reader at COM1\n" + found
                      + "Lost reader\nSearch reader at COM1\nNo reader at " + rig.Sim.Device
                      + ": no answer\n" + found);
    const auto waiting = run.Out.find(" - waiting for the reader\n");
    EXPECT_NE(waiting, std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find(" - lay the next card\n", waiting), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("laid card 1/1: code 500 written"), std::string::npos) << run.Out;
}

// A failed write says what would help when it wants a system key and none was given; a write
// that fails for another reason does not blame the key.
TEST(Cli, HintsAtTheSystemKeyWhenAWriteWantsOne)
{
    struct Case
    {
        std::vector<std::string> Arguments;
        std::string Before;
        bool Hint;
    };
    const std::vector<Case> cases = {
            {{"make-working", "--facility", "1", "--code", "1"}, "", true},
            {{"make-init", "system"}, "", true},
            {{"make-programming"}, "on write 4 take", false},
            {{"--system-key", SystemKey, "make-working", "--facility", "1", "--code", "1"},
             "on write 8 take",
             false},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(testing::PrintToString(row.Arguments));
        TCliRig rig;
        if (!row.Before.empty()) {
            ASSERT_EQ(rig.Console(row.Before).back(), "ok");
        }
        const CliRun run = rig.Run(row.Arguments);
        EXPECT_EQ(run.Status, 1) << run.Out << run.Err;
        const std::string line =
                row.Hint ? "Write error (no system key: give --system-key)\n" : "Write error\n";
        EXPECT_NE(run.Err.find(line), std::string::npos) << run.Err;
    }
}

// Every command on an empty reader ends with the card status that says so; the JSON dump keeps
// its output for JSON and says it on standard error.
TEST(Cli, SaysNoCardForEveryCommandOnAnEmptyReader)
{
    TCliRig rig;
    ASSERT_EQ(rig.Console("take").back(), "ok");
    const std::vector<std::vector<std::string>> commands = {
            {"recognise"},
            {"dump"},
            {"make-working", "--facility", "1", "--code", "1"},
            {"make-programming"},
            {"load-programming"},
            {"make-init", "new"},
            {"make-init", "system"},
            {"make-d"},
            {"remove"},
            {"personalise"},
    };
    for (const std::vector<std::string> &command : commands) {
        SCOPED_TRACE(testing::PrintToString(command));
        const CliRun run = rig.Run(command);
        EXPECT_EQ(run.Status, 1);
        EXPECT_TRUE(run.Out.ends_with("No card\n")) << run.Out;
    }
    const CliRun json = rig.Run({"dump", "--json"});
    EXPECT_EQ(json.Status, 1);
    EXPECT_EQ(json.Out, "");
    EXPECT_TRUE(json.Err.ends_with("No card\n")) << json.Err;
}

// The batch shows a rate once two cards give one, and Ctrl+C ends it with the card status of the
// last card written, not of the reader as it is then.
TEST(Cli, BatchShowsTheRateFromTheSecondCardAndEndsOnCtrlCWithItsLastCard)
{
    TCliRig rig;
    ASSERT_EQ(rig.Console("take").back(), "ok");
    CliRun run;
    std::thread cli([&] {
        run = rig.Run({"--system-key", SystemKey, "make-working", "--facility", "10", "--code",
                       "500", "--count", "3"});
    });
    for (const std::string card : {"classic1k:01020304", "classic1k:01020305"}) {
        EXPECT_EQ(rig.Console("lay " + card).back(), "ok");
        std::this_thread::sleep_for(700ms);
        EXPECT_EQ(rig.Console("take").back(), "ok");
        std::this_thread::sleep_for(300ms);
    }
    if (const pid_t pid = rig.Pid; pid > 0)
        kill(pid, SIGINT);
    cli.join();

    EXPECT_EQ(run.Status, 1) << run.Out << run.Err;
    EXPECT_TRUE(run.Out.starts_with("0/3 written, 0 failed - lay the next card\n")) << run.Out;
    EXPECT_NE(run.Out.find("\n1/3 written, 0 failed, last code 500\n"), std::string::npos)
            << run.Out;
    const auto second = run.Out.find("\n2/3 written, 0 failed, ");
    EXPECT_NE(second, std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find(" cards/min, last code 501\n", second), std::string::npos) << run.Out;
    EXPECT_TRUE(run.Out.ends_with("next code: 502\nthe run ended after 2 of 3 cards: stopped "
                                  "before the count\nWorking card 10:501\n"))
            << run.Out;
}

// A batch from a programming card's settings that Ctrl+C ends before its first card ends with
// its summary: the programming card was the command's, not the batch's.
TEST(Cli, BatchStoppedBeforeItsFirstCardShowsNoCardStatus)
{
    TCliRig rig;
    ASSERT_EQ(rig.Run({"--system-key", SystemKey, "make-programming", "--facility", "10", "--code",
                       "500"})
                      .Status,
              0);
    CliRun run;
    std::thread cli([&] {
        run = rig.Run({"--from-programming-card", "make-working", "--count", "3"});
    });
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(rig.Console("take").back(), "ok");
    std::this_thread::sleep_for(500ms);
    if (const pid_t pid = rig.Pid; pid > 0)
        kill(pid, SIGINT);
    cli.join();

    EXPECT_EQ(run.Status, 1) << run.Out << run.Err;
    EXPECT_TRUE(run.Out.ends_with("0/3 written, 0 failed - lay the next card\ncards written: 0, "
                                  "failed: 0, codes: none, next code: 500\nthe run ended after 0 "
                                  "of 3 cards: stopped before the count\n"))
            << run.Out;
}

// One card made from a programming card's settings: the programming card is loaded and taken
// off, and the card laid next is made from its values with no batch progress around it.
TEST(Cli, MakesTheCardLaidAfterTheProgrammingCard)
{
    TCliRig rig;
    ASSERT_EQ(rig.Run({"--system-key", SystemKey, "make-programming", "--facility", "10", "--code",
                       "500"})
                      .Status,
              0);
    CliRun run;
    std::thread cli([&] { run = rig.Run({"--from-programming-card", "make-working"}); });
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(rig.Console("take").back(), "ok");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(rig.Console("lay classic1k:01020304").back(), "ok");
    cli.join();

    EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
    EXPECT_NE(run.Out.find("settings loaded: --system-key 11.22.33.44.55.66"), std::string::npos)
            << run.Out;
    EXPECT_NE(run.Out.find("take the programming card off the reader\nlay the card\nOK\n"),
              std::string::npos)
            << run.Out;
    EXPECT_TRUE(run.Out.ends_with("Working card 10:500\n")) << run.Out;
    EXPECT_NE(rig.Dump().find(WorkBlockLine(500)), std::string::npos) << rig.Dump();
}

// A batch leaves a card that holds a working number, and ends once the next code would pass
// 65535 rather than write one code on two cards.
TEST(Cli, BatchLeavesWorkingCardsAndWritesNoCodeTwice)
{
    TCliRig rig;
    ASSERT_EQ(rig.Run({"--system-key", SystemKey, "make-working", "--facility", "10", "--code",
                       "500"})
                      .Status,
              0);
    CliRun run;
    std::thread cli([&] {
        run = rig.Run({"--system-key", SystemKey, "make-working", "--facility", "10", "--code",
                       "65534", "--count", "3"});
    });
    std::this_thread::sleep_for(1000ms);
    const std::string workingCard = rig.Dump();
    for (const std::string card : {"classic1k:01020305", "classic1k:01020306"}) {
        (void)rig.Console("take");
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(rig.Console("lay " + card).back(), "ok");
        std::this_thread::sleep_for(1000ms);
    }
    cli.join();

    EXPECT_EQ(run.Status, 1) << run.Out << run.Err;
    EXPECT_NE(workingCard.find(WorkBlockLine(500)), std::string::npos) << workingCard;
    for (const std::string line :
         {"card A1B2C3D4 holds Working card 10:500 already; not written, take it off (--rewrite "
          "writes over it)",
          "laid card 1/3: code 65534 written", "laid card 2/3: code 65535 written",
          "cards written: 2, failed: 0, codes: 65534,65535, next code: none",
          "the run ended after 2 of 3 cards: code 65535 is the last code"})
        EXPECT_NE(run.Out.find(line), std::string::npos) << line << "\n" << run.Out;
}

} // namespace
} // namespace ruzor

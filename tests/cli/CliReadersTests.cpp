#include "CliRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace ruzor::test {
namespace {

using namespace std::chrono_literals;

const std::string CsvHeader = "time,uid,facility,code,mask,result,port\n";

// The rig's virtual reader and more of them, each with a hand that feeds cards as fast as they
// are made, the UIDs of each reader apart from the others'.
class TReadersRig : public TCliRig
{
public:
    explicit TReadersRig(int readers)
    {
        Devices.push_back(Sim.Device);
        Controls.push_back(Control);
        for (int reader = 1; reader < readers; ++reader) {
            const std::string control =
                    Folder.filePath(QStringLiteral("control-%1").arg(reader)).toStdString();
            More.push_back(std::make_unique<TSimProcess>(
                    RUZOR_SIM_PATH, std::vector<std::string> {"--control", control}));
            Devices.push_back(More.back()->Device);
            Controls.push_back(control);
        }
        (void)Console("take");
        for (std::size_t reader = 0; reader < Controls.size(); ++reader) {
            EXPECT_EQ(ControlCommand(Controls[reader],
                                     "feed classic1k:0" + std::to_string(reader + 1) + "000001")
                              .back(),
                      "ok");
        }
    }

    std::string Ports() const
    {
        std::string ports;
        for (const std::string &device : Devices)
            ports += (ports.empty() ? "" : ",") + device;
        return ports;
    }

    std::string CsvPath() const
    {
        return Folder.filePath(QStringLiteral("cards.csv")).toStdString();
    }

    // The rows of the run's CSV after its header, each as its fields.
    std::vector<std::vector<std::string>> CsvRows() const
    {
        std::string header;
        std::vector<std::vector<std::string>> rows = CsvRowsOf(CsvPath(), header);
        EXPECT_EQ(header + "\n", CsvHeader);
        return rows;
    }

    std::vector<std::string> Devices;
    std::vector<std::string> Controls;
    std::vector<std::unique_ptr<TSimProcess>> More;
};

// Fields of a CSV row: time, UID, facility, code, mask, result, port.
constexpr std::size_t CodeField = 3;
constexpr std::size_t ResultField = 5;
constexpr std::size_t PortField = 6;

std::vector<std::string> MakeWorking(const TReadersRig &rig, int count)
{
    return {"--ports",
            rig.Ports(),
            "--system-key",
            "11.22.33.44.55.66",
            "make-working",
            "--facility",
            "10",
            "--code",
            "500",
            "--count",
            std::to_string(count),
            "--csv",
            "cards.csv"};
}

// The codes written, in order, and the cards each port made.
std::pair<std::vector<int>, std::map<std::string, int>>
Written(const std::vector<std::vector<std::string>> &rows)
{
    std::vector<int> codes;
    std::map<std::string, int> byPort;
    for (const std::vector<std::string> &row : rows) {
        if (row.size() > PortField && row[ResultField] == "written") {
            codes.push_back(std::stoi(row[CodeField]));
            ++byPort[row[PortField]];
        }
    }
    std::sort(codes.begin(), codes.end());
    return {codes, byPort};
}

std::vector<int> CodesFrom(int first, int count)
{
    std::vector<int> codes(static_cast<std::size_t>(count));
    for (int at = 0; at < count; ++at)
        codes[static_cast<std::size_t>(at)] = first + at;
    return codes;
}

// Three readers make one run of nine cards: its codes are consecutive, none twice, each line
// names its reader's port, each reader's status names its own device, and the CSV says which
// reader made each card.
TEST(CliReaders, ShareOneRunOfCodes)
{
    TReadersRig rig(3);
    const CliRun run = rig.Run(MakeWorking(rig, 9));
    EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
    const auto [codes, byPort] = Written(rig.CsvRows());
    EXPECT_EQ(codes, CodesFrom(500, 9));
    EXPECT_GE(byPort.size(), 2u);
    std::vector<std::string> lines;
    std::istringstream out(run.Out);
    for (std::string line; std::getline(out, line);)
        lines.push_back(line);
    for (const std::string &line : lines) {
        const bool named = line.starts_with("all readers: ")
                || std::ranges::any_of(rig.Devices, [&](const std::string &device) {
                               return line.starts_with(device + ": ");
                           });
        EXPECT_TRUE(named) << line;
    }
    for (const std::string &device : rig.Devices) {
        // Before its first card a reader's progress has no last code yet.
        EXPECT_TRUE(std::ranges::any_of(lines, [&](const std::string &line) {
            return line.starts_with(device + ": ")
                    && line.ends_with(" written in all, 0 here, 0 failed - lay the next card");
        })) << run.Out;
        EXPECT_NE(run.Err.find(device + ": Search reader at " + device + "\n"), std::string::npos)
                << run.Err;
        const std::size_t found = run.Err.find(device + ": Reader ");
        ASSERT_NE(found, std::string::npos) << run.Err;
        EXPECT_TRUE(
                run.Err.substr(found, run.Err.find('\n', found) - found).ends_with(" at " + device))
                << run.Err;
    }
    EXPECT_EQ(run.Err.find("COM"), std::string::npos) << run.Err;
    EXPECT_NE(run.Out.find("all readers: cards written: 9 of 9, failed: 0, next code: 509"),
              std::string::npos)
            << run.Out;
}

// The CSV starts with its header: a new or empty file gets it before its first row, from one
// reader as from several at once, and a file that holds rows already keeps them and gets no
// second header.
TEST(CliReaders, TheCsvHasOneHeader)
{
    const std::string earlier = CsvHeader
            + "2026-12-17T10:15:04+03:00,0A0B0C0D,10,499,00.00.00.00.00.00.00.00,written,"
              "/dev/ttyUSB0\n";
    struct Case
    {
        int Readers;
        // The file before the run; nothing: none.
        std::optional<std::string> Before;
    };
    const std::vector<Case> cases = {{1, std::nullopt}, {2, ""}, {1, earlier}};
    for (const Case &row : cases) {
        SCOPED_TRACE(std::to_string(row.Readers) + " " + row.Before.value_or("no file"));
        TReadersRig rig(row.Readers);
        if (row.Before)
            std::ofstream(rig.CsvPath()) << *row.Before;
        const CliRun run = rig.Run(MakeWorking(rig, 2));
        EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
        const std::string text = FileText(rig.CsvPath());
        const std::string kept = row.Before.value_or("").empty() ? CsvHeader : *row.Before;
        EXPECT_TRUE(text.starts_with(kept)) << text;
        EXPECT_EQ(text.find(CsvHeader, 1), std::string::npos) << text;
        EXPECT_EQ(std::ranges::count(text, '\n'), std::ranges::count(kept, '\n') + 2) << text;
    }
}

// The reader refuses to write the work block of the one card laid on the first reader; its code
// goes to the next card on the other reader, and the failure names the reader.
TEST(CliReaders, AFailedCardGivesItsCodeToTheNextCard)
{
    TReadersRig rig(2);
    ASSERT_EQ(rig.Console("feed off").back(), "ok");
    ASSERT_EQ(rig.Console("lay classic1k:0A0B0C0D").back(), "ok");
    ASSERT_EQ(rig.Console("on write 8 status 1 12").back(), "ok");
    const CliRun run = rig.Run(MakeWorking(rig, 6));
    EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
    const std::vector<std::vector<std::string>> rows = rig.CsvRows();
    const auto [codes, byPort] = Written(rows);
    EXPECT_EQ(codes, CodesFrom(500, 6));
    EXPECT_EQ(byPort.at(rig.Devices[1]), 6);
    const auto failed = std::ranges::find_if(rows, [](const std::vector<std::string> &row) {
        return row.size() > PortField && row[ResultField].starts_with("failed");
    });
    ASSERT_NE(failed, rows.end());
    EXPECT_EQ((*failed)[PortField], rig.Devices[0]);
    EXPECT_NE(run.Out.find(rig.Devices[0] + ": laid card"), std::string::npos) << run.Out;
}

// A reader unplugged during the run holds up its own worker only: the other reader makes the
// rest of the count, and the lost reader's lines say it is waited for.
TEST(CliReaders, ALostReaderHoldsUpOnlyItsOwnWorker)
{
    TReadersRig rig(2);
    // The second reader is unplugged once two cards are in the CSV, after its header: the run is
    // under way, and most of its count is still to make.
    std::thread unplug([&rig] {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::ranges::count(FileText(rig.CsvPath()), '\n') < 3
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        (void)ControlCommand(rig.Controls[1], "unplug");
    });
    const CliRun run = rig.Run(MakeWorking(rig, 16));
    unplug.join();
    EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
    const auto [codes, byPort] = Written(rig.CsvRows());
    EXPECT_EQ(codes, CodesFrom(500, 16));
    const auto lost = byPort.find(rig.Devices[1]);
    EXPECT_GT(byPort.at(rig.Devices[0]), lost == byPort.end() ? 0 : lost->second);
    EXPECT_NE((run.Out + run.Err).find(rig.Devices[1] + ": "), std::string::npos);
    EXPECT_NE(run.Out.find("waiting for the reader"), std::string::npos) << run.Out;
}

// Ctrl+C ends every worker after the card in hand: no card is left half-made, the written cards
// are in the CSV, and the run says it stopped before its count.
TEST(CliReaders, CtrlCEndsEveryWorkerAfterItsCard)
{
    TReadersRig rig(2);
    CliRun run;
    std::thread cli([&] { run = rig.Run(MakeWorking(rig, 100)); });
    std::this_thread::sleep_for(2000ms);
    if (const pid_t pid = rig.Pid; pid > 0)
        kill(pid, SIGINT);
    cli.join();

    EXPECT_EQ(run.Status, 1) << run.Out << run.Err;
    const std::vector<std::vector<std::string>> rows = rig.CsvRows();
    const auto [codes, byPort] = Written(rows);
    EXPECT_EQ(codes.size(), rows.size());
    EXPECT_EQ(codes, CodesFrom(500, static_cast<int>(codes.size())));
    EXPECT_GE(codes.size(), 2u);
    EXPECT_NE(run.Out.find("all readers: cards written: " + std::to_string(codes.size())
                           + " of 100, failed: 0"),
              std::string::npos)
            << run.Out;
    for (const std::string &device : rig.Devices)
        EXPECT_NE(run.Out.find(device + ": the run ended after "), std::string::npos) << run.Out;
}

} // namespace
} // namespace ruzor::test

#pragma once

#include "SimProcess.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ruzor::test {

inline std::string FileText(const std::string &path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The rows of a CSV file after its header line, each as its fields; the header in header.
inline std::vector<std::vector<std::string>> CsvRowsOf(const std::string &path, std::string &header)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(FileText(path));
    std::getline(lines, header);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream row(line);
        for (std::string field; std::getline(row, field, ',');)
            fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

// Waits until the condition holds, looking every few milliseconds; false after 20 s.
inline bool Eventually(const std::function<bool()> &condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

struct CliRun
{
    int Status = -1;
    std::string Out;
    std::string Err;
};

// The rights ruzor-cli runs with.
enum class Rights : std::uint8_t {
    rtOwn,
    rtUnprivileged,
};

// ruzor-sim with a classic card, and ruzor-cli run against it with an empty settings folder and
// a data folder of its own, which holds the register.
class TCliRig
{
public:
    TCliRig()
        : Control(Folder.filePath(QStringLiteral("control")).toStdString())
        , Sim(RUZOR_SIM_PATH, {"--control", Control, "--card", "classic1k"})
    {
        // A run as nobody must be able to make the register there too.
        if (geteuid() == 0) {
            EXPECT_EQ(chown(QFile::encodeName(DataFolder.path()).constData(), 65534, 65534), 0);
        }
    }

    // The settings file that the runs read.
    void WriteSettings(const std::string &text)
    {
        const std::string folder = Folder.filePath(QStringLiteral("ruzor")).toStdString();
        (void)mkdir(folder.c_str(), 0700);
        std::ofstream(folder + "/ruzor.conf") << text;
    }

    std::vector<std::string> Console(const std::string &line)
    {
        return test::ControlCommand(Control, line);
    }

    std::string Dump()
    {
        std::string text;
        for (const std::string &line : Console("dump"))
            text += line + "\n";
        return text;
    }

    // Runs ruzor-cli to its end with the given arguments after --port and the virtual reader's
    // device (but for the register's commands, which take no reader, and arguments that name
    // their own devices or a PC/SC reader), in the rig's folder; when unprivileged, with the rights
    // of nobody (uid and gid 65534) if the test runs as root.
    CliRun Run(std::vector<std::string> arguments, Rights rights = Rights::rtOwn)
    {
        const std::string out = Folder.filePath(QStringLiteral("out")).toStdString();
        const std::string err = Folder.filePath(QStringLiteral("err")).toStdString();
        const std::string folder = Folder.path().toStdString();
        const std::string program = ProgramFor(rights);
        const bool devicesGiven = std::ranges::any_of(arguments, [](const std::string &argument) {
            return argument == "--port" || argument == "--ports" || argument.starts_with("--pcsc");
        });
        if ((arguments.empty() || arguments.front() != "register") && !devicesGiven
            && !ReaderFromSettings)
            arguments.insert(arguments.begin(), {"--port", Sim.Device});
        arguments.insert(arguments.begin(), RUZOR_CLI_PATH);
        std::vector<std::string> environment = test::EnvironmentWith(
                {"XDG_CONFIG_HOME=" + folder, "XDG_DATA_HOME=" + DataFolder.path().toStdString(),
                 "LC_ALL=" + Locale});
        const std::vector<char *> argumentArray = test::SpawnArray(arguments);
        const std::vector<char *> environmentArray = test::SpawnArray(environment);

        // Between fork and exec the child calls only what is safe in a copy of a process with
        // threads.
        const pid_t pid = fork();
        if (pid == 0) {
            const int outFile = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int errFile = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (outFile >= 0 && errFile >= 0 && dup2(outFile, STDOUT_FILENO) >= 0
                && dup2(errFile, STDERR_FILENO) >= 0 && chdir(folder.c_str()) == 0
                && (rights == Rights::rtOwn || geteuid() != 0
                    || (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0)))
                execve(program.c_str(), argumentArray.data(), environmentArray.data());
            _exit(127);
        }
        CliRun run;
        if (pid > 0) {
            Pid = pid;
            int status = 0;
            waitpid(pid, &status, 0);
            Pid = -1;
            run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        run.Out = FileText(out);
        run.Err = FileText(err);
        return run;
    }

    // The program, for the rights it runs with: the build folder may lie in a folder that only
    // its owner may enter (a clone in /root, say), so nobody runs a copy in a folder of its own.
    std::string ProgramFor(Rights rights)
    {
        if (rights == Rights::rtOwn)
            return RUZOR_CLI_PATH;
        const QString copy = ProgramFolder.filePath(QStringLiteral("ruzor-cli"));
        const auto everyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
        if (!QFile::exists(copy)) {
            EXPECT_TRUE(QFile::setPermissions(ProgramFolder.path(), everyone));
            EXPECT_TRUE(QFile::copy(QStringLiteral(RUZOR_CLI_PATH), copy));
            EXPECT_TRUE(QFile::setPermissions(copy, everyone));
        }
        return copy.toStdString();
    }

    QTemporaryDir Folder;
    QTemporaryDir ProgramFolder;
    QTemporaryDir DataFolder;
    // The locale ruzor-cli runs in, and so the language it speaks.
    std::string Locale = "C.UTF-8";
    // Run names no device: the settings file chooses the reader.
    bool ReaderFromSettings = false;
    std::string Control;
    test::TSimProcess Sim;
    std::atomic<pid_t> Pid = -1;
};

} // namespace ruzor::test

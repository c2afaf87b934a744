#pragma once

#include "SimProcess.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace ruzor::test {

// What a program cost from its start to its end.
struct MeasuredRun
{
    int Status = -1;
    double Seconds = 0;
    // Its peak resident memory.
    long PeakKiB = 0;
};

// The peak resident memory of the running process's own image (VmHWM), 0 once it has ended. The
// rusage of a child would not do: it counts the memory of the process it was started from.
inline long PeakOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    }
    return 0;
}

// Runs the program to its end with its output to the file given, its errors to /dev/null, and
// with the environment's variables given on top of this process's.
inline MeasuredRun RunMeasured(std::vector<std::string> arguments,
                               const std::vector<std::string> &environment,
                               const std::string &output)
{
    std::vector<std::string> variables = EnvironmentWith(environment);
    const std::vector<char *> argumentArray = SpawnArray(arguments);
    const std::vector<char *> environmentArray = SpawnArray(variables);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    MeasuredRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, argumentArray[0], &actions, nullptr, argumentArray.data(),
                    environmentArray.data())
        == 0) {
        // Its peak is read while it runs, every millisecond: a peak only grows.
        int status = 0;
        pid_t ended = 0;
        while ((ended = waitpid(pid, &status, WNOHANG)) == 0) {
            run.PeakKiB = std::max(run.PeakKiB, PeakOf(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (ended == pid)
            run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

} // namespace ruzor::test

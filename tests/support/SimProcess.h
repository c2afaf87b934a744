#pragma once

#include <algorithm>
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace ruzor::test {

// The environment of this process with the given NAME=VALUE entries in place of its own.
inline std::vector<std::string> EnvironmentWith(const std::vector<std::string> &given)
{
    std::vector<std::string> environment = given;
    for (char **variable = environ; *variable; ++variable) {
        const std::string inherited = *variable;
        const std::string name = inherited.substr(0, inherited.find('=') + 1);
        if (std::none_of(given.begin(), given.end(),
                         [&](const std::string &entry) { return entry.starts_with(name); }))
            environment.push_back(inherited);
    }
    return environment;
}

// The texts as the null-ended array posix_spawn takes; valid as long as the texts are.
inline std::vector<char *> SpawnArray(std::vector<std::string> &texts)
{
    std::vector<char *> pointers;
    for (std::string &text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// A child process with a pipe to its standard input and one from its standard output.
struct PipedChild
{
    pid_t Pid = -1;
    int Input = -1;
    int Output = -1;
};

// Starts arguments[0] with the arguments and this process's environment; Pid is -1 when it could
// not be started.
inline PipedChild SpawnPiped(std::vector<std::string> arguments)
{
    PipedChild child;
    int toChild[2] = {-1, -1};
    int fromChild[2] = {-1, -1};
    if (pipe(toChild) != 0 || pipe(fromChild) != 0)
        return child;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    const std::vector<char *> argumentArray = SpawnArray(arguments);
    if (posix_spawn(&child.Pid, argumentArray[0], &actions, nullptr, argumentArray.data(), environ)
        != 0)
        child.Pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    child.Input = toChild[1];
    child.Output = fromChild[0];
    return child;
}

// ruzor-sim as a child process: its first output line is the pseudo-terminal, and its
// standard input takes console commands.
class TSimProcess
{
public:
    TSimProcess(const std::string &program, std::vector<std::string> options)
    {
        options.insert(options.begin(), program);
        const PipedChild child = SpawnPiped(options);
        Pid = child.Pid;
        Input = child.Input;
        Output = child.Output;
        Device = ReadLine();
    }

    ~TSimProcess()
    {
        if (Pid > 0) {
            Command("quit");
            // WaitForExit has reaped a process that quit; one that did not is killed and reaped.
            if (!WaitForExit(2000)) {
                kill(Pid, SIGKILL);
                waitpid(Pid, nullptr, 0);
            }
        }
        close(Input);
        close(Output);
    }

    // One console command; the lines of its answer, the closing "ok" or "error: ..." last.
    std::vector<std::string> Command(const std::string &line)
    {
        const std::string text = line + '\n';
        if (write(Input, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return {};
        std::vector<std::string> lines;
        for (;;) {
            lines.push_back(ReadLine());
            if (lines.back().empty() || lines.back() == "ok" || lines.back().starts_with("error"))
                return lines;
        }
    }

    bool WaitForExit(int milliseconds)
    {
        for (int waited = 0; waited < milliseconds; waited += 10) {
            if (waitpid(Pid, &ExitStatus, WNOHANG) == Pid) {
                Pid = -1;
                return true;
            }
            usleep(10'000);
        }
        return false;
    }

    std::string Device;
    pid_t Pid = -1;
    int ExitStatus = 0;

private:
    // A line of output, or an empty one when none comes within two seconds.
    std::string ReadLine()
    {
        std::string line;
        for (;;) {
            pollfd readable = {Output, POLLIN, 0};
            char c = 0;
            if (poll(&readable, 1, 2000) <= 0 || read(Output, &c, 1) != 1 || c == '\n')
                return line;
            line += c;
        }
    }

    int Input = -1;
    int Output = -1;
};

// One command to ruzor-sim over its control socket; the lines of its answer, the closing "ok"
// or "error: ..." last, or nothing when the socket does not answer.
inline std::vector<std::string> ControlCommand(const std::string &socketPath,
                                               const std::string &line)
{
    const int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, sizeof(address.sun_path) - 1);
    std::vector<std::string> lines;
    const std::string text = line + '\n';
    if (connection < 0
        || connect(connection, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0
        || write(connection, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        if (connection >= 0)
            close(connection);
        return lines;
    }
    std::string current;
    for (;;) {
        pollfd readable = {connection, POLLIN, 0};
        char c = 0;
        if (poll(&readable, 1, 5000) <= 0 || read(connection, &c, 1) != 1)
            break;
        if (c != '\n') {
            current += c;
            continue;
        }
        lines.push_back(current);
        if (current == "ok" || current.starts_with("error"))
            break;
        current.clear();
    }
    close(connection);
    return lines;
}

} // namespace ruzor::test

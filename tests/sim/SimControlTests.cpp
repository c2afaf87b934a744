#include "SimProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace ruzor {
namespace {

std::string FileText(const std::string &path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

struct Ended
{
    // The exit status; -1 when the program did not end by itself within five seconds.
    int Status = -1;
    std::string Err;
};

// ruzor-sim with its error stream in a file and nothing on its standard input, which ends the
// program unless a control socket serves.
Ended RunSim(const std::string &folder, std::vector<std::string> arguments)
{
    const std::string err = folder + "/err";
    arguments.insert(arguments.begin(), RUZOR_SIM_PATH);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::vector<char *> argumentArray = test::SpawnArray(arguments);
    pid_t pid = -1;
    const int spawned =
            posix_spawn(&pid, argumentArray[0], &actions, nullptr, argumentArray.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Ended ended;
    if (spawned != 0)
        return ended;
    int status = 0;
    for (int waited = 0; waited < 5000 && waitpid(pid, &status, WNOHANG) == 0; waited += 10)
        usleep(10'000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    } else if (WIFEXITED(status)) {
        ended.Status = WEXITSTATUS(status);
    }
    ended.Err = FileText(err);
    return ended;
}

// A socket bound at the path whose listener has ended: what a reader killed leaves behind.
void LeaveStaleSocket(const std::string &path)
{
    const int bound = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    ASSERT_EQ(bind(bound, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    close(bound);
}

// --control takes a path that is free or holds a socket no one serves; a file there, or the socket
// of a reader still running, is refused with the reason and left as it is.
TEST(SimControl, TakesOnlyAFreePathOrAStaleSocket)
{
    char folderName[] = "/tmp/ruzor-sim-control-XXXXXX";
    ASSERT_NE(mkdtemp(folderName), nullptr);
    const std::string folder = folderName;
    const std::string path = folder + "/control";

    std::ofstream(path) << "the operator's notes\n";
    const Ended onFile = RunSim(folder, {"--control", path});
    EXPECT_EQ(onFile.Status, 2);
    EXPECT_EQ(onFile.Err,
              "ruzor-sim: --control " + path
                      + " exists and is not a socket; it is left as it is\n");
    EXPECT_EQ(FileText(path), "the operator's notes\n");
    ASSERT_EQ(unlink(path.c_str()), 0);

    LeaveStaleSocket(path);
    {
        test::TSimProcess serving(RUZOR_SIM_PATH, {"--control", path});
        ASSERT_FALSE(serving.Device.empty());
        EXPECT_EQ(test::ControlCommand(path, "lay classic1k"), std::vector<std::string> {"ok"});

        const Ended onServed = RunSim(folder, {"--control", path});
        EXPECT_EQ(onServed.Status, 2);
        EXPECT_EQ(onServed.Err,
                  "ruzor-sim: --control " + path
                          + " is the socket of a program that serves it; it is left as it is\n");
        EXPECT_EQ(test::ControlCommand(path, "take"), std::vector<std::string> {"ok"});
    }
    struct stat gone
    { };
    EXPECT_NE(lstat(path.c_str(), &gone), 0);
    unlink((folder + "/err").c_str());
    EXPECT_EQ(rmdir(folderName), 0);
}

} // namespace
} // namespace ruzor

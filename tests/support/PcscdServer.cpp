/*
 * Starts a private pcscd over the virtual reader driver and questions it through the PC/SC client
 * library, as a real client would. The constructor checks the machine, makes the folder, forks and
 * then polls in WaitForReader; a step that fails leaves its reason in Problem and ends the
 * construction early, so a test has to look at Problem before it uses the object. Pid carries the
 * state between the methods: above zero while there is a child to signal and reap, -1 otherwise.
 * Stop and WaitForCard rely on that and do nothing with pcscd once it is -1.
 */
#include "PcscdServer.h"

#include <winscard.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace ruzor::test {

namespace {

constexpr const char *PcscdProgram = "/usr/sbin/pcscd";
constexpr const char *PidFile = "/run/pcscd/pcscd.pid";
constexpr const char *VpcdDriver = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so";
// vpcd takes the port of its first reader from the channel id, the second reader's is the next
// one; the device name is not opened.
constexpr int FirstPort = 35963;
// The port stands here in hexadecimal: 0x8C7B is 35963, the same as FirstPort, and LIBPATH repeats
// VpcdDriver. Each pair has to change together, or the cards would connect to a port that no
// reader listens on.
constexpr const char *ReaderConfiguration = "FRIENDLYNAME \"Virtual PCD\"\n"
                                            "DEVICENAME /dev/null:0x8C7B\n"
                                            "LIBPATH /usr/lib/pcsc/drivers/serial/libifdvpcd.so\n"
                                            "CHANNELID 0x8C7B\n";
// pcscd loads the driver and lists its readers within a second or two even on a busy machine.
constexpr auto StartLimit = std::chrono::seconds(20);
constexpr auto StopLimit = std::chrono::seconds(5);
constexpr auto PollPause = std::chrono::milliseconds(50);

// The process the pid file of a running pcscd names, or -1 when none is alive.
pid_t RunningPcscd(std::string &name)
{
    std::ifstream file(PidFile);
    long pid = 0;
    // A missing or unreadable file counts as no pcscd. Zero and negative numbers are turned away
    // because kill would take them for process groups.
    if (!(file >> pid) || pid <= 0)
        return -1;
    // Signal 0 only asks whether the process exists. EPERM means that it does but belongs to
    // another user, as a system pcscd run by root would.
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
        return -1;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::getline(comm, name);
    return static_cast<pid_t>(pid);
}

// Reaps the child as well as asking about it, so it gives true once for a process; a later call
// finds no such child and gives false. The callers therefore set Pid to -1 after a true answer.
bool Exited(pid_t pid)
{
    return waitpid(pid, nullptr, WNOHANG) == pid;
}

} // namespace

TPcscdServer::TPcscdServer()
{
    if (access(PcscdProgram, X_OK) != 0 || access(VpcdDriver, R_OK) != 0) {
        Problem = std::string("pcscd and vsmartcard-vpcd are not installed: no ") + PcscdProgram
                + " or " + VpcdDriver;
        return;
    }
    std::string name;
    if (const pid_t other = RunningPcscd(name); other > 0) {
        Problem = "another pcscd is running (process " + std::to_string(other) + " " + name
                + ", named in " + PidFile
                + "); its socket is the one every PC/SC client uses, so stop it first";
        return;
    }
    std::array<char, 32> folder = {"/tmp/ruzor-pcscd-XXXXXX"};
    if (!mkdtemp(folder.data())) {
        Problem = "no temporary folder for pcscd";
        return;
    }
    // Set only after mkdtemp has made the folder, so the destructor never removes a path that was
    // not created here.
    Folder = folder.data();
    // The unnamed stream closes at the end of this statement, which puts the whole configuration
    // on disk before pcscd is started.
    std::ofstream(Folder + "/vpcd") << ReaderConfiguration;
    const std::string log = Folder + "/log";
    std::vector<std::string> arguments = {PcscdProgram, "--foreground", "-c", Folder};
    // The pointers lead into the strings of arguments, so that vector must stay unchanged until
    // the fork. Both are built before it because allocating memory in the child could hang on a
    // lock that another thread held.
    std::vector<char *> argumentArray;
    for (std::string &argument : arguments)
        argumentArray.push_back(argument.data());
    argumentArray.push_back(nullptr);

    const pid_t parent = getpid();
    // Between fork and exec the child calls only what is safe in a copy of a process with
    // threads.
    Pid = fork();
    if (Pid == 0) {
        const int output = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        // The log's own descriptor closes at exec while its two copies stay open. The death signal
        // covers only a parent that ends after prctl, so getppid then catches one that ended
        // before it. Linux ties that signal to the thread that forked, so the object belongs on a
        // thread that outlives it.
        if (output >= 0 && dup2(output, STDOUT_FILENO) >= 0 && dup2(output, STDERR_FILENO) >= 0
            && prctl(PR_SET_PDEATHSIG, SIGTERM) == 0 && getppid() == parent)
            execve(PcscdProgram, argumentArray.data(), environ);
        // Leaves without the exit handlers and buffered output copied from the test process.
        // WaitForReader then sees the child as ended.
        _exit(127);
    }
    if (Pid < 0) {
        Problem = "pcscd could not be started";
        return;
    }
    if (!WaitForReader())
        Stop();
}

TPcscdServer::~TPcscdServer()
{
    // pcscd has to be gone before its folder is removed, since it still writes its log there.
    Stop();
    // A folder whose log a problem points to stays.
    if (!Folder.empty() && Problem.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }
}

bool TPcscdServer::WaitForReader()
{
    const auto deadline = std::chrono::steady_clock::now() + StartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        // Asked first in each round, so a pcscd that fails at once is reported at once and not
        // after the full StartLimit.
        if (Exited(Pid)) {
            Pid = -1;
            Problem = "pcscd ended at its start; see " + Folder + "/log";
            return false;
        }
        SCARDCONTEXT context = 0;
        // A failure here is expected while pcscd has not opened its socket yet; the loop pauses
        // and tries again.
        if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context)
            == SCARD_S_SUCCESS) {
            // The list is names one after another, each ended by a zero byte.
            std::array<char, 1024> readers {};
            DWORD length = readers.size();
            const bool listed =
                    SCardListReaders(context, nullptr, readers.data(), &length) == SCARD_S_SUCCESS;
            SCardReleaseContext(context);
            // When the buffer is too small, length may come back as the size needed, so it is cut
            // to the bytes that are there.
            const std::string_view names(readers.data(),
                                         std::min<std::size_t>(length, readers.size()));
            int seen = 0;
            // With both readers the list is two names of 17 characters, each with its zero byte,
            // and one more zero: at goes 0, 18, 36, 37 and the loop ends at the length of 37. The
            // empty name at 36 matches no reader, so seen is 2.
            for (std::size_t at = 0; listed && at < names.size();) {
                const std::size_t end = std::min(names.find('\0', at), names.size());
                for (int reader = 0; reader < Readers; ++reader)
                    seen += names.substr(at, end - at) == ReaderNameOf(reader) ? 1 : 0;
                at = end + 1;
            }
            if (seen == Readers)
                return true;
        }
        std::this_thread::sleep_for(PollPause);
    }
    Problem = "pcscd did not list its " + std::to_string(Readers) + " readers within "
            + std::to_string(StartLimit.count()) + " s; see " + Folder + "/log";
    return false;
}

bool TPcscdServer::Stop()
{
    if (Pid <= 0)
        return true;
    kill(Pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + StopLimit;
    while (!Exited(Pid)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(Pid, SIGKILL);
            // This wait may block because SIGKILL cannot be caught, and it reaps the child so that
            // no zombie is left.
            waitpid(Pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(PollPause);
    }
    // Once reaped, the number may be given to another process, which a second Stop would otherwise
    // signal.
    Pid = -1;
    return true;
}

std::string TPcscdServer::ReaderNameOf(int reader)
{
    return "Virtual PCD 00 0" + std::to_string(reader);
}

std::string TPcscdServer::CardAddressOf(int reader)
{
    return "127.0.0.1:" + std::to_string(FirstPort + reader);
}

bool TPcscdServer::WaitForCard(CardPresence presence, std::chrono::milliseconds limit,
                               int reader) const
{
    SCARDCONTEXT context = 0;
    if (Pid <= 0
        || SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return false;
    SCARD_READERSTATE state {};
    const std::string name = ReaderNameOf(reader);
    state.szReader = name.c_str();
    // An unaware state makes the first call answer at once with the present state, so a card that
    // is already there is seen without any change.
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool reached = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        // The time left is held at 0 or above, since a negative count turned into a DWORD would
        // become a wait of many days. Running out of time is a result other than success and ends
        // the loop with false.
        const LONG result = SCardGetStatusChange(
                context, static_cast<DWORD>(std::max<long long>(left.count(), 0)), &state, 1);
        if (result != SCARD_S_SUCCESS)
            break;
        const bool present = (state.dwEventState & SCARD_STATE_PRESENT) != 0;
        if (present == (presence == CardPresence::cpPresent)) {
            reached = true;
            break;
        }
        // Handing back the state just seen makes the next call wait for a change from it; without
        // this the loop would spin.
        state.dwCurrentState = state.dwEventState;
    }
    SCardReleaseContext(context);
    return reached;
}

} // namespace ruzor::test

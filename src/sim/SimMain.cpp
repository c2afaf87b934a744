// ruzor-sim: the virtual desktop reader on a pseudo-terminal, or a PC/SC reader behind vpcd.

#include "CardLink.h"
#include "SimConsole.h"
#include "VirtualReader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <span>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using ruzor::sim::TCardLink;
using ruzor::sim::TSimConsole;
using ruzor::sim::TVirtualPcscReader;
using ruzor::sim::TVirtualReader;

// Where vpcd listens for the card of its first reader when it runs on this machine.
constexpr const char *DefaultViccAddress = "127.0.0.1:35963";

// Set by the handler and read by the loop in main. A volatile sig_atomic_t is a kind of object
// that a signal handler may write without undefined behaviour.
volatile std::sig_atomic_t StopSignal = 0;

// Only raises the flag, so that the clean-up at the end of main still runs. A signal during poll
// ends it with EINTR; one that lands just before poll is noticed when the wait runs out, after 250
// ms at the latest.
void OnStopSignal(int)
{
    StopSignal = 1;
}

const char *Usage()
{
    return R"(Usage: ruzor-sim [options]
A desktop MIFARE reader without hardware. It opens a pseudo-terminal, prints its device path as
the first line of standard output and answers the reader's commands there, with modelled cards
in its field.
Options:
  --link PATH             also make a symbolic link PATH to the device (removed at the end)
  --control PATH          take commands on a Unix socket at PATH too; standard input may then
                          be closed without ending the program. Nothing may stand at PATH but
                          a socket that no program serves any more
  --card KIND[:UIDHEX]    lay a card at start (KIND classic1k, classic4k, plus,
                          plus2k, other)
  --card-file FILE        preset the blocks of that card from a JSON card file
  --speeds N[,N...]       line speeds the reader answers at (default 115200)
  --pcsc[=HOST:PORT]      be a PC/SC contactless reader instead, behind pcscd's virtual reader
                          driver vpcd (default 127.0.0.1:35963, its first reader): no
                          pseudo-terminal; the first line of standard output is HOST:PORT. A
                          card in the field holds a TCP connection to vpcd (tried again every
                          200 ms while vpcd is not there); "take" closes it, "lay" and "back"
                          open it. The reader answers the storage-card commands of class FF
                          (get data, load key, general authenticate, read and update binary)
                          and passes any other APDU to the card in an ISO 14443-4 I-block
  --keys slots|session|keytype|nonvolatile|none
                          with --pcsc, how the reader takes keys with Load Keys (FF 82 P1 P2):
                          slots P1 00, P2 a volatile slot 00..1F (the default); session P1 00,
                          P2 20; keytype P1 00, P2 60 or 61, the key's type; nonvolatile P1 20,
                          P2 a slot 00..1F; none, a reader that refuses every load.
                          General Authenticate names the key as it was loaded
  --atr-name HEX          with --pcsc, the two bytes that name every storage card in its ATR
                          (such as 0037, a MIFARE Plus 4K in security level 1; 0026 a Mini,
                          0036 a Plus 2K in level 1, 0038 and 0039 a Plus 2K and 4K in level 2);
                          without it 0001 for SAK 08, 0002 for SAK 18, FF and the SAK otherwise
  --help                  this text
)";
}

// The line speed the client has set on the slave side: on Linux the master's termios are the
// slave's.
std::uint32_t LineSpeedOf(int master)
{
    termios settings {};
    // 0 stands for "speed not known", here and for a speed the table below lacks.
    if (tcgetattr(master, &settings) != 0)
        return 0;
    speed_t speed = cfgetispeed(&settings);
    // In termios an input speed of B0 means "the same as the output speed", so the output speed is
    // read instead.
    if (speed == B0)
        speed = cfgetospeed(&settings);
    struct SpeedName
    {
        speed_t Code;
        std::uint32_t Baud;
    };
    // The B constants are codes of the system, on Linux not the baud numbers themselves, so they
    // have to be looked up. A speed outside the list, such as B1800, gives 0.
    static constexpr SpeedName Speeds[] = {
            {B1200, 1200},     {B2400, 2400},     {B4800, 4800},     {B9600, 9600},
            {B19200, 19200},   {B38400, 38400},   {B57600, 57600},   {B115200, 115200},
            {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
    };
    for (const SpeedName &known : Speeds) {
        if (known.Code == speed)
            return known.Baud;
    }
    return 0;
}

// Writes what fits; a line whose other end reads nothing loses the rest, as a wire would.
void WriteToLine(int fd, const std::uint8_t *bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        // The pseudo-terminal master is non-blocking, so a full buffer ends the write here with
        // EAGAIN. A control client that has gone gives EPIPE, since main ignores SIGPIPE.
        if (written <= 0)
            return;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

void WriteText(int fd, const std::vector<std::string> &lines)
{
    // The lines are joined first and handed over in one piece, each with its newline. An empty
    // list writes nothing.
    std::string text;
    for (const std::string &line : lines)
        text += line + '\n';
    WriteToLine(fd, reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
}

// Gathers bytes into lines.
struct LineSource
{
    // -1 marks a source that has ended; main drops it once the round is over.
    int Fd = -1;
    // What came after the last newline, kept until a later read completes it. A line runs only
    // when its newline has arrived.
    std::string Pending;
};

// An empty string means that the option was not given, so an empty argument counts as none.
struct Options
{
    std::string Link;
    std::string Control;
    std::string Card;
    std::string CardFile;
    std::string Speeds;
    std::string Keys;
    std::string AtrName;
    // The address of vpcd with --pcsc; none for the pseudo-terminal.
    std::optional<std::string> Pcsc;
};

// Two bytes written as four hexadecimal digits.
std::optional<ruzor::sim::StorageCardName> StorageCardNameOf(const std::string &text)
{
    // The check comes before std::stoul because that would also take a sign, leading spaces or
    // "0x", and throws where it finds no digit. "0037" becomes 0x0037 and so the bytes 00 and 37;
    // "37" is refused for its length.
    if (text.size() != 4 || !std::all_of(text.begin(), text.end(), [](unsigned char c) {
            return std::isxdigit(c) != 0;
        }))
        return std::nullopt;
    const unsigned long value = std::stoul(text, nullptr, 16);
    return ruzor::sim::StorageCardName {static_cast<std::uint8_t>(value >> 8),
                                        static_cast<std::uint8_t>(value & 0xFF)};
}

// Writes to standard error, so that standard output carries no error text where a caller expects
// the device path. Returns the exit status, for main to return in turn.
int Fail(const std::string &text)
{
    std::fprintf(stderr, "ruzor-sim: %s\n", text.c_str());
    return 2;
}

// Makes room for the control socket at its path: nothing may stand there but a socket that no
// program serves any more, left by a reader that ended without removing it, which is removed.
// Anything else is left as it is; the reason, or nothing when the path is free.
std::string FreeControlPath(const sockaddr_un &address)
{
    const std::string path = address.sun_path;
    struct stat existing
    { };
    // lstat looks at the entry itself: a symbolic link at the path, even one to a socket, counts
    // as something else and stays. ENOENT is the one error that means the path is free.
    if (lstat(path.c_str(), &existing) != 0)
        return errno == ENOENT ? std::string() : "cannot use " + path + ": " + std::strerror(errno);
    if (!S_ISSOCK(existing.st_mode))
        return path + " exists and is not a socket; it is left as it is";
    // The file of a Unix socket outlives its program, so its presence says nothing about whether
    // it is served. Only a connection attempt tells; one that succeeds is closed again at once.
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return "cannot use " + path + ": " + std::strerror(errno);
    const int connected =
            connect(probe, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
    // Kept before close, which may overwrite errno.
    const int error = errno;
    close(probe);
    if (connected == 0)
        return path + " is the socket of a program that serves it; it is left as it is";
    // ECONNREFUSED is the answer of a socket file with no listener behind it. Any other error,
    // such as missing permission, proves nothing of the kind, and the file stays.
    if (error != ECONNREFUSED)
        return "cannot use " + path + ": " + std::strerror(error);
    if (unlink(path.c_str()) != 0)
        return "cannot remove the old socket " + path + ": " + std::strerror(errno);
    return {};
}

// The control socket this program made, by its file's identity: removed at the end only if it is
// still the one at its path.
struct ControlSocket
{
    // -1 without --control; main then polls no listener and ends with standard input.
    int Listener = -1;
    dev_t Device = 0;
    ino_t Inode = 0;
};

} // namespace

// Checks the options and lays the first card before it opens anything, then serves one poll loop
// until "quit", a stop signal or the end of standard input. Returns 0 once the loop has ended and
// 2 for whatever fails before it.
int main(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Acts as soon as it is reached: options after it are not looked at, while a wrong one
        // before it has already failed.
        if (option == "--help") {
            std::fputs(Usage(), stdout);
            std::fputs("\n", stdout);
            std::fputs(TSimConsole::HelpText(), stdout);
            return 0;
        }
        // The address can only be joined on with "=", as a separate word would be read as the next
        // option. substr(7) skips the seven characters of "--pcsc=".
        if (option == "--pcsc" || option.starts_with("--pcsc=")) {
            options.Pcsc = option == "--pcsc" ? DefaultViccAddress : option.substr(7);
            continue;
        }
        // Finds the field that the next argument goes into. An option given twice keeps its last
        // value, and the argument is taken as it is, even if it begins with dashes.
        std::string *value = option == "--link" ? &options.Link
                : option == "--control"         ? &options.Control
                : option == "--card"            ? &options.Card
                : option == "--card-file"       ? &options.CardFile
                : option == "--speeds"          ? &options.Speeds
                : option == "--keys"            ? &options.Keys
                : option == "--atr-name"        ? &options.AtrName
                                                : nullptr;
        if (!value || i + 1 >= argc)
            return Fail("unknown option or missing value: " + option + " (see --help)");
        *value = argv[++i];
    }

    // Also tells the two modes apart below: with a value the program is the PC/SC reader, without
    // one the pseudo-terminal.
    std::optional<ruzor::sim::ViccAddress> viccAddress;
    ruzor::sim::ReaderKeys keys = ruzor::sim::ReaderKeys::rkSlots;
    if (!options.Keys.empty()) {
        if (!options.Pcsc)
            return Fail("--keys is for --pcsc");
        const auto named = ruzor::sim::ReaderKeysNamed(options.Keys);
        if (!named)
            return Fail("--keys " + options.Keys
                        + ": not one of slots, session, keytype, nonvolatile, none");
        keys = *named;
    }
    std::optional<ruzor::sim::StorageCardName> atrName;
    if (!options.AtrName.empty()) {
        if (!options.Pcsc)
            return Fail("--atr-name is for --pcsc");
        atrName = StorageCardNameOf(options.AtrName);
        if (!atrName)
            return Fail("--atr-name " + options.AtrName + ": not two hexadecimal bytes (0037)");
    }
    if (options.Pcsc) {
        if (!options.Link.empty() || !options.Speeds.empty())
            return Fail("--link and --speeds are for the pseudo-terminal, not --pcsc");
        viccAddress = ruzor::sim::ResolveViccAddress(*options.Pcsc);
        if (!viccAddress)
            return Fail("--pcsc=" + *options.Pcsc + ": not a HOST:PORT this machine can reach");
    }

    // Both readers are declared before the console and the card link, which refer to them, so they
    // outlive both. The console learns of the PC/SC reader only with --pcsc.
    TVirtualReader reader;
    TVirtualPcscReader pcscReader(keys);
    if (atrName)
        pcscReader.NameStorageCards(*atrName);
    TSimConsole console(reader, viccAddress ? &pcscReader : nullptr);
    // Goes through the console's own command, so that the option and "speeds" take the same lists.
    // The last line of a reply is "ok" or the error.
    if (!options.Speeds.empty()) {
        const auto reply = console.Execute("speeds " + options.Speeds);
        if (reply.Lines.back() != "ok")
            return Fail(reply.Lines.back());
    }
    if (!options.CardFile.empty() && options.Card.empty())
        return Fail("--card-file needs --card");
    if (!options.Card.empty()) {
        const std::string error = console.LayCard(options.Card, options.CardFile);
        if (!error.empty())
            return Fail(error);
    }

    int master = -1;
    int slave = -1;
    std::string device;
    std::unique_ptr<TCardLink> cardLink;
    if (viccAddress) {
        device = viccAddress->Text;
        // From here on a non-null cardLink means PC/SC mode; master and slave then stay -1.
        cardLink = std::make_unique<TCardLink>(*viccAddress, pcscReader);
    } else {
        // O_NOCTTY keeps the line from becoming this program's controlling terminal. grantpt and
        // unlockpt have to come before the slave is opened, which fails while it is locked.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return Fail(std::string("no pseudo-terminal: ") + std::strerror(errno));
        const char *slaveName = ptsname(master);
        if (!slaveName)
            return Fail("no pseudo-terminal name");
        device = slaveName;
        // Our own open slave keeps the line alive while the client closes and reopens it, so that
        // the master never reads EIO. It is never read: what the reader sends is the client's.
        slave = open(device.c_str(), O_RDWR | O_NOCTTY);
        if (slave < 0)
            return Fail("cannot open " + device);
        // Raw mode turns off echo, line editing and newline translation. With echo on, the
        // reader's answers would come back to the master as if the client had sent them. A client
        // that sets no speed is taken to use 115200.
        termios raw {};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        cfsetspeed(&raw, B115200);
        tcsetattr(slave, TCSANOW, &raw);
        // Without O_NONBLOCK a client that stops reading would block WriteToLine, and with it the
        // whole loop, once the line's buffer is full.
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }

    // Otherwise a control client that leaves before its answer is written would end the program.
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction stop
    { };
    stop.sa_handler = OnStopSignal;
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);

    ControlSocket control;
    if (!options.Control.empty()) {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // The path needs room for its closing zero: where sun_path has 108 bytes, 107 characters
        // fit. The strcpy below and FreeControlPath both rely on this.
        if (options.Control.size() >= sizeof(address.sun_path))
            return Fail("control socket path too long");
        std::strcpy(address.sun_path, options.Control.c_str());
        // Has to come before bind, which refuses a path where any file stands, a dead socket
        // included.
        const std::string refusal = FreeControlPath(address);
        if (!refusal.empty())
            return Fail("--control " + refusal);
        control.Listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct stat made
        { };
        // The order matters: bind creates the file, and lstat then notes its device and inode for
        // the comparison at the end.
        if (control.Listener < 0
            || bind(control.Listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0
            || listen(control.Listener, 4) != 0 || lstat(address.sun_path, &made) != 0)
            return Fail("cannot listen on " + options.Control + ": " + std::strerror(errno));
        control.Device = made.st_dev;
        control.Inode = made.st_ino;
    }
    const int listener = control.Listener;
    // The link comes after the control socket, so that a path refused leaves no link behind.
    if (!options.Link.empty()) {
        // Only a symbolic link is replaced, such as one left by an earlier run. Any other file
        // stays, and symlink then fails with EEXIST.
        struct stat existing
        { };
        if (lstat(options.Link.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode))
            unlink(options.Link.c_str());
        if (symlink(device.c_str(), options.Link.c_str()) != 0)
            return Fail("cannot make the link " + options.Link + ": " + std::strerror(errno));
    }

    // Comes after the socket and the link are made, so whoever waits for this line can use both at
    // once. The flush is needed because standard output to a pipe or a file is buffered in blocks.
    std::printf("%s\n", device.c_str());
    std::fflush(stdout);

    std::vector<LineSource> sources;
    sources.push_back({STDIN_FILENO, {}});
    bool quit = false;
    while (!quit && !StopSignal) {
        // Comes before the poll list is built, since the link's entry depends on whether the card
        // now in the field has a connection.
        if (cardLink)
            cardLink->Follow(reader.CardInField());
        // Index 0 is the face: the pseudo-terminal, or the card's connection to vpcd (fd -1,
        // which poll passes over, while the card has none).
        std::vector<pollfd> polled = {cardLink ? cardLink->PollEntry()
                                               : pollfd {master, POLLIN, 0}};
        if (listener >= 0)
            polled.push_back({listener, POLLIN, 0});
        // 1 without a listener, 2 with one. sources[i] belongs to polled[firstSource + i], so
        // sources may neither grow nor shrink until they have been served.
        const std::size_t firstSource = polled.size();
        for (const LineSource &source : sources)
            polled.push_back({source.Fd, POLLIN, 0});
        // A noisy reader sends a burst of garbage every few milliseconds.
        int timeoutMs = reader.IsNoisy() ? 5 : 250;
        // Wakes in time for the next connection attempt: with 120 ms to go, a quiet reader waits
        // 120 and not 250. A negative value leaves the wait as it is.
        if (cardLink && cardLink->MillisecondsToAttempt() >= 0)
            timeoutMs = std::min(timeoutMs, cardLink->MillisecondsToAttempt());
        // EINTR does not break off: the round goes on and the loop's condition then sees
        // StopSignal.
        if (poll(polled.data(), polled.size(), timeoutMs) < 0 && errno != EINTR)
            break;

        if (cardLink)
            cardLink->Serve(polled[0].revents);
        // Each round sends a burst, so traffic that wakes poll early brings more garbage than the
        // 5 ms wait alone would.
        if (reader.IsNoisy()) {
            std::array<std::uint8_t, 64> garbage {};
            for (std::uint8_t &byte : garbage)
                byte = reader.NoiseByte();
            WriteToLine(master, garbage.data(), garbage.size());
        }
        // Reads once a round; what exceeds 1024 bytes waits for the next. The speed is asked for
        // at each read, so a client's change of speed counts from the next bytes on.
        if (!cardLink && (polled[0].revents & POLLIN)) {
            std::array<std::uint8_t, 1024> bytes {};
            const ssize_t count = read(master, bytes.data(), bytes.size());
            if (count > 0) {
                const auto answer =
                        reader.Receive(std::span(bytes).first(static_cast<std::size_t>(count)),
                                       LineSpeedOf(master));
                WriteToLine(master, answer.data(), answer.size());
            }
        }
        for (std::size_t i = 0; i < sources.size() && !quit; ++i) {
            LineSource &source = sources[i];
            // Hang-up and error lead to the read as well, which reports the end. Left out, such a
            // source would stay in the list and make poll return at once every time.
            if (!(polled[firstSource + i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            std::array<char, 1024> bytes {};
            const ssize_t count = read(source.Fd, bytes.data(), bytes.size());
            if (count <= 0) {
                // End of standard input ends the program unless a control socket serves.
                if (source.Fd == STDIN_FILENO && listener < 0)
                    quit = true;
                // Standard input is not closed: its number 0 would go to the next accepted client,
                // which would then be taken for standard input.
                if (source.Fd != STDIN_FILENO)
                    close(source.Fd);
                // Only marked here, as erasing now would shift the sources that follow against
                // their poll entries.
                source.Fd = -1;
                continue;
            }
            source.Pending.append(bytes.data(), static_cast<std::size_t>(count));
            // One read may bring several lines or part of one. Of "take\nlay" the loop runs "take"
            // and keeps "lay" pending.
            for (std::size_t end;
                 !quit && (end = source.Pending.find('\n')) != std::string::npos;) {
                const std::string line = source.Pending.substr(0, end);
                source.Pending.erase(0, end + 1);
                const auto reply = console.Execute(line);
                // The card's connection follows each command, so that a card taken off and
                // another laid on in one read leave and arrive in turn.
                if (cardLink)
                    cardLink->Follow(reader.CardInField());
                const int out = source.Fd == STDIN_FILENO ? STDOUT_FILENO : source.Fd;
                WriteText(out, reply.Lines);
                // Set after the reply is written, so that "quit" is still answered. Lines behind
                // it, and sources not yet served, are left unread.
                quit = reply.Quit;
            }
        }
        std::erase_if(sources, [](const LineSource &source) { return source.Fd < 0; });
        // New connections join after the sources polled in this round have been served.
        if (listener >= 0 && (polled[1].revents & POLLIN)) {
            // The listener's entry is at index 1, right after the face. One client is taken per
            // round; others wait in the listen queue, and poll reports them again.
            const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
                sources.push_back({client, {}});
        }
    }

    for (const LineSource &source : sources) {
        if (source.Fd != STDIN_FILENO)
            close(source.Fd);
    }
    if (listener >= 0) {
        close(listener);
        struct stat standing
        { };
        if (lstat(options.Control.c_str(), &standing) == 0 && standing.st_dev == control.Device
            && standing.st_ino == control.Inode)
            unlink(options.Control.c_str());
    }
    if (!options.Link.empty())
        unlink(options.Link.c_str());
    cardLink.reset();
    // The slave was held open only for the loop's sake. Closing the master afterwards hangs up the
    // line for a client that still has it open.
    if (slave >= 0)
        close(slave);
    if (master >= 0)
        close(master);
    return 0;
}

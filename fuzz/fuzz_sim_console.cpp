// Feeds arbitrary command lines to the console of the virtual reader: every line must be
// answered with "ok" or "error: <why>" last, and a card that cannot be laid must leave the
// reader's field as it was. The input up to its first NUL byte is the command lines; the bytes
// after it make a card file, which a line "lay classic1k <file>" before the others always reads.
// The fuzzer cannot see into the JSON parser, so the first of those bytes picks a frame for the
// rest: none at all, or the blocks object around it, or a block's text around it.
//
// The only command that opens a file is "lay" with a card file, and it opens it for reading;
// its file is always this run's card file, so that no input reads a device or a pipe that
// blocks; that holds for a "lay" armed by "on" too. No command writes a file or waits.
//
// A line that begins with "~" is no command: the bytes after it go to the reader as if from the
// line at 115200, so that the faults armed by "on", "status", "stale" and "burst" come due.
#include "SimConsole.h"
#include "VirtualReader.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace ruzor::sim;

struct CardFileFrame
{
    std::string_view Beginning;
    std::string_view Ending;
};

constexpr std::array<CardFileFrame, 3> CardFileFrames = {{
        {"", ""},
        {R"({"blocks": {)", "}}"},
        {R"({"blocks": {"4": ")", R"("}})"},
}};

// The line with the card file named in place of any file a "lay" in it names, an armed one
// included.
std::string WithCardFile(const std::string &line, const std::string &cardFile)
{
    std::vector<std::string> words = CommandWords(line);
    const auto lay = std::find(words.begin(), words.end(), "lay");
    if (lay == words.end() || words.end() - lay < 3)
        return line;
    *(lay + 2) = cardFile;
    std::string replaced;
    for (const std::string &word : words)
        replaced += (replaced.empty() ? "" : " ") + word;
    return replaced;
}

// Runs one line and checks the form of its answer; true when the console is to end.
bool Execute(TSimConsole &console, TVirtualReader &reader, const std::string &line)
{
    const TSimCard *cardBefore = reader.CardInField();
    const TSimConsole::Reply reply = console.Execute(line);
    if (reply.Lines.empty())
        __builtin_trap();
    const std::string &last = reply.Lines.back();
    const bool ok = last == "ok";
    if (!ok && last.rfind("error: ", 0) != 0)
        __builtin_trap();
    const std::vector<std::string> words = CommandWords(line);
    if (!words.empty() && words[0] == "lay") {
        if (ok && reader.CardInField() == nullptr)
            __builtin_trap();
        if (!ok && reader.CardInField() != cardBefore)
            __builtin_trap();
    }
    return reply.Quit;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const QTemporaryDir folder;
    static const std::string cardFile = folder.filePath(QStringLiteral("card.json")).toStdString();
    if (!folder.isValid() || CommandWords(cardFile).size() != 1)
        __builtin_trap();

    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const std::size_t end = std::min(input.find('\0'), input.size());
    const std::string_view commands = input.substr(0, end);
    const std::string_view cardBytes = input.substr(std::min(end + 1, input.size()));
    const CardFileFrame frame = cardBytes.empty()
            ? CardFileFrames[0]
            : CardFileFrames[static_cast<unsigned char>(cardBytes[0]) % CardFileFrames.size()];
    const std::string cardText = std::string(frame.Beginning)
            + std::string(cardBytes.substr(std::min<std::size_t>(1, cardBytes.size())))
            + std::string(frame.Ending);
    {
        // A new file rather than a truncated one, which the file system would write out at once.
        QFile::remove(QString::fromStdString(cardFile));
        QFile file(QString::fromStdString(cardFile));
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)
            || file.write(cardText.data(), static_cast<qint64>(cardText.size()))
                    != static_cast<qint64>(cardText.size()))
            __builtin_trap();
    }

    TVirtualReader reader;
    TSimConsole console(reader);
    if (Execute(console, reader, "lay classic1k " + cardFile))
        __builtin_trap();
    std::size_t start = 0;
    while (start <= commands.size()) {
        const std::size_t newline = std::min(commands.find('\n', start), commands.size());
        const std::string line(commands.substr(start, newline - start));
        if (line.starts_with('~')) {
            const auto bytes = std::span(reinterpret_cast<const std::uint8_t *>(line.data()) + 1,
                                         line.size() - 1);
            (void)reader.Receive(bytes, 115200);
        } else if (Execute(console, reader, WithCardFile(line, cardFile))) {
            break;
        }
        start = newline + 1;
    }
    return 0;
}

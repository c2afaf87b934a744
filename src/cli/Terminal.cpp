#include "Terminal.h"

#include "CliTexts.h"
#include "Geometry.h"
#include "Hex.h"
#include "Language.h"

#include <string_view>
#include <unistd.h>

namespace ruzor::cli {

namespace {

// The reader link's status texts; a search names each port it tries, the reader found names
// itself and its port.
constexpr std::string_view SearchStatus = "Search reader at ";
constexpr std::string_view FoundStatus = "Reader ";
constexpr std::string_view NoReaderStatus = "No reader";
constexpr std::string_view LostStatus = "Lost reader";
// Where a search or the reader found names its port, COM n, at the end of the text.
constexpr std::string_view PortStatus = " at COM";
constexpr std::string_view PcscStatus = "(PC/SC";

constexpr std::string_view WriteError = "Ошибка записи";

// A key text that reads as six zero bytes, as the default "00.00.00.00.00.00    // No Key" does,
// gives no system key: such a key is never tried, and no trailer is written with it.
bool HoldsNoSystemKey(const std::string &keyText)
{
    MifareKey key {};
    return ParseHex(keyText, key) == key.size() && !KeyIsSet(key);
}

// What a status text says, without what changes from port to port or from reader to reader
// (a PC/SC reader's "No reader" says why).
std::string_view StatusKind(std::string_view text)
{
    // A PC/SC reader's texts all name the reader, and each says something of its own: its key
    // convention, that it takes no key, that another program holds it.
    if (text.starts_with(FoundStatus) && text.find(PcscStatus) != std::string_view::npos)
        return text;
    for (std::string_view kind : {SearchStatus, FoundStatus, NoReaderStatus}) {
        if (text.starts_with(kind))
            return kind;
    }
    return text;
}

} // namespace

TTerminal::TTerminal(const SettingsForm &form, const OwnCardKeys &ownKeys, DialogAnswer answer)
    : Form(form), OwnKeys(ownKeys), Answer(answer), ProgressOnTerminal(isatty(STDOUT_FILENO) == 1)
{ }

TSharedOutput::TSharedOutput(std::vector<std::string> ports)
    : Ports(std::move(ports)), OnTerminal(isatty(STDOUT_FILENO) == 1), ProgressLines(Ports.size())
{ }

void TSharedOutput::Line(std::size_t reader, std::FILE *stream, const std::string &line)
{
    const std::scoped_lock locked(Lock);
    EraseProgress();
    std::fprintf(stream, "%s: %s\n", Ports.at(reader).c_str(), line.c_str());
    std::fflush(stream);
    DrawProgress();
}

void TSharedOutput::Progress(std::size_t reader, const std::string &line)
{
    const std::scoped_lock locked(Lock);
    // A progress said again, as a reader status is printed between, is not repeated.
    if (ProgressLines.at(reader) == line)
        return;
    if (!OnTerminal) {
        ProgressLines[reader] = line;
        std::fprintf(stdout, "%s: %s\n", Ports[reader].c_str(), line.c_str());
        std::fflush(stdout);
        return;
    }
    EraseProgress();
    ProgressLines[reader] = line;
    DrawProgress();
}

void TSharedOutput::EraseProgress()
{
    if (!ProgressDrawn)
        return;
    // To the start of the first progress line, and the screen cleared from there.
    std::fprintf(stdout, "\033[%zuF\033[J", ProgressLines.size());
    std::fflush(stdout);
    ProgressDrawn = false;
}

void TSharedOutput::DrawProgress()
{
    if (!OnTerminal)
        return;
    for (std::size_t reader = 0; reader < Ports.size(); ++reader)
        std::fprintf(stdout, "%s: %s\n", Ports[reader].c_str(), ProgressLines[reader].c_str());
    std::fflush(stdout);
    ProgressDrawn = true;
}

void TTerminal::ShareOutput(TSharedOutput &output, std::size_t reader)
{
    Shared = &output;
    Reader = reader;
}

void TTerminal::Write(std::FILE *stream, const std::string &line)
{
    if (Shared) {
        Shared->Line(Reader, stream, line);
        return;
    }
    if (ProgressStanding) {
        // The progress line gives way and is drawn again at the next progress.
        std::fputs("\r\033[K", stdout);
        std::fflush(stdout);
        ProgressStanding = false;
    }
    std::fprintf(stream, "%s\n", line.c_str());
    std::fflush(stream);
}

void TTerminal::ShowError(const std::string &text)
{
    LastComplaint = text;
    if (text == WriteError && SystemKeyNeeded && HoldsNoSystemKey(Form.KeyText))
        Write(stderr, HandedText(text) + Say(Cli::tr(" (no system key: give --system-key)")));
    else
        Write(stderr, HandedText(text));
}

void TTerminal::ShowWarning(const std::string &text)
{
    LastComplaint = text;
    Write(stdout, HandedText(text));
}

void TTerminal::ShowInformation(const std::string &text)
{
    if (!QuietInformation)
        Write(stdout, HandedText(text));
}

DialogAnswer TTerminal::AskOkCancel(const std::string &text)
{
    QuestionDeclined = QuestionDeclined || Answer != DialogAnswer::daOk;
    Write(stdout, HandedText(text) + (Answer == DialogAnswer::daOk ? " OK" : " Cancel"));
    return Answer;
}

SettingsCheck TTerminal::GatherSettings(ReaderSettings &settings, KeyTable &keys)
{
    return GatherSettingsFrom(Form, settings, keys, OwnKeys, *this);
}

void TTerminal::ShowSettingsBlock(const SettingsBlock &block)
{
    Form = SettingsFormOfBlock(block, Form);
}

void TTerminal::ShowCardStatus(const std::string &text)
{
    CardStatus = text;
}

void TTerminal::ShowCheckFields(const WorkingCardFields &) { }

void TTerminal::ShowCardSum(const std::string &text)
{
    CardSum = text;
}

void TTerminal::ShowEmissionValues(const EmissionValues &values)
{
    Emission = values;
}

void TTerminal::SetTestLog(const std::string &text)
{
    if (PrintTestLog)
        PrintLine(HandedText(text));
}

void TTerminal::AddTestLogLine(const std::string &line)
{
    if (PrintTestLog)
        PrintLine(HandedText(line));
}

void TTerminal::ShowReaderStatus(const std::string &text)
{
    const std::string_view kind = StatusKind(text);
    if (kind.starts_with(FoundStatus))
        ReaderMissing = false;
    else if (kind == NoReaderStatus || kind == LostStatus)
        ReaderMissing = true;
    // While no reader is found the link searches again for every command; the operator has
    // been told, and hears again when a search finds the reader.
    if (kind == PrintedReaderStatus
        || (kind == SearchStatus && PrintedReaderStatus == NoReaderStatus))
        return;
    PrintedReaderStatus = kind;
    const std::size_t port = text.rfind(PortStatus);
    if (kind == NoReaderStatus && NoReaderText)
        Write(stderr, NoReaderText());
    else if (!StatusDevice.empty() && port != std::string::npos)
        Write(stderr, text.substr(0, port) + " at " + StatusDevice);
    else
        Write(stderr, text);
    if (ReaderStatusPrinted)
        ReaderStatusPrinted();
}

void TTerminal::PrintLine(const std::string &line)
{
    Write(stdout, line);
}

void TTerminal::PrintErrorLine(const std::string &line)
{
    Write(stderr, line);
}

void TTerminal::ShowProgress(const std::string &line)
{
    if (Shared) {
        Shared->Progress(Reader, line);
        return;
    }
    if (!ProgressOnTerminal) {
        Write(stdout, line);
        return;
    }
    std::fprintf(stdout, "\r\033[K%s", line.c_str());
    std::fflush(stdout);
    ProgressStanding = true;
}

} // namespace ruzor::cli

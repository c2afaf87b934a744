/*
 * Carries out one register command: a switch on the command picks a function, which asks the
 * register, prints the answer on standard output and returns an exit status. The register's calls
 * report failure as text, and each function tests that text before it uses the rest of the result.
 * Listings stream through one block buffer that the row formatters append to, so the buffer must
 * be flushed before the status is returned. The other commands print finished lines directly, with
 * stored UTC times turned to local ones on the way. A checkpoint written by one command is a small
 * text file that verification can read back and hand to the register.
 */
#include "RegisterCommands.h"

#include "CliTexts.h"
#include "Language.h"

#include "SafeFile.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

namespace ruzor::cli {

namespace {

// The station's offset from UTC at an instant, in seconds.
int LocalOffset(std::chrono::sys_seconds instant)
{
    // The offset is asked for at the instant itself, so a summer time entry and a winter time
    // entry each get the offset that held then.
    return QDateTime::fromSecsSinceEpoch(instant.time_since_epoch().count(), Qt::UTC)
            .toLocalTime()
            .offsetFromUtc();
}

// "2026-12-17T10:15:04.123Z" as "2026-12-17 10:15:04" in the station's time zone; the text as
// it stands when it is not such a time. A listing turns a time a row: the offset of an hour is
// kept, and used for the times in it when it holds for the whole hour.
class TLocalTimes
{
public:
    // Converts in two steps: the text is taken apart and checked, then the offset is added to the
    // instant. With an offset of 10800 seconds, "2026-12-17T22:15:04Z" becomes "2026-12-18
    // 01:15:04"; the date moves along because the sum is made on an instant, not on the clock
    // fields.
    std::string operator()(const std::string &utc)
    {
        using namespace std::chrono;
        int year = 0;
        unsigned month = 0;
        unsigned day = 0;
        int hour = 0;
        int minute = 0;
        int second = 0;
        char end = 0;
        // The shortest form accepted, "2026-12-17T10:15:04Z", has 20 characters. The seventh
        // conversion reads the character after the seconds, which must open a fraction or be the
        // Z; the digits of a fraction are dropped, not rounded.
        if (utc.size() < 20
            || std::sscanf(utc.c_str(), "%4d-%2u-%2uT%2d:%2d:%2d%c", &year, &month, &day, &hour,
                           &minute, &second, &end)
                    != 7
            || (end != '.' && end != 'Z'))
            return utc;
        const year_month_day date {std::chrono::year {year}, std::chrono::month {month},
                                   std::chrono::day {day}};
        // The scan accepts any digits, so a 31 February or an hour 24 is caught here and comes
        // back as it stands.
        if (!date.ok() || hour > 23 || minute > 59 || second > 59)
            return utc;
        const sys_seconds hourStart = sys_days {date} + hours {hour};
        // Rows that follow each other in time mostly share their hour, so two offset lookups can
        // serve a long run of them.
        if (hourStart != CachedHour) {
            CachedHour = hourStart;
            const int offset = LocalOffset(hourStart);
            // Compares the offset in the first and the last second of the hour. A zone that
            // changes its clocks at half past a UTC hour gives two different values, and then the
            // times in that hour are looked up one by one.
            WholeHour = offset == LocalOffset(hourStart + minutes {59} + seconds {59});
            HourOffset = offset;
        }
        const sys_seconds utcTime = hourStart + minutes {minute} + seconds {second};
        const sys_seconds local = utcTime + seconds {WholeHour ? HourOffset : LocalOffset(utcTime)};
        // Rounds down to midnight, also for times before 1970, so the clock part left over stays
        // between 00:00:00 and 23:59:59.
        const sys_days localDay = floor<days>(local);
        const year_month_day localDate {localDay};
        const hh_mm_ss clock {local - localDay};
        std::array<char, 32> text {};
        std::snprintf(text.data(), text.size(), "%04d-%02u-%02u %02d:%02d:%02d",
                      static_cast<int>(localDate.year()), static_cast<unsigned>(localDate.month()),
                      static_cast<unsigned>(localDate.day()),
                      static_cast<int>(clock.hours().count()),
                      static_cast<int>(clock.minutes().count()),
                      static_cast<int>(clock.seconds().count()));
        return text.data();
    }

private:
    // One second before the epoch is not the start of an hour, so the first time converted cannot
    // match it and fills the cache.
    std::chrono::sys_seconds CachedHour {std::chrono::seconds {-1}};
    int HourOffset = 0;
    bool WholeHour = false;
};

// For a single time: the converter is made anew and its cached hour is dropped with it. A listing
// keeps one converter for its rows instead.
std::string LocalTime(const std::string &utc)
{
    return TLocalTimes()(utc);
}

// Keeps a column from being empty, so a row splits into the same fields whether or not a value is
// there.
std::string OrDash(const std::string &text)
{
    return text.empty() ? "-" : text;
}

void PrintLine(const std::string &line)
{
    std::fputs((line + "\n").c_str(), stdout);
}

// The common way out when the register itself fails. It returns the status so that a caller can
// report and leave in one statement.
int Unavailable(const std::string &problem)
{
    std::fprintf(stderr, "%s\n", HandedText(RegisterProblemText + problem).c_str());
    return esFailed;
}

// Standard output a block at a time, so that a listing of any size writes in large pieces and
// holds no more than a block.
class TOutput
{
public:
    TOutput() = default;
    // A copy would hold the same unwritten text, and both destructors would write it.
    TOutput(const TOutput &) = delete;
    TOutput &operator=(const TOutput &) = delete;
    ~TOutput() { Flush(); }

    // The reference stays good across flushes, since a flush empties this same string and does not
    // replace it. Formatters can therefore hold on to it for a whole listing.
    std::string &Text() { return Buffer; }

    // Hands the text to the C stream, the same one the line printing uses, so the two keep their
    // order as long as this runs first.
    void Flush()
    {
        std::fwrite(Buffer.data(), 1, Buffer.size(), stdout);
        Buffer.clear();
    }

    // Meant to be called after a whole entry. The buffer may pass the block size by part of an
    // entry: with 65,500 bytes held, a line of 120 makes 65,620, written in one piece.
    void FlushWhenFull()
    {
        if (Buffer.size() >= Block)
            Flush();
    }

private:
    static constexpr std::size_t Block = 1 << 16;
    std::string Buffer;
};

// The characters of a UTF-8 text: a detail may be Russian.
qsizetype Characters(std::string_view text)
{
    return static_cast<qsizetype>(std::count_if(text.begin(), text.end(), [](char c) {
        // Bytes of the form 10xxxxxx continue a character and are not counted. "да" is the four
        // bytes D0 B4 D0 B0 and counts as two, where its size would pad the column two spaces
        // short.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The plain listing: one line per entry, the columns aligned: the local time, the UID, the
// operation, the number F:C, the outcome, the station, the operator and the detail, "-" where
// there is none. The widths are those of the first entries, held back until enough are seen; a
// later value that is wider widens its column from its line on.
class TLineWriter
{
public:
    explicit TLineWriter(TOutput &output) : Output(output) { }

    // Raises the widths first and writes after, so a row is no wider than its columns when it is
    // written and the padding cannot come out negative.
    void Add(const RegisterEntry &entry)
    {
        Row row = {
                Times(entry.Time),
                OrDash(entry.Uid),
                std::string(OperationName(entry.Operation)),
                entry.Number ? NumberText(*entry.Number) : "-",
                std::string(OutcomeName(entry.Outcome)),
                OrDash(entry.Station),
                OrDash(entry.Operator),
                OrDash(entry.Detail),
        };
        // The last column, the detail, is left out: nothing follows it, so it needs no width.
        for (std::size_t column = 0; column + 1 < Columns; ++column)
            Widths[column] = std::max(Widths[column], Characters(row[column]));
        // When 1000 rows are held, the next one has already widened the columns; the held rows go
        // out first and then it, which keeps the register's order.
        if (Held.size() < LookAhead) {
            Held.push_back(std::move(row));
            return;
        }
        Release();
        Write(row);
    }

    // Must be called after the last entry. Rows still held are written here, and a listing of up
    // to 1000 entries is written by this call alone.
    void End() { Release(); }

private:
    static constexpr std::size_t Columns = 8;
    static constexpr std::size_t LookAhead = 1000;
    using Row = std::array<std::string, Columns>;

    // Writes the held rows in the order they came, with the widths as they are now, and gives
    // their memory back.
    void Release()
    {
        for (const Row &row : Held)
            Write(row);
        Held.clear();
        Held.shrink_to_fit();
    }

    void Write(const Row &row)
    {
        std::string &text = Output.Text();
        for (std::size_t column = 0; column + 1 < Columns; ++column) {
            text += row[column];
            // Pads to the width and adds two spaces between columns. In the UID column, 8 wide, an
            // 8-character UID is followed by 2 spaces and a "-" by 9.
            text.append(static_cast<std::size_t>(Widths[column] - Characters(row[column]) + 2),
                        ' ');
        }
        text += row[Columns - 1];
        text += '\n';
        Output.FlushWhenFull();
    }

    TOutput &Output;
    // One converter for the whole listing, so that its cached hour carries over from row to row.
    TLocalTimes Times;
    std::vector<Row> Held;
    // The time's own width, a 4-byte UID's, the longest operation's and outcome's.
    std::array<qsizetype, Columns> Widths = {19, 8, 11, 1, 7, 1, 1, 0};
};

// A text as a JSON string, with what JSON must escape escaped.
void AppendJsonText(std::string &json, std::string_view text)
{
    json += '"';
    for (const char c : text) {
        switch (c) {
        case '"':
            json += "\\\"";
            break;
        case '\\':
            json += "\\\\";
            break;
        case '\n':
            json += "\\n";
            break;
        case '\r':
            json += "\\r";
            break;
        case '\t':
            json += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                std::array<char, 8> escaped {};
                std::snprintf(escaped.data(), escaped.size(), "\\u%04x", static_cast<unsigned>(c));
                json += escaped.data();
            } else {
                json += c;
            }
        }
    }
    json += '"';
}

// For values that may be absent, which the entry holds as empty text. A reader of the JSON then
// sees null and need not treat "" as a special case.
void AppendJsonTextOrNull(std::string &json, std::string_view text)
{
    if (text.empty())
        json += "null";
    else
        AppendJsonText(json, text);
}

// The entry as one JSON object with the keys time (UTC, as stored), station, operator, uid,
// operation, facility, code (numbers), mask, outcome and detail; null where it has no value.
void AppendJsonEntry(std::string &json, const RegisterEntry &entry)
{
    json += "{\"time\":";
    AppendJsonTextOrNull(json, entry.Time);
    json += ",\"station\":";
    AppendJsonTextOrNull(json, entry.Station);
    json += ",\"operator\":";
    AppendJsonTextOrNull(json, entry.Operator);
    json += ",\"uid\":";
    AppendJsonTextOrNull(json, entry.Uid);
    json += ",\"operation\":";
    AppendJsonText(json, OperationName(entry.Operation));
    // Without a number the three keys are still written, as null, so the objects all have the same
    // keys.
    if (entry.Number) {
        json += ",\"facility\":" + std::to_string(entry.Number->Facility)
                + ",\"code\":" + std::to_string(entry.Number->Code) + ",\"mask\":";
        AppendJsonTextOrNull(json, entry.Number->MaskText);
    } else {
        json += ",\"facility\":null,\"code\":null,\"mask\":null";
    }
    json += ",\"outcome\":";
    AppendJsonText(json, OutcomeName(entry.Outcome));
    json += ",\"detail\":";
    AppendJsonTextOrNull(json, entry.Detail);
    json += '}';
}

// The listing streams: each entry is written out as it is read, in the form asked for. What was
// written before the register failed stays written; the problem ends the listing on standard
// error with a failing status.
int List(const Invocation &invocation, TSqlRegister &cardRegister)
{
    // The flags decide what goes into the filter, not the numbers, so a facility or code given as
    // 0 is passed on like any other.
    RegisterFilter filter;
    if (invocation.FacilityGiven)
        filter.Facility = invocation.Group.Facility;
    if (invocation.CodeGiven)
        filter.Code = invocation.Group.Code;
    filter.Uid = invocation.Uid;
    // Month and day convert explicitly to unsigned and not to int, hence the double casts.
    if (const auto since = invocation.Since)
        filter.Since = QDate(static_cast<int>(since->year()),
                             static_cast<int>(static_cast<unsigned>(since->month())),
                             static_cast<int>(static_cast<unsigned>(since->day())));
    TOutput output;
    // Both the row formatters and the lines below append to this one buffer; it must not be used
    // once the output is gone.
    std::string &text = output.Text();
    std::string problem;
    if (invocation.Json) {
        // One array, the entries one to a line.
        text += '[';
        bool first = true;
        problem = cardRegister.ForEach(filter, ListingOrder::loOldestFirst, 0,
                                       [&](const RegisterEntry &entry) {
                                           // The separator goes before an entry, because while
                                           // streaming it is not known whether another follows.
                                           // The first gets a line break alone, the rest a comma
                                           // too.
                                           text += first ? "\n" : ",\n";
                                           first = false;
                                           AppendJsonEntry(text, entry);
                                           output.FlushWhenFull();
                                           return true;
                                       });
        // Written after a failure as well, so the array is closed even when the listing was cut
        // short. With no entries the output is "[", a line break and "]". The exit status and
        // standard error tell a cut listing from a complete one.
        text += "\n]\n";
    } else if (invocation.Csv) {
        text += CsvHeader();
        problem = cardRegister.ForEach(filter, ListingOrder::loOldestFirst, 0,
                                       [&](const RegisterEntry &entry) {
                                           AppendCsvLine(text, entry);
                                           output.FlushWhenFull();
                                           return true;
                                       });
    } else {
        TLineWriter lines(output);
        problem = cardRegister.ForEach(filter, ListingOrder::loOldestFirst, 0,
                                       [&](const RegisterEntry &entry) {
                                           lines.Add(entry);
                                           return true;
                                       });
        // Comes before the flush below, which would otherwise miss the rows still held.
        lines.End();
    }
    // Hands over the rest before a problem is reported, so the entries read come ahead of the
    // message.
    output.Flush();
    if (!problem.empty())
        return Unavailable(problem);
    return esDone;
}

// ", marked lost 2026-12-17 10:15:04 by desk at station-2".
std::string LostText(const RegisterEntry &lost)
{
    return Say(Cli::tr(", marked lost %1 by %2 at %3"), LocalTime(lost.Time), lost.Operator,
               lost.Station);
}

// Prints a line for each holder of the number, as there may be several, and succeeds when there is
// at least one. That no card holds it is an answer on standard output, yet with a failing status,
// so a script can test for it.
int FindNumber(const CardNumber &number, TSqlRegister &cardRegister)
{
    const NumberStatus status = cardRegister.StatusOf(number.Facility, number.Code);
    if (!status.Problem.empty())
        return Unavailable(status.Problem);
    const std::string text = NumberText(number);
    for (const NumberHolder &holder : status.Holders) {
        std::string line =
                Say(Cli::tr("%1 is held by %2 since %3"), text, holder.Uid, LocalTime(holder.Time));
        // Only markings of this holder's own UID are added to its line; one that names a card not
        // among the holders is not shown.
        for (const RegisterEntry &lost : status.Lost) {
            if (lost.Uid == holder.Uid)
                line += LostText(lost);
        }
        PrintLine(line);
    }
    if (status.Holders.empty())
        PrintLine(Say(Cli::tr("%1 is held by no card"), text));
    return status.Holders.empty() ? esFailed : esDone;
}

// "working 10:500 done 2026-12-17 10:15:04": what an entry did, and when.
std::string EntryText(const RegisterEntry &entry)
{
    std::string text = HandedText(std::string(OperationName(entry.Operation)));
    if (entry.Number)
        text += " " + NumberText(*entry.Number);
    text += " " + HandedText(std::string(OutcomeName(entry.Outcome))) + " " + LocalTime(entry.Time);
    if (!entry.Detail.empty())
        text += " (" + HandedText(entry.Detail) + ")";
    return text;
}

// Prints the card's latest entry, with its loss if it was marked lost, and then its pending
// entries, a line each. The status fails only when there is neither a latest entry nor a pending
// one.
int FindCard(const std::string &uid, TSqlRegister &cardRegister)
{
    const UidStatus status = cardRegister.StatusOf(uid);
    if (!status.Problem.empty())
        return Unavailable(status.Problem);
    if (status.Latest) {
        std::string line = uid + ": " + EntryText(*status.Latest);
        if (status.Lost)
            line += LostText(*status.Lost);
        PrintLine(line);
    }
    for (const RegisterEntry &pending : status.Pending)
        PrintLine(Say(Cli::tr("%1: %2, settled when the card is read next"), uid,
                      EntryText(pending)));
    if (!status.Latest && status.Pending.empty()) {
        PrintLine(Say(Cli::tr("%1: holds nothing the register knows of"), uid));
        return esFailed;
    }
    return esDone;
}

// Tells two failures apart: a problem means the register could not do its work, a refusal that it
// answered no. Both leave with the same status but with different words on standard error.
int Lose(const CardNumber &number, const std::string &uid, TSqlRegister &cardRegister)
{
    const LostMarking marking = cardRegister.MarkLost(number.Facility, number.Code, uid);
    if (!marking.Problem.empty())
        return Unavailable(marking.Problem);
    if (!marking.Refusal.empty()) {
        std::fprintf(stderr, "ruzor-cli: register lose: %s\n", HandedText(marking.Refusal).c_str());
        return esFailed;
    }
    // The UID printed is the one the register reports, not the argument.
    PrintLine(Say(Cli::tr("%1: the card %2 marked lost; it still holds the number"),
                  NumberText(number), marking.Uid));
    return esDone;
}

int Export(const std::string &fileName, TSqlRegister &cardRegister)
{
    // A register that cannot be read leaves the file as it was.
    const CsvExport exported = ExportCsv(cardRegister, {}, QString::fromStdString(fileName));
    // Asked before the problem text, since the text is used for both cases. This one blames the
    // register; the next blames the file.
    if (exported.Unavailable)
        return Unavailable(exported.Problem);
    if (!exported.Problem.empty()) {
        std::fprintf(stderr, "ruzor-cli: %s\n",
                     Say(Cli::tr("cannot write %1: %2"), fileName, exported.Problem).c_str());
        return esFailed;
    }
    PrintLine(Say(Cli::tr("%1 entries written to %2"), exported.Written, fileName));
    return esDone;
}

// "row 1024 (2026-12-17 10:15:04), hash 3f…": a row of the journal, for a person.
std::string RowText(const JournalHead &head)
{
    return Say(Cli::tr("row %1 of %2, hash %3"), head.Seq, LocalTime(head.ChangedAt.toStdString()),
               head.Hash.toStdString());
}

// Fixed words for the JSON output, not translated, so programs can compare them. The switch has no
// default, which lets a compiler warn when a new kind is added without a name.
std::string_view BreakName(JournalBreak kind)
{
    switch (kind) {
    case JournalBreak::jbNone:
        return "none";
    case JournalBreak::jbContentChanged:
        return "content-changed";
    case JournalBreak::jbPreviousHash:
        return "previous-hash";
    case JournalBreak::jbSequenceMissing:
        return "sequence-missing";
    case JournalBreak::jbDerivedState:
        return "entries-differ";
    case JournalBreak::jbBeforeCheckpoint:
        return "before-checkpoint";
    case JournalBreak::jbOtherRegister:
        return "other-register";
    }
    return "none";
}

// A checkpoint as register checkpoint writes it: a line that names the form, then a key=value
// line each.
std::string CheckpointText(const JournalHead &head, const QString &where)
{
    // The first line must match what the reader compares it with, number included. The register
    // line is for people: reading a checkpoint back ignores it.
    return "ruzor-register-checkpoint 1\nregister=" + where.toStdString()
            + "\nidentity=" + head.Identity.toStdString() + "\nrow=" + std::to_string(head.Seq)
            + "\nhash=" + head.Hash.toStdString() + "\ntime=" + head.ChangedAt.toStdString() + "\n";
}

// Returns the head only when it is complete; otherwise nothing, with the reason in problem. Lines
// without "=" and unknown keys are passed over, and a key given twice takes its last value.
std::optional<JournalHead> ReadCheckpoint(const std::string &fileName, std::string &problem)
{
    QFile file(QString::fromStdString(fileName));
    if (!file.open(QIODevice::ReadOnly)) {
        problem = file.errorString().toStdString();
        return std::nullopt;
    }
    // A checkpoint is a few lines; anything much longer is not one.
    const QList<QByteArray> lines = file.read(4096).split('\n');
    // Trimming lets a file with CR LF line ends pass.
    if (lines.isEmpty() || lines.front().trimmed() != "ruzor-register-checkpoint 1") {
        problem = Say(Cli::tr("not a checkpoint of a register"));
        return std::nullopt;
    }
    JournalHead head;
    bool row = false;
    for (const QByteArray &line : lines) {
        // Splits at the first "=", so a value may contain the sign itself.
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = line.left(equals);
        const QString value = QString::fromUtf8(line.mid(equals + 1)).trimmed();
        if (key == "identity")
            head.Identity = value;
        else if (key == "row")
            head.Seq = value.toLongLong(&row);
        else if (key == "hash")
            head.Hash = value;
        else if (key == "time")
            head.ChangedAt = value;
    }
    static const QRegularExpression hash(QStringLiteral("^[0-9a-f]{64}$"));
    // Row is true only if a row line was found and its value is a whole number; "row=12a" fails
    // here, and so does a negative one. The hash must be 64 lowercase hex digits. A missing time
    // is accepted.
    if (head.Identity.isEmpty() || !row || head.Seq < 0 || !hash.match(head.Hash).hasMatch()) {
        problem = Say(Cli::tr("the checkpoint lacks its identity, row or hash"));
        return std::nullopt;
    }
    return head;
}

int Verify(const Invocation &invocation, TSqlRegister &cardRegister)
{
    std::optional<JournalHead> checkpoint;
    if (!invocation.CheckpointFile.empty()) {
        std::string problem;
        // Read before the register is asked anything, so an unusable file ends the command as a
        // usage error and cannot pass for a verification without a checkpoint.
        checkpoint = ReadCheckpoint(invocation.CheckpointFile, problem);
        if (!checkpoint) {
            std::fprintf(stderr, "ruzor-cli: %s\n",
                         Say(Cli::tr("cannot read the checkpoint %1: %2"),
                             invocation.CheckpointFile, problem)
                                 .c_str());
            return esUsage;
        }
    }
    const JournalVerdict verdict = cardRegister.Verify(checkpoint ? &*checkpoint : nullptr);
    if (!verdict.Problem.empty())
        return Unavailable(verdict.Problem);
    // A broken journal is a verdict, not a failure to verify: it goes to standard output in either
    // form, and the status carries it too.
    const bool whole = verdict.Break == JournalBreak::jbNone;
    if (invocation.Json) {
        std::string json = "{\"whole\":" + std::string(whole ? "true" : "false")
                + ",\"rows\":" + std::to_string(verdict.Rows)
                + ",\"entries\":" + std::to_string(verdict.Entries) + ",\"identity\":";
        AppendJsonText(json, verdict.Head.Identity.toStdString());
        json += ",\"head\":{\"row\":" + std::to_string(verdict.Head.Seq) + ",\"hash\":";
        AppendJsonTextOrNull(json, verdict.Head.Hash.toStdString());
        json += ",\"time\":";
        AppendJsonTextOrNull(json, verdict.Head.ChangedAt.toStdString());
        json += "},\"break\":";
        // The break key is present in both cases, null for a whole journal, so a reader can test
        // it or the "whole" flag.
        if (whole) {
            json += "null";
        } else {
            json += "{\"row\":" + std::to_string(verdict.BreakSeq)
                    + ",\"entry\":" + std::to_string(verdict.BreakEntry) + ",\"kind\":";
            AppendJsonText(json, BreakName(verdict.Break));
            json += ",\"reason\":";
            AppendJsonText(json, verdict.Reason);
            json += '}';
        }
        json += "}";
        PrintLine(json);
    } else if (whole) {
        PrintLine(Say(Cli::tr("The journal is whole: %1 rows, %2 entries; the last is %3."),
                      verdict.Rows, verdict.Entries, RowText(verdict.Head)));
        if (checkpoint)
            PrintLine(Say(Cli::tr("It holds the checkpoint's row %1."), checkpoint->Seq));
    } else {
        PrintLine(Say(Cli::tr("The journal is broken at row %1: %2."), verdict.BreakSeq,
                      verdict.Reason));
    }
    return whole ? esDone : esFailed;
}

// Reads the head before it touches the file, so a register that fails does not disturb an earlier
// checkpoint.
int Checkpoint(const std::string &fileName, TSqlRegister &cardRegister)
{
    const JournalHeadRead read = cardRegister.Head();
    if (!read.Problem.empty())
        return Unavailable(read.Problem);
    const std::string text = CheckpointText(read.Head, cardRegister.Where());
    // Without a file name the checkpoint alone goes out, with no confirmation after it, so
    // redirected output can be read back as a checkpoint. The text already ends in a line break.
    if (fileName.empty()) {
        std::fputs(text.c_str(), stdout);
        return esDone;
    }
    TSafeFile file;
    // Open, write and finish each run only if the step before succeeded, so the problem reported
    // is the first one.
    std::string problem = file.OpenToReplace(fileName);
    if (problem.empty())
        problem = file.Write(text);
    if (problem.empty())
        problem = file.Finish();
    if (!problem.empty()) {
        std::fprintf(stderr, "ruzor-cli: %s\n",
                     Say(Cli::tr("cannot write %1: %2"), fileName, problem).c_str());
        return esFailed;
    }
    PrintLine(Say(Cli::tr("checkpoint written to %1: %2"), fileName, RowText(read.Head)));
    return esDone;
}

// Shows what this station knew before and what it has adopted now, so the operator can compare the
// two identities and rows.
int Adopt(TSqlRegister &cardRegister)
{
    const Adoption adoption = cardRegister.Adopt();
    if (!adoption.Problem.empty())
        return Unavailable(adoption.Problem);
    if (adoption.Before) {
        PrintLine(Say(Cli::tr("Before, this station knew the register %1 at %2: %3."),
                      adoption.Before->Identity.toStdString(), cardRegister.Where().toStdString(),
                      RowText(*adoption.Before)));
    } else {
        PrintLine(Say(Cli::tr("Before, this station knew no register at %1."),
                      cardRegister.Where().toStdString()));
    }
    // Row 0 stands for a register without rows; there is no time or hash worth printing, so it
    // gets a sentence of its own.
    if (adoption.Now.Seq == 0) {
        PrintLine(Say(Cli::tr("Adopted the register %1, which holds no row yet."),
                      adoption.Now.Identity.toStdString()));
    } else {
        PrintLine(Say(Cli::tr("Adopted the register %1: %2."), adoption.Now.Identity.toStdString(),
                      RowText(adoption.Now)));
    }
    return esDone;
}

// Follows the same path as marking a card lost, with problem and refusal kept apart, but
// afterwards the number has no holder.
int Release(const CardNumber &number, const std::string &uid, TSqlRegister &cardRegister)
{
    const LostMarking marking = cardRegister.Release(number.Facility, number.Code, uid);
    if (!marking.Problem.empty())
        return Unavailable(marking.Problem);
    if (!marking.Refusal.empty()) {
        std::fprintf(stderr, "ruzor-cli: register release: %s\n",
                     HandedText(marking.Refusal).c_str());
        return esFailed;
    }
    PrintLine(Say(Cli::tr("%1: released from the card %2; no card holds it now"),
                  NumberText(number), marking.Uid));
    return esDone;
}

// Prints what was set up and then the statement for the next step, which is left to the
// administrator: this command creates no logins itself.
int SetUp(const std::string &stationsRole, TSqlRegister &cardRegister)
{
    const std::string problem = cardRegister.SetUp(stationsRole);
    if (!problem.empty())
        return Unavailable(problem);
    PrintLine(Say(Cli::tr("The register at %1 belongs to the role ruzor_owner, which no one logs "
                          "in as. The stations' role %2 may read it and append to it."),
                  cardRegister.Where().toStdString(), stationsRole));
    PrintLine(Say(Cli::tr("Give each station or operator a login of its own in it: CREATE ROLE "
                          "name LOGIN IN ROLE %1;"),
                  stationsRole));
    return esDone;
}

} // namespace

// The invocation must hold a command, and for lose and release a number as well, because they are
// dereferenced here without a test.
int RunRegisterCommand(const Invocation &invocation, TSqlRegister &cardRegister)
{
    switch (*invocation.Command) {
    case CliCommand::ccRegisterList:
        return List(invocation, cardRegister);
    case CliCommand::ccRegisterFind:
        // A number takes precedence: if one is given, the UID is not looked at.
        return invocation.Number ? FindNumber(*invocation.Number, cardRegister)
                                 : FindCard(invocation.Uid, cardRegister);
    case CliCommand::ccRegisterLose:
        return Lose(*invocation.Number, invocation.Uid, cardRegister);
    case CliCommand::ccRegisterExport:
        return Export(invocation.ExportFile, cardRegister);
    case CliCommand::ccRegisterVerify:
        return Verify(invocation, cardRegister);
    case CliCommand::ccRegisterCheckpoint:
        // Uses the same file field as the export; the checkpoint to verify against comes in a
        // field of its own.
        return Checkpoint(invocation.ExportFile, cardRegister);
    case CliCommand::ccRegisterAdopt:
        return Adopt(cardRegister);
    case CliCommand::ccRegisterRelease:
        return Release(*invocation.Number, invocation.Uid, cardRegister);
    case CliCommand::ccRegisterSetup:
        return SetUp(invocation.StationsRole, cardRegister);
    default:
        // A command that is not one of the register's ends as a usage error, without touching the
        // register.
        return esUsage;
    }
}

} // namespace ruzor::cli

#include "RegisterCommands.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <array>
#include <cstdio>

namespace ruzor::cli {

namespace {

constexpr const char *UnavailableText = "Журнал недоступен: ";

// "2026-12-17T10:15:04.123Z" as "2026-12-17 10:15:04" in the station's time zone; the text as
// it stands when it is not such a time.
std::string LocalTime(const std::string &utc)
{
    const QDateTime time = QDateTime::fromString(QString::fromStdString(utc), Qt::ISODateWithMs);
    if (!time.isValid())
        return utc;
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
}

std::string OrDash(const std::string &text)
{
    return text.empty() ? "-" : text;
}

void PrintLine(const std::string &line)
{
    std::fputs((line + "\n").c_str(), stdout);
}

int Unavailable(const std::string &problem)
{
    std::fprintf(stderr, "%s%s\n", UnavailableText, problem.c_str());
    return esFailed;
}

int List(const Invocation &invocation, TSqlRegister &cardRegister)
{
    RegisterFilter filter;
    if (invocation.FacilityGiven)
        filter.Facility = invocation.Group.Facility;
    if (invocation.CodeGiven)
        filter.Code = invocation.Group.Code;
    filter.Uid = invocation.Uid;
    if (const auto since = invocation.Since)
        filter.Since = QDate(static_cast<int>(since->year()),
                             static_cast<int>(static_cast<unsigned>(since->month())),
                             static_cast<int>(static_cast<unsigned>(since->day())));
    const RegisterListing listing = cardRegister.List(filter);
    if (!listing.Problem.empty())
        return Unavailable(listing.Problem);
    if (invocation.Json)
        std::fputs(RegisterJson(listing.Entries).c_str(), stdout);
    else if (invocation.Csv)
        std::fputs(RegisterCsv(listing.Entries).c_str(), stdout);
    else
        std::fputs(RegisterLines(listing.Entries).c_str(), stdout);
    return esDone;
}

int FindNumber(const CardNumber &number, TSqlRegister &cardRegister)
{
    const NumberStatus status = cardRegister.StatusOf(number.Facility, number.Code);
    if (!status.Problem.empty())
        return Unavailable(status.Problem);
    const std::string text = NumberText(number);
    for (const NumberHolder &holder : status.Holders) {
        std::string line = text + " is held by " + holder.Uid + " since " + LocalTime(holder.Time);
        for (const RegisterEntry &lost : status.Lost) {
            if (lost.Uid == holder.Uid)
                line += ", marked lost " + LocalTime(lost.Time) + " by " + lost.Operator + " at "
                        + lost.Station;
        }
        PrintLine(line);
    }
    if (status.Holders.empty())
        PrintLine(text + " is held by no card");
    return status.Holders.empty() ? esFailed : esDone;
}

// "working 10:500 done 2026-12-17 10:15:04": what an entry did, and when.
std::string EntryText(const RegisterEntry &entry)
{
    std::string text(OperationName(entry.Operation));
    if (entry.Number)
        text += " " + NumberText(*entry.Number);
    text += " " + std::string(OutcomeName(entry.Outcome)) + " " + LocalTime(entry.Time);
    if (!entry.Detail.empty())
        text += " (" + entry.Detail + ")";
    return text;
}

int FindCard(const std::string &uid, TSqlRegister &cardRegister)
{
    const UidStatus status = cardRegister.StatusOf(uid);
    if (!status.Problem.empty())
        return Unavailable(status.Problem);
    if (status.Latest) {
        std::string line = uid + ": " + EntryText(*status.Latest);
        if (status.Lost)
            line += ", marked lost " + LocalTime(status.Lost->Time) + " by " + status.Lost->Operator
                    + " at " + status.Lost->Station;
        PrintLine(line);
    }
    for (const RegisterEntry &pending : status.Pending)
        PrintLine(uid + ": " + EntryText(pending) + ", settled when the card is read next");
    if (!status.Latest && status.Pending.empty()) {
        PrintLine(uid + ": holds nothing the register knows of");
        return esFailed;
    }
    return esDone;
}

int Lose(const CardNumber &number, const std::string &uid, TSqlRegister &cardRegister)
{
    const LostMarking marking = cardRegister.MarkLost(number.Facility, number.Code, uid);
    if (!marking.Problem.empty())
        return Unavailable(marking.Problem);
    if (!marking.Refusal.empty()) {
        std::fprintf(stderr, "ruzor-cli: register lose: %s\n", marking.Refusal.c_str());
        return esFailed;
    }
    PrintLine(NumberText(number) + ": the card " + marking.Uid
              + " marked lost; it still holds the number");
    return esDone;
}

int Export(const std::string &fileName, TSqlRegister &cardRegister)
{
    // The register is read first, so that a register that cannot be read leaves the file alone.
    const RegisterListing listing = cardRegister.List({});
    if (!listing.Problem.empty())
        return Unavailable(listing.Problem);
    QSaveFile file(QString::fromStdString(fileName));
    const std::string csv = RegisterCsv(listing.Entries);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(csv.data(), static_cast<qint64>(csv.size()))
                != static_cast<qint64>(csv.size())
        || !file.commit()) {
        std::fprintf(stderr, "ruzor-cli: cannot write %s: %s\n", fileName.c_str(),
                     qUtf8Printable(file.errorString()));
        return esUsage;
    }
    PrintLine(std::to_string(listing.Entries.size()) + " entries written to " + fileName);
    return esDone;
}

} // namespace

int RunRegisterCommand(const Invocation &invocation, TSqlRegister &cardRegister)
{
    switch (*invocation.Command) {
    case CliCommand::ccRegisterList:
        return List(invocation, cardRegister);
    case CliCommand::ccRegisterFind:
        return invocation.Number ? FindNumber(*invocation.Number, cardRegister)
                                 : FindCard(invocation.Uid, cardRegister);
    case CliCommand::ccRegisterLose:
        return Lose(*invocation.Number, invocation.Uid, cardRegister);
    case CliCommand::ccRegisterExport:
        return Export(invocation.ExportFile, cardRegister);
    default:
        return esUsage;
    }
}

std::string RegisterLines(const std::vector<RegisterEntry> &entries)
{
    constexpr std::size_t Columns = 8;
    std::vector<std::array<QString, Columns>> rows;
    std::array<qsizetype, Columns> widths {};
    for (const RegisterEntry &entry : entries) {
        const std::array<std::string, Columns> fields = {
                LocalTime(entry.Time),
                OrDash(entry.Uid),
                std::string(OperationName(entry.Operation)),
                entry.Number ? NumberText(*entry.Number) : "-",
                std::string(OutcomeName(entry.Outcome)),
                OrDash(entry.Detail),
                OrDash(entry.Station),
                OrDash(entry.Operator),
        };
        std::array<QString, Columns> row;
        for (std::size_t column = 0; column < Columns; ++column) {
            // Widths in characters, not bytes: a detail may be Russian.
            row[column] = QString::fromStdString(fields[column]);
            widths[column] = std::max(widths[column], row[column].size());
        }
        rows.push_back(std::move(row));
    }
    std::string text;
    for (const auto &row : rows) {
        QString line;
        for (std::size_t column = 0; column < Columns; ++column)
            line += column + 1 < Columns ? row[column].leftJustified(widths[column] + 2)
                                         : row[column];
        text += line.toStdString() + "\n";
    }
    return text;
}

std::string RegisterJson(const std::vector<RegisterEntry> &entries)
{
    const auto textOrNull = [](const std::string &text) {
        return text.empty() ? QJsonValue() : QJsonValue(QString::fromStdString(text));
    };
    const auto name = [](std::string_view text) {
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    };
    QJsonArray array;
    for (const RegisterEntry &entry : entries) {
        QJsonObject object;
        object[QStringLiteral("time")] = textOrNull(entry.Time);
        object[QStringLiteral("station")] = textOrNull(entry.Station);
        object[QStringLiteral("operator")] = textOrNull(entry.Operator);
        object[QStringLiteral("uid")] = textOrNull(entry.Uid);
        object[QStringLiteral("operation")] = name(OperationName(entry.Operation));
        object[QStringLiteral("facility")] =
                entry.Number ? QJsonValue(entry.Number->Facility) : QJsonValue();
        object[QStringLiteral("code")] =
                entry.Number ? QJsonValue(entry.Number->Code) : QJsonValue();
        object[QStringLiteral("mask")] = textOrNull(entry.Number ? entry.Number->MaskText : "");
        object[QStringLiteral("outcome")] = name(OutcomeName(entry.Outcome));
        object[QStringLiteral("detail")] = textOrNull(entry.Detail);
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString() + "\n";
}

} // namespace ruzor::cli

#include "SqlRegister.h"

#include "SafeFile.h"

#include <QFile>

namespace ruzor {

namespace {

// A value as one CSV field: quoted, with its quotes doubled, when it holds a separator, a quote
// or a line break.
void AppendField(std::string &text, std::string_view value)
{
    if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
        text += value;
        return;
    }
    text += '"';
    for (const char c : value) {
        if (c == '"')
            text += '"';
        text += c;
    }
    text += '"';
}

} // namespace

std::string CsvHeader()
{
    // Lines end in CR LF, as the CSV format has them.
    return "time,station,operator,uid,operation,facility,code,mask,outcome,detail\r\n";
}

void AppendCsvLine(std::string &text, const RegisterEntry &entry)
{
    for (const std::string_view field :
         {std::string_view(entry.Time), std::string_view(entry.Station),
          std::string_view(entry.Operator), std::string_view(entry.Uid),
          OperationName(entry.Operation)}) {
        AppendField(text, field);
        text += ',';
    }
    if (entry.Number)
        text += std::to_string(entry.Number->Facility) + ',' + std::to_string(entry.Number->Code)
                + ',';
    else
        text += ",,";
    AppendField(text, entry.Number ? entry.Number->MaskText : std::string());
    text += ',';
    AppendField(text, OutcomeName(entry.Outcome));
    text += ',';
    AppendField(text, entry.Detail);
    text += "\r\n";
}

CsvExport ExportCsv(TSqlRegister &cardRegister, const RegisterFilter &filter, const QString &path)
{
    CsvExport result;
    TSafeFile file;
    result.Problem = file.OpenToReplace(QFile::encodeName(path).toStdString());
    if (!result.Problem.empty())
        return result;
    // Written a block at a time: the file takes the memory of one block, whatever the size.
    constexpr std::size_t Block = 1 << 16;
    std::string text = CsvHeader();
    std::string fileProblem;
    const auto flush = [&] {
        if (fileProblem.empty())
            fileProblem = file.Write(text);
        text.clear();
        return fileProblem.empty();
    };
    const std::string problem = cardRegister.ForEach(filter, ListingOrder::loOldestFirst, 0,
                                                     [&](const RegisterEntry &entry) {
                                                         AppendCsvLine(text, entry);
                                                         ++result.Written;
                                                         return text.size() < Block || flush();
                                                     });
    // On any failure the file is left unfinished: the part written is thrown away, and the file
    // at the path stays as it was.
    if (!problem.empty()) {
        result.Problem = problem;
        result.Unavailable = true;
        return result;
    }
    result.Problem = flush() ? file.Finish() : fileProblem;
    return result;
}

} // namespace ruzor

#include "SqlRegister.h"

#include <array>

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

std::string RegisterCsv(const std::vector<RegisterEntry> &entries)
{
    // Lines end in CR LF, as the CSV format has them.
    std::string text = "time,station,operator,uid,operation,facility,code,mask,outcome,detail\r\n";
    for (const RegisterEntry &entry : entries) {
        const std::array<std::string, 10> fields = {
                entry.Time,
                entry.Station,
                entry.Operator,
                entry.Uid,
                std::string(OperationName(entry.Operation)),
                entry.Number ? std::to_string(entry.Number->Facility) : std::string(),
                entry.Number ? std::to_string(entry.Number->Code) : std::string(),
                entry.Number ? entry.Number->MaskText : std::string(),
                std::string(OutcomeName(entry.Outcome)),
                entry.Detail,
        };
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i > 0)
                text += ',';
            AppendField(text, fields[i]);
        }
        text += "\r\n";
    }
    return text;
}

} // namespace ruzor

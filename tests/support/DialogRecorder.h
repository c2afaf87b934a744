#pragma once

#include "Dialogs.h"

#include <deque>
#include <ostream>
#include <string>
#include <vector>

namespace ruzor::test {

enum class DialogKind {
    dkError,
    dkWarning,
    dkInformation,
    dkQuestion,
};

struct ShownDialog
{
    DialogKind Kind;
    std::string Text;

    bool operator==(const ShownDialog &) const = default;
};

inline void PrintTo(const ShownDialog &dialog, std::ostream *out)
{
    static constexpr const char *Kinds[] = {"error", "warning", "information", "question"};
    *out << Kinds[static_cast<int>(dialog.Kind)] << " \"" << dialog.Text << '"';
}

// Records the operator's dialogs and answers each question with the next queued answer; a
// question with nothing queued is answered Cancel, as when the operator closes the dialog.
class TDialogRecorder final : public Dialogs
{
public:
    void ShowError(const std::string &text) override
    {
        Shown.push_back({DialogKind::dkError, text});
    }
    void ShowWarning(const std::string &text) override
    {
        Shown.push_back({DialogKind::dkWarning, text});
    }
    void ShowInformation(const std::string &text) override
    {
        Shown.push_back({DialogKind::dkInformation, text});
    }
    DialogAnswer AskOkCancel(const std::string &text) override
    {
        Shown.push_back({DialogKind::dkQuestion, text});
        if (Answers.empty())
            return DialogAnswer::daCancel;
        const DialogAnswer answer = Answers.front();
        Answers.pop_front();
        return answer;
    }

    std::vector<ShownDialog> Shown;
    std::deque<DialogAnswer> Answers;
};

} // namespace ruzor::test

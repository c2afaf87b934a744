#pragma once

#include "Clock.h"
#include "Dialogs.h"

#include <functional>
#include <string>

namespace ruzor {

// The pause of a series of cards: the window's events run while it lasts, so that the window
// repaints and its stop button reacts between two looks for a card.
class TEventLoopClock final : public Clock
{
public:
    void Sleep(std::uint32_t milliseconds) override;
    [[nodiscard]] std::uint64_t NowMs() override { return Steady.NowMs(); }

private:
    TSteadyClock Steady;
};

// The card operations' dialogs, which a series of cards turns into lines of the card status: no
// dialog stops the line at every card. An error or a warning is shown and remembered, success
// needs no word, and a question is answered Cancel, which leaves the card untouched. Outside a
// series every dialog goes to the operator.
class TSeriesDialogs final : public Dialogs
{
public:
    TSeriesDialogs(Dialogs &operatorDialogs, std::function<void(const std::string &)> showLine)
        : Operator(operatorDialogs), ShowLine(std::move(showLine))
    { }

    void ShowError(const std::string &text) override;
    void ShowWarning(const std::string &text) override;
    void ShowInformation(const std::string &text) override;
    [[nodiscard]] DialogAnswer AskOkCancel(const std::string &text) override;

    // Turns the series mode on or off; either way, forgets the last failure.
    void SetSeries(bool series);
    // The text of the last error or warning in the series, empty when none was shown since it was
    // last forgotten.
    [[nodiscard]] const std::string &LastFailure() const { return Failure; }
    void ForgetFailure() { Failure.clear(); }

private:
    void Note(const std::string &text);

    Dialogs &Operator;
    std::function<void(const std::string &)> ShowLine;
    bool Series = false;
    std::string Failure;
};

} // namespace ruzor

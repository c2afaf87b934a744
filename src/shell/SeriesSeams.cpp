/*
 * Lets operations run as a series without stopping at dialogs: while Series is set, errors and
 * warnings are noted as a line, information is dropped and questions are answered with Cancel.
 */
#include "SeriesSeams.h"

#include <QEventLoop>
#include <QTimer>

namespace ruzor {

void TEventLoopClock::Sleep(std::uint32_t milliseconds)
{
    QEventLoop pause;
    QTimer::singleShot(static_cast<int>(milliseconds), &pause, &QEventLoop::quit);
    // Events go on being handled during the wait, so other slots may run before Sleep returns.
    pause.exec();
}

void TSeriesDialogs::ShowError(const std::string &text)
{
    if (Series)
        Note(text);
    else
        Operator.ShowError(text);
}

void TSeriesDialogs::ShowWarning(const std::string &text)
{
    if (Series)
        Note(text);
    else
        Operator.ShowWarning(text);
}

void TSeriesDialogs::ShowInformation(const std::string &text)
{
    if (!Series)
        Operator.ShowInformation(text);
}

DialogAnswer TSeriesDialogs::AskOkCancel(const std::string &text)
{
    return Series ? DialogAnswer::daCancel : Operator.AskOkCancel(text);
}

void TSeriesDialogs::SetSeries(bool series)
{
    Series = series;
    // Cleared on leaving a series too, so Failure has to be read before that.
    Failure.clear();
}

void TSeriesDialogs::Note(const std::string &text)
{
    Failure = text;
    ShowLine(text);
}

} // namespace ruzor

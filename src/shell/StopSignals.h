#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace ruzor {

// Ends the program cleanly on SIGTERM and SIGINT (Ctrl+C in its terminal): the signal is taken
// into the event loop, which runs the stop action there, as a click on the window's close
// button would. A second signal ends the program at once, for a program that does not stop.
// Elsewhere than on Unix it does nothing.
class TStopSignals final : public QObject
{
    Q_OBJECT

public:
    explicit TStopSignals(std::function<void()> stop);
    ~TStopSignals() override;

private:
    std::function<void()> Stop;
    std::unique_ptr<QSocketNotifier> Notifier;
};

} // namespace ruzor

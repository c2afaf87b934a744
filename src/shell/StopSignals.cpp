/*
 * A socket pair carries SIGTERM and SIGINT from the handler to a notifier in the event loop; the
 * pair is process-wide, so only one TStopSignals may exist at a time.
 */
#include "StopSignals.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace ruzor {

#ifdef Q_OS_UNIX

namespace {

// The signal handler only writes a byte here; everything else runs in the event loop.
int SignalSocket[2] = {-1, -1};

void OnStopSignal(int)
{
    const char byte = 1;
    (void)!write(SignalSocket[0], &byte, 1);
}

void Handle(void (*handler)(int))
{
    struct sigaction action
    { };
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace

TStopSignals::TStopSignals(std::function<void()> stop) : Stop(std::move(stop))
{
    // Without the pair no handler is installed, and both signals keep their previous action.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, SignalSocket) != 0)
        return;
    Notifier = std::make_unique<QSocketNotifier>(SignalSocket[1], QSocketNotifier::Read);
    connect(Notifier.get(), &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        (void)!read(SignalSocket[1], &byte, 1);
        // Restored before Stop runs, so a second signal works even if Stop hangs.
        Handle(SIG_DFL);
        Stop();
    });
    // Installed last, when the socket and its reader are ready.
    Handle(OnStopSignal);
}

TStopSignals::~TStopSignals()
{
    // Handlers go first, then the notifier, so neither uses a closed descriptor.
    Handle(SIG_DFL);
    Notifier.reset();
    for (int &end : SignalSocket) {
        if (end >= 0)
            close(end);
        end = -1;
    }
}

#else

TStopSignals::TStopSignals(std::function<void()> stop) : Stop(std::move(stop)) { }

TStopSignals::~TStopSignals() = default;

#endif

} // namespace ruzor

#include "system/stop_signal.h"

#include <csignal>

#include <pthread.h>
#include <unistd.h>

namespace kovalin::demo {

namespace {

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

// Blocked signals stay pending until sigwait() takes them, so no handler has to be
// async-signal-safe and the server's threads never see them.
void captureStopSignals()
{
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void waitForStopSignal()
{
    const sigset_t set = stopSignals();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {}
}

void requestStop()
{
    kill(getpid(), SIGTERM);
}

} // namespace kovalin::demo

#include "core/async/task_runner.h"

#include "core/base/log_categories.h"

namespace kovalin::detail {

QCoro::Task<> awaitAndReport(QCoro::Task<> task, DebugLog &log, QString what)
{
    try {
        co_await std::move(task);
    } catch (...) {
        log.write(lcAsync(),
                  QStringLiteral("Unhandled error in %1: %2").arg(what, errorText(std::current_exception())));
    }
}

} // namespace kovalin::detail

#include <QEventLoop>

namespace kovalin {

void detail::spinUntilDone(const bool &done)
{
    // The loop sleeps until an event comes (a reply's bytes, a timer, a call queued from another
    // thread such as a cancellation). QCoreApplication::processEvents never waits: a transfer
    // that trickles in would keep this thread spinning a whole core.
    QEventLoop loop;
    while (!done)
        loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

} // namespace kovalin

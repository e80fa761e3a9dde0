#include "core/async/task_runner.h"

namespace kovalin::detail {

QCoro::Task<> awaitAndReport(QCoro::Task<> task, DebugLog &log, QString what)
{
    try {
        co_await std::move(task);
    } catch (...) {
        log.write("kovalin.async",
                  QStringLiteral("Unhandled error in %1: %2").arg(what, errorText(std::current_exception())));
    }
}

} // namespace kovalin::detail

#include <QCoreApplication>
#include <QEventLoop>

namespace kovalin {

void detail::spinUntilDone(const bool &done)
{
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
}

} // namespace kovalin

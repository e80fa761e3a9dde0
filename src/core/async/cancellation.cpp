#include "core/async/cancellation.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThreadPool>
#include <QTimer>

namespace kovalin {

Cancellation::Work::Work(std::shared_ptr<Cancellation> cancellation) : m_cancellation(std::move(cancellation))
{
    m_cancellation->m_work.fetch_add(1, std::memory_order_acq_rel);
}

Cancellation::Work::~Work()
{
    m_cancellation->m_work.fetch_sub(1, std::memory_order_acq_rel);
}

void Cancellation::cancel()
{
    if (!m_cancelled.exchange(true, std::memory_order_acq_rel))
        Q_EMIT cancelled();
}

void Cancellation::throwIfCancelled() const
{
    if (isCancelled())
        throw CancelledError();
}

bool Cancellation::settle(std::chrono::milliseconds bound)
{
    // The work ends on pool threads; what holds its locks unwinds here, in coroutines resumed by
    // this thread's events, so the loop runs instead of blocking on the pool.
    const auto ended = [this] {
        return workUnderWay() == 0 && QThreadPool::globalInstance()->activeThreadCount() == 0;
    };
    if (ended())
        return true;
    const QDeadlineTimer deadline(bound);
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (ended() || deadline.hasExpired())
            loop.quit();
    });
    check.start(10);
    loop.exec();
    return ended();
}

} // namespace kovalin

#include "core/sync_activity.h"

namespace kovalin {

SyncActivity::SyncActivity(QObject *parent) : QObject(parent) {}

SyncActivity::~SyncActivity() = default;

quint64 SyncActivity::runStarted()
{
    const quint64 run = ++m_lastRun;
    m_runs.append(run);
    m_step = Step();
    Q_EMIT changed();
    return run;
}

void SyncActivity::runStepped(quint64 run, const Step &step)
{
    if (!m_runs.contains(run))
        return;
    m_step = step;
    Q_EMIT changed();
}

void SyncActivity::runEnded(quint64 run, bool endedEarly, int failedBooks)
{
    if (!m_runs.removeOne(run))
        return;
    // The newest run's outcome stands: a retry that fails the same books again counts them once.
    m_failure = Failure{endedEarly, endedEarly ? 0 : failedBooks};
    if (m_runs.isEmpty())
        m_step = Step();
    Q_EMIT changed();
}

void SyncActivity::dismissFailure()
{
    if (!hasFailed())
        return;
    m_failure = Failure();
    Q_EMIT changed();
}

} // namespace kovalin

/*
 * Counts each probe, then answers it at once or parks it on a promise in m_pending until answer()
 * or answerPending() finishes it.
 */
#include "fake_connectivity.h"

#include <QCoroFuture>

namespace kovalin::test {

QCoro::Task<bool> FakeConnectivity::isOnline()
{
    ++calls;
    if (!m_holding)
        co_return online;
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> answer = promise->future();
    promise->start();
    m_pending.push_back(promise);
    co_return co_await answer;
}

void FakeConnectivity::answer(std::size_t index, bool isOnline)
{
    // Answered promises stay in the list, so indexes never shift; at() throws for an unknown one.
    m_pending.at(index)->addResult(isOnline);
    m_pending.at(index)->finish();
}

void FakeConnectivity::answerPending(bool isOnline)
{
    for (std::size_t i = 0; i < m_pending.size(); ++i)
        if (!m_pending[i]->future().isFinished())
            answer(i, isOnline);
}

} // namespace kovalin::test

#include "core/platform/connectivity.h"

#include <QCoroFuture>
#include <QHostInfo>
#include <QObject>
#include <QPromise>

namespace kovalin {

QCoro::Task<bool> Connectivity::isOnline()
{
    QPromise<QHostInfo> promise;
    QFuture<QHostInfo> answer = promise.future();
    promise.start();
    QObject context;
    QHostInfo::lookupHost(m_probeHost, &context, [&promise](const QHostInfo &info) {
        promise.addResult(info);
        promise.finish();
    });
    const QHostInfo info = co_await answer;
    // A failed lookup (unknown name, no network) is an answer, not an error.
    if (info.error() != QHostInfo::NoError)
        co_return false;
    const QList<QHostAddress> addresses = info.addresses();
    co_return !addresses.isEmpty() && !addresses.first().isNull();
}

} // namespace kovalin

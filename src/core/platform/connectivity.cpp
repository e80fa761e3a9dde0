#include "core/platform/connectivity.h"

#include <QCoroFuture>
#include <QHostAddress>
#include <QHostInfo>
#include <QPromise>

#include <mutex>
#include <thread>

namespace kovalin {

// Shared with the lookup thread, which may outlive the probe that started it.
struct Connectivity::Lookups {
    QString host;
    Resolver resolve;
    std::mutex mutex;
    // The answer of the lookup not yet started, which every probe asked meanwhile waits for.
    std::shared_ptr<QPromise<bool>> next;
    bool threadRunning = false;

    // Runs the waiting lookups one after the other until nobody waits.
    static void serve(const std::shared_ptr<Lookups> &lookups)
    {
        for (;;) {
            std::shared_ptr<QPromise<bool>> answer;
            {
                const std::lock_guard lock(lookups->mutex);
                answer = std::exchange(lookups->next, nullptr);
                if (!answer) {
                    lookups->threadRunning = false;
                    return;
                }
            }
            bool online = false;
            try {
                online = lookups->resolve(lookups->host);
            } catch (...) {
                // A resolver that fails says nothing resolves.
            }
            answer->addResult(online);
            answer->finish();
        }
    }
};

Connectivity::Connectivity(QString probeHost, Resolver resolver) : m_lookups(std::make_shared<Lookups>())
{
    m_lookups->host = std::move(probeHost);
    m_lookups->resolve = resolver ? std::move(resolver) : Resolver(&Connectivity::resolvesNow);
}

Connectivity::~Connectivity() = default;

QCoro::Task<bool> Connectivity::isOnline()
{
    QFuture<bool> answer;
    {
        const std::lock_guard lock(m_lookups->mutex);
        if (!m_lookups->next) {
            m_lookups->next = std::make_shared<QPromise<bool>>();
            m_lookups->next->start();
        }
        answer = m_lookups->next->future();
        if (!m_lookups->threadRunning) {
            m_lookups->threadRunning = true;
            // Detached rather than pooled: a lookup can block for the resolver's whole timeout, and
            // neither the shared worker pool nor the program's exit should wait for it.
            std::thread(&Lookups::serve, m_lookups).detach();
        }
    }
    co_return co_await answer;
}

bool Connectivity::resolvesNow(const QString &host)
{
    if (host.isEmpty())
        return false;
    // An address needs no lookup (and a reverse one could take the resolver's whole timeout).
    if (!QHostAddress(host).isNull())
        return true;
    // fromName asks the system every time; only lookupHost answers from Qt's cache.
    const QHostInfo info = QHostInfo::fromName(host);
    if (info.error() != QHostInfo::NoError)
        return false;
    const QList<QHostAddress> addresses = info.addresses();
    return !addresses.isEmpty() && !addresses.first().isNull();
}

} // namespace kovalin

#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace kovalin {

// Tells whether the network can be used now: the probe host's name resolves.
// It sends nothing to the library service and keeps no answer between calls.
class Connectivity {
public:
    // Whether the name resolves at the moment of the call. It runs on a thread of its own and may
    // block for as long as the system's resolver takes.
    using Resolver = std::function<bool(const QString &host)>;

    // Without a resolver, the system's own, asked afresh every time.
    explicit Connectivity(QString probeHost, Resolver resolver = {});
    virtual ~Connectivity();

    // False when the name does not resolve or the network is unusable; never throws for that.
    // The answer always comes from a lookup that started after the call: probes asked while a
    // lookup runs share the next one, so a burst of probes costs two lookups, not one each.
    virtual QCoro::Task<bool> isOnline();

    // The system's resolver without any cache of Qt's: a cached answer would say "online" for up
    // to a minute after the network went away.
    static bool resolvesNow(const QString &host);

private:
    struct Lookups;
    std::shared_ptr<Lookups> m_lookups;
};

} // namespace kovalin

#pragma once

#include <QCoroTask>
#include <QString>

namespace kovalin {

// Tells whether the network can be used now: the probe host's name resolves.
// It sends nothing to the library service and keeps no state between calls.
class Connectivity {
public:
    explicit Connectivity(QString probeHost) : m_probeHost(std::move(probeHost)) {}
    virtual ~Connectivity() = default;

    // False when the name does not resolve or the network is unusable; never throws for that.
    virtual QCoro::Task<bool> isOnline();

private:
    QString m_probeHost;
};

} // namespace kovalin

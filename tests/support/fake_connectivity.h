#pragma once

#include "core/platform/connectivity.h"

#include <QPromise>

#include <memory>
#include <vector>

namespace kovalin::test {

// A network probe whose answers the test gives: each probe answers `online` at once, or, while
// answers are held, waits until the test calls answer() with its index (in the order the probes
// started).
class FakeConnectivity : public Connectivity {
public:
    explicit FakeConnectivity(bool online = true) : Connectivity(QStringLiteral("probe.example")), online(online) {}

    QCoro::Task<bool> isOnline() override;
    void holdAnswers() { m_holding = true; }
    void answer(std::size_t index, bool isOnline);
    // Answers every probe still waiting.
    void answerPending(bool isOnline);

    bool online;
    int calls = 0;

private:
    bool m_holding = false;
    std::vector<std::shared_ptr<QPromise<bool>>> m_pending;
};

} // namespace kovalin::test

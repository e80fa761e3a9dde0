#pragma once

#include "core/base/error.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <memory>

namespace kovalin {

// The program is closing: raised once, from the thread that ends the program, and read from any
// thread. Work that may run long (a book's transfer, a pass over a book) checks it and ends
// early, and a transfer in flight is aborted at once, whether or not bytes arrive. Handed to the
// services through the Environment; nothing global.
class Cancellation : public QObject {
    Q_OBJECT
public:
    // Counts a piece of work that still holds something the next program must find released (a
    // book's lock, its partial files) for as long as it lives; the teardown waits for the count.
    class Work {
    public:
        explicit Work(std::shared_ptr<Cancellation> cancellation);
        ~Work();
        Q_DISABLE_COPY_MOVE(Work)

    private:
        std::shared_ptr<Cancellation> m_cancellation;
    };

    // Idempotent; emits cancelled() the first time.
    void cancel();
    bool isCancelled() const { return m_cancelled.load(std::memory_order_acquire); }
    // Throws CancelledError once cancelled.
    void throwIfCancelled() const;
    int workUnderWay() const { return m_work.load(std::memory_order_acquire); }

    // After cancel(), in the thread that cancelled: runs its event loop until every Work has ended
    // and the global thread pool is idle, or the bound has passed. True when all of it ended.
    bool settle(std::chrono::milliseconds bound);

Q_SIGNALS:
    // In the thread that cancels; a receiver living in another thread gets it queued.
    void cancelled();

private:
    std::atomic<bool> m_cancelled{false};
    std::atomic<int> m_work{0};
};

// Work ended early because the program is closing.
class CancelledError : public Error {
public:
    CancelledError() : Error(QStringLiteral("The work was stopped because the program is closing")) {}
};

} // namespace kovalin

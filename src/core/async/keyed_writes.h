#pragma once

#include <QMap>
#include <QString>
#include <QThreadPool>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kovalin {

// Changes by key, written by one worker of a pool at a time, for callers on the UI thread that
// change them often (the reader's place at every page turn): a newer change of a key replaces
// one not yet written, and the caller never waits for the disk. Shared with the worker, which
// may outlive its owner: an owner whose `write` uses what goes with it waits for idle first.
template <typename Change>
class KeyedWrites : public std::enable_shared_from_this<KeyedWrites<Change>> {
public:
    // Writes one batch; what it throws is its own to report.
    using Write = std::function<void(const QMap<QString, Change> &batch)>;

    static std::shared_ptr<KeyedWrites> make(Write write, QThreadPool *pool = QThreadPool::globalInstance())
    {
        return std::shared_ptr<KeyedWrites>(new KeyedWrites(std::move(write), pool));
    }

    // Changes the key's pending change in place (a fresh Change when none waits) and has it
    // written.
    void submit(const QString &key, const std::function<void(Change &)> &update)
    {
        {
            const std::lock_guard lock(m_mutex);
            update(m_pending[key]);
            if (m_running)
                return;
            m_running = true;
        }
        m_pool->start([self = this->shared_from_this()] { self->run(); });
    }
    // The newest change of the key not yet on disk, if any.
    std::optional<Change> unwritten(const QString &key)
    {
        const std::lock_guard lock(m_mutex);
        for (const auto *changes : {&m_pending, &m_writing}) {
            if (const auto it = changes->constFind(key); it != changes->cend())
                return *it;
        }
        return std::nullopt;
    }
    // A change made in the foreground drops one still waiting, and comes after one being
    // written (which it would wait for at the file anyway).
    void forget(const QString &key)
    {
        std::unique_lock lock(m_mutex);
        m_pending.remove(key);
        m_settled.wait(lock, [this, &key] { return !m_writing.contains(key); });
    }
    bool isIdle()
    {
        const std::lock_guard lock(m_mutex);
        return !m_running;
    }
    void waitUntilIdle()
    {
        std::unique_lock lock(m_mutex);
        m_settled.wait(lock, [this] { return !m_running; });
    }

private:
    KeyedWrites(Write write, QThreadPool *pool) : m_write(std::move(write)), m_pool(pool) {}

    // Writes what is pending until nothing is.
    void run()
    {
        for (;;) {
            QMap<QString, Change> batch;
            {
                const std::lock_guard lock(m_mutex);
                m_writing.clear();
                m_settled.notify_all();
                if (m_pending.isEmpty()) {
                    m_running = false;
                    return;
                }
                m_writing = std::exchange(m_pending, {});
                batch = m_writing;
            }
            m_write(batch);
        }
    }

    const Write m_write;
    QThreadPool *const m_pool;
    std::mutex m_mutex;
    std::condition_variable m_settled; // a batch was written, or failed
    QMap<QString, Change> m_pending;
    QMap<QString, Change> m_writing;
    bool m_running = false;
};

} // namespace kovalin

#pragma once

#include "core/async/task_runner.h"
#include "core/base/error.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace kovalin {

// A source of values with any number of subscribers. Each subscriber gets every value
// published after it subscribed, in order, right after the publishing step (never inside
// the publish call); a value published while nobody listens is dropped.
template <typename T>
class BroadcastSource {
    struct Listener {
        std::function<void(const T &)> onValue;
        std::function<void()> onDone;
        bool active = true;
    };

public:
    class Subscription {
    public:
        Subscription() = default;
        void cancel()
        {
            if (auto listener = m_listener.lock())
                listener->active = false;
            m_listener.reset();
        }
        bool isActive() const
        {
            auto listener = m_listener.lock();
            return listener && listener->active;
        }

    private:
        friend class BroadcastSource;
        explicit Subscription(std::weak_ptr<Listener> listener) : m_listener(std::move(listener)) {}
        std::weak_ptr<Listener> m_listener;
    };

    Subscription subscribe(std::function<void(const T &)> onValue, std::function<void()> onDone = {})
    {
        auto listener = std::make_shared<Listener>(Listener{std::move(onValue), std::move(onDone)});
        if (m_closed) {
            if (listener->onDone)
                postMicrotask(m_context.get(), [listener] { listener->onDone(); });
            return Subscription{};
        }
        m_listeners.push_back(listener);
        return Subscription{listener};
    }

    // Throws when the source is closed.
    void publish(T value)
    {
        if (m_closed)
            throw Error(QStringLiteral("Cannot add new events after calling close"));
        prune();
        if (m_listeners.empty())
            return;
        postMicrotask(m_context.get(), [listeners = m_listeners, value = std::move(value)] {
            for (const auto &listener : listeners) {
                if (listener->active)
                    listener->onValue(value);
            }
        });
    }

    void close()
    {
        if (m_closed)
            return;
        m_closed = true;
        prune();
        postMicrotask(m_context.get(), [listeners = std::move(m_listeners)] {
            for (const auto &listener : listeners) {
                if (listener->active && listener->onDone)
                    listener->onDone();
                listener->active = false;
            }
        });
        m_listeners.clear();
    }

    bool isClosed() const { return m_closed; }
    bool hasListeners() const
    {
        for (const auto &listener : m_listeners)
            if (listener->active)
                return true;
        return false;
    }

private:
    void prune()
    {
        std::erase_if(m_listeners, [](const auto &listener) { return !listener->active; });
    }

    // Deliveries still queued when the source is destroyed die with this context.
    std::unique_ptr<QObject> m_context = std::make_unique<QObject>();
    std::vector<std::shared_ptr<Listener>> m_listeners;
    bool m_closed = false;
};

} // namespace kovalin

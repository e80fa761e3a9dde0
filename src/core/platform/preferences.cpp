#include "core/platform/preferences.h"

#include "core/base/error.h"

#include <QCoroTimer>
#include <QMap>
#include <QThreadPool>

#include <condition_variable>
#include <mutex>
#include <utility>

namespace kovalin {

namespace {
constexpr auto kCategory = "kovalin.preferences";
}

// Shared with the worker, which may still run while the preferences go.
struct Preferences::Background {
    Background(const QString &path, DebugLog &log) : file(path, log, kCategory), log(log) {}

    // Writes what is pending until nothing is; one worker at a time.
    void run()
    {
        for (;;) {
            QMap<QString, std::optional<QString>> changes;
            {
                const std::lock_guard lock(mutex);
                writing.clear();
                settled.notify_all();
                if (pending.isEmpty()) {
                    running = false;
                    return;
                }
                writing = std::exchange(pending, {});
                changes = writing;
            }
            try {
                file.update([&changes](QMap<QString, QString> &values) {
                    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
                        if (it.value())
                            values.insert(it.key(), *it.value());
                        else
                            values.remove(it.key());
                    }
                });
            } catch (const Error &error) {
                log.write(kCategory, QStringLiteral("Cannot store %1: %2")
                                         .arg(QStringList(changes.keys()).join(QStringLiteral(", ")), error.text()));
            }
        }
    }
    bool isIdle()
    {
        const std::lock_guard lock(mutex);
        return !running;
    }
    // A change made in the foreground replaces one still waiting, and comes after one being
    // written (which it would wait for at the file's lock anyway).
    void forget(const QString &key)
    {
        std::unique_lock lock(mutex);
        pending.remove(key);
        settled.wait(lock, [this] { return writing.isEmpty(); });
    }
    // The newest change of the key not yet on disk, if any.
    std::optional<std::optional<QString>> unwritten(const QString &key)
    {
        const std::lock_guard lock(mutex);
        for (const auto *changes : {&pending, &writing}) {
            if (const auto it = changes->constFind(key); it != changes->cend())
                return *it;
        }
        return std::nullopt;
    }

    JsonFileStore file; // the worker's own, touched by one worker at a time
    DebugLog &log;
    std::mutex mutex;
    std::condition_variable settled; // a batch was written, or failed
    QMap<QString, std::optional<QString>> pending;
    QMap<QString, std::optional<QString>> writing;
    bool running = false;
};

Preferences::Preferences(QString path, DebugLog &log)
    : m_file(path, log, kCategory), m_background(std::make_shared<Background>(path, log))
{
    m_file.values(); // loaded once at start; later reads only reload after another process wrote
}

Preferences::~Preferences()
{
    // The worker logs through a log that may not outlive this object.
    std::unique_lock lock(m_background->mutex);
    m_background->settled.wait(lock, [this] { return !m_background->running; });
}

std::optional<QString> Preferences::value(const QString &key)
{
    if (auto change = m_background->unwritten(key))
        return *change;
    return m_file.value(key);
}

void Preferences::setValue(const QString &key, const QString &value)
{
    m_background->forget(key);
    m_file.update([&](QMap<QString, QString> &values) { values.insert(key, value); });
}

void Preferences::remove(const QString &key)
{
    m_background->forget(key);
    m_file.update([&](QMap<QString, QString> &values) { values.remove(key); });
}

void Preferences::setValueInBackground(const QString &key, std::optional<QString> value)
{
    {
        const std::lock_guard lock(m_background->mutex);
        m_background->pending.insert(key, std::move(value));
        if (m_background->running)
            return;
        m_background->running = true;
    }
    QThreadPool::globalInstance()->start([background = m_background] { background->run(); });
}

QCoro::Task<> Preferences::backgroundWritesDone()
{
    const std::shared_ptr<Background> background = m_background;
    while (!background->isIdle())
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
}

} // namespace kovalin

/*
 * Keeps preferences in a JSON file with two ways to write: at once through m_file, or queued by
 * key for a worker with a JsonFileStore of its own. Reads look at the queued changes first and
 * then at the file, so callers see their changes before they are on disk. A direct write first
 * drops the queued change of its key.
 */
#include "core/platform/preferences.h"

#include "core/base/error.h"
#include "core/base/log_categories.h"

#include <QCoroTimer>

#include <utility>

namespace kovalin {

namespace {
}

Preferences::Preferences(QString path, DebugLog &log) : m_file(path, log)
{
    m_file.values(); // loaded once at start; later reads only reload after another process wrote
    // The worker writes through a store of its own, as another process would.
    m_background = KeyedWrites<std::optional<QString>>::make([file = std::make_shared<JsonFileStore>(path, log), &log](
                                                                 const QMap<QString, std::optional<QString>> &changes) {
        try {
            file->update([&changes](QMap<QString, QString> &values) {
                for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
                    if (it.value())
                        values.insert(it.key(), *it.value());
                    else
                        values.remove(it.key());
                }
            });
        } catch (const Error &error) {
            log.write(lcPlatform(), QStringLiteral("Cannot store %1: %2")
                                        .arg(QStringList(changes.keys()).join(QStringLiteral(", ")), error.text()));
        }
    });
}

Preferences::~Preferences()
{
    // The worker logs through a log that may not outlive this object.
    m_background->waitUntilIdle();
}

std::optional<QString> Preferences::value(const QString &key)
{
    // There are two levels of optional: an empty outer one means nothing is queued, while a queued
    // removal is an empty inner one, returned even though the file may still hold the key.
    if (auto change = m_background->unwritten(key))
        return *change;
    return m_file.value(key);
}

void Preferences::setValue(const QString &key, const QString &value)
{
    // A queued change is older than this one and would overwrite it if written later.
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
    m_background->submit(key, [&value](std::optional<QString> &change) { change = std::move(value); });
}

QCoro::Task<> Preferences::backgroundWritesDone()
{
    // A shared pointer of its own keeps the queue alive while the coroutine sleeps, even if this
    // object goes.
    const auto background = m_background;
    while (!background->isIdle())
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
}

} // namespace kovalin

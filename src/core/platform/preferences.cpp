#include "core/platform/preferences.h"

namespace kovalin {

Preferences::Preferences(QString path, DebugLog &log) : m_file(std::move(path), log, "kovalin.preferences")
{
    m_file.values(); // loaded once at start; later reads only reload after another process wrote
}

QCoro::Task<std::optional<QString>> Preferences::getString(QString key)
{
    co_return m_file.value(key);
}

QCoro::Task<> Preferences::setString(QString key, QString value)
{
    m_file.update([&](QMap<QString, QString> &values) { values.insert(key, value); });
    co_return;
}

QCoro::Task<> Preferences::remove(QString key)
{
    m_file.update([&](QMap<QString, QString> &values) { values.remove(key); });
    co_return;
}

} // namespace kovalin

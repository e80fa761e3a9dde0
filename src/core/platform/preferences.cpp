#include "core/platform/preferences.h"

namespace kovalin {

Preferences::Preferences(QString path, DebugLog &log) : m_file(std::move(path), log, "kovalin.preferences")
{
    m_file.values(); // loaded once at start; later reads only reload after another process wrote
}

std::optional<QString> Preferences::value(const QString &key)
{
    return m_file.value(key);
}

void Preferences::setValue(const QString &key, const QString &value)
{
    m_file.update([&](QMap<QString, QString> &values) { values.insert(key, value); });
}

void Preferences::remove(const QString &key)
{
    m_file.update([&](QMap<QString, QString> &values) { values.remove(key); });
}

} // namespace kovalin

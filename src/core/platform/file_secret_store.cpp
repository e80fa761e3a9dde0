/*
 * Keeps secrets as entries of one JSON file, reading through m_file.value and changing through
 * m_file.update; a file that cannot be read raises Error instead of passing for an absent secret.
 */
#include "core/platform/file_secret_store.h"

namespace kovalin {

FileSecretStore::FileSecretStore(QString path, DebugLog &log)
    : m_file(std::move(path), log, JsonFileStore::Unreadable::IsAnError)
{
}

QCoro::Task<std::optional<QString>> FileSecretStore::read(QString key)
{
    co_return m_file.value(key);
}

QCoro::Task<> FileSecretStore::write(QString key, QString value)
{
    m_file.update([&](QMap<QString, QString> &values) { values.insert(key, value); });
    co_return;
}

QCoro::Task<> FileSecretStore::remove(QString key)
{
    // Removing an absent key changes nothing, so update normally skips the write.
    m_file.update([&](QMap<QString, QString> &values) { values.remove(key); });
    co_return;
}

QCoro::Task<bool> FileSecretStore::containsKey(QString key)
{
    co_return m_file.value(key).has_value();
}

QString FileSecretStore::describe() const
{
    return QStringLiteral("file %1").arg(m_file.path());
}

} // namespace kovalin

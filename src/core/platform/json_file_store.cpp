#include "core/platform/json_file_store.h"

#include "core/base/error.h"
#include "core/platform/file_system.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>

namespace kovalin {

namespace {
constexpr int kLockTimeoutMs = 10'000;
}

JsonFileStore::JsonFileStore(QString path, DebugLog &log, const char *logCategory)
    : m_path(std::move(path)), m_log(log), m_category(logCategory)
{
}

JsonFileStore::Stamp JsonFileStore::stamp() const
{
    std::error_code error;
    const std::filesystem::path file(m_path.toStdU16String());
    Stamp result;
    result.modified = std::filesystem::last_write_time(file, error);
    if (error)
        return {};
    result.size = std::filesystem::file_size(file, error);
    result.exists = !error;
    return result;
}

// Once per handle, what a writer killed before its rename left beside the file goes: it may
// hold values (secrets, in the secret store's file) that have gone since. Only under the lock,
// so that a live writer's file stays; while another process holds it, the next update sweeps.
void JsonFileStore::sweepInterruptedWrites()
{
    m_swept = true;
    if (!QFileInfo(QFileInfo(m_path).absolutePath()).isDir())
        return;
    QLockFile lock(m_path + QStringLiteral(".lock"));
    if (lock.tryLock(0))
        removeInterruptedWrites(m_path);
}

bool JsonFileStore::reloadIfChanged()
{
    if (!m_swept)
        sweepInterruptedWrites();
    const Stamp now = stamp();
    if (m_loaded && *m_loaded == now)
        return true;
    m_loaded = now;
    m_values.clear();
    if (!now.exists)
        return true;

    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_loaded.reset(); // try again next time; the values stay empty meanwhile
        m_log.write(m_category, QStringLiteral("Cannot read %1: %2").arg(m_path, file.errorString()));
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    file.close();
    bool valid = parseError.error == QJsonParseError::NoError && document.isObject();
    QMap<QString, QString> values;
    if (valid) {
        const QJsonObject object = document.object();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!it.value().isString()) {
                valid = false;
                break;
            }
            values.insert(it.key(), it.value().toString());
        }
    }
    if (valid) {
        m_values = std::move(values);
        return true;
    }

    const QString aside = m_path + QStringLiteral(".corrupt-")
                          + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddThhmmsszzz"));
    try {
        replaceFile(m_path, aside);
        m_log.write(
            m_category,
            QStringLiteral("%1 could not be read and was moved aside to %2; starting empty").arg(m_path, aside));
    } catch (const Error &error) {
        m_log.write(m_category, QStringLiteral("%1 could not be read; starting empty (%2)").arg(m_path, error.text()));
    }
    m_loaded = stamp();
    return true;
}

std::optional<QString> JsonFileStore::value(const QString &name)
{
    reloadIfChanged();
    const auto it = m_values.constFind(name);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

QMap<QString, QString> JsonFileStore::values()
{
    reloadIfChanged();
    return m_values;
}

void JsonFileStore::update(const std::function<void(QMap<QString, QString> &)> &change)
{
    ensureDirectory(QFileInfo(m_path).absolutePath(), true);
    const QString lockPath = m_path + QStringLiteral(".lock");
    QLockFile lock(lockPath);
    const QDeadlineTimer deadline(kLockTimeoutMs);
    while (!lock.tryLock(100)) {
        if (lock.error() == QLockFile::LockFailedError && removeUnfinishedLockFile(lock, lockPath))
            continue;
        if (lock.error() != QLockFile::LockFailedError || deadline.hasExpired())
            throw Error(QStringLiteral("Cannot lock %1: another process holds it").arg(m_path));
    }

    // Writing over a file we could not read would lose every entry in it.
    if (!reloadIfChanged())
        throw Error(QStringLiteral("Cannot read %1 before changing it").arg(m_path));
    // Every writer holds the lock: a temporary file beside ours is one that a killed writer left.
    removeInterruptedWrites(m_path);
    QMap<QString, QString> values = m_values;
    change(values);
    if (values == m_values)
        return;
    QJsonObject object;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        object.insert(it.key(), it.value());
    writeFileAtomically(m_path, QJsonDocument(object).toJson(QJsonDocument::Compact));
    m_values = std::move(values);
    m_loaded = stamp();
}

} // namespace kovalin

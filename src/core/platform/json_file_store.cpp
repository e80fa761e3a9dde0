#include "core/platform/json_file_store.h"

#include "core/base/log_categories.h"

#include "core/base/bounded_json.h"
#include "core/base/error.h"
#include "core/platform/file_system.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>

#include <nlohmann/json.hpp>

namespace kovalin {

namespace {
constexpr int kLockTimeoutMs = 10'000;
}

JsonFileStore::JsonFileStore(QString path, DebugLog &log, Unreadable unreadable)
    : m_path(std::move(path)), m_log(log), m_unreadable(unreadable)
{
}

void JsonFileStore::load()
{
    if (!reloadIfChanged() && m_unreadable == Unreadable::IsAnError)
        throw Error(QStringLiteral("Cannot read %1").arg(m_path));
}

JsonFileStore::Stamp JsonFileStore::stamp() const
{
    std::error_code error;
    const std::filesystem::path file(m_path.toStdU16String());
    // Anything at the path counts as the file, so that what cannot be read (a folder or a link in
    // its place, say) fails to read rather than passing for no file at all.
    const std::filesystem::file_status status = std::filesystem::symlink_status(file, error);
    if (error || !std::filesystem::exists(status))
        return {};
    Stamp result;
    result.exists = true;
    if (std::filesystem::is_regular_file(status)) {
        result.modified = std::filesystem::last_write_time(file, error);
        result.size = std::filesystem::file_size(file, error);
    }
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
    m_repairDue = false;
    if (!now.exists)
        return true;

    // A link, a pipe or a device in the file's place is nothing the program wrote: reading it
    // could show someone else's file, wait for ever, or never end.
    QFile file(m_path);
    QString refusal;
    if (!openRegularFile(file, QIODevice::ReadOnly, refusal)) {
        m_loaded.reset(); // try again next time; the values stay empty meanwhile
        m_log.write(lcPlatform(), QStringLiteral("Cannot read %1: %2").arg(m_path, refusal));
        return false;
    }
    // The size first; a file that grows while it is read is caught by reading one byte more.
    QByteArray bytes;
    if (file.size() <= kMaxJsonFileSize) {
        bytes = file.read(kMaxJsonFileSize + 1);
        if (file.error() != QFileDevice::NoError) {
            m_loaded.reset();
            m_log.write(lcPlatform(), QStringLiteral("Cannot read %1: %2").arg(m_path, file.errorString()));
            return false;
        }
    }
    const bool tooLarge = file.size() > kMaxJsonFileSize || bytes.size() > kMaxJsonFileSize;
    file.close();
    if (tooLarge) {
        setAside(nullptr, QStringLiteral("it is larger than %1 MiB").arg(kMaxJsonFileSize >> 20));
        return true;
    }

    nlohmann::json document;
    try {
        document = parseBoundedJson<nlohmann::json>(bytes.cbegin(), bytes.cend());
    } catch (const JsonTooDeep &) {
        setAside(nullptr, QStringLiteral("it nests more than %1 levels deep").arg(kMaxJsonDepth));
        return true;
    } catch (const nlohmann::json::exception &) {
        setAside(nullptr, QStringLiteral("it is not valid JSON"));
        return true;
    }
    if (!document.is_object()) {
        setAside(nullptr, QStringLiteral("it is not a JSON object"));
        return true;
    }
    int dropped = 0;
    for (const auto &[name, value] : document.items()) {
        if (value.is_string())
            m_values.insert(QString::fromStdString(name), QString::fromStdString(value.get<std::string>()));
        else
            ++dropped;
    }
    m_repairDue = dropped > 0;
    if (dropped > 0)
        setAside(&bytes, QStringLiteral("%1 of its entries not text, dropped").arg(dropped));
    return true;
}

void JsonFileStore::setAside(const QByteArray *content, const QString &why)
{
    const QString aside = m_path + QStringLiteral(".corrupt");
    m_setAsideMayExist = true;
    try {
        if (content) {
            writeFileAtomically(aside, *content);
        } else {
            replaceFile(m_path, aside);
            // A damaged file may have come with wider access than the program gives its own.
            platform::restrictToOwner(aside);
        }
        m_log.write(lcPlatform(), QStringLiteral("%1 is damaged (%2); %3 %4")
                                      .arg(m_path, why,
                                           content ? QStringLiteral("the sound entries are kept, the file is copied to")
                                                   : QStringLiteral("starting empty, the file is moved to"),
                                           aside));
    } catch (const Error &error) {
        m_log.write(
            lcPlatform(),
            QStringLiteral("%1 is damaged (%2); it could not be set aside (%3)").arg(m_path, why, error.text()));
    }
    if (!content)
        m_loaded = stamp();
}

void JsonFileStore::removeSetAsideCopies()
{
    // Also the dated copies that earlier versions left, one per damage and never removed.
    const QFileInfo info(m_path);
    const QString copy = info.fileName() + QStringLiteral(".corrupt");
    for (const QString &name : info.dir().entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (name == copy || name.startsWith(copy + u'-'))
            QFile::remove(info.dir().filePath(name));
    }
    m_setAsideMayExist = false;
}

std::optional<QString> JsonFileStore::value(const QString &name)
{
    load();
    const auto it = m_values.constFind(name);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

QMap<QString, QString> JsonFileStore::values()
{
    load();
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
    if (values == m_values && !m_repairDue)
        return;
    QJsonObject object;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        object.insert(it.key(), it.value());
    const QByteArray content = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // Written, it would be damage to every later read.
    if (content.size() > kMaxJsonFileSize)
        throw Error(
            QStringLiteral("Cannot write %1: it would be larger than %2 MiB").arg(m_path).arg(kMaxJsonFileSize >> 20));
    writeFileAtomically(m_path, content);
    m_values = std::move(values);
    m_loaded = stamp();
    m_repairDue = false;
    if (m_setAsideMayExist)
        removeSetAsideCopies();
}

} // namespace kovalin

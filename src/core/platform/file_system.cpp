/*
 * Puts file content in place by way of a temporary sibling, a flush and replaceFile's rename, and
 * reads files back under a size limit. removeInterruptedWrites knows leftovers by name alone, so
 * its pattern must match the template in writeFileAtomically. For reading, openRegularFile comes
 * first and refuses anything but a regular file; readAllWithin then takes the content. The steps
 * that differ by system are left to the platform functions.
 */
#include "core/platform/file_system.h"

#include "core/base/error.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace kovalin {

namespace {
std::filesystem::path toPath(const QString &path)
{
    return {path.toStdU16String()};
}
} // namespace

void ensureDirectory(const QString &path, bool ownerOnly)
{
    const QFileInfo info(path);
    if (!info.isDir()) {
        // Missing parents get default permissions; ownerOnly concerns the last folder alone.
        QDir parent = info.absoluteDir();
        if (!parent.exists() && !QDir().mkpath(parent.absolutePath()))
            throw Error(QStringLiteral("Cannot create folder %1").arg(parent.absolutePath()));
        const bool made =
            ownerOnly ? QDir().mkdir(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) : QDir().mkdir(path);
        // mkdir also fails when another process made the folder first, which serves just as well.
        if (!made && !QFileInfo(path).isDir())
            throw Error(QStringLiteral("Cannot create folder %1").arg(path));
    }
    if (ownerOnly && !platform::restrictToOwner(path))
        throw Error(QStringLiteral("Cannot restrict folder %1 to its owner").arg(path));
}

void writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    // QTemporaryFile creates its file owner-only whatever the umask; QSaveFile would not.
    QTemporaryFile temp(path + QStringLiteral(".XXXXXX.tmp"));
    temp.setAutoRemove(true);
    if (!temp.open())
        throw Error(QStringLiteral("Cannot write %1: %2").arg(path, temp.errorString()));
    // The flush has to come before the rename, or a power loss could leave the final name on
    // incomplete content.
    if (temp.write(bytes) != bytes.size() || !temp.flush()
        || !platform::flushToDisk(int(temp.handle()), temp.fileName()))
        throw Error(QStringLiteral("Cannot write %1: %2").arg(path, temp.errorString()));
    temp.close();
    replaceFile(temp.fileName(), path);
    // Only after the rename: when replaceFile throws, the destructor still deletes the temporary
    // file.
    temp.setAutoRemove(false);
}

void removeInterruptedWrites(const QString &path)
{
    const QFileInfo target(path);
    // writeFileAtomically's names: the file's name, "." and six characters, ".tmp".
    const QString prefix = target.fileName() + u'.';
    // For "a.json" the prefix has 7 characters and the length is 17: "a.json.Ab12Cd.tmp" matches,
    // "a.json.lock" does not.
    const qsizetype length = prefix.size() + 6 + 4;
    for (const QString &name : target.dir().entryList(QDir::Files | QDir::Hidden)) {
        if (name.size() == length && name.startsWith(prefix) && name.endsWith(QLatin1String(".tmp")))
            QFile::remove(target.dir().filePath(name));
    }
}

bool removeUnfinishedLockFile(QLockFile &lock, const QString &path)
{
    // Far longer than a live holder takes between making its lock file and writing into it.
    constexpr qint64 unfinishedForMs = 5000;
    qint64 pid = 0;
    QString host;
    QString application;
    if (lock.getLockInfo(&pid, &host, &application))
        return false;
    const QDateTime modified = QFileInfo(path).lastModified();
    // A missing file has no valid time, and a time in the future gives a negative age; both leave
    // the lock alone.
    return modified.isValid() && modified.msecsTo(QDateTime::currentDateTime()) > unfinishedForMs
           && lock.removeStaleLockFile();
}

bool openRegularFile(QFile &file, QIODevice::OpenMode mode, QString &error)
{
    if ((mode & QIODevice::ReadWrite) != QIODevice::ReadOnly) {
        error = QStringLiteral("only reading is allowed");
        return false;
    }
    const int descriptor = platform::openRegularFileDescriptor(file.fileName(), error);
    if (descriptor < 0)
        return false;
    // On success the file owns the descriptor and closes it; until then it must be closed here.
    if (!file.open(descriptor, mode, QFileDevice::AutoCloseHandle)) {
        error = file.errorString();
        // Handed to a file that closes it as it goes (a file already open refuses it).
        QFile closer;
        closer.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
        return false;
    }
    return true;
}

bool isPlainEntryName(const QString &name)
{
    if (name.isEmpty())
        return false;
    return std::none_of(name.cbegin(), name.cend(), [](QChar c) {
        return c == u'/' || c == u'\\' || c == u':' || c.category() == QChar::Other_Control;
    });
}

std::optional<QByteArray> readAllWithin(QFile &file, qint64 limit, QString &error)
{
    if (file.size() > limit) {
        error = QStringLiteral("it is larger than the %1 bytes allowed").arg(limit);
        return std::nullopt;
    }
    // One byte past the limit tells a file that grew after the size check from one that just fits:
    // with a limit of 10, getting 11 bytes means too large.
    QByteArray bytes = file.read(limit + 1);
    if (file.error() != QFileDevice::NoError) {
        error = file.errorString();
        return std::nullopt;
    }
    if (bytes.size() > limit) {
        error = QStringLiteral("it is larger than the %1 bytes allowed").arg(limit);
        return std::nullopt;
    }
    return bytes;
}

void replaceFile(const QString &from, const QString &to)
{
    std::error_code error;
    // With an error_code, a failed rename is reported here and reaches callers as Error, not as
    // filesystem_error.
    std::filesystem::rename(toPath(from), toPath(to), error);
    if (error)
        throw Error(QStringLiteral("Cannot replace %1: %2").arg(to, QString::fromStdString(error.message())));
}

} // namespace kovalin

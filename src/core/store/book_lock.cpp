#include "core/store/book_lock.h"

#include "core/platform/file_system.h"

#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

namespace kovalin {

namespace {

// QLockFile reads a lock file it finds to learn its holder: a FIFO there would block that read
// for ever, and a link would lead it elsewhere. Only the entry itself is removed, never what a
// link names; a folder is left to whoever planted it.
void clearForeignLockPath(const QString &path, const QString &folder)
{
    switch (platform::entryKind(path)) {
    case platform::EntryKind::Missing:
    case platform::EntryKind::RegularFile: return;
    case platform::EntryKind::Directory: break;
    case platform::EntryKind::Other:
        if (QFile::remove(path) || platform::entryKind(path) == platform::EntryKind::Missing)
            return;
        break;
    }
    throw Error(QStringLiteral("Cannot take the book's lock in %1: its lock file is not a regular file").arg(folder));
}

} // namespace

QCoro::Task<std::unique_ptr<BookLock>> BookLock::acquire(QString dataDir, QString contentCode,
                                                         std::chrono::milliseconds longestWait)
{
    const QString folder = dataDir + QStringLiteral("/locks");
    ensureDirectory(folder, true);
    const QString path = folder + u'/' + contentCode + QStringLiteral(".lock");
    std::unique_ptr<BookLock> lock(new BookLock(path));
    // A large book may take minutes: never treat a live holder's lock as stale by its age.
    lock->m_file.setStaleLockTime(0);
    const QDeadlineTimer deadline(longestWait);
    for (;;) {
        clearForeignLockPath(path, folder);
        if (lock->m_file.tryLock(0))
            break;
        if (lock->m_file.error() == QLockFile::PermissionError || lock->m_file.error() == QLockFile::UnknownError)
            throw Error(QStringLiteral("Cannot take the book's lock in %1").arg(folder));
        if (removeUnfinishedLockFile(lock->m_file, path))
            continue;
        // A holder that hangs (its process stopped, its transfer stuck) must not hang this one.
        if (deadline.hasExpired())
            throw BookBusyError();
        co_await QCoro::sleepFor(std::chrono::milliseconds(25));
    }
    co_return lock;
}

} // namespace kovalin

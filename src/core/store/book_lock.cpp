#include "core/store/book_lock.h"

#include "core/base/error.h"
#include "core/platform/file_system.h"

#include <QCoroTimer>

namespace kovalin {

QCoro::Task<std::unique_ptr<BookLock>> BookLock::acquire(QString dataDir, QString contentCode)
{
    const QString folder = dataDir + QStringLiteral("/locks");
    ensureDirectory(folder, true);
    const QString path = folder + u'/' + contentCode + QStringLiteral(".lock");
    std::unique_ptr<BookLock> lock(new BookLock(path));
    // A large book may take minutes: never treat a live holder's lock as stale by its age.
    lock->m_file.setStaleLockTime(0);
    while (!lock->m_file.tryLock(0)) {
        if (lock->m_file.error() == QLockFile::PermissionError || lock->m_file.error() == QLockFile::UnknownError)
            throw Error(QStringLiteral("Cannot take the book's lock in %1").arg(folder));
        if (removeUnfinishedLockFile(lock->m_file, path))
            continue;
        co_await QCoro::sleepFor(std::chrono::milliseconds(25));
    }
    co_return lock;
}

} // namespace kovalin

#pragma once

#include "core/base/error.h"

#include <QCoroTask>
#include <QLockFile>
#include <QString>

#include <chrono>
#include <memory>

namespace kovalin {

// Another holder kept the book's lock past the wait allowed: this run leaves the book out.
class BookBusyError : public Error {
public:
    BookBusyError() : Error(QStringLiteral("Buku sedang diunduh oleh proses lain")) {}
};

// Keeps downloads and decryptions of one content code apart, across every BookStore of
// the process and across processes (the app beside kovalin-cli): a lock file per code in
// the owner-only data folder. A lock left by a process that died is taken over.
class BookLock {
public:
    // Settings::bookLockWait's default, for callers without settings.
    static constexpr std::chrono::milliseconds kDefaultWait = std::chrono::seconds(30);

    // Waits without blocking the event loop until the lock is free, for at most longestWait;
    // then throws BookBusyError. A lock path that is no regular file (a link, a FIFO, a folder)
    // is never read or followed: a link or FIFO is removed and the lock taken, anything else
    // fails with Error. The code must have passed storage::checkContentCode.
    static QCoro::Task<std::unique_ptr<BookLock>> acquire(QString dataDir, QString contentCode,
                                                          std::chrono::milliseconds longestWait = kDefaultWait);

private:
    explicit BookLock(const QString &path) : m_file(path) {}
    QLockFile m_file;
};

} // namespace kovalin

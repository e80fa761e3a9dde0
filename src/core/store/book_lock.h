#pragma once

#include <QCoroTask>
#include <QLockFile>
#include <QString>

#include <memory>

namespace kovalin {

// Keeps downloads and decryptions of one content code apart, across every BookStore of
// the process and across processes (the app beside kovalin-cli): a lock file per code in
// the owner-only data folder. A lock left by a process that died is taken over.
class BookLock {
public:
    // Waits without blocking the event loop until the lock is free. The code must have
    // passed storage::checkContentCode.
    static QCoro::Task<std::unique_ptr<BookLock>> acquire(QString dataDir, QString contentCode);

private:
    explicit BookLock(const QString &path) : m_file(path) {}
    QLockFile m_file;
};

} // namespace kovalin

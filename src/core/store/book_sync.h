#pragma once

#include "core/environment.h"
#include "core/library/borrow_records.h"
#include "core/store/book_downloader.h"
#include "core/store/book_store.h"
#include "core/store/downloaded_books.h"

#include <QCoroTask>
#include <QObject>

#include <memory>

namespace kovalin {

// Keeps the books on the device in line with the user's borrow list and keeps the record of
// the downloaded books. Every holder makes its own; the guard against overlapping runs is per
// instance, the per-book lock of BookStore keeps any two runs from mixing up one book's files.
class BookSync : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BookSync)
public:
    explicit BookSync(Environment &env, QObject *parent = nullptr);
    ~BookSync() override;

    // One run. Returns at once while a run of this instance is under way. Failures are
    // logged, except a failing read of the auth token, which is passed on.
    QCoro::Task<> synchronise();
    // The record, or nothing while nobody is signed in.
    QCoro::Task<QList<BorrowItem>> downloadedBooks();
    // Every book on disk, listed in the record or not, and the record itself.
    QCoro::Task<> removeAllBooks();
    // Deletes one book's files and keys, keeping its record and where the reader stopped, then
    // runs a synchronisation, which fetches the book anew while it is still borrowed.
    QCoro::Task<> downloadAgain(QString contentCode);

    bool isRunning() const { return m_running; }
    // Why the last run ended early ("" when it reached the record write), for kovalin-cli.
    const QString &lastRunFailure() const { return m_lastRunFailure; }
    // The books the last run could not download or store (each one is a line in the debug log).
    int lastRunFailedBooks() const { return m_lastRunFailedBooks; }
    // Of those, the books another holder of their lock kept past the wait (BookBusyError).
    const QStringList &lastRunBusyBooks() const { return m_lastRunBusyBooks; }

Q_SIGNALS:
    // Book `index` (from 1) of `count` is being processed; received/total are its bytes so far
    // (total -1 when unknown).
    void progress(int index, int count, const QString &contentCode, qint64 received, qint64 total);

private:
    QCoro::Task<bool> isSignedIn();
    QCoro::Task<> run();
    QCoro::Task<> removeBooks(QStringList contentCodes, BookStore::Removal removal = BookStore::Removal::Whole);
    QCoro::Task<> downloadCover(QString coverUrl, QString contentCode);

    Environment &m_env;
    BookStore m_store;
    BookDownloader m_downloader;
    std::shared_ptr<SecretStore> m_secrets;
    bool m_running = false;
    QString m_lastRunFailure;
    int m_lastRunFailedBooks = 0;
    QStringList m_lastRunBusyBooks;
    // The run under way, as the environment's SyncActivity knows it.
    quint64 m_run = 0;
    SyncActivity::Step m_step;
};

} // namespace kovalin

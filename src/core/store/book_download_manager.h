#pragma once

#include "core/environment.h"
#include "core/library/book_service.h"
#include "core/library/borrow_records.h"

#include <QCoroTask>
#include <QObject>

#include <memory>
#include <optional>

namespace kovalin {

// Keeps the books on the device in line with the user's borrow list and keeps the record of
// the downloaded books. Every holder makes its own manager; the guard against overlapping
// runs is per manager, the per-book lock of BookService keeps any two runs from mixing up
// one book's files.
class BookDownloadManager : public QObject {
    Q_OBJECT
public:
    explicit BookDownloadManager(Environment &env, QObject *parent = nullptr);
    ~BookDownloadManager() override;

    // One run. Returns at once while a run of this manager is under way. Failures are
    // logged, except a failing read of the auth token, which is passed on.
    QCoro::Task<> startInitialDownload();
    QCoro::Task<QList<BorrowItem>> getDownloadedBooks();
    QCoro::Task<> clearAllBooks();
    // The stored cover of a book, or nothing.
    QCoro::Task<std::optional<QString>> getLocalCoverFile(QString contentCode);

    QCoro::Task<bool> _isLoggedIn();
    QCoro::Task<> _removeOldBooks(QStringList contentCodes);
    QString _getStorageDirectory() const;
    QCoro::Task<> _downloadCoverImage(QString coverUrl, QString contentCode);

    bool isDownloading() const { return _isDownloading; }
    // Why the last run ended early ("" when it reached the record write), for kovalin-cli.
    const QString &lastRunFailure() const { return m_lastRunFailure; }
    BookService &bookService() { return *_bookService; }

    static inline const QString kDownloadedBooksKey = QStringLiteral("downloaded_books_data");

Q_SIGNALS:
    // Book `index` (from 1) of `count` is being processed; received/total are its bytes so far
    // (total -1 when unknown).
    void progress(int index, int count, const QString &contentCode, qint64 received, qint64 total);

private:
    QCoro::Task<> run();

    Environment &m_env;
    std::unique_ptr<BookService> _bookService;
    std::shared_ptr<SecretStore> _storage;
    const QString _downloadedBooksKey = kDownloadedBooksKey;
    bool _isDownloading = false;
    QString m_lastRunFailure;
    int m_index = 0;
    int m_count = 0;
};

} // namespace kovalin

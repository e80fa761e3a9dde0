#pragma once

#include "core/environment.h"
#include "core/library/library_client.h"
#include "core/store/book_store.h"

#include <QCoroTask>
#include <QObject>

namespace kovalin {

// Fetches books from the library into a BookStore: the only part of the store that needs the
// network, so reading a book never builds one.
class BookDownloader : public QObject {
    Q_OBJECT
public:
    BookDownloader(Environment &env, BookStore &store, QObject *parent = nullptr);

    // Does nothing for a downloaded book. Every failure, and a process killed at any point,
    // leaves either the earlier complete book or none.
    QCoro::Task<> downloadAndEncrypt(QString readToken, QString contentCode);

    // The client whose credentials the downloads carry.
    LibraryClient &library() { return *m_library; }

Q_SIGNALS:
    // Bytes of the book being downloaded so far, and the announced total (-1 when unknown).
    void downloadProgress(const QString &contentCode, qint64 received, qint64 total);

private:
    Environment &m_env;
    BookStore &m_store;
    LibraryClient *m_library;
};

} // namespace kovalin

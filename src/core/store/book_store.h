#pragma once

#include "core/environment.h"
#include "core/library/library_client.h"
#include "core/store/book_cipher.h"

#include <QCoroTask>
#include <QIODevice>
#include <QObject>

#include <memory>
#include <optional>

namespace kovalin {

// The offline copies of the books: each file encrypted with its own key and IV, which live in
// the secret store. A book is downloaded when both entries and the file exist.
class BookStore : public QObject {
    Q_OBJECT
public:
    explicit BookStore(Environment &env, QObject *parent = nullptr);

    QCoro::Task<bool> isDownloaded(QString contentCode);
    // Does nothing for a downloaded book. Every failure, and a process killed at any point,
    // leaves either the earlier complete book or none.
    QCoro::Task<> downloadAndEncrypt(QString readToken, QString contentCode);
    // The book's content, read from its encrypted file as it is asked for: nothing of it is
    // written in the clear. Makes the book's index first when it is missing, does not fit or is
    // not the one whose digest the download kept, which reads the whole book once. The device
    // lives in this store's thread; it may be read from one other thread at a time. Throws Error
    // for missing keys or a missing file, BookDamagedError for a file that is not the one
    // downloaded; a damaged stretch found later fails the device's reads (BookReadDevice).
    QCoro::Task<std::shared_ptr<QIODevice>> openForReading(QString contentCode);
    // Writes <storage>/<code>.pdf and gives its path, for a user who asks for the book in the
    // clear; nothing of it is written unless the whole book decrypted correctly and is the one
    // downloaded (BookDamagedError otherwise).
    QCoro::Task<QString> decrypt(QString contentCode);

    // The storage folder, made when missing.
    QString directory() const;
    // The client whose credentials the downloads carry.
    LibraryClient &library() { return *m_library; }

Q_SIGNALS:
    // Bytes of the book being downloaded so far, and the announced total (-1 when unknown).
    void downloadProgress(const QString &contentCode, qint64 received, qint64 total);

private:
    QCoro::Task<BookKey> readKey(QString contentCode);
    // The digest kept at the download (see BookIndex::digest); nothing for a book stored before
    // digests.
    QCoro::Task<std::optional<QByteArray>> readDigest(QString contentCode);

    Environment &m_env;
    std::shared_ptr<SecretStore> m_secrets;
    LibraryClient *m_library;
};

} // namespace kovalin

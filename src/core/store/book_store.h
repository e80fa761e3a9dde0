#pragma once

#include "core/environment.h"
#include "core/store/book_cipher.h"
#include "core/store/book_index.h"

#include <QCoroTask>
#include <QIODevice>
#include <QObject>

#include <memory>
#include <optional>

namespace kovalin {

// The book's key or IV is missing from the secret store, or cannot be decoded: the book cannot be
// read, only downloaded again.
class BookKeyError : public Error {
public:
    explicit BookKeyError(QString message) : Error(std::move(message)) {}
};

// What it takes to read a stored book anywhere, another process included: its file, its key,
// and the index that lets it be read from the middle.
struct ReadableBook {
    QString file;
    BookKey key;
    // Nothing for a book whose text only the whole decryption takes: it is read into memory.
    std::optional<BookIndex> index;
};

// Opens the book for reading on this thread. Throws Error, or BookDamagedError for a file that is
// not the one the index was made for.
std::unique_ptr<QIODevice> openReadable(const ReadableBook &book);

// The offline copies of the books on this device: each file encrypted with its own key and IV,
// which live in the secret store. A book is downloaded when both entries and the file exist.
// Reading, decrypting and removing need no network: downloading is BookDownloader's.
class BookStore : public QObject {
    Q_OBJECT
public:
    explicit BookStore(Environment &env, QObject *parent = nullptr);

    QCoro::Task<bool> isDownloaded(QString contentCode);
    // The book's content, read from its encrypted file as it is asked for: nothing of it is
    // written in the clear. Makes the book's index first when it is missing, does not fit or is
    // not the one whose digest the download kept, which reads the whole book once. The device
    // lives in this store's thread; it may be read from one other thread at a time. Throws Error
    // for missing keys or a missing file, BookDamagedError for a file that is not the one
    // downloaded; a damaged stretch found later fails the device's reads (BookReadDevice).
    QCoro::Task<std::shared_ptr<QIODevice>> openForReading(QString contentCode);
    // The same checks as openForReading, for a reader that opens the book elsewhere: the key
    // travels with it, so it goes only where the secret store's entries may.
    QCoro::Task<ReadableBook> prepareForReading(QString contentCode);
    // Writes <storage>/<code>.pdf and gives its path, for a user who asks for the book in the
    // clear; nothing of it is written unless the whole book decrypted correctly and is the one
    // downloaded (BookDamagedError otherwise).
    QCoro::Task<QString> decrypt(QString contentCode);

    enum class Removal {
        Whole,
        // For a book fetched anew: where the reader stopped is still the reader's place in it.
        KeepingReadingState,
    };
    // Deletes the book's keys, then its files (the book file last: while anything of a book is
    // left, its file names it for the next sweep), then what the reader kept of it, unless asked
    // otherwise. Throws Error for what stays.
    QCoro::Task<> remove(QString contentCode, Removal removal = Removal::Whole);

    // Puts a download in place: the partial book and index files (see storage::PartGuard) become
    // the book's, with the key and digest they were written with. The earlier book's files go
    // first, then its keys are replaced, then the new files take their names: a failure or a kill
    // at any point leaves a book that is either complete or counts as missing. Under the book's
    // lock only.
    QCoro::Task<> store(QString contentCode, BookKey key, QByteArray digest, QString bookPart, QString indexPart);

    // The storage folder, made when missing.
    QString directory() const;

private:
    QCoro::Task<BookKey> readKey(QString contentCode);
    // The digest kept at the download (see BookIndex::digest); nothing for a book stored before
    // digests.
    QCoro::Task<std::optional<QByteArray>> readDigest(QString contentCode);

    Environment &m_env;
    std::shared_ptr<SecretStore> m_secrets;
};

} // namespace kovalin

#include "core/store/book_downloader.h"

#include "core/async/task_runner.h"
#include "core/library/http_client.h"
#include "core/store/book_cipher.h"
#include "core/store/book_index.h"
#include "core/store/book_lock.h"
#include "core/store/part_files.h"
#include "core/store/storage_layout.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QStorageInfo>
#include <QUrl>

#include <tuple>
#include <utility>

namespace kovalin {

namespace {

constexpr qint64 kProgressStep = 1 << 20;
// A slow download still moves the percent shown at least this often.
constexpr qint64 kProgressIntervalMs = 250;
// What a book download leaves free on its disk at the least, for the system and the other
// programs; and how often a book without an announced length has the room checked again.
constexpr qint64 kFreeDiskMargin = qint64(256) << 20;
constexpr qint64 kRoomCheckStep = qint64(64) << 20;

// Throws when writing `bytes` more into `folder` would leave less than the margin free.
void checkRoom(const QString &folder, qint64 bytes)
{
    QStorageInfo disk(folder);
    disk.refresh();
    if (!disk.isValid() || disk.bytesAvailable() < 0)
        return;
    if (disk.bytesAvailable() - bytes < kFreeDiskMargin)
        throw Error(QStringLiteral("Not enough free disk space for the book (%1 MiB free, %2 MiB needed and %3 MiB "
                                   "kept free)")
                        .arg(disk.bytesAvailable() >> 20)
                        .arg((bytes + (1 << 20) - 1) >> 20)
                        .arg(kFreeDiskMargin >> 20));
}

} // namespace

BookDownloader::BookDownloader(Environment &env, BookStore &store, QObject *parent)
    : QObject(parent), m_env(env), m_store(store),
      m_library(new LibraryClient(env.settings, env.secretStore, *env.log, env.makeNetwork, this))
{
}

QCoro::Task<> BookDownloader::downloadAndEncrypt(QString readToken, QString contentCode)
{
    // Before anything is written: a name that fails only at the final rename would leave keys
    // that no file names, so no sweep or clearing would ever find them.
    storage::checkContentCode(contentCode);
    QPointer<BookDownloader> self(this);
    m_env.cancellation->throwIfCancelled();
    const auto lock = co_await BookLock::acquire(m_env.paths.dataDir, contentCode, m_env.settings.bookLockWait);
    const Cancellation::Work closingWaitsForThis(m_env.cancellation);
    // A process killed between storing a book and its index left the index half-way.
    QFile::remove(storage::partialIndexFile(m_store.directory(), contentCode));
    if (co_await m_store.isDownloaded(contentCode))
        co_return;
    const HeaderList headers = co_await m_library->credentialHeaders();
    if (!self)
        throw Error(QStringLiteral("The book download was closed"));
    const BookKey bookKey = BookKey::generate();
    const QString directory = m_store.directory();
    storage::removePartialFiles(directory, contentCode, QStringLiteral(".enc"));

    // The book is fetched and encrypted on a worker thread, piece by piece, into a partial
    // file; only a complete book replaces anything.
    // The read token comes from the library like the code: one path segment, whatever it holds.
    const QString tokenSegment = QString::fromLatin1(QUrl::toPercentEncoding(readToken));
    const QUrl address(m_library->apiBase() + QStringLiteral("api/get-content/") + tokenSegment);
    Environment &env = m_env;
    QPointer<BookDownloader> progressTarget(this);
    auto fetchAndEncrypt = [&env, address, headers, readToken, tokenSegment, bookKey, directory, contentCode,
                            progressTarget] {
        const auto file =
            storage::openPart(storage::partialFileTemplate(directory, contentCode, QStringLiteral(".enc")));
        HttpClient client(env.makeNetwork(), *env.log, QUrl(env.settings.apiBase()), env.settings.inactivityLimit);
        for (const auto &[name, value] : headers)
            client.setHeader(name, value);
        BookEncryptor encryptor(bookKey.key, bookKey.iv);
        BookIndexBuilder indexBuilder(bookKey.key);
        QByteArray encrypted;
        qint64 received = 0;
        qint64 reported = 0;
        QElapsedTimer sinceReport;
        sinceReport.start();
        qint64 roomCheckedAt = -1;
        RequestOptions options;
        options.kind = ResponseKind::Bytes;
        // The log shows the address encoded: the token is hidden in both forms.
        options.secrets = {readToken, tokenSegment};
        options.maxBytes = env.settings.maxBookBytes;
        // Closing the program aborts the transfer; the partial file goes with this function.
        options.cancellation = env.cancellation;
        options.onData = [&](QByteArrayView piece, qint64 total) {
            // With a length the whole book is checked at once; without, it is checked as it grows.
            if (roomCheckedAt < 0 || (total < 0 && received - roomCheckedAt >= kRoomCheckStep)) {
                checkRoom(directory, total >= 0 ? total - received : kRoomCheckStep);
                roomCheckedAt = received;
            }
            encrypted.clear();
            encryptor.update(piece, encrypted);
            indexBuilder.update(piece, encrypted);
            storage::writeAll(*file, encrypted);
            received += piece.size();
            if (received - reported >= kProgressStep || received == total
                || sinceReport.elapsed() >= kProgressIntervalMs) {
                reported = received;
                sinceReport.restart();
                QMetaObject::invokeMethod(
                    progressTarget,
                    [progressTarget, contentCode, received, total] {
                        if (progressTarget)
                            Q_EMIT progressTarget->downloadProgress(contentCode, received, total);
                    },
                    Qt::QueuedConnection);
            }
        };
        runToCompletion(client.get(address, options));
        encrypted.clear();
        encryptor.finish(encrypted); // fails for an empty body: nothing is written then
        storage::writeAll(*file, encrypted);
        const BookIndex index = indexBuilder.finish(encrypted);
        storage::PartGuard book{storage::finishPart(*file)};
        storage::PartGuard indexPart{storage::writeIndexPart(directory, contentCode, index)};
        std::tuple<QString, QString, QByteArray> parts{book.path, indexPart.path, index.digest()};
        book.path.clear();
        indexPart.path.clear();
        return parts;
    };
    storage::PartGuard part;
    storage::PartGuard indexPart;
    QByteArray digest;
    std::tie(part.path, indexPart.path, digest) = co_await runOnWorker(std::move(fetchAndEncrypt));
    if (!self)
        throw Error(QStringLiteral("The book download was closed"));

    co_await m_store.store(contentCode, bookKey, digest, std::exchange(part.path, {}),
                           std::exchange(indexPart.path, {}));
}

} // namespace kovalin

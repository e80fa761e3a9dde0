#include "core/store/book_store.h"

#include "core/async/task_runner.h"
#include "core/platform/file_system.h"
#include "core/store/book_cipher.h"
#include "core/store/book_index.h"
#include "core/store/book_lock.h"
#include "core/store/book_read_device.h"
#include "core/store/storage_layout.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStorageInfo>
#include <QTemporaryFile>
#include <QThread>

namespace kovalin {

namespace {

constexpr qint64 kFilePiece = 1 << 20;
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

QByteArray decodeKey(const QString &text, int size)
{
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != size)
        throw Error(QStringLiteral("The stored book key is damaged"));
    return decoded.decoded;
}

void writeAll(QFileDevice &file, const QByteArray &bytes)
{
    if (file.write(bytes) != bytes.size())
        throw Error(QStringLiteral("Cannot write %1: %2").arg(file.fileName(), file.errorString()));
}

// Opens a partial file beside its final place; removed unless committed.
std::unique_ptr<QTemporaryFile> openPart(const QString &templatePath)
{
    auto part = std::make_unique<QTemporaryFile>(templatePath);
    if (!part->open())
        throw Error(
            QStringLiteral("Cannot write in %1: %2").arg(QFileInfo(templatePath).absolutePath(), part->errorString()));
    return part;
}

// Makes the partial file durable and closes it, keeping it on disk; gives its path.
QString finishPart(QTemporaryFile &part)
{
    if (!part.flush() || !platform::flushToDisk(int(part.handle()), part.fileName()))
        throw Error(QStringLiteral("Cannot write %1: %2").arg(part.fileName(), part.errorString()));
    part.close();
    part.setAutoRemove(false);
    return part.fileName();
}

// Removes a finished partial file unless it was moved into place.
struct PartGuard {
    explicit PartGuard(QString partPath = {}) : path(std::move(partPath)) {}
    Q_DISABLE_COPY_MOVE(PartGuard)
    ~PartGuard()
    {
        if (!path.isEmpty())
            QFile::remove(path);
    }
    QString path;
};

// An index is a few bytes a stretch; anything much larger is not one.
constexpr qint64 kMaxIndexBytes = qint64{64} << 20;

// Under the book's lock only.
QString writeIndexPart(const QString &directory, const QString &contentCode, const BookIndex &index)
{
    QFile part(storage::partialIndexFile(directory, contentCode));
    if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Error(QStringLiteral("Cannot write %1: %2").arg(part.fileName(), part.errorString()));
    PartGuard guard{part.fileName()};
    writeAll(part, index.serialise());
    if (!part.flush() || !platform::flushToDisk(int(part.handle()), part.fileName()))
        throw Error(QStringLiteral("Cannot write %1: %2").arg(part.fileName(), part.errorString()));
    part.close();
    guard.path.clear();
    return part.fileName();
}

// The whole book decrypted into memory, for a file whose text only the full decoder takes.
std::shared_ptr<QIODevice> decryptInMemory(const QString &source, const BookKey &bookKey, QThread *home)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot read the book file: %1").arg(in.errorString()));
    BookDecryptor decryptor(bookKey.key, bookKey.iv);
    auto buffer = std::make_shared<QBuffer>();
    QByteArray content;
    while (!in.atEnd()) {
        const QByteArray piece = in.read(kFilePiece);
        if (piece.isEmpty() && in.error() != QFileDevice::NoError)
            throw Error(QStringLiteral("Cannot read the book file: %1").arg(in.errorString()));
        decryptor.update(piece, content);
    }
    decryptor.finish(content);
    buffer->setData(content);
    buffer->open(QIODevice::ReadOnly);
    buffer->moveToThread(home);
    return buffer;
}

} // namespace

BookStore::BookStore(Environment &env, QObject *parent)
    : QObject(parent), m_env(env), m_secrets(env.secretStore), m_library(new LibraryClient(env, this))
{
}

QString BookStore::directory() const
{
    return storage::ensureDirectory(m_env.paths);
}

QCoro::Task<bool> BookStore::isDownloaded(QString contentCode)
{
    storage::checkStoredContentCode(contentCode);
    const bool key = co_await m_secrets->containsKey(storage::keyEntry(contentCode));
    const bool iv = co_await m_secrets->containsKey(storage::ivEntry(contentCode));
    const QString directory = this->directory();
    const bool file = QFileInfo(storage::bookFile(directory, contentCode)).isFile();
    co_return (key && iv && file);
}

QCoro::Task<> BookStore::downloadAndEncrypt(QString readToken, QString contentCode)
{
    // Before anything is written: a name that fails only at the final rename would leave keys
    // that no file names, so no sweep or clearing would ever find them.
    storage::checkContentCode(contentCode);
    QPointer<BookStore> self(this);
    m_env.cancellation->throwIfCancelled();
    const auto lock = co_await BookLock::acquire(m_env.paths.dataDir, contentCode, m_env.settings.bookLockWait);
    const Cancellation::Work closingWaitsForThis(m_env.cancellation);
    // A process killed between storing a book and its index left the index half-way.
    QFile::remove(storage::partialIndexFile(directory(), contentCode));
    if (co_await isDownloaded(contentCode))
        co_return;
    const HeaderList headers = co_await m_library->credentialHeaders();
    if (!self)
        throw Error(QStringLiteral("The library client was closed"));
    const BookKey bookKey = BookKey::generate();
    const QString directory = this->directory();
    storage::removePartialFiles(directory, contentCode, QStringLiteral(".enc"));

    // The book is fetched and encrypted on a worker thread, piece by piece, into a partial
    // file; only a complete book replaces anything.
    // The read token comes from the library like the code: one path segment, whatever it holds.
    const QString tokenSegment = QString::fromLatin1(QUrl::toPercentEncoding(readToken));
    const QUrl address(m_library->apiBase() + QStringLiteral("api/get-content/") + tokenSegment);
    Environment &env = m_env;
    QPointer<BookStore> progressTarget(this);
    auto fetchAndEncrypt = [&env, address, headers, readToken, tokenSegment, bookKey, directory, contentCode,
                            progressTarget] {
        const auto file = openPart(storage::partialFileTemplate(directory, contentCode, QStringLiteral(".enc")));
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
            writeAll(*file, encrypted);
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
        writeAll(*file, encrypted);
        const BookIndex index = indexBuilder.finish(encrypted);
        PartGuard book{finishPart(*file)};
        PartGuard indexPart{writeIndexPart(directory, contentCode, index)};
        std::pair<QString, QString> parts{book.path, indexPart.path};
        book.path.clear();
        indexPart.path.clear();
        return parts;
    };
    PartGuard part;
    PartGuard indexPart;
    std::tie(part.path, indexPart.path) = co_await runOnWorker(std::move(fetchAndEncrypt));
    if (!self)
        throw Error(QStringLiteral("The library client was closed"));

    // Old files first, then the new key and IV, then the new file: a failure or a kill at any
    // point leaves a book that is either complete or counts as missing. An index left without
    // its book is made again when it does not fit.
    const QString finalPath = storage::bookFile(directory, contentCode);
    for (const QString &old : {storage::indexFile(directory, contentCode), finalPath}) {
        if (QFileInfo::exists(old) && !QFile::remove(old))
            throw Error(QStringLiteral("Cannot replace the earlier book file"));
    }
    co_await m_secrets->write(storage::keyEntry(contentCode), QString::fromLatin1(bookKey.key.toBase64()));
    co_await m_secrets->write(storage::ivEntry(contentCode), QString::fromLatin1(bookKey.iv.toBase64()));
    replaceFile(part.path, finalPath);
    part.path.clear();
    replaceFile(indexPart.path, storage::indexFile(directory, contentCode));
    indexPart.path.clear();
}

QCoro::Task<std::shared_ptr<QIODevice>> BookStore::openForReading(QString contentCode)
{
    storage::checkStoredContentCode(contentCode);
    const auto lock = co_await BookLock::acquire(m_env.paths.dataDir, contentCode, m_env.settings.bookLockWait);
    const Cancellation::Work closingWaitsForThis(m_env.cancellation);
    const BookKey bookKey = co_await readKey(contentCode);
    const QString directory = this->directory();
    QThread *home = thread();
    const auto stopWhenClosing = [cancellation = m_env.cancellation] { cancellation->throwIfCancelled(); };
    auto open = [bookKey, directory, contentCode, home, stopWhenClosing]() -> std::shared_ptr<QIODevice> {
        const QString source = storage::bookFile(directory, contentCode);
        const QString indexPath = storage::indexFile(directory, contentCode);
        std::optional<BookIndex> index;
        QFile stored(indexPath);
        if (stored.open(QIODevice::ReadOnly) && stored.size() <= kMaxIndexBytes)
            index = BookIndex::deserialise(stored.readAll(), QFileInfo(source).size(), bookKey.key);
        stored.close();
        if (!index) {
            // Stored by an earlier version, or the index was lost: one pass over the book makes
            // it, and from then on the book's stretches are checked against the file as it is now.
            QFile::remove(storage::partialIndexFile(directory, contentCode));
            try {
                index = BookIndex::build(source, bookKey.key, bookKey.iv, BookIndex::kDefaultStep, stopWhenClosing);
            } catch (const CancelledError &) {
                throw;
            } catch (const Error &) {
                if (!QFileInfo::exists(source))
                    throw;
                // Text that this program never writes: only the whole decryption knows its rules.
                return decryptInMemory(source, bookKey, home);
            }
            PartGuard part{writeIndexPart(directory, contentCode, *index)};
            replaceFile(part.path, indexPath);
            part.path.clear();
        }
        auto device = std::make_shared<BookReadDevice>(source, bookKey.key, bookKey.iv, *index);
        if (!device->open(QIODevice::ReadOnly))
            throw Error(device->errorString());
        device->moveToThread(home);
        return device;
    };
    co_return co_await runOnWorker(std::move(open));
}

QCoro::Task<BookKey> BookStore::readKey(QString contentCode)
{
    const std::optional<QString> keyText = co_await m_secrets->read(storage::keyEntry(contentCode));
    const std::optional<QString> ivText = co_await m_secrets->read(storage::ivEntry(contentCode));
    if (!keyText || !ivText)
        throw Error(QStringLiteral("Encryption keys not found for file: ") + contentCode);
    co_return BookKey{decodeKey(*keyText, 32), decodeKey(*ivText, 16)};
}

QCoro::Task<QString> BookStore::decrypt(QString contentCode)
{
    // A book an earlier version stored under a code that new downloads refuse still opens.
    storage::checkStoredContentCode(contentCode);
    const auto lock = co_await BookLock::acquire(m_env.paths.dataDir, contentCode, m_env.settings.bookLockWait);
    const BookKey bookKey = co_await readKey(contentCode);
    const QByteArray key = bookKey.key;
    const QByteArray iv = bookKey.iv;
    const QString directory = this->directory();
    storage::removePartialFiles(directory, contentCode, QStringLiteral(".pdf"));
    const QString source = storage::bookFile(directory, contentCode);
    const QString target = storage::decryptedFile(directory, contentCode);

    auto decrypt = [key, iv, source, target, directory, contentCode] {
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly))
            throw Error(QStringLiteral("Cannot read the book file: %1").arg(in.errorString()));
        if (in.size() == 0 || in.size() % 16 != 0)
            throw Error(QStringLiteral("Input data length must be a multiple of cipher's block size"));
        // The clear text goes to a partial file that becomes the PDF only once the padding
        // has proved the whole book sound.
        const auto part = openPart(storage::partialFileTemplate(directory, contentCode, QStringLiteral(".pdf")));
        BookDecryptor decryptor(key, iv);
        QByteArray plain;
        while (!in.atEnd()) {
            const QByteArray piece = in.read(kFilePiece);
            if (piece.isEmpty() && in.error() != QFileDevice::NoError)
                throw Error(QStringLiteral("Cannot read the book file: %1").arg(in.errorString()));
            plain.clear();
            decryptor.update(piece, plain);
            writeAll(*part, plain);
        }
        plain.clear();
        decryptor.finish(plain);
        writeAll(*part, plain);
        PartGuard finished{finishPart(*part)};
        replaceFile(finished.path, target);
        finished.path.clear();
    };
    co_await runOnWorker(std::move(decrypt));
    co_return target;
}

} // namespace kovalin

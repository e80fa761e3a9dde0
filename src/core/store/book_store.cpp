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

#include <functional>
#include <limits>
#include <tuple>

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

// The largest book that the lenient reading below holds whole in memory. Every book this program
// and its earlier versions wrote is read piece by piece; a text that only the lenient decoder
// takes comes from another writer, and such files were small. Beyond this a file is far likelier
// to be damage than a book, and holding it would cost the reader as much memory as its size.
constexpr qint64 kMaxLenientBookBytes = qint64{64} << 20;

// Decrypts the whole book file as one message, a piece at a time, handing the clear text to
// `write`; the padding at its end proves the whole sound. For a file whose text only the full
// decoder takes, and for a copy in the clear. A file longer than `largest` is refused.
void decryptWhole(const QString &source, const BookKey &bookKey, qint64 largest,
                  const std::function<void(const QByteArray &)> &write)
{
    QFile in(source);
    QString refusal;
    if (!openRegularFile(in, QIODevice::ReadOnly, refusal))
        throw Error(QStringLiteral("Cannot read the book file: %1").arg(refusal));
    if (in.size() > largest)
        throw BookDamagedError(QStringLiteral("its text is not what this program writes, and at more than %1 MiB "
                                              "it is not read whole")
                                   .arg(largest >> 20));
    if (in.size() == 0 || in.size() % 16 != 0)
        throw Error(QStringLiteral("Input data length must be a multiple of cipher's block size"));
    BookDecryptor decryptor(bookKey.key, bookKey.iv);
    QByteArray plain;
    // The length was checked when the file was opened; a file that grows meanwhile is read no further.
    for (qint64 left = in.size(); left > 0;) {
        const QByteArray piece = in.read(std::min(kFilePiece, left));
        if (piece.isEmpty())
            throw Error(QStringLiteral("Cannot read the book file: %1").arg(in.errorString()));
        left -= piece.size();
        plain.clear();
        decryptor.update(piece, plain);
        write(plain);
    }
    plain.clear();
    decryptor.finish(plain);
    write(plain);
}

// The whole book decrypted into memory, for a file whose text only the full decoder takes. Only
// for a book without a digest: one with a digest has our text, so any other text is damage.
std::shared_ptr<QIODevice> decryptInMemory(const QString &source, const BookKey &bookKey, QThread *home)
{
    QByteArray content;
    decryptWhole(source, bookKey, kMaxLenientBookBytes, [&content](const QByteArray &plain) { content += plain; });
    auto buffer = std::make_shared<QBuffer>();
    buffer->setData(content);
    buffer->open(QIODevice::ReadOnly);
    buffer->moveToThread(home);
    return buffer;
}

// The index on disk, when it is a regular file of at most kMaxIndexBytes that fits the book file
// with this key; nothing otherwise.
std::optional<BookIndex> readStoredIndex(const QString &indexPath, const QString &bookPath, const QByteArray &key)
{
    QFile stored(indexPath);
    QString refusal;
    if (!openRegularFile(stored, QIODevice::ReadOnly, refusal))
        return std::nullopt;
    const std::optional<QByteArray> bytes = readAllWithin(stored, kMaxIndexBytes, refusal);
    if (!bytes)
        return std::nullopt;
    return BookIndex::deserialise(*bytes, QFileInfo(bookPath).size(), key);
}

// Keeps an index made again. Under the book's lock only. A failure (a folder in the index's
// place, say) costs only another pass at the next opening.
void keepIndex(const QString &directory, const QString &contentCode, const BookIndex &index)
{
    try {
        PartGuard part{writeIndexPart(directory, contentCode, index)};
        replaceFile(part.path, storage::indexFile(directory, contentCode));
        part.path.clear();
    } catch (const Error &) {
    }
}

// A book's index that can be trusted, and the digest a book without one learns from it.
struct CheckedIndex {
    // Nothing for a book without a digest whose text only the lenient decoder takes.
    std::optional<BookIndex> index;
    std::optional<QByteArray> learnedDigest;
};

// The stored index when it is the one the digest was taken of; otherwise the index made again
// from the book file, which must give the digest, or the book is damaged (BookDamagedError). A
// book stored before digests has its file trusted as it is found now: its index, stored or made
// in one pass, gives it its digest. Under the book's lock only.
CheckedIndex checkedIndex(const QString &directory, const QString &contentCode, const BookKey &bookKey,
                          const std::optional<QByteArray> &digest, const std::function<void()> &checkpoint = {})
{
    const QString source = storage::bookFile(directory, contentCode);
    CheckedIndex checked;
    checked.index = readStoredIndex(storage::indexFile(directory, contentCode), source, bookKey.key);
    if (checked.index && digest && !checked.index->matchesDigest(*digest))
        checked.index.reset();
    if (!checked.index) {
        // Lost, damaged, replaced by another download's, or never made: one pass over the book
        // makes it, and from then on the book's stretches are checked against it.
        QFile::remove(storage::partialIndexFile(directory, contentCode));
        if (digest) {
            checked.index = BookIndex::rebuild(source, bookKey.key, bookKey.iv, *digest, checkpoint);
        } else {
            try {
                checked.index = BookIndex::build(source, bookKey.key, bookKey.iv, BookIndex::kDefaultStep, checkpoint);
            } catch (const CancelledError &) {
                throw;
            } catch (const Error &) {
                if (!QFileInfo::exists(source))
                    throw;
                // Text that this program never writes: only the whole decryption knows its rules.
                return checked;
            }
        }
        keepIndex(directory, contentCode, *checked.index);
    }
    if (!digest)
        checked.learnedDigest = checked.index->digest();
    return checked;
}

} // namespace

BookStore::BookStore(Environment &env, QObject *parent)
    : QObject(parent), m_env(env), m_secrets(env.secretStore),
      m_library(new LibraryClient(env.settings, env.secretStore, *env.log, env.makeNetwork, this))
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
        std::tuple<QString, QString, QByteArray> parts{book.path, indexPart.path, index.digest()};
        book.path.clear();
        indexPart.path.clear();
        return parts;
    };
    PartGuard part;
    PartGuard indexPart;
    QByteArray digest;
    std::tie(part.path, indexPart.path, digest) = co_await runOnWorker(std::move(fetchAndEncrypt));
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
    co_await m_secrets->write(storage::digestEntry(contentCode), QString::fromLatin1(digest.toBase64()));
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
    const std::optional<QByteArray> digest = co_await readDigest(contentCode);
    const QString directory = this->directory();
    QThread *home = thread();
    using Opened = std::pair<std::shared_ptr<QIODevice>, std::optional<QByteArray>>;
    const auto stopWhenClosing = [cancellation = m_env.cancellation] { cancellation->throwIfCancelled(); };
    auto open = [bookKey, digest, directory, contentCode, home, stopWhenClosing]() -> Opened {
        const QString source = storage::bookFile(directory, contentCode);
        const CheckedIndex checked = checkedIndex(directory, contentCode, bookKey, digest, stopWhenClosing);
        if (!checked.index)
            return {decryptInMemory(source, bookKey, home), std::nullopt};
        // A file whose index was found is no longer there as a file of ours: a link, a pipe, or
        // one of another length in its place.
        auto device = std::make_shared<BookReadDevice>(source, bookKey.key, bookKey.iv, *checked.index);
        if (!device->open(QIODevice::ReadOnly))
            throw BookDamagedError(device->errorString());
        device->moveToThread(home);
        return {device, checked.learnedDigest};
    };
    const Opened opened = co_await runOnWorker(std::move(open));
    if (opened.second)
        co_await m_secrets->write(storage::digestEntry(contentCode), QString::fromLatin1(opened.second->toBase64()));
    co_return opened.first;
}

QCoro::Task<std::optional<QByteArray>> BookStore::readDigest(QString contentCode)
{
    const std::optional<QString> text = co_await m_secrets->read(storage::digestEntry(contentCode));
    if (!text)
        co_return std::nullopt;
    // An entry that does not decode vouches for no file, and must not pass for a book stored
    // before digests either: it is a digest that nothing matches.
    const auto decoded = QByteArray::fromBase64Encoding(text->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    co_return decoded ? decoded.decoded : QByteArray();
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
    const std::optional<QByteArray> digest = co_await readDigest(contentCode);
    const QString directory = this->directory();
    storage::removePartialFiles(directory, contentCode, QStringLiteral(".pdf"));
    const QString source = storage::bookFile(directory, contentCode);
    const QString target = storage::decryptedFile(directory, contentCode);

    auto decrypt = [bookKey, digest, source, target, directory, contentCode] {
        const CheckedIndex checked = checkedIndex(directory, contentCode, bookKey, digest);
        // The clear text goes to a partial file that becomes the PDF only once every stretch
        // has fitted its tag (or, for the lenient reading, the padding has proved the book sound).
        const auto part = openPart(storage::partialFileTemplate(directory, contentCode, QStringLiteral(".pdf")));
        if (checked.index) {
            BookReadDevice book(source, bookKey.key, bookKey.iv, *checked.index);
            if (!book.open(QIODevice::ReadOnly))
                throw BookDamagedError(book.errorString());
            while (!book.atEnd()) {
                const QByteArray piece = book.read(kFilePiece);
                if (book.isDamaged())
                    throw BookDamagedError();
                if (piece.isEmpty())
                    throw Error(QStringLiteral("Cannot read the book file: %1").arg(book.errorString()));
                writeAll(*part, piece);
            }
        } else {
            decryptWhole(source, bookKey, std::numeric_limits<qint64>::max(),
                         [&part](const QByteArray &plain) { writeAll(*part, plain); });
        }
        PartGuard finished{finishPart(*part)};
        replaceFile(finished.path, target);
        finished.path.clear();
        return checked.learnedDigest;
    };
    const std::optional<QByteArray> learned = co_await runOnWorker(std::move(decrypt));
    if (learned)
        co_await m_secrets->write(storage::digestEntry(contentCode), QString::fromLatin1(learned->toBase64()));
    co_return target;
}

} // namespace kovalin

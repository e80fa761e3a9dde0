#include "core/store/book_store.h"

#include "core/async/task_runner.h"
#include "core/platform/file_system.h"
#include "core/store/book_cipher.h"
#include "core/store/book_lock.h"
#include "core/store/storage_layout.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStorageInfo>
#include <QTemporaryFile>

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
    const auto lock = co_await BookLock::acquire(m_env.paths.dataDir, contentCode);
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
        options.onData = [&](QByteArrayView piece, qint64 total) {
            // With a length the whole book is checked at once; without, it is checked as it grows.
            if (roomCheckedAt < 0 || (total < 0 && received - roomCheckedAt >= kRoomCheckStep)) {
                checkRoom(directory, total >= 0 ? total - received : kRoomCheckStep);
                roomCheckedAt = received;
            }
            encrypted.clear();
            encryptor.update(piece, encrypted);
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
        return finishPart(*file);
    };
    PartGuard part;
    part.path = co_await runOnWorker(std::move(fetchAndEncrypt));
    if (!self)
        throw Error(QStringLiteral("The library client was closed"));

    // Old file first, then the new key and IV, then the new file: a failure or a kill at any
    // point leaves a book that is either complete or counts as missing.
    const QString finalPath = storage::bookFile(directory, contentCode);
    if (QFileInfo::exists(finalPath) && !QFile::remove(finalPath))
        throw Error(QStringLiteral("Cannot replace the earlier book file"));
    co_await m_secrets->write(storage::keyEntry(contentCode), QString::fromLatin1(bookKey.key.toBase64()));
    co_await m_secrets->write(storage::ivEntry(contentCode), QString::fromLatin1(bookKey.iv.toBase64()));
    replaceFile(part.path, finalPath);
    part.path.clear();
}

QCoro::Task<QString> BookStore::decrypt(QString contentCode)
{
    // A book an earlier version stored under a code that new downloads refuse still opens.
    storage::checkStoredContentCode(contentCode);
    const auto lock = co_await BookLock::acquire(m_env.paths.dataDir, contentCode);
    const std::optional<QString> keyText = co_await m_secrets->read(storage::keyEntry(contentCode));
    const std::optional<QString> ivText = co_await m_secrets->read(storage::ivEntry(contentCode));
    if (!keyText || !ivText)
        throw Error(QStringLiteral("Encryption keys not found for file: ") + contentCode);
    const QByteArray key = decodeKey(*keyText, 32);
    const QByteArray iv = decodeKey(*ivText, 16);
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

/*
 * Talks to the library's API and keeps borrowed books encrypted on disk. Each request first puts
 * the stored token into the HTTP client's headers. A download holds the book's lock while a worker
 * thread fetches and encrypts into a partial file, then puts key, IV and file in place in an order
 * that lets an interrupted download count as missing. Decryption takes the same lock and works
 * from those three parts back to a PDF.
 */
#include "core/library/book_service.h"

#include "core/async/task_runner.h"
#include "core/library/jwt_service.h"
#include "core/platform/file_system.h"
#include "core/store/book_cipher.h"
#include "core/store/book_lock.h"
#include "core/store/storage_layout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryFile>
#include <QUuid>

namespace kovalin {

namespace {

// Names a value's kind for error messages without quoting the value. Numbers, booleans and arrays
// all come out as "another value".
const char *kindOf(const Json &value)
{
    return value.is_null() ? "null" : value.is_string() ? "a string" : value.is_object() ? "an object" : "another value";
}

} // namespace

// The client is built from baseUrl, so the class has to declare baseUrl before _httpClient.
BookService::BookService(Environment &env, QObject *parent)
    : QObject(parent), baseUrl(env.settings.apiBase()), m_env(env), _storage(env.secretStore),
      _httpClient(new HttpClient(env.makeNetwork(), *env.log, QUrl(baseUrl), env.settings.inactivityLimit, this))
{
}

// Reads the stored token on each call, so one stored since the last request is picked up. The
// service may be destroyed during the read; the throw then also stops callers such as
// getReadToken, which go on to use _httpClient without a check of their own.
QCoro::Task<> BookService::_setAuthToken()
{
    QPointer<BookService> self(this);
    const std::optional<QString> token = co_await _storage->read(QStringLiteral("auth_token"));
    if (!self)
        throw Error(QStringLiteral("The library client was closed"));
    if (!token)
        co_return;
    _httpClient->setHeader("Authorization", "Bearer " + token->toUtf8());
    _httpClient->setHeader("uuid", QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1());
    _httpClient->setHeader("uid2", JwtService::decode(*token).toUtf8());
    // The same claim read a second time, as the service expects both headers.
    _httpClient->setHeader("uid", JwtService::decode(*token).toUtf8());
}

QCoro::Task<BorrowResponse> BookService::getBorrowList()
{
    QPointer<BookService> self(this);
    co_await _setAuthToken();
    HttpResponse response;
    const QUrl address(baseUrl + QStringLiteral("api/borrow-list"));
    const RequestOptions options;
    // Carries the 401 out of the handler, because C++ allows no co_await inside a catch block and
    // removing the token needs one.
    bool unauthorized = false;
    try {
        response = co_await _httpClient->get(address, options);
    } catch (const HttpError &error) {
        // Only the library can reject the token: another origin that a redirect led to never
        // received it.
        if (error.statusCode() != 401 || !sameOrigin(error.response()->finalUrl, address))
            throw;
        unauthorized = true;
    }
    if (unauthorized) {
        // The service no longer takes the token: forget it.
        if (self)
            co_await _storage->remove(QStringLiteral("auth_token"));
        throw Error(QStringLiteral("Unauthorized access"));
    }
    if (!response.isJson)
        throw FormatError(QStringLiteral("The borrow list is not JSON (content type \"%1\")")
                              .arg(QString::fromLatin1(response.header("content-type"))));
    co_return BorrowResponse::fromJson(response.json);
}

QCoro::Task<QString> BookService::getReadToken(QString contentCode)
{
    co_await _setAuthToken();
    RequestOptions options;
    // Follows the same path to the token as the checks after the request, but gives an empty list
    // for a wrong shape instead of throwing: those checks report it.
    options.secretsInResponse = [](const HttpResponse &response) -> QStringList {
        if (response.isJson && response.json.is_object()) {
            const auto data = response.json.find("data");
            if (data != response.json.end() && data->is_object()) {
                const auto token = data->find("token");
                if (token != data->end() && token->is_string())
                    return {QString::fromStdString(token->get<std::string>())};
            }
        }
        return {};
    };
    const QUrl address(baseUrl + QStringLiteral("api/read-content/") + contentCode);
    const HttpResponse response = co_await _httpClient->get(address, options);
    if (!response.isJson || !response.json.is_object())
        throw FormatError(QStringLiteral("The read-token answer is not a JSON object"));
    const auto data = response.json.find("data");
    // The iterator is compared with end() before it is dereferenced, in the message too: a missing
    // field reads "nothing", one of the wrong type gives its kind.
    if (data == response.json.end() || !data->is_object())
        throw FormatError(QStringLiteral("data: expected an object, found %1")
                              .arg(QString::fromLatin1(data == response.json.end() ? "nothing" : kindOf(*data))));
    const auto token = data->find("token");
    if (token == data->end() || !token->is_string())
        throw FormatError(QStringLiteral("data.token: expected a string, found %1")
                              .arg(QString::fromLatin1(token == data->end() ? "nothing" : kindOf(*token))));
    co_return QString::fromStdString(token->get<std::string>());
}

// Gives the whole body as one byte array, unlike downloadAndEncryptPdf, which handles it piece by
// piece. A relative address is refused before a request is sent.
QCoro::Task<QByteArray> BookService::downloadFile(QString url)
{
    co_await _setAuthToken();
    const QUrl address(url);
    if (!address.isValid() || address.isRelative())
        throw Error(QStringLiteral("Not an absolute address"));
    RequestOptions options;
    options.kind = ResponseKind::Bytes;
    const HttpResponse response = co_await _httpClient->get(address, options);
    co_return response.bytes;
}


namespace {

constexpr qint64 kFilePiece = 1 << 20;
// Bytes that must arrive between two progress reports.
constexpr qint64 kProgressStep = 1 << 20;

// The size counts decoded bytes: a 32-byte key is 44 characters of padded base64, a 16-byte IV 24.
// Strict decoding makes a stray character an error instead of skipping it.
QByteArray decodeKey(const QString &text, int size)
{
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != size)
        throw Error(QStringLiteral("The stored book key is damaged"));
    return decoded.decoded;
}

// A short write counts as a failure too. Success may only mean that the bytes reached the file's
// buffer; finishPart flushes them.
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
        throw Error(QStringLiteral("Cannot write in %1: %2").arg(QFileInfo(templatePath).absolutePath(), part->errorString()));
    return part;
}

// Makes the partial file durable and closes it, keeping it on disk; gives its path.
QString finishPart(QTemporaryFile &part)
{
    // The object's own buffer has to be flushed first, or the disk flush would miss the bytes
    // still in it.
    if (!part.flush() || !platform::flushToDisk(int(part.handle()), part.fileName()))
        throw Error(QStringLiteral("Cannot write %1: %2").arg(part.fileName(), part.errorString()));
    part.close();
    // From here the file outlives its object, so the caller has to put the path in a PartGuard to
    // have it removed on failure.
    part.setAutoRemove(false);
    return part.fileName();
}

// Removes a finished partial file unless it was moved into place.
struct PartGuard {
    // Cleared by the owner once the file has been moved; while it is set, the destructor deletes
    // the file.
    QString path;
    ~PartGuard()
    {
        if (!path.isEmpty())
            QFile::remove(path);
    }
};

} // namespace

QString BookService::_getStorageDirectory() const
{
    return storage::getStorageDirectory(m_env.paths);
}

// Needs all three parts, but does not look into the file. It takes no lock itself, so
// downloadAndEncryptPdf can call it while holding the book's lock.
QCoro::Task<bool> BookService::isBookDownloaded(QString contentCode)
{
    storage::checkContentCode(contentCode);
    const bool key = co_await _storage->containsKey(storage::keyEntry(contentCode));
    const bool iv = co_await _storage->containsKey(storage::ivEntry(contentCode));
    const QString directory = _getStorageDirectory();
    const bool file = QFileInfo(storage::bookFile(directory, contentCode)).isFile();
    co_return key && iv && file;
}

QCoro::Task<> BookService::downloadAndEncryptPdf(QString readToken, QString contentCode)
{
    storage::checkContentCode(contentCode);
    QPointer<BookService> self(this);
    // Held until the coroutine ends. The check comes after it, so a second call that waited for
    // the same book finds it complete and returns without fetching it again.
    const auto lock = co_await BookLock::acquire(m_env.paths.dataDir, contentCode);
    if (co_await isBookDownloaded(contentCode))
        co_return;
    co_await _setAuthToken();
    if (!self)
        throw Error(QStringLiteral("The library client was closed"));
    const BookKey bookKey = BookKey::generate();
    const QString directory = _getStorageDirectory();
    storage::removePartialFiles(directory, contentCode, QStringLiteral(".enc"));

    // The book is fetched and encrypted on a worker thread, piece by piece, into a partial
    // file; only a complete book replaces anything.
    const QUrl address(baseUrl + QStringLiteral("api/get-content/") + readToken);
    // Copied for a client of the worker's own: a QNetworkAccessManager may only be used from the
    // thread it belongs to.
    const HeaderList headers = _httpClient->headers();
    Environment &env = m_env;
    QPointer<BookService> progressTarget(this);
    // Captures copies and the environment, but not this: the service may be destroyed while the
    // worker runs, the environment may not.
    auto fetchAndEncrypt = [&env, address, headers, readToken, bookKey, directory, contentCode, progressTarget] {
        const auto file = openPart(storage::partialFileTemplate(directory, contentCode, QStringLiteral(".enc")));
        HttpClient client(env.makeNetwork(), *env.log, QUrl(env.settings.apiBase()), env.settings.inactivityLimit);
        for (const auto &[name, value] : headers)
            client.setHeader(name, value);
        BookEncryptor encryptor(bookKey.key, bookKey.iv);
        QByteArray encrypted;
        qint64 received = 0;
        qint64 reported = 0;
        RequestOptions options;
        options.kind = ResponseKind::Bytes;
        // The read token is part of the address itself.
        options.secrets = {readToken};
        options.onData = [&](QByteArrayView piece, qint64 total) {
            encrypted.clear();
            encryptor.update(piece, encrypted);
            writeAll(*file, encrypted);
            received += piece.size();
            // With pieces of 300 KiB the first report comes at 1200 KiB, as 900 is still below the
            // step, and the next at 2400. The last piece is reported whatever its size when the
            // total is known.
            if (received - reported >= kProgressStep || received == total) {
                reported = received;
                // Queued, so that the signal is emitted in the service's thread and not on the
                // worker.
                QMetaObject::invokeMethod(progressTarget, [progressTarget, contentCode, received, total] {
                    if (progressTarget)
                        Q_EMIT progressTarget->downloadProgress(contentCode, received, total);
                }, Qt::QueuedConnection);
            }
        };
        // Blocks the worker until the body is in, which keeps the encryptor, file and counters
        // that onData refers to alive.
        runToCompletion(client.get(address, options));
        encrypted.clear();
        encryptor.finish(encrypted); // fails for an empty body: nothing is written then
        writeAll(*file, encrypted);
        return finishPart(*file);
    };
    // Takes over the finished file, so that a closed service or a failed storage write below
    // deletes it.
    PartGuard part;
    part.path = co_await runOnWorker(std::move(fetchAndEncrypt));
    if (!self)
        throw Error(QStringLiteral("The library client was closed"));

    // Old file first, then the new key and IV, then the new file: a failure or a kill at any
    // point leaves a book that is either complete or counts as missing.
    const QString finalPath = storage::bookFile(directory, contentCode);
    // Were the new key written while the old file still stood, isBookDownloaded would find all
    // three parts and accept a file that this key cannot decrypt.
    if (QFileInfo::exists(finalPath) && !QFile::remove(finalPath))
        throw Error(QStringLiteral("Cannot replace the earlier book file"));
    co_await _storage->write(storage::keyEntry(contentCode), QString::fromLatin1(bookKey.key.toBase64()));
    co_await _storage->write(storage::ivEntry(contentCode), QString::fromLatin1(bookKey.iv.toBase64()));
    replaceFile(part.path, finalPath);
    part.path.clear();
}

QCoro::Task<QString> BookService::decryptPdf(QString contentCode)
{
    storage::checkContentCode(contentCode);
    // Keeps a download of the same book from changing the key, the IV or the file between the
    // reads below.
    const auto lock = co_await BookLock::acquire(m_env.paths.dataDir, contentCode);
    const std::optional<QString> keyText = co_await _storage->read(storage::keyEntry(contentCode));
    const std::optional<QString> ivText = co_await _storage->read(storage::ivEntry(contentCode));
    if (!keyText || !ivText)
        throw Error(QStringLiteral("Encryption keys not found for file: ") + contentCode);
    const QByteArray key = decodeKey(*keyText, 32);
    const QByteArray iv = decodeKey(*ivText, 16);
    const QString directory = _getStorageDirectory();
    storage::removePartialFiles(directory, contentCode, QStringLiteral(".pdf"));
    const QString source = storage::bookFile(directory, contentCode);
    const QString target = storage::decryptedFile(directory, contentCode);

    // Holds only copies, so the worker needs nothing from the service while it runs.
    auto decrypt = [key, iv, source, target, directory, contentCode] {
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly))
            throw Error(QStringLiteral("Cannot read the book file: %1").arg(in.errorString()));
        // Checked before a partial file is made: 4100 bytes, for example, leave 4 over after 256
        // blocks of 16.
        if (in.size() == 0 || in.size() % 16 != 0)
            throw Error(QStringLiteral("Input data length must be a multiple of cipher's block size"));
        // The clear text goes to a partial file that becomes the PDF only once the padding
        // has proved the whole book sound.
        const auto part = openPart(storage::partialFileTemplate(directory, contentCode, QStringLiteral(".pdf")));
        BookDecryptor decryptor(key, iv);
        QByteArray plain;
        while (!in.atEnd()) {
            const QByteArray piece = in.read(kFilePiece);
            // An empty read alone does not tell a failure from the end of the file; the error code
            // does.
            if (piece.isEmpty() && in.error() != QFileDevice::NoError)
                throw Error(QStringLiteral("Cannot read the book file: %1").arg(in.errorString()));
            plain.clear();
            decryptor.update(piece, plain);
            writeAll(*part, plain);
        }
        plain.clear();
        // Throws before finishPart when the padding is wrong: the partial file then goes with its
        // object, and the target stays untouched.
        decryptor.finish(plain);
        writeAll(*part, plain);
        // Deletes the clear text if the move to the target fails.
        PartGuard finished{finishPart(*part)};
        replaceFile(finished.path, target);
        finished.path.clear();
    };
    co_await runOnWorker(std::move(decrypt));
    co_return target;
}

} // namespace kovalin

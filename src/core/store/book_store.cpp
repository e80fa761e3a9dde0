#include "core/store/book_store.h"

#include "core/async/task_runner.h"
#include "core/platform/file_system.h"
#include "core/store/book_cipher.h"
#include "core/store/book_index.h"
#include "core/store/book_lock.h"
#include "core/store/book_read_device.h"
#include "core/store/part_files.h"
#include "core/store/storage_layout.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <functional>
#include <limits>

namespace kovalin {

namespace {

using storage::finishPart;
using storage::openPart;
using storage::PartGuard;
using storage::writeAll;
using storage::writeIndexPart;

constexpr qint64 kFilePiece = 1 << 20;

QByteArray decodeKey(const QString &text, int size)
{
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != size)
        throw BookKeyError(QStringLiteral("The stored book key is damaged"));
    return decoded.decoded;
}

// An index is a few bytes a stretch; anything much larger is not one.
constexpr qint64 kMaxIndexBytes = qint64{64} << 20;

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
std::unique_ptr<QIODevice> decryptInMemory(const QString &source, const BookKey &bookKey)
{
    QByteArray content;
    decryptWhole(source, bookKey, kMaxLenientBookBytes, [&content](const QByteArray &plain) { content += plain; });
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(content);
    buffer->open(QIODevice::ReadOnly);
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

BookStore::BookStore(Environment &env, QObject *parent) : QObject(parent), m_env(env), m_secrets(env.secretStore) {}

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

QCoro::Task<> BookStore::store(QString contentCode, BookKey key, QByteArray digest, QString bookPart, QString indexPart)
{
    PartGuard book{std::move(bookPart)};
    PartGuard index{std::move(indexPart)};
    const QString directory = this->directory();
    const QString bookPath = storage::bookFile(directory, contentCode);
    const QString indexPath = storage::indexFile(directory, contentCode);
    // An index left without its book is made again when it does not fit.
    for (const QString &old : {indexPath, bookPath}) {
        if (QFileInfo::exists(old) && !QFile::remove(old))
            throw Error(QStringLiteral("Cannot replace the earlier book file"));
    }
    co_await m_secrets->write(storage::keyEntry(contentCode), QString::fromLatin1(key.key.toBase64()));
    co_await m_secrets->write(storage::ivEntry(contentCode), QString::fromLatin1(key.iv.toBase64()));
    co_await m_secrets->write(storage::digestEntry(contentCode), QString::fromLatin1(digest.toBase64()));
    replaceFile(book.path, bookPath);
    book.path.clear();
    replaceFile(index.path, indexPath);
    index.path.clear();
}

QCoro::Task<> BookStore::remove(QString contentCode, Removal removal)
{
    // What an earlier version stored under a code the whole rule now refuses goes too.
    storage::checkStoredContentCode(contentCode);
    const QString directory = this->directory();
    co_await m_secrets->remove(storage::keyEntry(contentCode));
    co_await m_secrets->remove(storage::ivEntry(contentCode));
    co_await m_secrets->remove(storage::digestEntry(contentCode));
    storage::removePartialFiles(directory, contentCode, QStringLiteral(".enc"));
    storage::removeBookFiles(directory, contentCode);
    if (removal == Removal::Whole)
        m_env.readingState->forgetBook(contentCode);
}

QCoro::Task<std::shared_ptr<QIODevice>> BookStore::openForReading(QString contentCode)
{
    const ReadableBook book = co_await prepareForReading(contentCode);
    QThread *home = thread();
    auto open = [book, home]() -> std::shared_ptr<QIODevice> {
        std::shared_ptr<QIODevice> device = openReadable(book);
        device->moveToThread(home);
        return device;
    };
    std::shared_ptr<QIODevice> device = co_await runOnWorker(std::move(open));
    co_return device;
}

QCoro::Task<ReadableBook> BookStore::prepareForReading(QString contentCode)
{
    storage::checkStoredContentCode(contentCode);
    const auto lock = co_await BookLock::acquire(m_env.paths.dataDir, contentCode, m_env.settings.bookLockWait);
    const Cancellation::Work closingWaitsForThis(m_env.cancellation);
    const BookKey bookKey = co_await readKey(contentCode);
    const std::optional<QByteArray> digest = co_await readDigest(contentCode);
    const QString directory = this->directory();
    const auto stopWhenClosing = [cancellation = m_env.cancellation] { cancellation->throwIfCancelled(); };
    auto check = [bookKey, digest, directory, contentCode, stopWhenClosing] {
        return checkedIndex(directory, contentCode, bookKey, digest, stopWhenClosing);
    };
    const CheckedIndex checked = co_await runOnWorker(std::move(check));
    if (checked.learnedDigest)
        co_await m_secrets->write(storage::digestEntry(contentCode),
                                  QString::fromLatin1(checked.learnedDigest->toBase64()));
    co_return ReadableBook{storage::bookFile(directory, contentCode), bookKey, checked.index};
}

std::unique_ptr<QIODevice> openReadable(const ReadableBook &book)
{
    if (!book.index)
        return decryptInMemory(book.file, book.key);
    // A file whose index was found is no longer there as a file of ours: a link, a pipe, or one
    // of another length in its place.
    auto device = std::make_unique<BookReadDevice>(book.file, book.key.key, book.key.iv, *book.index);
    if (!device->open(QIODevice::ReadOnly))
        throw BookDamagedError(device->errorString());
    return device;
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
        throw BookKeyError(QStringLiteral("Encryption keys not found for file: ") + contentCode);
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

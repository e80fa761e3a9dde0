// The offline store against a library whose answers each test controls: downloads, reading,
// decrypting and damage.
#include "fake_library.h"

using namespace kovalin;
using namespace std::chrono_literals;

// Three downloads of B1 follow the first one: one the library fails, one that arrives empty and
// one that succeeds. Only the last may make isDownloaded true. What remains of the old book does
// not count, because without its IV it can no longer be decrypted.
TEST_F(FakeLibrary, aFailedDownloadBesideAnOldBookLeavesNoBookThatCannotBeDecrypted)
{
    sync();
    // The book's IV entry went missing: the next run downloads the book again, and that fails.
    test::waitFor((*env)->secretStore->remove(storage::ivEntry(QStringLiteral("B1"))));
    // The failure is set only after the first sync, so there is an old copy of B1 for the failed
    // download to sit beside.
    contentFailing = {"B1"};
    sync();
    BookStore service(env->env());
    EXPECT_FALSE(test::waitFor(service.isDownloaded(QStringLiteral("B1"))));

    // The empty answer comes first, while B1 still counts as missing; the good answer then shows
    // that neither failure keeps a later sync from fetching the book.
    for (const bool empty : {true, false}) {
        emptyContent = empty;
        contentFailing.clear();
        sync();
        EXPECT_EQ(test::waitFor(service.isDownloaded(QStringLiteral("B1"))), !empty);
    }
    expectIntact("B1");
    // The count is exactly one: the empty answer logs this message, while the failed request
    // before it and the good download after it must not.
    EXPECT_EQ(
        env->capture().count(QStringLiteral("DEBUG__Error downloading book B1: Exception: The book has no content")),
        1);
}

// Two separate managers stand for two syncs of the same storage. The one that comes second has to
// find the book already fetched instead of asking the library again.
TEST_F(FakeLibrary, twoSyncsDownloadingOneBookAtOnceFetchItOnce)
{
    borrowed = {"B1"};
    // The delay keeps the first download under way long enough for the second manager to reach the
    // same book; with an instant answer the two might never overlap.
    contentDelay = 300ms;
    BookSync first(env->env());
    BookSync second(env->env());
    auto a = first.synchronise();
    auto b = second.synchronise();
    auto again = first.synchronise(); // the same manager: returns at once
    EXPECT_TRUE(again.isReady());
    test::waitFor(std::move(a), 30s);
    test::waitFor(std::move(b), 30s);
    // The counter is read only after both syncs have ended, so a late second request would be
    // counted too.
    EXPECT_EQ(contentRequests.load(), 1);
    expectIntact("B1");
}

// One good PDF of B1 is made first, then decryption is made to fail in each way the cases name.
// The PDF must come out unchanged, and no failure may leave a PDF or a partial file of its own.
TEST_F(FakeLibrary, decryptionErrorsLeaveNoNewPdf)
{
    sync();
    BookStore service(env->env());
    const QString pdf = test::waitFor(service.decrypt(QStringLiteral("B1")));
    QFile written(pdf);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), contentOf("B1"));
    written.close();

    // A corrupt book file never replaces the good PDF, nor leaves a partial one.
    QFile book(storage::bookFile(storageDir(), QStringLiteral("B1")));
    ASSERT_TRUE(book.open(QIODevice::ReadWrite));
    book.seek(book.size() - 1);
    const char last = book.read(1).at(0);
    // Reading the byte moved the position to the end of the file, so without this second seek the
    // write would append a byte instead of changing the last one.
    book.seek(book.size() - 1);
    // In counter mode a flipped bit of the file flips the same bit of the text. Padding bytes run
    // from 1 to 16, so the last one turns into 65 to 80 (1 ^ 0x40 is 65), which is no valid
    // padding.
    book.write(QByteArray(1, char(last ^ 0x40)));
    book.close();
    // As an earlier version stored a book: without the digest of its index, and without an index.
    const auto storedBeforeDigests = [&](const QString &code) {
        test::waitFor((*env)->secretStore->remove(storage::digestEntry(code)));
        QFile::remove(storage::indexFile(storageDir(), code));
    };
    // The cases build on each other and their order matters: the second B1 case reuses the byte
    // damaged above, and the second B2 case reuses the file that the first one shortened. Each
    // pair shows the same damage first with the digest stored, then without it.
    struct Case {
        QString code;
        std::function<void()> prepare;
        QString error;
    } cases[] = {
        {QStringLiteral("B1"), [] {}, QStringLiteral("Exception: The book file is damaged")},
        {QStringLiteral("B1"), [&] { storedBeforeDigests(QStringLiteral("B1")); },
         QStringLiteral("Exception: Invalid or corrupted pad block")},
        {QStringLiteral("B2"),
         [&] {
             // The QFile is reused for another path, which works only because it was closed above.
             book.setFileName(storage::bookFile(storageDir(), QStringLiteral("B2")));
             book.open(QIODevice::ReadWrite);
             // Encrypted books are whole 16-byte blocks, so three bytes less leaves a remainder of
             // 13 and the length alone gives the damage away.
             book.resize(book.size() - 3);
             book.close();
         },
         QStringLiteral(
             "Exception: The book file is damaged (Input data length must be a multiple of cipher's block size)")},
        {QStringLiteral("B2"), [&] { storedBeforeDigests(QStringLiteral("B2")); },
         QStringLiteral("Exception: Input data length must be a multiple of cipher's block size")},
        {QStringLiteral("B3"),
         [&] { test::waitFor((*env)->secretStore->remove(storage::ivEntry(QStringLiteral("B3")))); },
         QStringLiteral("Exception: Encryption keys not found for file: B3")},
        {QStringLiteral("a/b"), [] {}, QStringLiteral("Exception: The content code cannot name a file")},
    };
    // A decryption that succeeds is a failure here. The errors are compared by their start only,
    // so text may follow the expected words.
    for (Case &c : cases) {
        SCOPED_TRACE(c.code.toStdString());
        c.prepare();
        try {
            test::waitFor(service.decrypt(c.code));
            ADD_FAILURE() << "decrypted";
        } catch (const Error &error) {
            EXPECT_TRUE(error.text().startsWith(c.error)) << error.text().toStdString();
        }
    }
    // This opens the path of the first decryption again, after two failed decryptions of the same
    // book, so it would show a PDF that was emptied, replaced or removed.
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), contentOf("B1"));
    EXPECT_FALSE(fileExists(QStringLiteral("B2.pdf")));
    EXPECT_FALSE(fileExists(QStringLiteral("B3.pdf")));
    // Hidden files are listed as well, so a partial file whose name starts with a dot would not be
    // missed.
    for (const QString &name : QDir(storageDir()).entryList(QDir::Files | QDir::Hidden))
        EXPECT_FALSE(name.endsWith(QLatin1String(".part"))) << name.toStdString();
}

// The index from the download serves as the yardstick. After each way of losing or spoiling the
// index, reading must still give the whole book and leave on disk an index with the same layout.
// The last part follows the reading state through a sync that takes a book away.
TEST_F(FakeLibrary, aBookIsReadFromItsEncryptedFileWithAnIndexMadeWhenMissingOrNotFitting)
{
    sync();
    BookStore store(env->env());
    const auto readAll = [&](const QString &code) {
        // The device is held in a variable so that it lives until all of it has been read.
        const std::shared_ptr<QIODevice> device = test::waitFor(store.openForReading(code));
        return device->readAll();
    };
    // The index on disk, when it fits the book file with the book's key.
    const auto storedIndex = [&](const QString &code) -> std::optional<BookIndex> {
        QFile file(storage::indexFile(storageDir(), code));
        const auto key = secret(storage::keyEntry(code));
        // No key, no index file and an index that does not fit all give the same empty result, so
        // the callers need to check only once.
        if (!key || !file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const qint64 bookLength = QFileInfo(storage::bookFile(storageDir(), code)).size();
        // The index is checked against the current length of the book file and the book's key,
        // which is what lets an index from another download be told apart.
        return BookIndex::deserialise(file.readAll(), bookLength, QByteArray::fromBase64(key->toLatin1()));
    };
    const std::optional<BookIndex> keptWhileDownloading = storedIndex(QStringLiteral("B1"));
    ASSERT_TRUE(keptWhileDownloading);
    struct Case {
        const char *name;
        std::function<void()> prepare;
    } cases[] = {
        {"as downloaded", [] {}},
        {"stored by an earlier version, without an index",
         [&] { QFile::remove(storage::indexFile(storageDir(), QStringLiteral("B1"))); }},
        {"the index of another download",
         [&] {
             // QFile::copy does not overwrite an existing file, so B1's own index has to go first
             // or the copy would fail and leave the good index in place.
             QFile::remove(storage::indexFile(storageDir(), QStringLiteral("B1")));
             QFile::copy(storage::indexFile(storageDir(), QStringLiteral("B2")),
                         storage::indexFile(storageDir(), QStringLiteral("B1")));
         }},
        {"a damaged index",
         [&] {
             QFile file(storage::indexFile(storageDir(), QStringLiteral("B1")));
             // A failed assertion in this lambda returns from the lambda alone; the test goes on
             // with the case but is still marked as failed.
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             file.seek(30);
             file.write("\x7f");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        // Reading also repairs the index, so every case starts from a fitting one, whatever the
        // case before it did.
        EXPECT_EQ(readAll(QStringLiteral("B1")), contentOf("B1"));
        // The same stretches for the same file, whoever made them, and an index on disk that fits.
        const std::optional<BookIndex> stored = storedIndex(QStringLiteral("B1"));
        ASSERT_TRUE(stored);
        EXPECT_TRUE(stored->sameLayout(*keptWhileDownloading));
    }
    // Reading must not leave a decrypted copy: only encrypted books and indexes may lie in the
    // folder. Subfolders are not listed.
    for (const QString &name : QDir(storageDir()).entryList(QDir::Files | QDir::Hidden))
        EXPECT_TRUE(name.endsWith(QLatin1String(".enc")) || name.endsWith(QLatin1String(".idx"))) << name.toStdString();

    // Where the reader stopped goes with the book, as does its index; so does a place that an
    // earlier version kept in the preferences.
    ReadingState &reading = *(*env)->readingState;
    reading.setBook(QStringLiteral("B2"), BookReading{7});
    reading.setBook(QStringLiteral("B3"), BookReading{4});
    // The state is written in the background; without this wait the check for B2's file below
    // could run before the file exists.
    test::waitFor(reading.writesDone());
    const QString earlierPlace = QStringLiteral("reading_place_B2");
    (*env)->preferences->setValue(earlierPlace, QStringLiteral("7"));
    ASSERT_TRUE(QFileInfo::exists(reading.bookFile(QStringLiteral("B2"))));
    // B2 is no longer borrowed, so this sync removes it with all that belongs to it. B3 stays
    // borrowed and shows that only the returned book loses its place.
    borrowed = {"B1", "B3"};
    sync();
    EXPECT_FALSE(fileExists(QStringLiteral("B2.idx")));
    EXPECT_EQ(reading.book(QStringLiteral("B2")), BookReading{});
    EXPECT_FALSE(QFileInfo::exists(reading.bookFile(QStringLiteral("B2"))));
    EXPECT_FALSE((*env)->preferences->value(earlierPlace));
    EXPECT_EQ(reading.book(QStringLiteral("B3")).place, 4);
}

// The reader and the command line's "open" use the store with no network at hand: opening,
// decrypting and removing a book build no network object. Removing keeps where the reader
// stopped only when asked to, as fetching a damaged book anew does.
TEST_F(FakeLibrary, aBookIsOpenedDecryptedAndRemovedWithoutANetwork)
{
    sync();
    int networksMade = 0;
    (*env)->makeNetwork = [&networksMade] {
        ++networksMade;
        return std::make_unique<QNetworkAccessManager>();
    };
    ReadingState &reading = *(*env)->readingState;
    reading.setBook(QStringLiteral("B1"), BookReading{3});
    reading.setBook(QStringLiteral("B2"), BookReading{5});
    BookStore store(env->env());
    EXPECT_EQ(test::waitFor(store.openForReading(QStringLiteral("B1")))->readAll(), contentOf("B1"));
    // This also puts a PDF of B2 on disk, so the check below shows that removing a book takes its
    // decrypted copy along.
    EXPECT_TRUE(QFileInfo::exists(test::waitFor(store.decrypt(QStringLiteral("B2")))));

    test::waitFor(store.remove(QStringLiteral("B1"), BookStore::Removal::KeepingReadingState));
    // Without the second argument the reading state goes with the book, so B2 falls back to the
    // default state while B1 keeps place 3.
    test::waitFor(store.remove(QStringLiteral("B2")));
    for (const char *code : {"B1", "B2"}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(test::waitFor(store.isDownloaded(QString::fromLatin1(code))));
        EXPECT_FALSE(secret(storage::keyEntry(QString::fromLatin1(code))));
        EXPECT_FALSE(fileExists(QString::fromLatin1(code) + QStringLiteral(".enc")));
        EXPECT_FALSE(fileExists(QString::fromLatin1(code) + QStringLiteral(".pdf")));
    }
    EXPECT_EQ(reading.book(QStringLiteral("B1")).place, 3);
    EXPECT_EQ(reading.book(QStringLiteral("B2")), BookReading{});
    EXPECT_EQ(networksMade, 0);
}

// Each case flips one bit in a copy of the good book. With an index the book opens and the damage
// shows at reading; without one the whole file has to be checked at opening, so the error comes
// there.
TEST_F(FakeLibrary, aDamagedBookIsRefusedOrItsDamagedStretchIsNotRead)
{
    borrowed = {"B1"};
    sync();
    BookStore store(env->env());
    const QString path = storage::bookFile(storageDir(), QStringLiteral("B1"));
    QFile book(path);
    ASSERT_TRUE(book.open(QIODevice::ReadOnly));
    const QByteArray good = book.readAll();
    book.close();
    const QByteArray index = [&] {
        QFile file(storage::indexFile(storageDir(), QStringLiteral("B1")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    // A flip in the last byte spoils the padding; in the middle, only the tags can tell.
    struct Case {
        const char *name;
        qint64 at;
        bool withIndex;
        const char *openError; // empty when the book opens and only reading the stretch fails
    } cases[] = {
        {"end, with an index", good.size() - 1, true, ""},
        {"middle, with an index", good.size() / 2, true, ""},
        {"start, with an index", 0, true, ""},
        {"end, stored without an index", good.size() - 1, false, "Invalid or corrupted pad block"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray damaged = good;
        damaged[c.at] = char(damaged[c.at] ^ 0x40);
        // Both files are written anew for every case, so neither the damage nor a removed index
        // carries over from the case before.
        for (const auto &[file, bytes] :
             {std::pair{path, damaged}, std::pair{storage::indexFile(storageDir(), QStringLiteral("B1")), index}}) {
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(bytes);
        }
        if (!c.withIndex)
            QFile::remove(storage::indexFile(storageDir(), QStringLiteral("B1")));
        try {
            const std::shared_ptr<QIODevice> device = test::waitFor(store.openForReading(QStringLiteral("B1")));
            // Reaching this line means the book opened, which is right only for cases that name no
            // opening error.
            EXPECT_STREQ(c.openError, "");
            auto *reader = qobject_cast<BookReadDevice *>(device.get());
            ASSERT_TRUE(reader);
            // Not one byte may come out. The device then ends like an empty one, so isDamaged is
            // what tells damage from a book without text.
            EXPECT_EQ(device->readAll(), QByteArray());
            EXPECT_TRUE(reader->isDamaged());
        } catch (const Error &error) {
            // A case that names no opening error must not end up here; the second condition fails
            // it, which the text comparison alone would not do.
            EXPECT_TRUE(error.text().contains(QString::fromLatin1(c.openError)) && *c.openError)
                << error.text().toStdString();
        }
    }
}

// Two lock files are tried: one without an owner's id, which must not block its book for good, and
// one that is really held, which must be waited for.
TEST(BookLock, anEmptyLockFileThatAKilledProcessLeftIsTakenOverButALiveHoldersIsNot)
{
    test::TempFolders folders;
    const QString dataDir = folders.paths().dataDir;
    ASSERT_TRUE(QDir().mkpath(dataDir + QStringLiteral("/locks")));
    // As a process killed between making its lock file and writing its id into it leaves it.
    QFile empty(dataDir + QStringLiteral("/locks/B1.lock"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    // The file is dated a minute back so that it looks left over, and not like one that a running
    // process has just made and is about to fill.
    ASSERT_TRUE(empty.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    empty.close();
    EXPECT_NO_THROW(test::waitFor(BookLock::acquire(dataDir, QStringLiteral("B1")), 10s));

    QLockFile holder(dataDir + QStringLiteral("/locks/B2.lock"));
    ASSERT_TRUE(holder.tryLock(0));
    auto waiting = BookLock::acquire(dataDir, QStringLiteral("B2"));
    // The waiting acquire gets time to take the lock wrongly; checked at once, it could look
    // unready simply because it had not started.
    test::spinFor(300ms);
    EXPECT_FALSE(waiting.isReady()) << "a live holder's lock was taken";
    holder.unlock();
    EXPECT_NO_THROW(test::waitFor(std::move(waiting), 10s));
}

// On Windows "nul" names a device, so it cannot serve as a file name there. A book already stored
// under such a code must still decrypt and be cleared away with its secrets and cover.
TEST_F(FakeLibrary, aBookThatAnEarlierVersionStoredUnderANowRefusedCodeOpensAndIsCleared)
{
    const QString code = QStringLiteral("nul");
    const BookKey key = BookKey::generate();
    // The key, the IV and the files are put in place by hand, because a sync is not the way to get
    // a book under a refused code. No index and no digest are stored.
    test::waitFor((*env)->secretStore->write(storage::keyEntry(code), QString::fromLatin1(key.key.toBase64())));
    test::waitFor((*env)->secretStore->write(storage::ivEntry(code), QString::fromLatin1(key.iv.toBase64())));
    ASSERT_TRUE(QDir().mkpath(storage::coverFolder(storageDir())));
    for (const auto &[path, bytes] :
         {std::pair{storage::bookFile(storageDir(), code), encryptBook("%PDF-1.4", key.key, key.iv)},
          std::pair{storage::coverFile(storageDir(), code), QByteArray("cover")}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    BookStore store(env->env());
    QFile pdf(test::waitFor(store.decrypt(code)));
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_EQ(pdf.readAll(), QByteArray("%PDF-1.4"));

    BookSync manager(env->env());
    // Clearing has to find this book by what is stored, as the test never lists the code as
    // borrowed.
    test::waitFor(manager.removeAllBooks());
    EXPECT_FALSE(secret(storage::keyEntry(code)));
    EXPECT_FALSE(fileExists(code + QStringLiteral(".enc")));
    EXPECT_FALSE(fileExists(QStringLiteral("covers/nul.jpg")));
}

TEST_F(FakeLibrary, theStorageFolderIsOwnerOnlyWhenMadeAndWhenFoundOpen)
{
    const auto modeOf = [](const QString &path) {
        struct stat info {};
        // A failed stat gives 07777, which a mode masked with 0777 can never equal, so a missing
        // folder cannot pass for one with the right mode.
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 0777) : 07777;
    };
    // With this mask a folder made with the usual 0777 would end up as 0755, so a result of 0700
    // must come from the storage code and not from the tester's own mask. The old mask is put back
    // right after the sync.
    const mode_t umask = ::umask(0022);
    sync();
    ::umask(umask);
    EXPECT_EQ(modeOf(storageDir()), 0700u);
    // The folder is opened to others by hand; the next sync finds it already there and has to
    // narrow it again.
    ASSERT_EQ(::chmod(QFile::encodeName(storageDir()).constData(), 0755), 0);
    sync();
    EXPECT_EQ(modeOf(storageDir()), 0700u);
}

namespace {

// The most memory the process has held so far, in KiB (Linux).
qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // From a line such as "VmHWM:   12345 kB" the first six characters are cut off, the blanks
        // trimmed, and the part before the next space gives 12345.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// A file that cannot be opened gives the same empty result as an empty one, so callers that need
// content must check for it.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opening follows a link and writes to its target, so whatever else may stand at the path has to
// be removed first.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Removes whatever stands at the path: a file, a link, a pipe or an empty folder.
void removeAnything(const QString &path)
{
    // isDir also holds for a link to a folder, which rmdir would not remove; such a link is
    // deleted as a file.
    if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
        QDir().rmdir(path);
    else
        QFile::remove(path);
}

} // namespace

// The digest and the keys stay untouched in the secret store while the files around them change. A
// changed book must be reported as damaged, and a changed index beside a good book must be made
// anew. Neither may show altered text, hang or fill the memory.
TEST_F(FakeLibrary, localFilesChangedAroundABookEndInTheDamageMessageOrACorrectRebuildNeverInChangedText)
{
    borrowed = {"B1", "B2"};
    sync();
    const QString code = QStringLiteral("B1");
    const QString bookPath = storage::bookFile(storageDir(), code);
    const QString indexPath = storage::indexFile(storageDir(), code);
    const QByteArray goodBook = fileBytes(bookPath);
    const QByteArray goodIndex = fileBytes(indexPath);
    const QByteArray otherBook = fileBytes(storage::bookFile(storageDir(), QStringLiteral("B2")));
    const QByteArray otherIndex = fileBytes(storage::indexFile(storageDir(), QStringLiteral("B2")));
    ASSERT_FALSE(goodBook.isEmpty() || goodIndex.isEmpty());
    // The bytes are taken by value, so the good copies stay as they are for the cases that follow.
    const auto flipped = [](QByteArray bytes, qsizetype at, char mask) {
        bytes[at] = char(bytes[at] ^ mask);
        return bytes;
    };
    // A pipe with a writer that the test holds: a reading that waited on it would wait until the
    // case's limit, then end as the test closes its end.
    int pipeWriter = -1;
    enum class Outcome { Damaged, Rebuilt };
    struct Case {
        const char *name;
        std::function<void()> prepare;
        Outcome outcome;
    } cases[] = {
        {"book byte flipped, index deleted",
         [&] {
             writeBytes(bookPath, flipped(goodBook, goodBook.size() / 2, 0x04));
             QFile::remove(indexPath);
         },
         Outcome::Damaged},
        {"book byte made a high byte, index deleted",
         [&] {
             // The top bit of the second byte is flipped: a text byte such as 0x50 would decrypt
             // to 0xD0, outside ASCII.
             writeBytes(bookPath, flipped(goodBook, 1, char(0x80)));
             QFile::remove(indexPath);
         },
         Outcome::Damaged},
        {"book byte flipped, index byte flipped",
         [&] {
             writeBytes(bookPath, flipped(goodBook, goodBook.size() / 3, 0x01));
             writeBytes(indexPath, flipped(goodIndex, 40, 0x01));
         },
         Outcome::Damaged},
        {"index byte flipped", [&] { writeBytes(indexPath, flipped(goodIndex, goodIndex.size() - 40, 0x10)); },
         Outcome::Rebuilt},
        {"index of another download", [&] { writeBytes(indexPath, otherIndex); }, Outcome::Rebuilt},
        {"book and index of another download",
         [&] {
             // These two files fit each other, so only what is kept outside them, B1's own
             // secrets, can show that they are not B1's.
             writeBytes(bookPath, otherBook);
             writeBytes(indexPath, otherIndex);
         },
         Outcome::Damaged},
        {"index a link to /dev/zero",
         [&] {
             QFile::remove(indexPath);
             // This source never ends: reading the index to its end without a limit would run into
             // the time or memory bound below.
             ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), indexPath));
         },
         Outcome::Rebuilt},
        {"book a link to the good book elsewhere",
         [&] {
             const QString elsewhere = QFileInfo(storageDir()).absolutePath() + QStringLiteral("/elsewhere.enc");
             writeBytes(elsewhere, goodBook);
             QFile::remove(bookPath);
             // The bytes behind the link are the right ones, yet the case expects damage: a book
             // file that is a link is not accepted, whatever it points to.
             ASSERT_TRUE(QFile::link(elsewhere, bookPath));
         },
         Outcome::Damaged},
        {"index a pipe",
         [&] {
             QFile::remove(indexPath);
             ASSERT_EQ(::mkfifo(QFile::encodeName(indexPath).constData(), 0600), 0);
             // On Linux, opening a pipe for reading and writing succeeds at once, whereas a
             // write-only, non-blocking open fails while nobody reads.
             pipeWriter = ::open(QFile::encodeName(indexPath).constData(), O_RDWR | O_NONBLOCK);
             ASSERT_GE(pipeWriter, 0);
             // Four bytes lie ready, so a reader would get a beginning and then wait for the rest.
             ASSERT_EQ(::write(pipeWriter, "KBIX", 4), 4);
         },
         Outcome::Rebuilt},
        {"index a folder",
         [&] {
             QFile::remove(indexPath);
             ASSERT_TRUE(QDir().mkdir(indexPath));
         },
         Outcome::Rebuilt},
        {"index a sparse file of 2 GiB",
         [&] {
             QFile::remove(indexPath);
             QFile sparse(indexPath);
             ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
             // Resizing sets the length without writing data, so the file takes hardly any disk
             // space. The cast comes before the shift because 2 << 30 is 2147483648, one more than
             // a 32-bit int can hold.
             ASSERT_TRUE(sparse.resize(qint64(2) << 30));
         },
         Outcome::Rebuilt},
    };
    BookStore store(env->env());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        // Measured after the case is prepared, so that the memory used for preparing it does not
        // count against the reading.
        const qint64 peakBefore = peakResidentKiB();
        QByteArray shown;
        bool damaged = false;
        try {
            const std::shared_ptr<QIODevice> device = test::waitFor(store.openForReading(code), 20s);
            shown = device->readAll();
            auto *reader = qobject_cast<BookReadDevice *>(device.get());
            damaged = reader && reader->isDamaged();
        } catch (const BookDamagedError &) {
            // Damage may show at opening, as this error, or at reading, through the device's flag;
            // both count the same. This handler stands before the general one, so that only errors
            // that do not name damage reach that.
            damaged = true;
        } catch (const Error &error) {
            ADD_FAILURE() << "failed without naming damage: " << error.text().toStdString();
        }
        if (pipeWriter >= 0) {
            ::close(pipeWriter);
            pipeWriter = -1;
        }
        // Nothing of a changed book is ever shown: either all of the book as served, or nothing.
        if (c.outcome == Outcome::Rebuilt) {
            EXPECT_FALSE(damaged);
            EXPECT_EQ(shown, contentOf("B1"));
        } else {
            EXPECT_TRUE(damaged);
            EXPECT_TRUE(shown.isEmpty()) << shown.size() << " bytes shown";
        }
        // The bound is 64 MiB, far below the 2 GiB of the sparse index, so loading that file whole
        // would break it.
        EXPECT_LT(peakResidentKiB() - peakBefore, 64 * 1024) << "KiB more held at the peak";
        // Whatever stands at the two paths is removed before the good bytes return: writing
        // straight away would go through a link, wait on the pipe or fail on the folder.
        removeAnything(indexPath);
        removeAnything(bookPath);
        writeBytes(bookPath, goodBook);
        writeBytes(indexPath, goodIndex);
    }
    // The book's own files are as they came, and it reads.
    EXPECT_EQ(test::waitFor(store.openForReading(code))->readAll(), contentOf("B1"));
}

// Removing the digest entry makes each book look as if it had been stored without one. The first
// reading must store a digest, and after that the same book is refused once its file changes.
TEST_F(FakeLibrary, aBookStoredBeforeDigestsGetsOneAtItsFirstReadingAndIsHeldToIt)
{
    borrowed = {"B1", "B2"};
    sync();
    BookStore store(env->env());
    const QByteArray downloaded =
        QByteArray::fromBase64(secret(storage::digestEntry(QStringLiteral("B1")))->toLatin1());
    ASSERT_FALSE(downloaded.isEmpty());
    // B1 kept its index (from the download: the digest learned is the download's own); B2 lost it
    // and is trusted as it is found, in one pass.
    for (const QString &code : {QStringLiteral("B1"), QStringLiteral("B2")}) {
        SCOPED_TRACE(code.toStdString());
        test::waitFor((*env)->secretStore->remove(storage::digestEntry(code)));
        if (code == QStringLiteral("B2"))
            QFile::remove(storage::indexFile(storageDir(), code));
        EXPECT_EQ(test::waitFor(store.openForReading(code))->readAll(), contentOf(code.toStdString()));
        const std::optional<QString> learned = secret(storage::digestEntry(code));
        ASSERT_TRUE(learned);
        if (code == QStringLiteral("B1")) {
            // Only B1 is compared with the download's digest, because its index was left in place;
            // for B2 it is enough that a digest was learned.
            EXPECT_EQ(QByteArray::fromBase64(learned->toLatin1()), downloaded);
        }

        // From then on a changed file is damage, as for a book downloaded with its digest.
        const QString bookPath = storage::bookFile(storageDir(), code);
        QByteArray book = fileBytes(bookPath);
        book[book.size() / 2] = char(book[book.size() / 2] ^ 0x02);
        writeBytes(bookPath, book);
        // With the index gone, a new one could be made from the changed book, so only the digest
        // learned before can show that the book is no longer the same.
        QFile::remove(storage::indexFile(storageDir(), code));
        EXPECT_THROW(test::waitFor(store.openForReading(code)), BookDamagedError);
        EXPECT_THROW(test::waitFor(store.decrypt(code)), BookDamagedError);
        EXPECT_FALSE(fileExists(code + QStringLiteral(".pdf")));
    }

    // Returned books take their digests along.
    borrowed = {};
    sync();
    for (const QString &code : {QStringLiteral("B1"), QStringLiteral("B2")})
        EXPECT_FALSE(secret(storage::digestEntry(code))) << code.toStdString();
}

// The same kind of foreign text is tried in two sizes, each without digest or index. The small
// book may be read whole by the lenient decoder; the large one must be refused without being
// loaded.
TEST_F(FakeLibrary, onlyASmallBookWithoutADigestIsReadWholeWhenItsTextIsNotOurs)
{
    borrowed = {"B1"};
    sync();
    const QString code = QStringLiteral("B1");
    const auto key = secret(storage::keyEntry(code));
    const auto iv = secret(storage::ivEntry(code));
    ASSERT_TRUE(key && iv);
    test::waitFor((*env)->secretStore->remove(storage::digestEntry(code)));
    // Text of another writer: a three-byte UTF-8 sequence, which only the lenient decoder takes.
    const auto lenientBook = [&](qsizetype length) {
        QByteArray text = "%PDF-1.4 \xE2\x82\xAC " + QByteArray(length, 'a');
        // Padding always adds 1 to 16 bytes. For the small case the text is 9 + 3 + 1 + 1000 =
        // 1013 bytes, which leaves 5 over a multiple of 16, so 11 bytes of value 11 bring it to
        // 1024.
        const int pad = 16 - int(text.size() % 16);
        text.append(QByteArray(pad, char(pad)));
        return aes256Ctr(text, QByteArray::fromBase64(key->toLatin1()), QByteArray::fromBase64(iv->toLatin1()));
    };
    BookStore store(env->env());
    struct Case {
        const char *name;
        qsizetype length;
        bool opens;
    } cases[] = {{"small", 1000, true}, {"over 64 MiB", qsizetype(65) << 20, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(storage::bookFile(storageDir(), code), lenientBook(c.length));
        // The index from the download belongs to the replaced book, so it is removed and the store
        // has only the book file to go by.
        QFile::remove(storage::indexFile(storageDir(), code));
        const qint64 peakBefore = peakResidentKiB();
        try {
            const QByteArray shown = test::waitFor(store.openForReading(code))->readAll();
            EXPECT_TRUE(c.opens);
            // The three-byte sequence comes out as a single byte: 9 for the start with its space,
            // 1 for the character, 1 for the space after it, then the filler, so 1011 for the
            // small case.
            EXPECT_EQ(shown.size(), 9 + 1 + 1 + c.length);
        } catch (const BookDamagedError &error) {
            EXPECT_FALSE(c.opens) << error.text().toStdString();
        }
        // The memory bound applies only to the refused book, as the small one is meant to be read
        // whole.
        if (!c.opens) {
            EXPECT_LT(peakResidentKiB() - peakBefore, 32 * 1024) << "KiB more held at the peak";
        }
        // This holds for the small book as well, although it opened: reading it the lenient way
        // must not store a digest.
        EXPECT_FALSE(secret(storage::digestEntry(code))) << "a text that cannot be indexed got a digest";
    }
}

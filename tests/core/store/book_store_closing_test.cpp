// A book's lock never keeps anyone waiting for ever, and closing the program stops the store's
// work on its worker threads, leaving neither a partial file nor a held lock.
#include "core/store/book_downloader.h"
#include "core/store/book_lock.h"
#include "core/store/book_store.h"
#include "core/store/book_sync.h"
#include "core/store/storage_layout.h"

#include "core/base/error.h"
#include "core/platform/file_system.h"

#include "http_test_server.h"
#include "test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include <sys/stat.h>

using namespace kovalin;
using namespace std::chrono_literals;

namespace {

const QString kBusyText = QStringLiteral("Buku sedang diunduh oleh proses lain");

QString lockPath(const QString &dataDir, const QString &code)
{
    return dataDir + QStringLiteral("/locks/") + code + QStringLiteral(".lock");
}

// The partial and temporary files of the storage folder.
QStringList partialFiles(const QString &directory)
{
    return QDir(directory).entryList({QStringLiteral("*.part"), QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden);
}

// Whether a lock can be taken at once, as by the next process.
bool lockIsFree(const QString &dataDir, const QString &code)
{
    try {
        test::waitFor(BookLock::acquire(dataDir, code, 0ms), 5s);
        return true;
    } catch (const BookBusyError &) {
        return false;
    }
}

} // namespace

TEST(BookLock, aHolderThatKeepsTheLockPastTheWaitFailsTheWaiterWithItsReason)
{
    test::TempFolders folders;
    const QString dataDir = folders.paths().dataDir;
    // Another lock object, as another BookStore of this process, or another process, holds it.
    auto held = test::waitFor(BookLock::acquire(dataDir, QStringLiteral("B1")));
    QElapsedTimer clock;
    clock.start();
    try {
        test::waitFor(BookLock::acquire(dataDir, QStringLiteral("B1"), 300ms), 20s);
        ADD_FAILURE() << "a held lock was taken";
    } catch (const BookBusyError &error) {
        EXPECT_EQ(error.message(), kBusyText);
        EXPECT_EQ(error.text(), QStringLiteral("Exception: ") + kBusyText);
    }
    EXPECT_GE(clock.elapsed(), 300) << "it did not wait for the holder";
    held.reset();
    EXPECT_TRUE(lockIsFree(dataDir, QStringLiteral("B1")));
}

// QLockFile reads a lock file it finds; a FIFO would block that read for ever and a link would
// lead it elsewhere. Neither is read nor followed, whatever its holder does.
TEST(BookLock, aLockPathThatIsNoRegularFileIsNeverReadNorFollowed)
{
    test::TempFolders folders;
    const QString dataDir = folders.paths().dataDir;
    ASSERT_TRUE(QDir().mkpath(dataDir + QStringLiteral("/locks")));
    const QString target = folders.path(QStringLiteral("elsewhere.txt"));
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("12345\nkovalin\n");
    }
    struct Case {
        const char *name;
        std::function<bool(const QString &)> plant;
        bool taken; // the lock is taken in its place; otherwise the acquisition fails with Error
    } cases[] = {
        {"a FIFO", [](const QString &path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }, true},
        {"a link to a file", [&](const QString &path) { return QFile::link(target, path); }, true},
        {"a link to nothing", [&](const QString &path) { return QFile::link(target + QStringLiteral(".gone"), path); },
         true},
        {"a folder", [](const QString &path) { return QDir().mkdir(path); }, false},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString code = QStringLiteral("P%1").arg(++index);
        const QString path = lockPath(dataDir, code);
        ASSERT_TRUE(c.plant(path));
        if (c.taken) {
            std::unique_ptr<BookLock> lock;
            ASSERT_NO_THROW(lock = test::waitFor(BookLock::acquire(dataDir, code, 2s), 10s));
            EXPECT_EQ(platform::entryKind(path), platform::EntryKind::RegularFile);
        } else {
            try {
                test::waitFor(BookLock::acquire(dataDir, code, 2s), 10s);
                ADD_FAILURE() << "a lock was taken in a folder's place";
            } catch (const BookBusyError &) {
                ADD_FAILURE() << "waited for a holder that is a folder";
            } catch (const Error &error) {
                EXPECT_TRUE(error.message().contains(QStringLiteral("not a regular file")))
                    << error.message().toStdString();
            }
            EXPECT_TRUE(QFileInfo(path).isDir());
        }
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("12345\nkovalin\n")) << "what a link named was changed";
    }
}

namespace {

// A library whose book downloads wait, without a byte, until the test lets them go on.
class GatedLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto &s = server.server();
        s.Get("/api25/public/api/borrow-list", [](const httplib::Request &, httplib::Response &res) {
            Json list = Json::array();
            for (const char *code : {"B1", "B2"})
                list.push_back(Json{{"content_code", code}, {"title", code}, {"author", "A"}, {"cover", ""}});
            res.set_content(Json{{"code", 200}, {"message", "ok"}, {"data", {{"borrow_list", list}}}}.dump(),
                            "application/json");
        });
        s.Get(R"(/api25/public/api/read-content/(.+))", [](const httplib::Request &req, httplib::Response &res) {
            res.set_content(Json{{"data", {{"token", "rt-" + std::string(req.matches[1])}}}}.dump(),
                            "application/json");
        });
        s.Get(R"(/api25/public/api/get-content/rt-(.+))", [this](const httplib::Request &, httplib::Response &res) {
            ++contentRequests;
            std::unique_lock lock(mutex);
            opened.wait(lock, [this] { return !gated; });
            QByteArray book = "%PDF-1.4 ";
            book.append(QByteArray(3 << 20, 'x'));
            res.set_content(book.toStdString(), "application/pdf");
        });
        server.start();
        env = std::make_unique<test::TestEnvironment>(server.origin());
        test::waitFor((*env)->secretStore->write(QStringLiteral("auth_token"), token()));
    }
    void TearDown() override { open(); }

    void open()
    {
        {
            const std::lock_guard lock(mutex);
            gated = false;
        }
        opened.notify_all();
    }
    static QString token()
    {
        return QStringLiteral("h.%1.s").arg(
            QString::fromLatin1(QByteArray("{\"data\":{\"user\":{\"code\":1}}}")
                                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
    }
    Environment &environment() { return env->env(); }
    QString dataDir() { return environment().paths.dataDir; }
    QString storageDir() { return storage::directoryPath(environment().paths); }

    // Before the server, which is stopped (its handlers ended) before these go.
    std::mutex mutex;
    std::condition_variable opened;
    bool gated = false;
    std::atomic<int> contentRequests{0};
    test::HttpTestServer server;
    std::unique_ptr<test::TestEnvironment> env;
};

} // namespace

TEST_F(GatedLibrary, aSyncLeavesOutTheBookAnotherHolderKeepsAndStoresTheRest)
{
    environment().settings.bookLockWait = 300ms;
    QLockFile other(lockPath(dataDir(), QStringLiteral("B2")));
    ASSERT_TRUE(QDir().mkpath(dataDir() + QStringLiteral("/locks")));
    ASSERT_TRUE(other.tryLock(0));

    BookSync manager(environment());
    test::waitFor(manager.synchronise(), 60s);
    EXPECT_TRUE(manager.lastRunFailure().isEmpty()) << manager.lastRunFailure().toStdString();
    EXPECT_EQ(manager.lastRunFailedBooks(), 1);
    EXPECT_EQ(manager.lastRunBusyBooks(), QStringList{QStringLiteral("B2")});
    EXPECT_TRUE(test::waitFor(BookStore(environment()).isDownloaded(QStringLiteral("B1"))));
    EXPECT_FALSE(QFileInfo::exists(storage::bookFile(storageDir(), QStringLiteral("B2"))));
    EXPECT_EQ(env->capture().count(QStringLiteral("DEBUG__Error downloading book B2: Exception: ") + kBusyText), 1)
        << env->capture().all().toStdString();

    other.unlock();
    test::waitFor(manager.synchronise(), 60s);
    EXPECT_TRUE(manager.lastRunBusyBooks().isEmpty());
    EXPECT_TRUE(test::waitFor(BookStore(environment()).isDownloaded(QStringLiteral("B2"))));
}

// The transfer runs on a pool thread that nothing else stops: the process could not end while
// it waited, and it would hold the book's lock all the while.
TEST_F(GatedLibrary, closingStopsADownloadThatReceivesNothingAndReleasesItsFilesAndLock)
{
    gated = true;
    BookStore store(environment());
    BookDownloader downloader(environment(), store);
    auto download = downloader.downloadAndEncrypt(QStringLiteral("rt-B1"), QStringLiteral("B1"));
    ASSERT_TRUE(test::waitUntil([this] { return contentRequests > 0; }, 20s));
    EXPECT_EQ(environment().cancellation->workUnderWay(), 1);
    EXPECT_FALSE(lockIsFree(dataDir(), QStringLiteral("B1")));

    // As the program does once its window has closed; the answer would never come.
    environment().cancellation->cancel();
    EXPECT_TRUE(environment().cancellation->settle(20s));
    EXPECT_THROW(test::waitFor(std::move(download), 5s), CancelledError);
    EXPECT_EQ(environment().cancellation->workUnderWay(), 0);
    EXPECT_TRUE(partialFiles(storageDir()).isEmpty()) << partialFiles(storageDir()).join(u' ').toStdString();
    EXPECT_TRUE(lockIsFree(dataDir(), QStringLiteral("B1")));
    EXPECT_FALSE(test::waitFor(environment().secretStore->read(storage::keyEntry(QStringLiteral("B1")))));

    // Nothing new starts once the program is closing.
    const int asked = contentRequests;
    EXPECT_THROW(test::waitFor(downloader.downloadAndEncrypt(QStringLiteral("rt-B2"), QStringLiteral("B2"))),
                 CancelledError);
    EXPECT_EQ(contentRequests, asked);
}

// Opening a book stored without an index reads all of it once, on a pool thread: closing the
// program stops that pass too, instead of taking it for a book only the whole decryption reads.
TEST_F(GatedLibrary, closingStopsThePassThatMakesABooksIndex)
{
    BookStore store(environment());
    test::waitFor(
        BookDownloader(environment(), store).downloadAndEncrypt(QStringLiteral("rt-B1"), QStringLiteral("B1")), 60s);
    const QString index = storage::indexFile(storageDir(), QStringLiteral("B1"));
    ASSERT_TRUE(QFile::remove(index));

    environment().cancellation->cancel();
    EXPECT_THROW(test::waitFor(store.openForReading(QStringLiteral("B1")), 30s), CancelledError);
    EXPECT_FALSE(QFileInfo::exists(index));
    EXPECT_TRUE(partialFiles(storageDir()).isEmpty());
    EXPECT_TRUE(lockIsFree(dataDir(), QStringLiteral("B1")));

    // Not closing, the same pass makes the index.
    environment().cancellation = std::make_shared<Cancellation>();
    EXPECT_NO_THROW(test::waitFor(store.openForReading(QStringLiteral("B1")), 60s));
    EXPECT_TRUE(QFileInfo::exists(index));
}

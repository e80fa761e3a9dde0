// The offline store against a library whose answers each test controls.
#include "core/store/book_cipher.h"
#include "core/store/book_index.h"
#include "core/store/book_lock.h"
#include "core/store/book_read_device.h"
#include "core/store/book_store.h"
#include "core/store/book_sync.h"
#include "core/store/storage_layout.h"

#include "core/base/error.h"

#include "http_test_server.h"
#include "test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kovalin;
using namespace std::chrono_literals;

namespace {

QString makeToken()
{
    return QStringLiteral("h.%1.s").arg(
        QString::fromLatin1(QByteArray("{\"data\":{\"user\":{\"code\":1}}}")
                                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
}

QByteArray contentOf(const std::string &code)
{
    QByteArray bytes = "%PDF-1.4 " + QByteArray::fromStdString(code) + ' ';
    for (int i = 0; i < 3000; ++i)
        bytes.append(char((i * 37 + int(code.size())) & 0xFF));
    return bytes;
}

// Forwards to the store it wraps, and calls a probe before each removal: what the rest of the
// store looks like at that moment tells the order of a run's steps.
class ProbedSecretStore : public SecretStore {
public:
    ProbedSecretStore(std::shared_ptr<SecretStore> inner, std::function<void(const QString &)> probe)
        : m_inner(std::move(inner)), m_probe(std::move(probe))
    {
    }
    QCoro::Task<std::optional<QString>> read(QString key) override { co_return co_await m_inner->read(key); }
    QCoro::Task<> write(QString key, QString value) override { co_await m_inner->write(key, value); }
    QCoro::Task<> remove(QString key) override
    {
        m_probe(key);
        co_await m_inner->remove(key);
    }
    QCoro::Task<bool> containsKey(QString key) override { co_return co_await m_inner->containsKey(key); }
    QString describe() const override { return m_inner->describe(); }

private:
    std::shared_ptr<SecretStore> m_inner;
    std::function<void(const QString &)> m_probe;
};

// A library whose borrow list, failing books and delays the test sets.
class FakeLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto &s = server.server();
        s.Get("/api25/public/api/borrow-list", [this](const httplib::Request &, httplib::Response &res) {
            std::lock_guard lock(mutex);
            Json list = Json::array();
            for (const auto &code : borrowed)
                list.push_back(Json{{"content_code", code},
                                    {"title", "Title " + code},
                                    {"author", "A"},
                                    {"cover", origin + "/covers/" + code + ".jpg"},
                                    {"year", 2020}});
            res.set_content(Json{{"code", 200}, {"message", "ok"}, {"data", {{"borrow_list", list}}}}.dump(),
                            "application/json");
        });
        s.Get(R"(/api25/public/api/read-content/(.+))", [this](const httplib::Request &req, httplib::Response &res) {
            std::lock_guard lock(mutex);
            const std::string code = req.matches[1];
            if (failing.count(code)) {
                res.status = 500;
                return;
            }
            res.set_content(Json{{"data", {{"token", "rt-" + code}}}}.dump(), "application/json");
        });
        s.Get(R"(/api25/public/api/get-content/rt-(.+))", [this](const httplib::Request &req, httplib::Response &res) {
            const std::string code = req.matches[1];
            ++contentRequests;
            std::this_thread::sleep_for(contentDelay);
            std::lock_guard lock(mutex);
            if (contentFailing.count(code)) {
                res.status = 503;
                return;
            }
            const QByteArray body = emptyContent ? QByteArray() : contentOf(code);
            res.set_content(body.toStdString(), "application/pdf");
        });
        s.Get(R"(/covers/(.+)\.jpg)", [this](const httplib::Request &req, httplib::Response &res) {
            std::lock_guard lock(mutex);
            if (coverFailing.count(req.matches[1])) {
                res.status = 404;
                return;
            }
            // Whatever the image format, the bytes are kept as they came.
            res.set_content("\x89PNG cover " + std::string(req.matches[1]), "image/png");
        });
        server.start();
        origin = server.origin().toStdString();
        env = std::make_unique<test::TestEnvironment>(server.origin());
        test::waitFor((*env)->secretStore->write(QStringLiteral("auth_token"), makeToken()));
    }

    QString storageDir() const { return storage::directoryPath((*env).env().paths); }
    bool fileExists(const QString &name) const { return QFileInfo::exists(storageDir() + u'/' + name); }
    std::optional<QString> secret(const QString &name) { return test::waitFor((*env)->secretStore->read(name)); }
    QString record()
    {
        return (*env)->preferences->value(DownloadedBooksRecord::kPreferencesKey).value_or(QStringLiteral("<none>"));
    }
    // The record as the file holds it, read without the event loop.
    QStringList recordedCodesOnDisk() const
    {
        QFile file((*env).env().paths.preferencesFile());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const Json preferences = Json::parse(file.readAll().toStdString());
        QStringList codes;
        if (preferences.contains(DownloadedBooksRecord::kPreferencesKey.toStdString()))
            for (const auto &element :
                 Json::parse(preferences[DownloadedBooksRecord::kPreferencesKey.toStdString()].get<std::string>()))
                codes << QString::fromStdString(element["content_code"].get<std::string>());
        return codes;
    }
    QStringList recordedCodes()
    {
        QStringList codes;
        if (const auto text = (*env)->preferences->value(DownloadedBooksRecord::kPreferencesKey))
            for (const auto &element : Json::parse(text->toStdString()))
                codes << QString::fromStdString(element["content_code"].get<std::string>());
        return codes;
    }
    void sync()
    {
        BookSync manager(env->env());
        test::waitFor(manager.synchronise(), 60s);
    }
    // The stored book decrypts, with its own key and IV, to exactly the served bytes.
    void expectIntact(const std::string &code)
    {
        SCOPED_TRACE(code);
        const QString name = QString::fromStdString(code);
        const auto key = secret(storage::keyEntry(name));
        const auto iv = secret(storage::ivEntry(name));
        ASSERT_TRUE(key && iv);
        QFile file(storage::bookFile(storageDir(), name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(decryptBook(file.readAll(), QByteArray::fromBase64(key->toLatin1()),
                              QByteArray::fromBase64(iv->toLatin1())),
                  contentOf(code));
    }

    test::HttpTestServer server;
    std::string origin;
    std::unique_ptr<test::TestEnvironment> env;
    std::mutex mutex;
    std::vector<std::string> borrowed{"B1", "B2", "B3"};
    std::set<std::string> failing;
    std::set<std::string> contentFailing;
    std::set<std::string> coverFailing;
    bool emptyContent = false;
    std::chrono::milliseconds contentDelay{0};
    std::atomic<int> contentRequests{0};
};

} // namespace

TEST_F(FakeLibrary, aRunStoresEveryBookEncryptedAndRecordsThemInOrder)
{
    sync();
    for (const std::string code : {"B1", "B2", "B3"})
        expectIntact(code);
    EXPECT_EQ(recordedCodes(), (QStringList{"B1", "B2", "B3"}));
    EXPECT_TRUE(record().startsWith(QStringLiteral("[{\"content_code\":\"B1\",\"loan_date\":\"\",")));
    EXPECT_TRUE(fileExists(QStringLiteral("covers/B2.jpg")));
    EXPECT_EQ(secret(storage::keyEntry(QStringLiteral("B1")))->size(), 44);
    // Nothing but the finished files is left in the folder.
    EXPECT_EQ(QDir(storageDir()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"B1.enc", "B1.idx", "B2.enc", "B2.idx", "B3.enc", "B3.idx"}));

    // A run with everything present asks for the list only, and leaves the record's file alone.
    const auto before = server.received().size();
    const QString preferencesFile = (*env).env().paths.preferencesFile();
    const QDateTime past = QDateTime::currentDateTime().addSecs(-3600);
    {
        QFile file(preferencesFile);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.setFileTime(past, QFileDevice::FileModificationTime));
    }
    const QString written = record();
    sync();
    EXPECT_EQ(server.received().size(), before + 1);
    EXPECT_EQ(server.received().back().path, "/api25/public/api/borrow-list");
    EXPECT_EQ(QFileInfo(preferencesFile).lastModified(), past) << "an unchanged record was written again";

    // What the library says of a book now replaces what the record held.
    QString stale = written;
    stale.replace(QStringLiteral("Title B2"), QStringLiteral("Old title"));
    (*env)->preferences->setValue(DownloadedBooksRecord::kPreferencesKey, stale);
    sync();
    EXPECT_EQ(record(), written);
}

TEST_F(FakeLibrary, booksNoLongerBorrowedGoWithTheirDecryptedCopies)
{
    sync();
    BookStore service(env->env());
    const QString pdf = test::waitFor(service.decrypt(QStringLiteral("B2")));
    borrowed = {"B3", "B1"};
    sync();
    EXPECT_FALSE(fileExists(QStringLiteral("B2.enc")));
    EXPECT_FALSE(fileExists(QStringLiteral("covers/B2.jpg")));
    EXPECT_FALSE(secret(storage::keyEntry(QStringLiteral("B2"))));
    EXPECT_FALSE(secret(storage::ivEntry(QStringLiteral("B2"))));
    EXPECT_FALSE(QFileInfo::exists(pdf)) << "the book stayed in the clear";
    // Earlier books keep their place.
    EXPECT_EQ(recordedCodes(), (QStringList{"B1", "B3"}));

    borrowed = {};
    sync();
    EXPECT_EQ(record(), QStringLiteral("[]"));
    EXPECT_FALSE(fileExists(QStringLiteral("B1.enc")));
}

TEST_F(FakeLibrary, aReturnedBookLeavesTheRecordFirstAndItsFileLast)
{
    sync();
    borrowed = {"B1", "B3"};
    std::optional<bool> listedAsKeyWent;
    std::optional<bool> fileAsKeyWent;
    (*env)->secretStore = std::make_shared<ProbedSecretStore>((*env)->secretStore, [&](const QString &key) {
        if (key == storage::keyEntry(QStringLiteral("B2"))) {
            listedAsKeyWent = recordedCodesOnDisk().contains(QStringLiteral("B2"));
            fileAsKeyWent = fileExists(QStringLiteral("B2.enc"));
        }
    });
    sync();
    // A run killed between these steps leaves no record of a book that is gone, and a file
    // that names what is left of the book for the next run.
    EXPECT_EQ(listedAsKeyWent, false) << "the record still listed the book as its key went";
    EXPECT_EQ(fileAsKeyWent, true) << "the book file went before its key";
    EXPECT_FALSE(fileExists(QStringLiteral("B2.enc")));
    EXPECT_EQ(recordedCodes(), (QStringList{"B1", "B3"}));
}

TEST_F(FakeLibrary, whatAKilledRunLeftIsRemovedByTheNextRunAndByClearing)
{
    sync();
    // As runs killed at the wrong moment leave them: B2 returned, its key gone and the record
    // without it, but its file, cover and a half-written cover left; a download of B4 cut off.
    const QString record = (*env)->preferences->value(DownloadedBooksRecord::kPreferencesKey).value();
    Json withoutB2 = Json::array();
    for (const auto &element : Json::parse(record.toStdString()))
        if (element["content_code"] != "B2")
            withoutB2.push_back(element);
    (*env)->preferences->setValue(DownloadedBooksRecord::kPreferencesKey, QString::fromStdString(withoutB2.dump()));
    test::waitFor((*env)->secretStore->remove(storage::keyEntry(QStringLiteral("B2"))));
    // Earlier versions also left decrypted copies, whole or half-written, of books since returned;
    // an index may outlive its book too.
    for (const QString &name :
         {QStringLiteral(".B4.enc.Qw3rTy.part"), QStringLiteral("covers/B2.jpg.Zx9Yu8.tmp"), QStringLiteral("B2.pdf"),
          QStringLiteral("B9.pdf"), QStringLiteral(".B5.pdf.Ab12Cd.part"), QStringLiteral("B6.idx"),
          QStringLiteral(".B2.idx.Ab12Cd.part")}) {
        QFile file(storageDir() + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("partial");
    }
    borrowed = {"B1", "B3"};
    sync();
    EXPECT_EQ(QDir(storageDir()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"B1.enc", "B1.idx", "B3.enc", "B3.idx"}));
    EXPECT_EQ(QDir(storageDir() + QStringLiteral("/covers")).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"B1.jpg", "B3.jpg"}));
    EXPECT_FALSE(secret(storage::ivEntry(QStringLiteral("B2"))));
    EXPECT_EQ(recordedCodes(), (QStringList{"B1", "B3"}));

    // Clearing takes the books the record does not list as well.
    for (const QString &name : {QStringLiteral("B7.enc"), QStringLiteral("B1.pdf"), QStringLiteral("B8.pdf")}) {
        QFile unlisted(storageDir() + u'/' + name);
        ASSERT_TRUE(unlisted.open(QIODevice::WriteOnly));
    }
    BookSync manager(env->env());
    test::waitFor(manager.removeAllBooks());
    EXPECT_EQ(QDir(storageDir()).entryList(QDir::Files | QDir::Hidden), QStringList{});
    EXPECT_FALSE(secret(storage::keyEntry(QStringLiteral("B1"))));
}

TEST_F(FakeLibrary, oneFailingBookLeavesTheOthersAndKeepsItsEarlierRecord)
{
    failing = {"B2"};
    sync();
    EXPECT_EQ(recordedCodes(), (QStringList{"B1", "B3"}));
    EXPECT_EQ(env->capture().count(QStringLiteral("DEBUG__Error downloading book B2: HttpException: ")), 1);

    // Recorded before: a later failure keeps the old record at its place.
    failing.clear();
    sync();
    EXPECT_EQ(recordedCodes(), (QStringList{"B1", "B3", "B2"}));
    QFile::remove(storageDir() + QStringLiteral("/covers/B1.jpg"));
    failing = {"B1"};
    sync();
    EXPECT_EQ(recordedCodes(), (QStringList{"B1", "B3", "B2"}));
}

TEST_F(FakeLibrary, aCoverThatCannotBeFetchedDoesNotFailItsBook)
{
    coverFailing = {"B2"};
    sync();
    EXPECT_EQ(recordedCodes(), (QStringList{"B1", "B2", "B3"}));
    EXPECT_FALSE(fileExists(QStringLiteral("covers/B2.jpg")));
    EXPECT_EQ(env->capture().count(QStringLiteral("DEBUG__Error downloading cover B2: HttpException: ")), 1);
    QFile cover(storageDir() + QStringLiteral("/covers/B1.jpg"));
    ASSERT_TRUE(cover.open(QIODevice::ReadOnly));
    EXPECT_EQ(cover.readAll(), QByteArray("\x89PNG cover B1"));

    coverFailing.clear();
    const auto before = server.received().size();
    sync();
    EXPECT_TRUE(fileExists(QStringLiteral("covers/B2.jpg")));
    // Only the book whose cover was missing costs requests: list, read token, cover.
    EXPECT_EQ(server.received().size(), before + 3);
}

TEST_F(FakeLibrary, aDuplicateCodeIsProcessedTwiceAndRecordedOnce)
{
    borrowed = {"B1", "B2", "B1"};
    sync();
    EXPECT_EQ(recordedCodes(), (QStringList{"B1", "B2"}));
    EXPECT_EQ(env->capture().count(QStringLiteral("book downloaded: ")), 3);
    EXPECT_EQ(contentRequests.load(), 2);
}

TEST_F(FakeLibrary, aFailedDownloadBesideAnOldBookLeavesNoBookThatCannotBeDecrypted)
{
    sync();
    // The book's IV entry went missing: the next run downloads the book again, and that fails.
    test::waitFor((*env)->secretStore->remove(storage::ivEntry(QStringLiteral("B1"))));
    contentFailing = {"B1"};
    sync();
    BookStore service(env->env());
    EXPECT_FALSE(test::waitFor(service.isDownloaded(QStringLiteral("B1"))));

    for (const bool empty : {true, false}) {
        emptyContent = empty;
        contentFailing.clear();
        sync();
        EXPECT_EQ(test::waitFor(service.isDownloaded(QStringLiteral("B1"))), !empty);
    }
    expectIntact("B1");
    EXPECT_EQ(
        env->capture().count(QStringLiteral("DEBUG__Error downloading book B1: Exception: The book has no content")),
        1);
}

TEST_F(FakeLibrary, twoSyncsDownloadingOneBookAtOnceFetchItOnce)
{
    borrowed = {"B1"};
    contentDelay = 300ms;
    BookSync first(env->env());
    BookSync second(env->env());
    auto a = first.synchronise();
    auto b = second.synchronise();
    auto again = first.synchronise(); // the same manager: returns at once
    EXPECT_TRUE(again.isReady());
    test::waitFor(std::move(a), 30s);
    test::waitFor(std::move(b), 30s);
    EXPECT_EQ(contentRequests.load(), 1);
    expectIntact("B1");
}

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
    book.seek(book.size() - 1);
    book.write(QByteArray(1, char(last ^ 0x40)));
    book.close();
    // As an earlier version stored a book: without the digest of its index, and without an index.
    const auto storedBeforeDigests = [&](const QString &code) {
        test::waitFor((*env)->secretStore->remove(storage::digestEntry(code)));
        QFile::remove(storage::indexFile(storageDir(), code));
    };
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
             book.setFileName(storage::bookFile(storageDir(), QStringLiteral("B2")));
             book.open(QIODevice::ReadWrite);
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
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), contentOf("B1"));
    EXPECT_FALSE(fileExists(QStringLiteral("B2.pdf")));
    EXPECT_FALSE(fileExists(QStringLiteral("B3.pdf")));
    for (const QString &name : QDir(storageDir()).entryList(QDir::Files | QDir::Hidden))
        EXPECT_FALSE(name.endsWith(QLatin1String(".part"))) << name.toStdString();
}

TEST_F(FakeLibrary, aBookIsReadFromItsEncryptedFileWithAnIndexMadeWhenMissingOrNotFitting)
{
    sync();
    BookStore store(env->env());
    const auto readAll = [&](const QString &code) {
        const std::shared_ptr<QIODevice> device = test::waitFor(store.openForReading(code));
        return device->readAll();
    };
    // The index on disk, when it fits the book file with the book's key.
    const auto storedIndex = [&](const QString &code) -> std::optional<BookIndex> {
        QFile file(storage::indexFile(storageDir(), code));
        const auto key = secret(storage::keyEntry(code));
        if (!key || !file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const qint64 bookLength = QFileInfo(storage::bookFile(storageDir(), code)).size();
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
             QFile::remove(storage::indexFile(storageDir(), QStringLiteral("B1")));
             QFile::copy(storage::indexFile(storageDir(), QStringLiteral("B2")),
                         storage::indexFile(storageDir(), QStringLiteral("B1")));
         }},
        {"a damaged index",
         [&] {
             QFile file(storage::indexFile(storageDir(), QStringLiteral("B1")));
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             file.seek(30);
             file.write("\x7f");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        EXPECT_EQ(readAll(QStringLiteral("B1")), contentOf("B1"));
        // The same stretches for the same file, whoever made them, and an index on disk that fits.
        const std::optional<BookIndex> stored = storedIndex(QStringLiteral("B1"));
        ASSERT_TRUE(stored);
        EXPECT_TRUE(stored->sameLayout(*keptWhileDownloading));
    }
    for (const QString &name : QDir(storageDir()).entryList(QDir::Files | QDir::Hidden))
        EXPECT_TRUE(name.endsWith(QLatin1String(".enc")) || name.endsWith(QLatin1String(".idx"))) << name.toStdString();

    // Where the reader stopped goes with the book, as does its index; so does a place that an
    // earlier version kept in the preferences.
    ReadingState &reading = *(*env)->readingState;
    reading.setBook(QStringLiteral("B2"), BookReading{7});
    reading.setBook(QStringLiteral("B3"), BookReading{4});
    test::waitFor(reading.writesDone());
    const QString earlierPlace = QStringLiteral("reading_place_B2");
    (*env)->preferences->setValue(earlierPlace, QStringLiteral("7"));
    ASSERT_TRUE(QFileInfo::exists(reading.bookFile(QStringLiteral("B2"))));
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
    EXPECT_TRUE(QFileInfo::exists(test::waitFor(store.decrypt(QStringLiteral("B2")))));

    test::waitFor(store.remove(QStringLiteral("B1"), BookStore::Removal::KeepingReadingState));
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
            EXPECT_STREQ(c.openError, "");
            auto *reader = qobject_cast<BookReadDevice *>(device.get());
            ASSERT_TRUE(reader);
            EXPECT_EQ(device->readAll(), QByteArray());
            EXPECT_TRUE(reader->isDamaged());
        } catch (const Error &error) {
            EXPECT_TRUE(error.text().contains(QString::fromLatin1(c.openError)) && *c.openError)
                << error.text().toStdString();
        }
    }
}

TEST_F(FakeLibrary, aContentCodeThatIsNoFileNameFailsThatBookOnly)
{
    borrowed = {"../escape", "B1", "C:x"};
    sync();
    EXPECT_EQ(recordedCodes(), QStringList{"B1"});
    EXPECT_EQ(env->capture().count(QStringLiteral("DEBUG__Error downloading book ")), 2);
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(storageDir()).absolutePath() + QStringLiteral("/escape.enc")));
    EXPECT_EQ(contentRequests.load(), 1);
}

TEST_F(FakeLibrary, clearingAndListingFollowTheRecordAndTheSignedInRule)
{
    sync();
    BookSync manager(env->env());
    EXPECT_EQ(test::waitFor(manager.downloadedBooks()).size(), 3);
    EXPECT_EQ(storage::existingCoverFile((*env).env().paths, QStringLiteral("B1")),
              storageDir() + QStringLiteral("/covers/B1.jpg"));
    EXPECT_FALSE(storage::existingCoverFile((*env).env().paths, QStringLiteral("B9")));

    test::waitFor((*env)->secretStore->write(QStringLiteral("auth_token"), QString()));
    EXPECT_TRUE(test::waitFor(manager.downloadedBooks()).isEmpty());
    test::waitFor(manager.synchronise()); // not signed in: nothing happens
    EXPECT_EQ(recordedCodes().size(), 3);

    test::waitFor(manager.removeAllBooks());
    EXPECT_EQ(record(), QStringLiteral("<none>"));
    EXPECT_EQ(QDir(storageDir()).entryList(QDir::Files | QDir::Hidden), QStringList{});
    EXPECT_TRUE(QDir(storageDir() + QStringLiteral("/covers")).isEmpty());
    for (const QString &code : {QStringLiteral("B1"), QStringLiteral("B2"), QStringLiteral("B3")})
        EXPECT_FALSE(secret(storage::keyEntry(code)));
    EXPECT_NO_THROW(test::waitFor(manager.removeAllBooks()));
}

TEST_F(FakeLibrary, aFailedRunKeepsThePreviousRecord)
{
    sync();
    const QString before = record();
    test::waitFor((*env)->secretStore->write(QStringLiteral("auth_token"), QStringLiteral("not-a-token")));
    BookSync manager(env->env());
    test::waitFor(manager.synchronise());
    EXPECT_EQ(record(), before);
    EXPECT_EQ(manager.lastRunFailure(), QStringLiteral("FormatException: Invalid token"));
    EXPECT_EQ(env->capture().count(QStringLiteral("DEBUG__Error in download manager: FormatException: Invalid token")),
              1);
}

TEST_F(FakeLibrary, aRecordThatCannotBeReadIsSetAsideAndMadeAgainAndClearingStillSweepsTheDisk)
{
    const char *records[] = {
        "{\"not\":\"an array\"}",
        "[{\"content_code\":\"B1\",",
        "[42]",
        "[{\"content_code\":7}]",
        "[{\"content_code\":\"B1\",\"title\":[]}]",
    };
    for (const char *bad : records) {
        SCOPED_TRACE(bad);
        borrowed = {"B1", "B2", "B3"};
        sync();
        ASSERT_EQ(recordedCodes(), (QStringList{"B1", "B2", "B3"}));
        const QString text = QString::fromUtf8(bad);
        const auto setAside = [&] {
            QFile copy((*env).env().paths.dataDir + QStringLiteral("/downloaded_books_data.unreadable"));
            return copy.open(QIODevice::ReadOnly) ? QString::fromUtf8(copy.readAll()) : QString();
        };

        // B3 was returned meanwhile: the run must still let it go, though no record names it.
        borrowed = {"B1", "B2"};
        const int fetched = contentRequests;
        (*env)->preferences->setValue(DownloadedBooksRecord::kPreferencesKey, text);
        BookSync manager(env->env());
        test::waitFor(manager.synchronise(), 60s);
        EXPECT_TRUE(manager.lastRunFailure().isEmpty()) << manager.lastRunFailure().toStdString();
        EXPECT_EQ(recordedCodes(), (QStringList{"B1", "B2"})) << "made again from the list and the disk";
        EXPECT_FALSE(fileExists(QStringLiteral("B3.enc")));
        EXPECT_FALSE(secret(storage::keyEntry(QStringLiteral("B3"))));
        expectIntact("B1");
        EXPECT_EQ(contentRequests.load(), fetched) << "books on disk were fetched again";
        EXPECT_EQ(setAside(), text) << "the unreadable record is kept as it was";

        // The shelf's listing and a clearing, each with the record broken again.
        (*env)->preferences->setValue(DownloadedBooksRecord::kPreferencesKey, text);
        EXPECT_TRUE(test::waitFor(downloadedBooks(env->env())).isEmpty());
        (*env)->preferences->setValue(DownloadedBooksRecord::kPreferencesKey, text);
        EXPECT_NO_THROW(test::waitFor(manager.removeAllBooks()));
        EXPECT_TRUE(storage::codesOnDisk(storageDir()).isEmpty()) << "clearing left books behind";
        for (const QString &code : {QStringLiteral("B1"), QStringLiteral("B2")})
            EXPECT_FALSE(secret(storage::keyEntry(code))) << code.toStdString();
        EXPECT_FALSE((*env)->preferences->value(DownloadedBooksRecord::kPreferencesKey));
    }
}

TEST_F(FakeLibrary, aRecordWithLoneSurrogateEscapesIsListedAndClearedNotSetAside)
{
    sync();
    // As other writers of the record leave a title cut inside a surrogate pair.
    QString text = record();
    const QString title = QStringLiteral("\"title\":\"Title B2\"");
    ASSERT_TRUE(text.contains(title));
    text.replace(title, QStringLiteral("\"title\":\"Title \\ud83d\""));
    (*env)->preferences->setValue(DownloadedBooksRecord::kPreferencesKey, text);

    const QList<BorrowItem> books = test::waitFor(downloadedBooks(env->env()));
    ASSERT_EQ(books.size(), 3);
    EXPECT_EQ(books[1].title, QStringLiteral("Title ") + QChar(0xD83D));
    EXPECT_EQ(record(), text);
    EXPECT_EQ(QString::fromStdString(encodeBorrowItems(books)), text) << "not written back byte for byte";

    BookSync manager(env->env());
    EXPECT_NO_THROW(test::waitFor(manager.removeAllBooks()));
    EXPECT_TRUE(storage::codesOnDisk(storageDir()).isEmpty());
    EXPECT_TRUE(QDir((*env).env().paths.dataDir).entryList({QStringLiteral("*.unreadable")}).isEmpty());
}

TEST(BookLock, anEmptyLockFileThatAKilledProcessLeftIsTakenOverButALiveHoldersIsNot)
{
    test::TempFolders folders;
    const QString dataDir = folders.paths().dataDir;
    ASSERT_TRUE(QDir().mkpath(dataDir + QStringLiteral("/locks")));
    // As a process killed between making its lock file and writing its id into it leaves it.
    QFile empty(dataDir + QStringLiteral("/locks/B1.lock"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    ASSERT_TRUE(empty.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    empty.close();
    EXPECT_NO_THROW(test::waitFor(BookLock::acquire(dataDir, QStringLiteral("B1")), 10s));

    QLockFile holder(dataDir + QStringLiteral("/locks/B2.lock"));
    ASSERT_TRUE(holder.tryLock(0));
    auto waiting = BookLock::acquire(dataDir, QStringLiteral("B2"));
    test::spinFor(300ms);
    EXPECT_FALSE(waiting.isReady()) << "a live holder's lock was taken";
    holder.unlock();
    EXPECT_NO_THROW(test::waitFor(std::move(waiting), 10s));
}

TEST_F(FakeLibrary, aContentCodeReachesTheServiceAsOnePathSegment)
{
    // Unencoded, the first two would ask for book "x" (a query, a fragment) and the third for an
    // escape that is no code at all.
    borrowed = {"x?q=1", "x#frag", "100%41", "\xC3\xA9 b"};
    sync();
    for (const std::string &code : borrowed)
        expectIntact(code);
    EXPECT_EQ(recordedCodes().size(), 4);
    std::vector<std::string> targets;
    for (const auto &request : server.received())
        if (request.path.find("/api/read-content/") != std::string::npos
            || request.path.find("/api/get-content/") != std::string::npos)
            targets.push_back(request.target);
    const std::vector<std::string> expected{
        "/api25/public/api/read-content/x%3Fq%3D1",  "/api25/public/api/get-content/rt-x%3Fq%3D1",
        "/api25/public/api/read-content/x%23frag",   "/api25/public/api/get-content/rt-x%23frag",
        "/api25/public/api/read-content/100%2541",   "/api25/public/api/get-content/rt-100%2541",
        "/api25/public/api/read-content/%C3%A9%20b", "/api25/public/api/get-content/rt-%C3%A9%20b"};
    EXPECT_EQ(targets, expected);
}

TEST(StorageLayout, aContentCodeMustNameTheSameFileOnEveryPlatform)
{
    const QString longest(255 - storage::kLongestNameExtra, u'L');
    struct Case {
        QString code;
        bool portable;
        bool stored; // usable for what an earlier version stored
    } cases[] = {
        {QStringLiteral("B1"), true, true},
        {longest, true, true},
        {longest + u'L', false, true},
        // Few UTF-16 units, but more UTF-8 bytes than a name may have.
        {QString(80, QChar(0x20AC)), false, true},
        {QStringLiteral("nul"), false, true},
        {QStringLiteral("Con.x"), false, true},
        {QStringLiteral("aux .pdf"), false, true},
        {QStringLiteral("COM1"), false, true},
        {QStringLiteral("lpt9"), false, true},
        {QStringLiteral("com\u00B9"), false, true},
        {QStringLiteral("x."), false, true},
        {QStringLiteral("x "), false, true},
        {QStringLiteral("NULL"), true, true},
        {QStringLiteral("COM10"), true, true},
        {QStringLiteral("x.nul"), true, true},
        {QStringLiteral("a/b"), false, false},
        {QStringLiteral("a\u001B]0;x"), false, false},
        {QString(), false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code.left(20).toStdString());
        for (const bool portableRule : {true, false}) {
            const bool accepted = portableRule ? c.portable : c.stored;
            try {
                portableRule ? storage::checkContentCode(c.code) : storage::checkStoredContentCode(c.code);
                EXPECT_TRUE(accepted) << "accepted";
            } catch (const Error &error) {
                EXPECT_FALSE(accepted) << error.text().toStdString();
                EXPECT_TRUE(error.message().startsWith(QStringLiteral("The content code cannot name a file (")));
                EXPECT_TRUE(c.code.isEmpty() || !error.message().contains(c.code)) << "the message quotes the code";
            }
        }
    }
}

TEST_F(FakeLibrary, aCodeThatCannotNameAFileEverywhereFailsItsBookBeforeAnythingIsWritten)
{
    const std::string longest(255 - storage::kLongestNameExtra, 'L');
    const std::vector<std::string> refused{longest + "L", "nul", "Com3.x", "x.", "x "};
    borrowed = refused;
    borrowed.insert(borrowed.begin() + 2, longest);
    borrowed.push_back("B1");
    sync();
    EXPECT_EQ(recordedCodes(), (QStringList{QString::fromStdString(longest), QStringLiteral("B1")}));
    EXPECT_EQ(contentRequests.load(), 2);
    EXPECT_EQ(env->capture().count(QStringLiteral("Exception: The content code cannot name a file (")), 5);
    EXPECT_EQ(env->capture().count(QStringLiteral("DEBUG__Error downloading book ")), 5);
    for (const std::string &code : refused) {
        EXPECT_FALSE(secret(storage::keyEntry(QString::fromStdString(code)))) << code;
        EXPECT_FALSE(secret(storage::ivEntry(QString::fromStdString(code)))) << code;
    }

    // The longest code that is allowed has room for every name made from it: its partial files,
    // its PDF, its cover and the temporary file of the cover.
    expectIntact(longest);
    EXPECT_TRUE(fileExists(QStringLiteral("covers/") + QString::fromStdString(longest) + QStringLiteral(".jpg")));
    BookStore store(env->env());
    EXPECT_NO_THROW(test::waitFor(store.decrypt(QString::fromStdString(longest))));
    BookSync manager(env->env());
    test::waitFor(manager.removeAllBooks());
    EXPECT_FALSE(secret(storage::keyEntry(QString::fromStdString(longest))));
    EXPECT_EQ(QDir(storageDir()).entryList(QDir::Files | QDir::Hidden), QStringList{}) << "its PDF goes too";
}

TEST_F(FakeLibrary, ofCodesThatDifferOnlyInCaseOneKeepsItsFilesWhateverTheOrder)
{
    // Two spellings of é: composed, and e with a combining accent.
    borrowed = {"AB", "B1", "ab", "\xC3\xA9", "e\xCC\x81"};
    sync();
    EXPECT_EQ(recordedCodes(), (QStringList{QStringLiteral("AB"), QStringLiteral("B1"), QStringLiteral("\u00E9")}));
    EXPECT_EQ(env->capture().count(QStringLiteral("where case does not count")), 2);
    EXPECT_FALSE(secret(storage::keyEntry(QStringLiteral("ab"))));
    EXPECT_EQ(contentRequests.load(), 3);

    // The code already stored keeps its files when the list names the other one first.
    borrowed = {"ab", "AB"};
    sync();
    EXPECT_EQ(recordedCodes(), QStringList{QStringLiteral("AB")});
    expectIntact("AB");
    EXPECT_FALSE(secret(storage::keyEntry(QStringLiteral("ab"))));
}

TEST_F(FakeLibrary, aBookThatAnEarlierVersionStoredUnderANowRefusedCodeOpensAndIsCleared)
{
    const QString code = QStringLiteral("nul");
    const BookKey key = BookKey::generate();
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
    test::waitFor(manager.removeAllBooks());
    EXPECT_FALSE(secret(storage::keyEntry(code)));
    EXPECT_FALSE(fileExists(code + QStringLiteral(".enc")));
    EXPECT_FALSE(fileExists(QStringLiteral("covers/nul.jpg")));
}

TEST_F(FakeLibrary, sweepsAndClearingRemoveSymbolicLinksButNeverWhatTheyPointTo)
{
    sync();
    // Someone else's folder and file, reached through links in the storage folder.
    QTemporaryDir victim;
    ASSERT_TRUE(victim.isValid());
    const QStringList victimFiles{QStringLiteral("B2.jpg"), QStringLiteral("B2.jpg.Ab3dE9.tmp"),
                                  QStringLiteral("B1.jpg"), QStringLiteral("mine.txt")};
    for (const QString &name : victimFiles) {
        QFile file(victim.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not the program's");
    }
    const QString covers = storage::coverFolder(storageDir());
    ASSERT_TRUE(QDir(covers).removeRecursively());
    ASSERT_TRUE(QFile::link(victim.path(), covers));
    ASSERT_TRUE(QFile::link(victim.filePath(QStringLiteral("mine.txt")), storageDir() + QStringLiteral("/B9.enc")));

    // The sweep of a returned book (B2) and of an unlisted one (B9).
    borrowed = {"B1", "B3"};
    sync();
    for (const QString &name : victimFiles)
        EXPECT_TRUE(QFileInfo::exists(victim.filePath(name))) << name.toStdString();
    EXPECT_FALSE(QFileInfo(storageDir() + QStringLiteral("/B9.enc")).isSymLink());
    EXPECT_FALSE(fileExists(QStringLiteral("B2.enc")));

    // Clearing, with the links back in place.
    QFile::remove(storageDir() + QStringLiteral("/B9.enc"));
    ASSERT_TRUE(QFile::link(victim.filePath(QStringLiteral("mine.txt")), storageDir() + QStringLiteral("/B9.enc")));
    if (!QFileInfo(covers).isSymLink()) {
        ASSERT_TRUE(QDir(covers).removeRecursively());
        ASSERT_TRUE(QFile::link(victim.path(), covers));
    }
    BookSync manager(env->env());
    test::waitFor(manager.removeAllBooks());
    for (const QString &name : victimFiles)
        EXPECT_TRUE(QFileInfo::exists(victim.filePath(name))) << name.toStdString();
    EXPECT_EQ(QDir(storageDir()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{});

    // A download never writes a cover through the link: it becomes a folder of the program's own.
    borrowed = {"B1"};
    sync();
    EXPECT_FALSE(QFileInfo(covers).isSymLink());
    EXPECT_TRUE(fileExists(QStringLiteral("covers/B1.jpg")));
    QFile untouched(victim.filePath(QStringLiteral("B1.jpg")));
    ASSERT_TRUE(untouched.open(QIODevice::ReadOnly));
    EXPECT_EQ(untouched.readAll(), QByteArray("not the program's"));
}

TEST_F(FakeLibrary, theStorageFolderIsOwnerOnlyWhenMadeAndWhenFoundOpen)
{
    const auto modeOf = [](const QString &path) {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 0777) : 07777;
    };
    const mode_t umask = ::umask(0022);
    sync();
    ::umask(umask);
    EXPECT_EQ(modeOf(storageDir()), 0700u);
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
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Removes whatever stands at the path: a file, a link, a pipe or an empty folder.
void removeAnything(const QString &path)
{
    if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
        QDir().rmdir(path);
    else
        QFile::remove(path);
}

} // namespace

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
             writeBytes(bookPath, otherBook);
             writeBytes(indexPath, otherIndex);
         },
         Outcome::Damaged},
        {"index a link to /dev/zero",
         [&] {
             QFile::remove(indexPath);
             ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), indexPath));
         },
         Outcome::Rebuilt},
        {"book a link to the good book elsewhere",
         [&] {
             const QString elsewhere = QFileInfo(storageDir()).absolutePath() + QStringLiteral("/elsewhere.enc");
             writeBytes(elsewhere, goodBook);
             QFile::remove(bookPath);
             ASSERT_TRUE(QFile::link(elsewhere, bookPath));
         },
         Outcome::Damaged},
        {"index a pipe",
         [&] {
             QFile::remove(indexPath);
             ASSERT_EQ(::mkfifo(QFile::encodeName(indexPath).constData(), 0600), 0);
             pipeWriter = ::open(QFile::encodeName(indexPath).constData(), O_RDWR | O_NONBLOCK);
             ASSERT_GE(pipeWriter, 0);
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
             ASSERT_TRUE(sparse.resize(qint64(2) << 30));
         },
         Outcome::Rebuilt},
    };
    BookStore store(env->env());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        const qint64 peakBefore = peakResidentKiB();
        QByteArray shown;
        bool damaged = false;
        try {
            const std::shared_ptr<QIODevice> device = test::waitFor(store.openForReading(code), 20s);
            shown = device->readAll();
            auto *reader = qobject_cast<BookReadDevice *>(device.get());
            damaged = reader && reader->isDamaged();
        } catch (const BookDamagedError &) {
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
        EXPECT_LT(peakResidentKiB() - peakBefore, 64 * 1024) << "KiB more held at the peak";
        removeAnything(indexPath);
        removeAnything(bookPath);
        writeBytes(bookPath, goodBook);
        writeBytes(indexPath, goodIndex);
    }
    // The book's own files are as they came, and it reads.
    EXPECT_EQ(test::waitFor(store.openForReading(code))->readAll(), contentOf("B1"));
}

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
            EXPECT_EQ(QByteArray::fromBase64(learned->toLatin1()), downloaded);
        }

        // From then on a changed file is damage, as for a book downloaded with its digest.
        const QString bookPath = storage::bookFile(storageDir(), code);
        QByteArray book = fileBytes(bookPath);
        book[book.size() / 2] = char(book[book.size() / 2] ^ 0x02);
        writeBytes(bookPath, book);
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
        QFile::remove(storage::indexFile(storageDir(), code));
        const qint64 peakBefore = peakResidentKiB();
        try {
            const QByteArray shown = test::waitFor(store.openForReading(code))->readAll();
            EXPECT_TRUE(c.opens);
            EXPECT_EQ(shown.size(), 9 + 1 + 1 + c.length);
        } catch (const BookDamagedError &error) {
            EXPECT_FALSE(c.opens) << error.text().toStdString();
        }
        if (!c.opens) {
            EXPECT_LT(peakResidentKiB() - peakBefore, 32 * 1024) << "KiB more held at the peak";
        }
        EXPECT_FALSE(secret(storage::digestEntry(code))) << "a text that cannot be indexed got a digest";
    }
}

// The synchronisation and the record of downloaded books, against a library whose answers each
// test controls.
#include "fake_library.h"

using namespace kovalin;
using namespace std::chrono_literals;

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

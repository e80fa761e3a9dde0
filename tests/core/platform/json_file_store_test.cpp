/*
 * Checks a store of text entries kept in one JSON file, and Preferences, which also takes changes
 * to be written in the background. An update passes the current entries to a function and writes
 * the result; further handles on the same path, or child processes, then show what others see.
 * Besides the data file the tests watch its neighbours: the ".lock" file that keeps writers apart,
 * temporary files left by a killed writer, and the ".corrupt" copy that preserves a damaged file
 * until the next sound write. They work on real files in temporary folders.
 */
#include "core/platform/json_file_store.h"

#include "core/base/error.h"
#include "core/platform/preferences.h"

#include "test_support.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kovalin;

namespace {

// Gives the permission bits alone, without the file type. When stat fails it returns 07777, a
// value the 0777 mask can never produce, so a missing file cannot pass for one with the expected
// mode.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 0777) : 07777;
}

// umask() sets the new mask and returns the old one in a single call. The mask belongs to the
// whole process, so the destructor puts it back, also when an ASSERT leaves the test early.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : m_old(::umask(mask)) {}
    ~UmaskScope() { ::umask(m_old); }

private:
    mode_t m_old;
};

} // namespace

TEST(JsonFileStore, fileAndFolderAreOwnerOnlyWhateverTheUmask)
{
    // Under mask 0000 the usual creation modes stay 0777 and 0666, and under 0022 they become 0755
    // and 0644. Neither gives 0700 and 0600, so the store has to ask for them itself.
    for (const mode_t mask : {mode_t(0000), mode_t(0022)}) {
        SCOPED_TRACE(mask);
        UmaskScope scope(mask);
        test::TempFolders folders;
        const QString path = folders.paths().dataDir + QStringLiteral("/secrets.json");
        test::LogCapture capture;
        JsonFileStore store(path, capture.log());
        store.update([](auto &values) { values.insert(QStringLiteral("a"), QStringLiteral("1")); });
        EXPECT_EQ(modeOf(folders.paths().dataDir), mode_t(0700));
        EXPECT_EQ(modeOf(path), mode_t(0600));
        // Checked again after a second write, since a file that replaces another gets its mode
        // anew.
        store.update([](auto &values) { values.insert(QStringLiteral("b"), QStringLiteral("2")); });
        EXPECT_EQ(modeOf(path), mode_t(0600));
        // No temporary file is left beside it.
        EXPECT_EQ(QDir(folders.paths().dataDir).entryList(QDir::Files), QStringList{QStringLiteral("secrets.json")});
    }
}

TEST(JsonFileStore, anExistingOpenFolderIsTightened)
{
    test::TempFolders folders;
    ASSERT_TRUE(QDir().mkpath(folders.paths().dataDir));
    ::chmod(QFile::encodeName(folders.paths().dataDir).constData(), 0755);
    test::LogCapture capture;
    JsonFileStore store(folders.paths().dataDir + QStringLiteral("/p.json"), capture.log());
    // The folder existed with 0755 before the store was made; it must be down to 0700 once this
    // update is done.
    store.update([](auto &values) { values.insert(QStringLiteral("a"), QStringLiteral("1")); });
    EXPECT_EQ(modeOf(folders.paths().dataDir), mode_t(0700));
}

TEST(JsonFileStore, aSecondHandleSeesChangesAndNeitherLosesTheOthersEntries)
{
    test::TempFolders folders;
    const QString path = folders.paths().dataDir + QStringLiteral("/p.json");
    test::LogCapture capture;
    // Both handles exist before the first write, so what one sees of the other's changes cannot
    // come from its construction.
    JsonFileStore app(path, capture.log());
    JsonFileStore cli(path, capture.log());
    app.update([](auto &values) { values.insert(QStringLiteral("from_app"), QStringLiteral("1")); });
    EXPECT_EQ(cli.value(QStringLiteral("from_app")), QStringLiteral("1"));
    cli.update([](auto &values) { values.insert(QStringLiteral("from_cli"), QStringLiteral("2")); });
    // This handle has not read since the other one wrote. If it saved entries it remembered,
    // "from_cli" would be lost and the size below would be 2.
    app.update([](auto &values) { values.insert(QStringLiteral("again"), QStringLiteral("3")); });
    const auto values = cli.values();
    EXPECT_EQ(values.size(), 3);
    EXPECT_EQ(values.value(QStringLiteral("from_cli")), QStringLiteral("2"));
    app.update([](auto &values) { values.remove(QStringLiteral("from_app")); });
    EXPECT_FALSE(cli.value(QStringLiteral("from_app")));
}

// Run as a child process by the test below: writes its share of entries one by one.
TEST(JsonFileStoreChild, writesEntries)
{
    const QString path = qEnvironmentVariable("KOVALIN_STORE_CHILD_PATH");
    // The variable is set by the parent test alone; in an ordinary run this test skips itself.
    if (path.isEmpty())
        GTEST_SKIP() << "runs only as the child of concurrentProcessesLoseNothing";
    const QString prefix = qEnvironmentVariable("KOVALIN_STORE_CHILD_PREFIX");
    test::LogCapture capture;
    JsonFileStore store(path, capture.log());
    // Forty separate updates, not one with forty entries, give the other processes many chances to
    // write in between.
    for (int i = 0; i < 40; ++i)
        store.update([&](auto &values) { values.insert(prefix + QString::number(i), QString::number(i)); });
}

TEST(JsonFileStore, concurrentProcessesLoseNothing)
{
    test::TempFolders folders;
    const QString path = folders.paths().dataDir + QStringLiteral("/p.json");
    std::vector<std::unique_ptr<QProcess>> children;
    // The prefix keeps the children's keys apart: a0 to a39, b0 to b39 and c0 to c39. They never
    // overwrite each other, so 3 × 40 = 120 entries remain if no update is lost.
    for (const char *prefix : {"a", "b", "c"}) {
        auto child = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KOVALIN_STORE_CHILD_PATH"), path);
        env.insert(QStringLiteral("KOVALIN_STORE_CHILD_PREFIX"), QString::fromLatin1(prefix));
        child->setProcessEnvironment(env);
        // Runs this same test program again. The filter limits the child to the writing test;
        // without it the child would run this test too and start children of its own.
        child->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=JsonFileStoreChild.*")});
        children.push_back(std::move(child));
    }
    // The waiting starts after all three have been launched, so that their writes can overlap.
    for (auto &child : children) {
        ASSERT_TRUE(child->waitForFinished(60'000));
        // A failed check inside a child makes its exit code nonzero, which is how it reaches this
        // process.
        EXPECT_EQ(child->exitCode(), 0) << child->readAllStandardOutput().toStdString();
    }
    test::LogCapture capture;
    JsonFileStore store(path, capture.log());
    EXPECT_EQ(store.values().size(), 120);
}

TEST(Preferences, anUnreadableFileIsSetAsideAndTheStoreKeepsWhatIsSound)
{
    test::TempFolders folders;
    ASSERT_TRUE(QDir().mkpath(folders.paths().dataDir));
    const QString path = folders.paths().preferencesFile();
    // The first content does not parse, the second is not an object, and the third is an object
    // with one value that is not text. Only the third has something to keep: "k" survives while
    // "n" is treated as absent.
    for (const QByteArray &content :
         {QByteArray("{not json"), QByteArray("[\"an array\"]"), QByteArray("{\"n\": 1, \"k\": \"kept\"}")}) {
        SCOPED_TRACE(content.toStdString());
        // Starts each content from an empty folder, so a copy found later belongs to this round.
        QDir(folders.paths().dataDir).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folders.paths().dataDir));
        {
            // The inner block closes the file, and so flushes it, before the preferences read it.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        test::LogCapture capture;
        Preferences preferences(path, capture.log());
        EXPECT_FALSE(preferences.value(QStringLiteral("n")));
        EXPECT_EQ(preferences.value(QStringLiteral("k")),
                  content.contains("kept") ? std::optional(QStringLiteral("kept")) : std::nullopt);
        // The pattern would also match a lock or temporary file, so a list with the one name shows
        // that the reads left nothing else behind.
        const QStringList aside = QDir(folders.paths().dataDir).entryList({QStringLiteral("preferences.json.*")});
        ASSERT_EQ(aside, QStringList{QStringLiteral("preferences.json.corrupt")});
        QFile kept(folders.paths().dataDir + u'/' + aside.first());
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), content);
        // Two values were read by now, yet the damage is reported once.
        EXPECT_EQ(capture.count(QStringLiteral("is damaged")), 1);

        preferences.setValue(QStringLiteral("k2"), QStringLiteral("v"));
        EXPECT_EQ(preferences.value(QStringLiteral("k2")), QStringLiteral("v"));
        EXPECT_FALSE(QFileInfo::exists(kept.fileName())) << "the copy outlived a sound write";
    }
}

TEST(JsonFileStore, aDamagedFileKeepsItsSoundEntriesAndOneOwnerOnlyCopyUntilASoundWrite)
{
    test::TempFolders folders;
    ASSERT_TRUE(QDir().mkpath(folders.paths().dataDir));
    const QString path = folders.paths().secretsFile();
    const QString copy = path + QStringLiteral(".corrupt");
    // What an earlier version left: one dated copy per damage, never removed.
    const QString dated = path + QStringLiteral(".corrupt-20240101T000000000");
    {
        QFile file(dated);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"auth_token":"an-earlier-token-value"})");
    }
    const QMap<QString, QString> none;
    // Four contents are damaged as a whole and keep nothing; the fifth loses only its bad values.
    // The 65 nested arrays are balanced, so their depth alone makes that content unacceptable.
    struct Case {
        const char *name;
        QByteArray content;
        QMap<QString, QString> kept;
    } cases[] = {
        {"not JSON", R"({"auth_token":"a-secret-token-value",)", none},
        {"not an object", R"(["a-secret-token-value"])", none},
        {"nested too deep", "{\"a\":" + QByteArray(65, '[') + QByteArray(65, ']') + "}", none},
        {"not UTF-8", "{\"auth_token\":\"a-secret-token-value\xff\"}", none},
        // Each value that is not text goes alone: the token and the other book keep theirs.
        {"values not text",
         R"({"auth_token":"a-secret-token-value","encrypt_key_B1":7,"encrypt_iv_B1":null,"encrypt_key_B2":"k2",)"
         R"("encrypt_iv_B2":"iv2","encrypt_key_B3":{"x":"y"}})",
         {{QStringLiteral("auth_token"), QStringLiteral("a-secret-token-value")},
          {QStringLiteral("encrypt_key_B2"), QStringLiteral("k2")},
          {QStringLiteral("encrypt_iv_B2"), QStringLiteral("iv2")}}},
    };
    test::LogCapture capture;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(c.content);
        }
        // The damaged file is readable by others, so the 0600 found on the copy below cannot have
        // been carried over from it.
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
        // A new handle for each case meets the damage afresh, which gives the five log lines
        // counted after the loop.
        JsonFileStore store(path, capture.log());
        EXPECT_EQ(store.values(), c.kept);
        // One copy, the newest damage's, readable by its owner only.
        QFile kept(copy);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), c.content);
        EXPECT_EQ(modeOf(copy), mode_t(0600));
        // The two are the dated copy and the current one. The number stays the same through five
        // cases because each new copy replaces the last.
        EXPECT_EQ(QDir(folders.paths().dataDir).entryList(QDir::Files).filter(QStringLiteral(".corrupt")).size(), 2);
    }
    EXPECT_EQ(capture.count(QStringLiteral("is damaged")), 5) << capture.all().toStdString();
    // The log reports the damage without quoting the file, which may hold secrets.
    EXPECT_FALSE(capture.all().contains(QStringLiteral("a-secret-token-value")));

    // A write that changes nothing still replaces the damaged file, and takes every copy with it.
    JsonFileStore store(path, capture.log());
    store.update([](auto &values) { values.remove(QStringLiteral("absent")); });
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_FALSE(QFileInfo::exists(dated));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Compared byte for byte: keys in sorted order, no spaces, and the values that were not text
    // are gone.
    EXPECT_EQ(file.readAll(),
              QByteArray(R"({"auth_token":"a-secret-token-value","encrypt_iv_B2":"iv2","encrypt_key_B2":"k2"})"));
    // cases[4] is the content written last, so its kept entries are what the repaired file must
    // hold.
    EXPECT_EQ(JsonFileStore(path, capture.log()).values(), cases[4].kept);
    // The handle that wrote found the damage once more; the file it wrote is sound.
    EXPECT_EQ(capture.count(QStringLiteral("is damaged")), 6);
}

TEST(JsonFileStore, aFileLargerThanTheLimitIsSetAsideAndNoWriteMakesOne)
{
    test::TempFolders folders;
    ASSERT_TRUE(QDir().mkpath(folders.paths().dataDir));
    const QString path = folders.paths().preferencesFile();
    // Sound JSON, one byte too large.
    const QByteArray large = "{\"a\":\"" + QByteArray(kMaxJsonFileSize - 7, 'x') + "\"}";
    ASSERT_EQ(large.size(), kMaxJsonFileSize + 1);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(large);
    }
    test::LogCapture capture;
    JsonFileStore store(path, capture.log());
    // Size condemns the file as a whole: the entry is sound JSON text and is still not kept.
    EXPECT_TRUE(store.values().isEmpty());
    EXPECT_EQ(QFileInfo(path + QStringLiteral(".corrupt")).size(), large.size());
    EXPECT_EQ(capture.count(QStringLiteral("is damaged (it is larger than 16 MiB)")), 1);

    store.update([](auto &values) { values.insert(QStringLiteral("k"), QStringLiteral("v")); });
    // The value alone is as long as the limit, and the JSON around it pushes the file over. The
    // update must throw and leave the earlier file in place, so a new handle finds just "k".
    EXPECT_THROW(
        store.update([](auto &values) { values.insert(QStringLiteral("a"), QString(kMaxJsonFileSize, u'x')); }), Error);
    EXPECT_EQ(JsonFileStore(path, capture.log()).values(),
              (QMap<QString, QString>{{QStringLiteral("k"), QStringLiteral("v")}}));
}

TEST(Preferences, valuesSurviveANewProcessAndRemoveIsQuietForAbsentKeys)
{
    test::TempFolders folders;
    test::LogCapture capture;
    {
        // The block ends this object before the next one is made, so the second can learn the
        // value from the file alone.
        Preferences preferences(folders.paths().preferencesFile(), capture.log());
        preferences.setValue(QStringLiteral("downloaded_books_data"), QStringLiteral("[{\"a\":\"é\"}]"));
        preferences.remove(QStringLiteral("never_set"));
    }
    Preferences again(folders.paths().preferencesFile(), capture.log());
    // The value has quotes and a letter outside ASCII, so it has to survive both JSON escaping and
    // the file's encoding.
    EXPECT_EQ(again.value(QStringLiteral("downloaded_books_data")), QStringLiteral("[{\"a\":\"é\"}]"));
    again.remove(QStringLiteral("downloaded_books_data"));
    EXPECT_FALSE(again.value(QStringLiteral("downloaded_books_data")));
    EXPECT_TRUE(capture.lines().isEmpty());
}

// The reader's place changes at every page turn: the caller never waits for the file, reads see
// the newest change at once, and what reaches the disk is the last of them.
TEST(Preferences, changesHandedToTheBackgroundAreSeenAtOnceAndNeverWaitForTheFile)
{
    test::TempFolders folders;
    test::LogCapture capture;
    const QString path = folders.paths().preferencesFile();
    const QString place = QStringLiteral("reading_place_A1");
    auto preferences = std::make_unique<Preferences>(path, capture.log());
    // These two are written in the foreground first, so the background has one entry to remove and
    // one it must leave alone.
    preferences->setValue(QStringLiteral("kept"), QStringLiteral("1"));
    preferences->setValue(QStringLiteral("gone"), QStringLiteral("1"));
    {
        // Another process holds the file: nothing handed to the background waits for it.
        QLockFile other(path + QStringLiteral(".lock"));
        // tryLock(0) does not wait, so success also shows that the foreground writes have released
        // the lock.
        ASSERT_TRUE(other.tryLock(0));
        for (int page = 2; page <= 40; ++page)
            preferences->setValueInBackground(place, QString::number(page));
        // nullopt hands over a removal in place of a value.
        preferences->setValueInBackground(QStringLiteral("gone"), std::nullopt);
        // This handle answers from the changes it has accepted, while the fresh one below knows
        // the file alone and finds no place yet.
        EXPECT_EQ(preferences->value(place), QStringLiteral("40"));
        EXPECT_FALSE(preferences->value(QStringLiteral("gone")));
        EXPECT_FALSE(Preferences(path, capture.log()).value(place)) << "not on disk while the lock is held";
    }
    // Has to come after the block: the lock is released when "other" is destroyed, and waiting
    // earlier would wait for a lock this test itself holds.
    test::waitFor(preferences->backgroundWritesDone());
    {
        Preferences fresh(path, capture.log());
        EXPECT_EQ(fresh.value(place), QStringLiteral("40"));
        EXPECT_EQ(fresh.value(QStringLiteral("kept")), QStringLiteral("1"));
        EXPECT_FALSE(fresh.value(QStringLiteral("gone")));
    }

    // A change made in the foreground (a book removed with its place) wins over one still on its
    // way, and the last change handed over is on disk once the preferences are gone.
    preferences->setValueInBackground(place, QStringLiteral("41"));
    // The pending "41" must be dropped with the removal; written later, it would bring the place
    // back.
    preferences->remove(place);
    EXPECT_FALSE(preferences->value(place));
    preferences->setValueInBackground(QStringLiteral("tint"), QStringLiteral("sepia"));
    // "tint" has not been waited for, so the destructor has to see it written before it returns.
    preferences.reset();
    Preferences fresh(path, capture.log());
    EXPECT_FALSE(fresh.value(place));
    EXPECT_EQ(fresh.value(QStringLiteral("tint")), QStringLiteral("sepia"));
    // The held lock may delay the background writes but must not make one fail.
    EXPECT_TRUE(capture.lines().filter(QStringLiteral("Cannot store")).isEmpty()) << capture.all().toStdString();
}

TEST(JsonFileStore, theTemporaryFilesAKilledWriterLeftGoAtTheNextUpdateOrFirstRead)
{
    // What writeFileAtomically leaves when its process dies before the rename, and names that
    // only look alike.
    const QStringList left = {QStringLiteral("s.json.Ab3dE9.tmp"), QStringLiteral("s.json.zzzzzz.tmp")};
    // The names to be removed have exactly six characters between the store's file name and
    // ".tmp". These have none, seven, another store's file name, or another ending, and must stay.
    const QStringList others = {QStringLiteral("s.json.tmp"), QStringLiteral("s.json.Ab3dE9x.tmp"),
                                QStringLiteral("t.json.Ab3dE9.tmp"), QStringLiteral("s.json.Ab3dE9.part")};
    for (const bool update : {true, false}) {
        SCOPED_TRACE(update ? "an update that changes nothing" : "the first read of a new handle");
        test::TempFolders folders;
        const QString path = folders.paths().dataDir + QStringLiteral("/s.json");
        test::LogCapture capture;
        JsonFileStore store(path, capture.log());
        store.update([](auto &values) { values.insert(QStringLiteral("a"), QStringLiteral("1")); });
        for (const QString &name : left + others) {
            QFile file(folders.paths().dataDir + u'/' + name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(R"({"auth_token":"an earlier token"})");
        }
        // Made after the leftovers, and needed for the reading case: "store" has been used
        // already, so a read through it would not be the first of its handle.
        JsonFileStore later(path, capture.log());
        // The update alters no entry, so the cleaning cannot depend on there being something to
        // save.
        if (update)
            store.update([](auto &) {});
        else
            EXPECT_EQ(later.value(QStringLiteral("a")), QStringLiteral("1"));
        for (const QString &name : left)
            EXPECT_FALSE(QFileInfo::exists(folders.paths().dataDir + u'/' + name)) << name.toStdString();
        for (const QString &name : others)
            EXPECT_TRUE(QFileInfo::exists(folders.paths().dataDir + u'/' + name)) << name.toStdString();
    }
}

TEST(JsonFileStore, anEmptyLockFileThatAKilledWriterLeftIsTakenOverAtOnce)
{
    test::TempFolders folders;
    const QString path = folders.paths().dataDir + QStringLiteral("/p.json");
    test::LogCapture capture;
    JsonFileStore store(path, capture.log());
    store.update([](auto &values) { values.insert(QStringLiteral("a"), QStringLiteral("1")); });
    // As a process killed between making the lock file and writing its id into it leaves it;
    // younger than the age at which Qt would call it stale by itself.
    QFile lock(path + QStringLiteral(".lock"));
    // Opening for writing creates the file with no content, so it names no owner whose process
    // could be looked up.
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    // Qt sets file times only on an open file, hence the close afterwards. Ten seconds is below
    // QLockFile's default stale time of 30.
    ASSERT_TRUE(lock.setFileTime(QDateTime::currentDateTime().addSecs(-10), QFileDevice::FileModificationTime));
    lock.close();
    QElapsedTimer clock;
    clock.start();
    EXPECT_NO_THROW(store.update([](auto &values) { values.insert(QStringLiteral("b"), QStringLiteral("2")); }));
    // Waiting for the default age would take about 20 seconds more, so finishing within 3 shows
    // that the empty file was recognised by another sign.
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_EQ(store.value(QStringLiteral("b")), QStringLiteral("2"));
}

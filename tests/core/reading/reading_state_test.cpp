// The reader's state on real temporary folders: what is kept per book and across books, how a
// damaged file is read, the move from the preferences, and that writes stay off the caller.
#include "core/base/error.h"
#include "core/platform/preferences.h"
#include "core/reading/reading_state.h"

#include "test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <future>
#include <string>

using namespace kovalin;

namespace {

// Every permission bit that is not the owner's. A file is owner-only when its permissions masked
// with this are empty.
constexpr auto kGroupOrOther =
    QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;

// Each call of fresh() builds a new ReadingState on the same folder and preferences, which plays
// the part of the next program start: what it knows can only come from disk or from the
// preferences. Writes happen in the background, so a test waits for writesDone() before it looks
// at files or opens the next instance.
struct Reading : ::testing::Test {
    QString data() const { return dir.filePath(QStringLiteral("data")); }
    QString bookFile(const QString &code) const { return data() + QStringLiteral("/reading/") + code + ".json"; }
    std::unique_ptr<ReadingState> fresh(QThreadPool *pool = nullptr)
    {
        return std::make_unique<ReadingState>(data(), &preferences, capture.log(), pool);
    }
    // Creates the parent folders too, since tests place files before any ReadingState has made the
    // folder.
    static void write(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // A file that cannot be opened gives "(none)", so a missing file never compares equal to an
    // empty one.
    static QByteArray contentOf(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
    }
    // Every file and folder below the temporary folder, but the preferences and their lock.
    QStringList entries() const
    {
        QStringList found;
        // Hidden and system entries are included, so leftover temporary files show up in the
        // comparisons as well.
        QDirIterator it(dir.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = QDir(dir.path()).relativeFilePath(it.next());
            if (!path.startsWith(QLatin1String("preferences.json")))
                found << path;
        }
        // QDirIterator promises no order, so the list is sorted to be comparable.
        found.sort();
        return found;
    }

    // The order matters: preferences is built from dir and capture, and is destroyed before them.
    QTemporaryDir dir;
    test::LogCapture capture;
    Preferences preferences{dir.filePath(QStringLiteral("preferences.json")), capture.log()};
};

TEST_F(Reading, eachBookAndTheTintAreKeptOwnerOnlyAndReadBackByTheNextInstance)
{
    {
        const auto state = fresh();
        EXPECT_EQ(state->book(QStringLiteral("A1")), BookReading{});
        EXPECT_EQ(state->tint(), PageTint::Normal);
        state->setBook(QStringLiteral("A1"), BookReading{7});
        state->setBook(QStringLiteral("B 2 ünï"), BookReading{3});
        state->setBook(QStringLiteral("C3"), BookReading{4});
        // Going back to the default state takes the book's earlier change away, so C3 must be
        // missing from the listing below.
        state->setBook(QStringLiteral("C3"), BookReading{});
        state->setTint(PageTint::Sepia);
        EXPECT_EQ(state->book(QStringLiteral("A1")).place, 7);
        EXPECT_EQ(state->tint(), PageTint::Sepia);
        test::waitFor(state->writesDone());
    }
    // A book with nothing kept has no file.
    EXPECT_EQ(entries(),
              QStringList({QStringLiteral("data"), QStringLiteral("data/reading"), QStringLiteral("data/reading.json"),
                           QStringLiteral("data/reading/A1.json"), QStringLiteral("data/reading/B 2 ünï.json")}));
    // The exact bytes are compared, so a new field written by default or a change in spacing fails
    // here.
    EXPECT_EQ(contentOf(bookFile(QStringLiteral("A1"))), QByteArray(R"({"place":7})"));
    EXPECT_EQ(contentOf(data() + QStringLiteral("/reading.json")), QByteArray(R"({"tint":"sepia"})"));
#ifndef Q_OS_WIN
    // The folder is checked along with the files. Windows is left out, as its access rights do not
    // map onto group and other bits.
    for (const QString &path : {data() + QStringLiteral("/reading"), bookFile(QStringLiteral("A1")),
                                data() + QStringLiteral("/reading.json")}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(QFileInfo(path).permissions() & kGroupOrOther, QFile::Permissions());
    }
#endif

    // The first instance is gone by now, so these values come from the files.
    const auto next = fresh();
    EXPECT_EQ(next->book(QStringLiteral("A1")).place, 7);
    EXPECT_EQ(next->book(QStringLiteral("B 2 ünï")).place, 3);
    EXPECT_EQ(next->book(QStringLiteral("C3")).place, 0);
    EXPECT_EQ(next->tint(), PageTint::Sepia);
    // Ordinary use, including the first start without any files, logs nothing.
    EXPECT_TRUE(capture.lines().isEmpty()) << capture.all().toStdString();
}

TEST_F(Reading, aDamagedFileCountsAsEmptyAndTheNextChangeReplacesIt)
{
    const QString outside = dir.filePath(QStringLiteral("someone else's"));
    write(outside, R"({"place":6})");
    // Every case must read as place 0. The size case is the limit in spaces plus 11 bytes of JSON,
    // so it is just over. The NUL case passes its length, 13, because the literal would otherwise
    // be cut at the NUL and become a valid file.
    const struct Case {
        const char *name;
        std::function<void(const QString &)> make;
        // Content that cannot be taken as a JSON object is logged, and so are a link and a folder.
        // A proper object whose place is unusable silently counts as 0.
        bool logged;
    } cases[] = {
        {"not JSON", [](const QString &path) { write(path, "{\"place\": 5"); }, true},
        {"a list", [](const QString &path) { write(path, "[5]"); }, true},
        {"a NUL byte", [](const QString &path) { write(path, QByteArray("{\"place\":5}\0x", 13)); }, true},
        {"nested too deep", [](const QString &path) { write(path, "{\"n\":" + QByteArray(100, '[') + "}"); }, true},
        {"too large",
         [](const QString &path) { write(path, "{\"place\":5" + QByteArray(kMaxReadingFileSize, ' ') + "}"); }, true},
        {"a folder", [](const QString &path) { QDir().mkpath(path + QStringLiteral("/x")); }, true},
#ifndef Q_OS_WIN
        {"a link to a file outside", [&](const QString &path) { QFile::link(outside, path); }, true},
#endif
        {"a place as text", [](const QString &path) { write(path, R"({"place":"5"})"); }, false},
        {"a place past any page", [](const QString &path) { write(path, R"({"place":1e300})"); }, false},
        {"a negative place", [](const QString &path) { write(path, R"({"place":-5})"); }, false},
    };
    int book = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A code of its own per case, B1, B2 and so on, so no case meets the file of another.
        const QString code = QStringLiteral("B%1").arg(++book);
        c.make(bookFile(code));
        // The capture collects lines over all cases, so only growth since this point belongs to
        // the current one.
        const int linesBefore = int(capture.lines().size());
        const auto state = fresh();
        EXPECT_EQ(state->book(code).place, 0);
        EXPECT_EQ(capture.lines().size() > linesBefore, c.logged) << capture.all().toStdString();
        state->setBook(code, BookReading{4});
        test::waitFor(state->writesDone());
        // Asks a new instance, because state would answer 4 from memory even if nothing had
        // reached the disk.
        const bool replaced = fresh()->book(code).place == 4;
        // What stands in a file's place and is no file stays, and is never written through.
        EXPECT_EQ(replaced, std::string(c.name) != "a folder");
    }
    // The link case was replaced by a file of its own, and the file it pointed to still holds 6:
    // the change went to the link's place, not through it.
    EXPECT_EQ(contentOf(outside), QByteArray(R"({"place":6})"));
}

// Covers four kinds of earlier entry: A1 is a number and moves, B2 is no number and reads as 0, C3
// already has a file whose 2 beats the 9, and one book is never asked for.
TEST_F(Reading, thePlacesAndTheTintInThePreferencesMoveOverOnce)
{
    const QString earlier = QStringLiteral("reading_place_");
    preferences.setValue(earlier + "A1", QStringLiteral("12"));
    preferences.setValue(earlier + "B2", QStringLiteral("lima"));
    preferences.setValue(earlier + "C3", QStringLiteral("9"));
    preferences.setValue(earlier + "untouched", QStringLiteral("4"));
    preferences.setValue(QStringLiteral("viewer_tint"), QStringLiteral("night"));
    // Moved before, by a process that stopped before the preferences let go: the file wins.
    write(bookFile(QStringLiteral("C3")), R"({"place":2})");
    {
        const auto state = fresh();
        EXPECT_EQ(state->book(QStringLiteral("A1")).place, 12);
        EXPECT_EQ(state->book(QStringLiteral("B2")).place, 0);
        EXPECT_EQ(state->book(QStringLiteral("C3")).place, 2);
        EXPECT_EQ(state->tint(), PageTint::Night);
        test::waitFor(state->writesDone());
    }
    // Removing the old keys is a background write of the preferences, separate from the state's
    // own, so it needs its own wait.
    test::waitFor(preferences.backgroundWritesDone());
    // The unusable and the outvoted entries are gone as well, not only those whose value was taken
    // over.
    for (const char *key : {"reading_place_A1", "reading_place_B2", "reading_place_C3", "viewer_tint"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(preferences.value(QString::fromLatin1(key)));
    }
    // A place moves when its book is asked for; there is no sweep over all keys, so this one waits
    // for its turn.
    EXPECT_EQ(preferences.value(earlier + "untouched"), QStringLiteral("4"));

    // Read from its own files from now on, the preferences no longer asked.
    preferences.setValue(earlier + "A1", QStringLiteral("3"));
    preferences.setValue(QStringLiteral("viewer_tint"), QStringLiteral("sepia"));
    // The 3 and the sepia just set must lose against the 12 and the night that are already in the
    // files.
    const auto next = fresh();
    EXPECT_EQ(next->book(QStringLiteral("A1")).place, 12);
    EXPECT_EQ(next->tint(), PageTint::Night);
}

TEST_F(Reading, aCodeThatCannotNameAFileInTheFolderWritesNothing)
{
    const auto state = fresh();
    // Written first so that the folders exist, and any later difference in the listing comes from
    // a refused code.
    state->setBook(QStringLiteral("kept"), BookReading{2});
    test::waitFor(state->writesDone());
    const QStringList before = entries();
    // The code becomes part of a path, so an empty one, separators of either kind, a drive colon
    // and a line break are all refused, on every platform.
    for (const QString &code : {QString(), QStringLiteral("../up"), QStringLiteral("a/b"), QStringLiteral("a\\b"),
                                QStringLiteral("c:x"), QStringLiteral("x\ny"), QStringLiteral("/abs")}) {
        SCOPED_TRACE(code.toStdString());
        // Reading and setting pass quietly over such a code, while forgetBook throws, so a caller
        // that removes a book must be ready for Error.
        EXPECT_EQ(state->book(code).place, 0);
        state->setBook(code, BookReading{5});
        EXPECT_THROW(state->forgetBook(code), Error);
        test::waitFor(state->writesDone());
        EXPECT_EQ(entries(), before);
    }
    // A name of dots alone stays a file inside the folder once the suffix is on.
    state->setBook(QStringLiteral(".."), BookReading{5});
    // Two dots plus ".json" give "...json", an ordinary name that does not lead to the parent
    // folder.
    test::waitFor(state->writesDone());
    EXPECT_EQ(contentOf(bookFile(QStringLiteral(".."))), QByteArray(R"({"place":5})"));
}

TEST_F(Reading, changesAreWrittenOffTheCallingThreadTheNewestOnly)
{
    // The one thread that writes is held, so anything on disk would have come from the caller.
    QThreadPool pool;
    // With a single thread, whatever the state queues has to wait behind the task started next.
    pool.setMaxThreadCount(1);
    std::promise<void> release;
    // A shared future is used because the pool stores the task as a copyable function, and a plain
    // future can only be moved.
    pool.start([held = release.get_future().share()] { held.wait(); });
    const auto state = fresh(&pool);
    // These are 39 changes to one book, none of which can be written yet. Reading must give 40 at
    // once, so the answer comes from memory.
    for (int page = 2; page <= 40; ++page)
        state->setBook(QStringLiteral("A1"), BookReading{page});
    state->setBook(QStringLiteral("B2"), BookReading{9});
    state->setTint(PageTint::Night);
    state->setTint(PageTint::Sepia);
    EXPECT_EQ(state->book(QStringLiteral("A1")).place, 40);
    EXPECT_EQ(state->tint(), PageTint::Sepia);
    // Not even the data folder may exist at this point.
    EXPECT_TRUE(entries().isEmpty()) << entries().join(u' ').toStdString();

    // A book removed before its change was written never gets its file.
    state->forgetBook(QStringLiteral("B2"));
    // Has to come before the wait: the only thread is still held, so writesDone() could not
    // complete without it.
    release.set_value();
    test::waitFor(state->writesDone());
    EXPECT_EQ(contentOf(bookFile(QStringLiteral("A1"))), QByteArray(R"({"place":40})"));
    // The place 9 was dropped together with the book, although its write had been asked for first.
    EXPECT_FALSE(QFileInfo::exists(bookFile(QStringLiteral("B2"))));
    // Of the two tints set while the thread was held, the later one is on disk.
    EXPECT_EQ(fresh()->tint(), PageTint::Sepia);
}

} // namespace

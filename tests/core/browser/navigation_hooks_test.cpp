/*
 * Feeds addresses to NavigationHooks and watches the effects: the stored token, the recorded
 * books, the reloads asked for and the log. The hooks act in the background, so each test makes
 * its calls, lets settle() wait for the work to end and only then checks. BookSync is driven
 * through the hooks, and its runs are counted by a line it logs. The first tests show what an
 * address triggers; the last two show which origins may trigger it at all.
 */
#include "core/browser/navigation_hooks.h"
#include "core/store/book_sync.h"

#include "test_support.h"

#include <gtest/gtest.h>

using namespace kovalin;
using namespace std::chrono_literals;

namespace {

// The last part, S3CRET, is the marker that the tests look for in the log.
const QString kToken = QStringLiteral("h.eyJkYXRhIjp7InVzZXIiOnsiY29kZSI6MX19fQ.S3CRET");

struct Hooks : ::testing::Test {
    // Members are built in the order they are declared, so env has to stay ahead of manager and
    // hooks, which are both built from it.
    Hooks() : env(QStringLiteral("http://127.0.0.1:9")), manager(env.env()), hooks(env.env(), manager)
    {
        // The outer lambda is an ordinary function, so the address is recorded as soon as it is
        // called. The task it returns comes from a lambda without captures and holds no reference
        // to this object.
        hooks.setLoader([this](QUrl url) -> QCoro::Task<> {
            loaded << url.toString(QUrl::FullyEncoded);
            return []() -> QCoro::Task<> { co_return; }();
        });
    }
    // Background work may still use the members, so it has to end before they are destroyed.
    ~Hooks() override { settle(); }
    void settle()
    {
        // isRunning() is still false before a synchronisation has begun. Spinning the event loop
        // first gives pending work the chance to start one.
        test::spinFor(30ms);
        test::waitUntil([this] { return !manager.isRunning(); });
    }
    // Stores a borrow list under the preferences key of the downloaded books, with only the
    // content codes filled in.
    void record(const QStringList &codes)
    {
        QList<BorrowItem> items;
        for (const QString &code : codes) {
            BorrowItem item;
            item.contentCode = code;
            items.append(item);
        }
        env->preferences->setValue(DownloadedBooksRecord::kPreferencesKey,
                                   QString::fromStdString(encodeBorrowItems(items)));
    }
    std::optional<QString> stored() { return test::waitFor(env->secretStore->read(QStringLiteral("auth_token"))); }
    // The text has to match the logged line letter for letter, including its spelling.
    int syncs() { return env.capture().count(QStringLiteral("DEBUG__get borrw response")); }

    test::TestEnvironment env;
    BookSync manager;
    NavigationHooks hooks;
    QStringList loaded;
};

} // namespace

TEST_F(Hooks, aBookshelfPageLearnsTheBooksOnTheDevice)
{
    test::waitFor(env->secretStore->write(QStringLiteral("auth_token"), kToken));
    record({QStringLiteral("A1"), QStringLiteral("B2")});
    // In the first address x occurs twice: the last value, 2, is kept at the first one's place,
    // while a+b and the bare flag stay as they are. The codes A1 and B2 are joined by an encoded
    // comma. A trailing slash or a match in the query does not count, and even an empty
    // downloaded_books prevents a reload, which keeps a reloaded page from reloading again.
    struct Case {
        const char *address;
        const char *reloaded; // nullptr: not reloaded
        const char *line;
    } cases[] = {
        {"https://w.example/webapp/public/bookshelf?x=1&y=a+b&x=2&flag",
         "https://w.example/webapp/public/bookshelf?x=2&y=a+b&flag&downloaded_books=A1%2CB2",
         "Redirecting to bookshelf with downloaded books: "},
        {"https://w.example/webapp/public/bookshelf",
         "https://w.example/webapp/public/bookshelf?downloaded_books=A1%2CB2", nullptr},
        {"https://w.example/webapp/public/bookshelf/", nullptr,
         "handle url: not bookshelf or already have downloaded_books"},
        {"https://w.example/webapp/public/?next=/bookshelf", nullptr,
         "handle url: not bookshelf or already have downloaded_books"},
        {"https://w.example/webapp/public/bookshelf?downloaded_books=", nullptr,
         "handle url: not bookshelf or already have downloaded_books"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        loaded.clear();
        // Marks the end of the log so that only this case's lines are searched.
        const int before = env.capture().lines().size();
        // The navigation is allowed in each case; the reload is a separate request through the
        // loader.
        EXPECT_TRUE(hooks.onNavigationRequest(QString::fromUtf8(c.address)));
        settle();
        EXPECT_EQ(loaded, c.reloaded ? QStringList{QString::fromUtf8(c.reloaded)} : QStringList{});
        if (c.line) {
            EXPECT_GE(env.capture().lines().mid(before).filter(QString::fromUtf8(c.line)).size(), 1)
                << env.capture().all().toStdString();
        }
    }
    // Three of the five paths end in /bookshelf: the first, the second and the last.
    EXPECT_EQ(env.capture().count(QStringLiteral("uri.path.endsWith('/bookshelf') true")), 3);

    // No books (or nobody signed in): no reload.
    test::waitFor(env->secretStore->remove(QStringLiteral("auth_token")));
    loaded.clear();
    hooks.onNavigationRequest(QStringLiteral("https://w.example/webapp/public/bookshelf"));
    settle();
    EXPECT_TRUE(loaded.isEmpty());
    // The record still lists A1 and B2, but without a token the books count as none.
    EXPECT_EQ(env.capture().count(QStringLiteral("handle url: downloaded books empty")), 1);
}

TEST_F(Hooks, withoutAViewTheBookshelfIsNotReloaded)
{
    // An empty loader stands for the missing view.
    hooks.setLoader({});
    test::waitFor(env->secretStore->write(QStringLiteral("auth_token"), kToken));
    record({QStringLiteral("A1")});
    hooks.onNavigationRequest(QStringLiteral("https://w.example/webapp/public/bookshelf"));
    settle();
    EXPECT_TRUE(loaded.isEmpty());
}

TEST_F(Hooks, aTokenIsStoredAndSynchronisedButNeverLogged)
{
    // The last of two token parameters wins, so "a" is not stored, and both are cut from the
    // logged address.
    hooks.onNavigationRequest(QStringLiteral("https://w.example/webapp/public/home?token=a&token=") + kToken
                              + QStringLiteral("&next=1"));
    settle();
    EXPECT_EQ(stored(), kToken);
    EXPECT_EQ(syncs(), 1);
    EXPECT_FALSE(env.capture().all().contains(QStringLiteral("S3CRET")));
    EXPECT_EQ(env.capture().count(QStringLiteral("handle url: https://w.example/webapp/public/home?next=1")), 1)
        << env.capture().all().toStdString();

    hooks.onNavigationRequest(QStringLiteral("https://w.example/webapp/public/autoSignin?key=K&auth_token=") + kToken
                              + QStringLiteral("&targetUrl=x"));
    settle();
    EXPECT_FALSE(env.capture().all().contains(QStringLiteral("S3CRET")));
    EXPECT_EQ(
        env.capture().count(QStringLiteral("handle url: https://w.example/webapp/public/autoSignin?key=K&targetUrl=x")),
        1);

    // An address QUrl refuses (the port is out of range) is logged without its token all the same.
    hooks.onNavigationRequest(QStringLiteral("https://w.example:99999/bookshelf?a=1&token=") + kToken
                              + QStringLiteral("#top"));
    settle();
    EXPECT_FALSE(env.capture().all().contains(QStringLiteral("S3CRET")));
    // The token is cut out of the middle: the parameter before it and the fragment after it
    // remain.
    EXPECT_EQ(env.capture().count(QStringLiteral("handle url: https://w.example:99999/bookshelf?a=1#top")), 1)
        << env.capture().all().toStdString();

    hooks.onNavigationRequest(QStringLiteral("https://w.example/webapp/public/home?token="));
    settle();
    // The token is stored as an empty string; a removed entry would give an empty optional and
    // fail here.
    EXPECT_EQ(stored(), QString());
    // The count has stood at 1 since the first address, so the two addresses in between started no
    // run either.
    EXPECT_EQ(syncs(), 1) << "an empty token counts as signed out: the run does nothing";
}

TEST_F(Hooks, logoutAnywhereInThePathSignsOutAndClears)
{
    // The word may stand at the end, in the middle or as the start of a longer path segment.
    for (const char *path : {"/webapp/public/logout", "/auth/logout/confirm", "/logoutall"}) {
        SCOPED_TRACE(path);
        // Each round signs out and clears the record, so both are set up again.
        test::waitFor(env->secretStore->write(QStringLiteral("auth_token"), kToken));
        record({QStringLiteral("A1")});
        hooks.onNavigationRequest(QStringLiteral("https://w.example") + QString::fromUtf8(path));
        settle();
        EXPECT_FALSE(stored());
        EXPECT_FALSE(env->preferences->value(DownloadedBooksRecord::kPreferencesKey));
    }
    test::waitFor(env->secretStore->write(QStringLiteral("auth_token"), kToken));
    // Here the word is in the query only, so the token must survive.
    hooks.onNavigationRequest(QStringLiteral("https://w.example/webapp/public/?next=/logout"));
    settle();
    EXPECT_EQ(stored(), kToken);
}

TEST_F(Hooks, onlyIsBorrowOneInTheVisitedHistoryStartsASynchronisation)
{
    test::waitFor(env->secretStore->write(QStringLiteral("auth_token"), kToken));
    // None of these is exactly "1", so none may start a run.
    for (const char *value : {"true", "01", ""})
        hooks.onVisited(QStringLiteral("https://w.example/webapp/public/book?is_borrow=") + QString::fromUtf8(value));
    // The right value by the wrong route: a navigation request does not start the run, only a
    // visited address does.
    hooks.onNavigationRequest(QStringLiteral("https://w.example/webapp/public/book?is_borrow=1"));
    settle();
    EXPECT_EQ(syncs(), 0);
    hooks.onVisited(QStringLiteral("https://w.example/webapp/public/book?x=2&is_borrow=1"));
    settle();
    EXPECT_EQ(syncs(), 1);
    EXPECT_EQ(env.capture().count(QStringLiteral("Starting initial download due to is_borrow parameter")), 1);
    EXPECT_TRUE(hooks.onNavigationRequest(QString())) << "a request without an address is allowed too";
    EXPECT_TRUE(hooks.onNavigationRequest(QStringLiteral("mailto:someone@example.org")));
}

TEST_F(Hooks, onlyTheLibrarysOwnOriginsDriveTheClient)
{
    // Given without a scheme, the host is taken as https, as the cases below show.
    env->settings.readerHost = parseHostSetting(QStringLiteral("reader-host"), QStringLiteral("baca.example"));
    // Scheme, host and port must all match. An explicit 443 equals the https default and the
    // scheme's case does not matter, but port 90 is not 9, a longer host name is another host, and
    // a user name in the address rules it out.
    struct Case {
        const char *url;
        bool acts;
    } cases[] = {
        {"http://127.0.0.1:9/webapp/public/logout", true},
        {"HTTP://127.0.0.1:9/webapp/public/?token=x", true},
        {"https://baca.example/web/public/reader/A1/0", true},
        {"https://baca.example:443/logout", true},
        {"http://baca.example/logout", false},
        {"https://127.0.0.1:9/logout", false},
        {"http://127.0.0.1:90/logout", false},
        {"http://127.0.0.1/logout", false},
        {"https://baca.example.evil.example/logout", false},
        {"https://user@baca.example/logout", false},
        {"data:text/html,logout", false},
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hooks.actsOn(QUrl(QString::fromUtf8(c.url))), c.acts) << c.url;
}

TEST_F(Hooks, aNavigationAnotherOriginStartedNeverDrivesTheClient)
{
    env->settings.readerHost = parseHostSetting(QStringLiteral("reader-host"), QStringLiteral("baca.example"));
    test::waitFor(env->secretStore->write(QStringLiteral("auth_token"), kToken));
    record({QStringLiteral("A1")});
    // The viewer has an origin of its own, so a link followed inside it does not count as started
    // by the library.
    constexpr auto kPdfViewer = "chrome-extension://mhjfbmdgcfjbbpaeojofohoefgiehjai/";
    // Acts is allowed and handled, Goes is allowed but triggers nothing, Refused is stopped and
    // logged once.
    enum Outcome { Acts, Goes, Refused };
    struct Case {
        const char *url;
        const char *initiator; // "": the client itself
        Outcome outcome;
    } cases[] = {
        // The client's own loads, reloads and steps through the history, and the library's pages.
        {"http://127.0.0.1:9/webapp/public/catalogue", "", Acts},
        {"http://127.0.0.1:9/webapp/public/catalogue", "http://127.0.0.1:9/", Acts},
        {"https://baca.example/web/public/reader/A1/0", "https://baca.example/", Acts},
        {"https://baca.example/web/public/reader/A1/0", "http://127.0.0.1:9/", Acts},
        // Another site's own addresses drive nothing, whoever goes there.
        {"http://evil.example/logout", "http://evil.example/", Goes},
        {"http://evil.example/?token=x", "", Goes},
        // Another origin may open the library's pages that drive nothing...
        {"http://127.0.0.1:9/webapp/public/catalogue", "http://evil.example/", Goes},
        {"http://127.0.0.1:9/webapp/public/bookshelf/", kPdfViewer, Goes},
        // ...and nothing that signs in or out, reloads the bookshelf or borrows.
        {"http://127.0.0.1:9/webapp/public/logout", "http://evil.example/", Refused},
        {"http://127.0.0.1:9/webapp/public/logout?from=pdf", kPdfViewer, Refused},
        {"http://127.0.0.1:9/webapp/public/?token=OTHER", "http://127.0.0.1:10/", Refused},
        {"http://127.0.0.1:9/webapp/public/?token=", "https://127.0.0.1:9/", Refused},
        {"http://127.0.0.1:9/webapp/public/bookshelf", "null", Refused},
        {"https://baca.example/web/public/book?is_borrow=1", "http://baca.example/", Refused},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.url) + " from " + c.initiator);
        const int before = env.capture().lines().size();
        const int handled = env.capture().count(QStringLiteral("handle url: "));
        // The return value is true for both Acts and Goes; the "handle url: " line checked below
        // tells them apart.
        EXPECT_EQ(hooks.onNavigation(QUrl(QString::fromUtf8(c.url)), QUrl(QString::fromUtf8(c.initiator))),
                  c.outcome != Refused);
        settle();
        EXPECT_EQ(env.capture().count(QStringLiteral("handle url: ")) > handled, c.outcome == Acts);
        EXPECT_EQ(env.capture().lines().mid(before).filter(QStringLiteral("Refused a navigation that ")).size(),
                  c.outcome == Refused ? 1 : 0);
    }
    // The refused logout and sign-ins must have left the original token in place.
    EXPECT_EQ(stored(), kToken);
    EXPECT_EQ(syncs(), 0);
    EXPECT_TRUE(loaded.isEmpty()) << loaded.join(u' ').toStdString();
    EXPECT_FALSE(env.capture().all().contains(QStringLiteral("OTHER")));
}

// The browser with the real QtWebEngine against the demo library's web pages, under a
// virtual display: what the web application does reaches the client.
#include "core/store/book_sync.h"
#include "core/store/storage_layout.h"
#include "ui/browser/browser_screen.h"
#include "ui/browser/webengine_view.h"
#include "ui/shell/main_window.h"
#include "ui/widgets/overlay_dialog.h"

#include "demo_library.h"
#include "test_support.h"

#include <QDir>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

using namespace kovalin;
using namespace std::chrono_literals;

namespace {

struct RealBrowser : ::testing::Test {
    RealBrowser() : env(demo.origin()), views(env.folders().path(QStringLiteral("web")))
    {
        env->connectivity = std::make_shared<Connectivity>(QStringLiteral("localhost"));
    }
    BrowserScreen *browser(MainWindow &app)
    {
        HomeScreen *home = app.homePage();
        return home ? home->browser() : nullptr;
    }
    QWebEngineView *view(MainWindow &app)
    {
        BrowserScreen *screen = browser(app);
        return screen ? qobject_cast<QWebEngineView *>(screen->webView()) : nullptr;
    }
    void open(MainWindow &app, const QString &path)
    {
        QWebEngineView *web = view(app);
        ASSERT_NE(web, nullptr);
        bool loaded = false;
        auto connection = QObject::connect(web, &QWebEngineView::loadFinished, web, [&](bool) { loaded = true; });
        web->load(QUrl(demo.origin() + path));
        ASSERT_TRUE(test::waitUntil([&] { return loaded; }, 30s)) << path.toStdString();
        QObject::disconnect(connection);
    }
    std::optional<QString> token() { return test::waitFor(env->secretStore->read(QStringLiteral("auth_token"))); }

    test::DemoLibrary demo;
    test::TestEnvironment env;
    WebEngineViewFactory views;
    LinkIntake links{env.capture().log()};
};

} // namespace

TEST_F(RealBrowser, signInBookshelfErrorPageAndLogoutDriveTheClient)
{
    MainWindow app(env.env(), links, views);
    app.resize(1000, 700);
    app.show();
    ASSERT_TRUE(test::waitUntil([&] { return view(app) != nullptr; }, 30s));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return browser(app)->url().contains(QStringLiteral("/webapp/public/")) && browser(app)->progress() >= 1.0;
        },
        30s));

    // Sign in on the web page: the token is stored and the books are synchronised.
    open(app, QStringLiteral("/webapp/public/login"));
    view(app)->page()->runJavaScript(QStringLiteral("document.getElementById('sign-in').click()"));
    ASSERT_TRUE(test::waitUntil([&] { return token().value_or(QString()).count(u'.') == 2; }, 30s));
    BookSync reader(env.env());
    ASSERT_TRUE(test::waitUntil([&] { return test::waitFor(reader.downloadedBooks()).size() == 3; }, 60s));
    const QString storage = storage::directoryPath(env->paths);
    EXPECT_EQ(QDir(storage).entryList({QStringLiteral("*.enc")}, QDir::Files).size(), 3);

    // The bookshelf comes back with the books on the device.
    open(app, QStringLiteral("/webapp/public/bookshelf"));
    ASSERT_TRUE(test::waitUntil(
        [&] { return browser(app)->url().contains(QStringLiteral("downloaded_books=BK-0001%2CBK-0002%2CBK-0003")); },
        30s))
        << browser(app)->url().toStdString();

    // A page that does not exist opens the load-error dialog.
    open(app, QStringLiteral("/webapp/public/no-such-page"));
    ASSERT_TRUE(test::waitUntil([&] { return OverlayDialog::current(&app) != nullptr; }, 30s));
    OverlayDialog::current(&app)->choose(0);
    test::spinFor(200ms);

    // Logout forgets the token and deletes the books.
    open(app, QStringLiteral("/webapp/public/logout"));
    ASSERT_TRUE(test::waitUntil(
        [&] { return !token() && QDir(storage).entryList({QStringLiteral("*.enc")}, QDir::Files).isEmpty(); }, 30s));
    EXPECT_FALSE(env.capture().all().contains(QStringLiteral("token=ey")));
}

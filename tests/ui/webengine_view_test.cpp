// The QtWebEngine adapter alone, under a virtual display: what its context menu offers and the
// language it asks the library's pages in.
#include "ui/browser/webengine_view.h"
#include "ui/translation.h"

#include "http_test_server.h"
#include "test_support.h"
#include "web_page_driver.h"

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace kovalin;
using namespace std::chrono_literals;

namespace {

// A view of the factory's in a window of its own, at an address of the test's server, where it
// may go anywhere (a view refuses what nobody accepts).
struct ShownView {
    ShownView(WebViewFactory &views, const QString &url)
    {
        // The window must be large enough to hold the points the menu test clicks, the farthest
        // being 600, 400.
        window.resize(1000, 700);
        auto *layout = new QVBoxLayout(&window);
        // Without margins the view starts at the window's corner and fills it, so the page gets
        // the full 1000 by 700.
        layout->setContentsMargins(0, 0, 0, 0);
        WebView *view = views.create(QUrl(url), &window);
        // The request comes by reference and has to be answered while the signal is being sent,
        // hence the direct connection. The window as context ends the connection when the window
        // goes.
        QObject::connect(
            view, &WebView::navigationRequested, &window, [](NavigationRequest &request) { request.accept(); },
            Qt::DirectConnection);
        layout->addWidget(view);
        window.show();
    }
    // The engine's view is searched for at any depth below the window, since the adapter may wrap
    // it. The result is null if there is none, which the menu test asserts against.
    QWebEngineView *engine() const { return window.findChild<QWebEngineView *>(); }

    // The window is the parent of the view, so the view goes with it. In both tests the ShownView
    // is declared after its factory and is therefore destroyed first.
    QWidget window;
};

} // namespace

// The engine's context menu keeps what works here: nothing saves a page, a link, an image or
// media (downloads are cancelled), shows the page's source, opens the developer tools or a tab.
TEST(WebEngineView, theContextMenuOffersOnlyWhatWorksHere)
{
    test::HttpTestServer server;
    server.server().Get("/menus", [](const httplib::Request &, httplib::Response &response) {
        // Fixed positions make the click points certain: the link covers 0 to 200 across and 0 to
        // 60 down, the image 100 to 160 down. The image is written into the page as a data
        // address, so it needs no request of its own.
        response.set_content(
            "<body style='margin:0'>"
            "<a href='/other' style='position:absolute;left:0;top:0;width:200px;height:60px;display:block'>a link</a>"
            "<img style='position:absolute;left:0;top:100px;width:200px;height:60px' src='data:image/svg+xml,"
            "%3Csvg xmlns=%22http://www.w3.org/2000/svg%22 width=%22200%22 height=%2260%22%3E%3Crect "
            "width=%22200%22 height=%2260%22 fill=%22%23c00%22/%3E%3C/svg%3E'>"
            "</body>",
            "text/html");
    });
    server.start();
    test::TempFolders folders;
    WebEngineViewFactory views(folders.path(QStringLiteral("web")));
    ShownView shown(views, server.origin() + QStringLiteral("/menus"));
    QWebEngineView *view = shown.engine();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return view->page()->url().path() == QStringLiteral("/menus"); }, 30s));
    QWebEnginePage *page = view->page();

    using Action = QWebEnginePage::WebAction;
    // This list is checked at all three places, because the entries depend on what lies under the
    // pointer: saving a link, for example, could only turn up in the menu of the link.
    const std::vector<Action> neverOffered{Action::SavePage,
                                           Action::ViewSource,
                                           Action::DownloadLinkToDisk,
                                           Action::DownloadImageToDisk,
                                           Action::DownloadMediaToDisk,
                                           Action::InspectElement,
                                           Action::OpenLinkInNewTab,
                                           Action::OpenLinkInNewBackgroundTab};
    // The point 100, 30 lies inside the link and 100, 130 inside the image, while 600, 400 is
    // clear of both and gives the menu of the page itself.
    const struct {
        const char *where;
        QPoint at;
        std::vector<Action> offered;
    } cases[] = {
        {"the page", {600, 400}, {Action::Back, Action::Forward, Action::Reload}},
        {"a link", {100, 30}, {Action::OpenLinkInNewWindow, Action::CopyLinkToClipboard}},
        {"an image", {100, 130}, {Action::CopyImageToClipboard, Action::CopyImageUrlToClipboard}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.where);
        ASSERT_TRUE(test::pointerReaches(view, c.at, 30s));
        // Mouse input for the page is taken by the child widget that QWebEngineView names as its
        // focus proxy, so the click is sent there and not to the view.
        QTest::mouseClick(view->focusProxy(), Qt::RightButton, {}, c.at);
        QMenu *menu = nullptr;
        // The engine asks the page what was clicked before the menu opens, so the popup comes some
        // time after the click. The condition stores the popup in menu as it checks it, and stays
        // false while there is none or it is not a menu.
        ASSERT_TRUE(test::waitUntil(
            [&] { return (menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) != nullptr; }, 30s));
        const QList<QAction *> entries = menu->actions();
        QStringList texts;
        for (const QAction *action : entries)
            texts << action->text();
        // page->action() returns the page's own action object for a kind, so the entries are
        // compared by identity and the language of their texts does not matter. The texts only
        // serve the failure message.
        for (const Action action : c.offered)
            EXPECT_TRUE(entries.contains(page->action(action)))
                << int(action) << " not in " << texts.join(u'|').toStdString();
        for (const Action action : neverOffered)
            EXPECT_FALSE(entries.contains(page->action(action)))
                << int(action) << " in " << texts.join(u'|').toStdString();
        menu->close();
        // The next round takes whatever popup is active as its menu, so the old one must be gone
        // first.
        ASSERT_TRUE(test::waitUntil([&] { return QApplication::activePopupWidget() == nullptr; }, 10s));
    }
}

// The library's pages are asked for in the screens' language.
TEST(WebEngineView, asksForPagesInTheScreensLanguage)
{
    test::HttpTestServer server;
    server.server().Get("/page", [](const httplib::Request &, httplib::Response &response) {
        response.set_content("<p>page</p>", "text/html");
    });
    server.start();
    test::TempFolders folders;
    const struct {
        Language language;
        const char *asked;
    } cases[] = {{Language::Indonesian, "id-ID,id"}, {Language::English, "en-US,en"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.asked);
        // The translation is made before the factory and the view, so the language is already in
        // force when they are set up.
        const Translation translation(c.language);
        // Each language gets a folder of its own, so nothing the first round stored is there for
        // the second.
        WebEngineViewFactory views(folders.path(QStringLiteral("web-") + languageCode(c.language)));
        // One server serves both rounds and still lists the first round's requests in the second.
        // The language in the address tells them apart.
        const std::string target = "/page?language=" + languageCode(c.language).toStdString();
        ShownView shown(views, server.origin() + QString::fromStdString(target));
        std::string asked;
        ASSERT_TRUE(test::waitUntil(
            [&] {
                // The wait ends once a request for this address has brought a language header. If
                // several match, the last one counts.
                for (const test::HttpTestServer::Received &request : server.received())
                    if (request.target == target)
                        asked = request.value("accept-language");
                return !asked.empty();
            },
            30s));
        // The engine adds the weights: "id-ID,id;q=0.9".
        EXPECT_EQ(asked.rfind(c.asked, 0), 0u) << asked;
    }
}

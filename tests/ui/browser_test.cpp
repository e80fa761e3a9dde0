// The browser screen's logic with the fake web view on the offscreen platform.
#include "ui/browser/browser_screen.h"
#include "ui/offline/shelf_page.h"
#include "ui/shell/home_screen.h"
#include "ui/shell/page_flow.h"
#include "ui/widgets/navigation_stack.h"
#include "ui/widgets/overlay_dialog.h"

#include "fake_connectivity.h"
#include "fake_web_view.h"
#include "test_support.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCoroFuture>
#include <QLabel>
#include <QPromise>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

using namespace kovalin;
using namespace std::chrono_literals;

namespace {

// Builds the browser screen as the program has it: on a page in a navigation stack, with a
// PageFlow answering its requests. The web views come from a fake factory, so a test plays the
// engine by emitting the view's signals and reads back what the screen asked of it. The network is
// a fake probe that a test switches off through probe->online.
struct Browser : ::testing::Test {
    Browser() : env(QStringLiteral("http://127.0.0.1:9"))
    {
        // The fake probe has to be in the environment before the screen is built from it.
        env->connectivity = probe;
        window.resize(800, 600);
        stack = new NavigationStack(&window);
        stack->resize(800, 600);
        page = new Page;
        auto *layout = new QVBoxLayout(page);
        browser = new BrowserScreen(
            env.env(), views, QStringLiteral("http://127.0.0.1:9/webapp/public/?os=windows&platform=desktop"), page);
        flow = new PageFlow(*stack, env.env(), views, stack);
        flow->handleRequestsOf(browser);
        // A request to exit is written down in exitCodes; really leaving would end the test
        // program.
        flow->setExitProgram([this](int code) { exitCodes << code; });
        layout->addWidget(browser);
        stack->pushRemovingAll(page);
        window.show();
        test::spinFor(20ms);
    }
    // The body of a destructor runs before the members are destroyed, so work still queued finds
    // the window, the factory and the environment in place.
    ~Browser() override { test::spinFor(20ms); }
    // The view the factory made last. Whether the screen still holds one is a different question,
    // answered by browser->webView(), which is null while offline.
    test::FakeWebView *view() { return views.last(); }
    OverlayDialog *dialog() { return OverlayDialog::current(&window); }
    // The dialog's buttons, left to right.
    QList<QPushButton *> buttons()
    {
        QList<QPushButton *> shown = dialog() ? dialog()->findChildren<QPushButton *>() : QList<QPushButton *>();
        // findChildren() lists widgets in the order they were added and not as they are placed, so
        // they are sorted by their horizontal position. Without a dialog the list is empty.
        std::sort(shown.begin(), shown.end(), [](QPushButton *a, QPushButton *b) { return a->x() < b->x(); });
        return shown;
    }
    QStringList buttonTexts()
    {
        QStringList texts;
        for (QPushButton *button : buttons())
            texts << button->text();
        return texts;
    }
    // Answers the dialog as the user does: with the button that shows this text.
    void click(const char *text)
    {
        for (QPushButton *button : buttons()) {
            if (button->text() == QString::fromUtf8(text)) {
                // The click may close the dialog, so the function returns at once and touches no
                // further button of it.
                button->click();
                return;
            }
        }
        ADD_FAILURE() << "no button " << text << " in " << buttonTexts().join(QStringLiteral(", ")).toStdString();
    }

    // The probe is shared with the environment, so a change made here is seen by the screen at its
    // next check. Since the window is declared after the environment and the factory, it is
    // destroyed before them, together with the widgets in it.
    std::shared_ptr<test::FakeConnectivity> probe = std::make_shared<test::FakeConnectivity>(true);
    test::TestEnvironment env;
    test::FakeWebViewFactory views;
    QWidget window;
    // These are plain pointers because the widgets belong to their parents beneath the window.
    NavigationStack *stack;
    Page *page;
    BrowserScreen *browser;
    PageFlow *flow;
    QList<int> exitCodes;
};

} // namespace

// The progress bar shows from the start, before any progress is reported. It goes at 100 and comes
// back when a later load reports 10, so reaching the end once does not hide it for good.
TEST_F(Browser, theViewOpensAtOnceAndTheBarFollowsTheProgress)
{
    ASSERT_NE(view(), nullptr);
    EXPECT_EQ(view()->initial.toString(), browser->url());
    EXPECT_TRUE(browser->progressBarVisible());
    for (const auto &[percent, visible] : {std::pair{30, true}, {70, true}, {100, false}, {10, true}}) {
        Q_EMIT view()->loadProgress(percent);
        EXPECT_DOUBLE_EQ(browser->progress(), percent / 100.0);
        EXPECT_EQ(browser->progressBarVisible(), visible) << percent;
    }
    // The count is taken after the progress steps, because they cause probes too. Only the
    // difference made by the new title matters.
    const int probes = probe->calls;
    Q_EMIT view()->titleChanged(QStringLiteral("Beranda"));
    EXPECT_EQ(probe->calls, probes + 1) << "every redraw probes";
    Q_EMIT view()->loadStarted(QUrl(QStringLiteral("http://127.0.0.1:9/webapp/public/catalogue")));
    EXPECT_EQ(browser->url(), QStringLiteral("http://127.0.0.1:9/webapp/public/catalogue"));
}

// setUrl() only notes the address, and the load follows from the event loop. That is why each
// check made directly after the call still sees the old list, and spinFor() has to run before the
// new address appears.
TEST_F(Browser, aNewAddressLoadsOnceTheCurrentStepEndsAndTheSameOneNotAgain)
{
    const QString a = QStringLiteral("http://127.0.0.1:9/webapp/public/login?key=A");
    browser->setUrl(a);
    EXPECT_TRUE(view()->loads.isEmpty()) << "the load waits for the current step to end";
    test::spinFor(10ms);
    EXPECT_EQ(view()->loads, QStringList{a});
    browser->setUrl(a);
    test::spinFor(10ms);
    EXPECT_EQ(view()->loads, QStringList{a}) << "the same address loads nothing";
    browser->setUrl(QStringLiteral("http://127.0.0.1:9/webapp/public/login?key=B"));
    EXPECT_EQ(view()->loads, QStringList{a}) << "the load waits for the current step to end";
    test::spinFor(10ms);
    EXPECT_EQ(view()->loads, (QStringList{a, QStringLiteral("http://127.0.0.1:9/webapp/public/login?key=B")}));
}

TEST_F(Browser, offlineEmptiesTheRegionAndOpensOneErrorDialogThatCanRetryOrGoOffline)
{
    // The screen is not told of the change. It learns of it at the next redraw, which the progress
    // signal below brings about.
    probe->online = false;
    // A redraw whose probe finds the network gone, inside one of the view's own events: the view
    // leaves the screen at once but outlives the call, and what it still reports is ignored.
    const QPointer<test::FakeWebView> gone = view();
    Q_EMIT gone->loadProgress(20);
    EXPECT_EQ(browser->webView(), nullptr);
    ASSERT_FALSE(gone.isNull());
    EXPECT_TRUE(gone->isHidden());
    Q_EMIT gone->loadStarted(QUrl(QStringLiteral("http://127.0.0.1:9/webapp/public/elsewhere")));
    // False refuses the navigation. The address would be a logout if the view were still in use,
    // so a view that has left the screen must not get it through.
    EXPECT_FALSE(gone->requestNavigation(QUrl(QStringLiteral("http://127.0.0.1:9/webapp/public/logout")), QUrl()));
    EXPECT_NE(browser->url(), QStringLiteral("http://127.0.0.1:9/webapp/public/elsewhere"));
    ASSERT_TRUE(test::waitUntil([&] { return dialog() != nullptr; }));
    // As the program's event loop would; processEvents alone never deletes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
    EXPECT_TRUE(browser->isErrorDialogShowing());
    EXPECT_TRUE(browser->progressBarVisible());
    // There is no view to load this address into, so the screen keeps it. The view made after the
    // retry starts with it.
    browser->setUrl(QStringLiteral("http://127.0.0.1:9/webapp/public/x"));
    test::spinFor(20ms);
    OverlayDialog *first = dialog();
    EXPECT_EQ(first, dialog()) << "never a second dialog";

    // Retry while still offline: the dialog comes back at once.
    click("Coba Lagi");
    // A dialog alone would not prove anything, as the old one may still be there. The wait is for
    // a different one, opened by the retry that failed.
    ASSERT_TRUE(test::waitUntil([&] { return dialog() != nullptr && dialog() != first; }));
    // Retry with the network back: the view returns with the current address.
    probe->online = true;
    click("Coba Lagi");
    ASSERT_TRUE(test::waitUntil([&] { return browser->webView() != nullptr; }));
    EXPECT_EQ(view()->initial.toString(), QStringLiteral("http://127.0.0.1:9/webapp/public/x"));
    EXPECT_FALSE(browser->isRetrying());

    // An HTTP error: "Buka Mode Offline" puts the shelf on top.
    Q_EMIT view()->httpErrorReceived(QUrl(QStringLiteral("http://127.0.0.1:9/nope")), 399, QString());
    test::spinFor(10ms);
    EXPECT_EQ(dialog(), nullptr) << "399 is no error";
    Q_EMIT view()->httpErrorReceived(QUrl(QStringLiteral("http://127.0.0.1:9/nope")), 404, QStringLiteral("Not Found"));
    ASSERT_TRUE(test::waitUntil([&] { return dialog() != nullptr; }));
    click("Buka Mode Offline");
    // The shelf is pushed on top of the browser's page, which stays beneath it: two pages in all.
    ASSERT_TRUE(test::waitUntil([&] { return stack->depth() == 2; }));
    EXPECT_EQ(stack->top()->objectName(), QStringLiteral("shelf"));
    EXPECT_FALSE(browser->isErrorDialogShowing());
}

// The start page is recognised by its full address with the query and is checked before the
// history: there the user is asked to exit even though the view could go back. Elsewhere the view
// goes back if it can, and otherwise the start address is loaded. The same address without its
// query is not yet the start page and loads as well.
TEST_F(Browser, backRequestsWalkTheHistoryThenTheStartPageThenAskToExit)
{
    struct Case {
        const char *url;
        bool historyAllowsBack;
        int backs;
        QStringList loads;
        bool asks;
    } cases[] = {
        {"http://127.0.0.1:9/webapp/public/catalogue", true, 1, {}, false},
        {"http://127.0.0.1:9/webapp/public/catalogue",
         false,
         0,
         {QStringLiteral("http://127.0.0.1:9/webapp/public")},
         false},
        {"http://127.0.0.1:9/webapp/public", false, 0, {QStringLiteral("http://127.0.0.1:9/webapp/public")}, false},
        {"http://127.0.0.1:9/webapp/public/?os=windows&platform=desktop", true, 0, {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        // Finishing a load tells the screen which address it is on, and requestBack() decides by
        // that.
        Q_EMIT view()->loadFinished(QUrl(QString::fromUtf8(c.url)));
        view()->historyAllowsBack = c.historyAllowsBack;
        view()->backs = 0;
        view()->loads.clear();
        browser->requestBack();
        test::spinFor(20ms);
        EXPECT_EQ(view()->backs, c.backs);
        EXPECT_EQ(view()->loads, c.loads);
        EXPECT_EQ(dialog() != nullptr, c.asks);
    }
    // The dialog opened by the last case is still there and is answered here. That case has to
    // come last, since the others expect no dialog.
    EXPECT_EQ(buttonTexts(), (QStringList{QStringLiteral("Tidak"), QStringLiteral("Ya")}));
    click("Tidak");
    test::spinFor(10ms);
    EXPECT_TRUE(exitCodes.isEmpty());
    browser->requestBack();
    ASSERT_TRUE(test::waitUntil([&] { return dialog() != nullptr; }));
    click("Ya");
    ASSERT_TRUE(test::waitUntil([&] { return !exitCodes.isEmpty(); }));
    // Only "Ya" asks for the exit, once and with code 0.
    EXPECT_EQ(exitCodes, QList<int>{0});
}

// A token in an address of the library replaces the one in the secret store, and the navigation
// itself still goes ahead. An address with is_borrow=1 starts the first download, which is seen by
// its line in the log.
TEST_F(Browser, webViewEventsReachTheHooks)
{
    test::waitFor(env->secretStore->write(QStringLiteral("auth_token"), QStringLiteral("old")));
    EXPECT_TRUE(view()->requestNavigation(QUrl(QStringLiteral("http://127.0.0.1:9/webapp/public/?token=NEW")), QUrl()));
    // The token is written in the background, so the store is read again and again until the new
    // value is there.
    ASSERT_TRUE(test::waitUntil(
        [&] { return test::waitFor(env->secretStore->read(QStringLiteral("auth_token"))) == QStringLiteral("NEW"); }));
    Q_EMIT view()->urlChanged(QUrl(QStringLiteral("http://127.0.0.1:9/webapp/public/catalogue?is_borrow=1")));
    ASSERT_TRUE(test::waitUntil([&] {
        return env.capture().count(QStringLiteral("Starting initial download due to is_borrow parameter")) == 1;
    }));
    EXPECT_EQ(browser->url(), QStringLiteral("http://127.0.0.1:9/webapp/public/catalogue?is_borrow=1"));
    // Gives the work started by the borrow address time to run while the fixture still stands.
    test::spinFor(100ms);
}

TEST_F(Browser, theShelfOpenedFromTheBrowserGoesOnlineAsTheOnlyPage)
{
    // Online mode starts anew on its own: the browser beneath the shelf must not stay behind.
    Q_EMIT view()->httpErrorReceived(QUrl(QStringLiteral("http://127.0.0.1:9/nope")), 500, QStringLiteral("Error"));
    ASSERT_TRUE(test::waitUntil([&] { return dialog() != nullptr; }));
    click("Buka Mode Offline");
    ASSERT_TRUE(test::waitUntil([&] { return stack->depth() == 2; }));
    auto *shelf = qobject_cast<ShelfPage *>(stack->top());
    ASSERT_NE(shelf, nullptr);

    shelf->findChild<QToolButton *>(QStringLiteral("onlineButton"))->click();
    // Going online builds a new home screen and clears the stack. A depth of 1 shows that the
    // shelf is gone as well, and an index of -1 that the old page is.
    ASSERT_TRUE(test::waitUntil([&] { return qobject_cast<HomeScreen *>(stack->top()) != nullptr; }));
    EXPECT_EQ(stack->depth(), 1);
    EXPECT_EQ(stack->indexOf(page), -1) << "the first browser stays under the new one";
}

TEST_F(Browser, aFailedLoadAsksOnceAndRetryLoadsTheFailedAddressAgain)
{
    struct Case {
        const char *url;
        // How the view reports the failure: as an HTTP status or as a network error without one.
        // Both must lead to the same dialog.
        std::function<void(test::FakeWebView *, const QUrl &)> fail;
    } cases[] = {
        {"http://127.0.0.1:9/webapp/public/gone",
         [](test::FakeWebView *v, const QUrl &url) {
             Q_EMIT v->httpErrorReceived(url, 404, QStringLiteral("Not Found"));
         }},
        {"http://127.0.0.1:9/webapp/public/refused",
         [](test::FakeWebView *v, const QUrl &url) { Q_EMIT v->networkErrorOccurred(url); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        const QUrl url(QString::fromUtf8(c.url));
        // Emptied so that the list holds nothing but what the retry loads.
        view()->loads.clear();
        // Makes the failing address the current one. The retry has to load this one and not the
        // address the screen was opened with.
        Q_EMIT view()->loadStarted(url);
        c.fail(view(), url);
        ASSERT_TRUE(test::waitUntil([&] { return dialog() != nullptr; }));
        const QList<QLabel *> labels = dialog()->findChildren<QLabel *>();
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                                [](QLabel *label) { return label->text() == QStringLiteral("Koneksi Bermasalah"); }));
        EXPECT_EQ(buttonTexts(), (QStringList{QStringLiteral("Coba Lagi"), QStringLiteral("Buka Mode Offline")}));
        click("Coba Lagi");
        // The network is there in these cases, so the view stays and is told to load again. After
        // a lost connection the retry makes a new view instead.
        ASSERT_TRUE(test::waitUntil([&] { return !view()->loads.isEmpty(); }));
        EXPECT_EQ(view()->loads, QStringList{url.toString()});
        EXPECT_EQ(dialog(), nullptr);
    }
}

// Token and logout addresses act on the client only when they have the library's own scheme, host,
// port and no user name, and when the request comes from the library's page or the client itself.
// Asked for by another site they are refused; on another origin they are ordinary pages that load
// without any effect on the client.
TEST_F(Browser, onlyTheLibrarysOwnPageDrivesTheClientAndOnlyAClickOpensAWindow)
{
    test::waitFor(env->secretStore->write(QStringLiteral("auth_token"), QStringLiteral("mine")));
    QList<QUrl> external;
    // Addresses meant for the system's browser are collected here, so the test opens nothing
    // outside.
    browser->setExternalOpener([&](const QUrl &url) { external << url; });
    struct Request {
        const char *url;
        const char *initiator; // "": the client itself
        bool goes;
    } ignored[] = {
        // A frame of another site setting top.location, and a link in the engine's PDF viewer.
        {"http://127.0.0.1:9/webapp/public/?token=OTHER", "http://ads.example/", false},
        {"http://127.0.0.1:9/webapp/public/logout", "chrome-extension://mhjfbmdgcfjbbpaeojofohoefgiehjai/", false},
        {"http://127.0.0.1:9/webapp/public/catalogue", "http://ads.example/", true},
        {"http://evil.example/webapp/public/?token=OTHER", "", true},
        {"http://evil.example/logout", "", true},
        {"https://127.0.0.1:9/logout", "", true},
        {"http://127.0.0.1:10/logout", "", true},
        {"http://user@127.0.0.1:9/logout", "", true},
    };
    for (const Request &r : ignored)
        EXPECT_EQ(view()->requestNavigation(QUrl(QString::fromUtf8(r.url)), QUrl(QString::fromUtf8(r.initiator))),
                  r.goes)
            << r.url;
    test::spinFor(50ms);
    // The token written at the start must have survived all the requests, and the log shows that
    // none of them was handled as a command.
    EXPECT_EQ(test::waitFor(env->secretStore->read(QStringLiteral("auth_token"))), QStringLiteral("mine"));
    EXPECT_EQ(env.capture().count(QStringLiteral("handle url:")), 0) << env.capture().all().toStdString();

    // A window that no click asked for is dropped. After a click, a page of the library loads in
    // the view already there and an https page elsewhere goes to the system's browser. Logout and
    // token addresses, files and mail links lead nowhere.
    struct Window {
        const char *url;
        bool userInitiated;
        QStringList loads;
        int external;
    } windows[] = {
        {"http://127.0.0.1:9/webapp/public/catalogue", false, {}, 0},
        {"http://other.example/", false, {}, 0},
        {"http://127.0.0.1:9/webapp/public/catalogue",
         true,
         {QStringLiteral("http://127.0.0.1:9/webapp/public/catalogue")},
         0},
        {"https://other.example/help", true, {}, 1},
        // A window request does not say which frame made it.
        {"http://127.0.0.1:9/webapp/public/logout", true, {}, 0},
        {"http://127.0.0.1:9/webapp/public/?token=OTHER", true, {}, 0},
        {"file:///etc/passwd", true, {}, 0},
        {"mailto:someone@example.org", true, {}, 0},
    };
    for (const Window &w : windows) {
        SCOPED_TRACE(w.url);
        view()->loads.clear();
        external.clear();
        Q_EMIT view()->newWindowRequested(QUrl(QString::fromUtf8(w.url)), w.userInitiated);
        EXPECT_EQ(view()->loads, w.loads);
        EXPECT_EQ(external.size(), w.external);
    }
    EXPECT_EQ(browser->webView(), view()) << "no second view";
}

// The home screen hands its address in again on every redraw: once the page has moved on, the
// same address leaves it where it is, and only a new one loads.
TEST_F(Browser, theSameAddressHandedInAgainDoesNotPullThePageBack)
{
    // This is the address the screen was built with, so handing it in again brings nothing new.
    const QString start = browser->url();
    ASSERT_TRUE(test::waitUntil([&] { return view() != nullptr; }));
    Q_EMIT view()->loadStarted(QUrl(QStringLiteral("http://127.0.0.1:9/webapp/public/catalogue")));
    const qsizetype loads = view()->loads.size();
    // The screen has to compare with the address it was last given and not with the one it shows.
    // The two differ here, and a comparison with the current page would load the start address
    // again.
    browser->setUrl(start);
    test::spinFor(20ms);
    EXPECT_EQ(view()->loads.size(), loads) << "the page was pulled back to the address it left";
    EXPECT_EQ(browser->url(), QStringLiteral("http://127.0.0.1:9/webapp/public/catalogue"));

    const QString next = QStringLiteral("http://127.0.0.1:9/webapp/public/login?key=K");
    browser->setUrl(next);
    ASSERT_TRUE(test::waitUntil([&] { return view()->loads.size() == loads + 1; }));
    EXPECT_EQ(view()->loads.last(), next);
}

// The focus never rests on the screen that holds the page, where a screen reader finds nothing
// named and Tab nowhere to start: the page takes it when it arrives, and a control the user
// went to elsewhere in the window keeps it.
TEST_F(Browser, thePageTakesTheFocusLeftOnItsScreen)
{
    // The button is a child of the window but not of the stack, so it stands for a control outside
    // the browser's page.
    auto *elsewhere = new QPushButton(QStringLiteral("Elsewhere"), &window);
    elsewhere->show();
    window.activateWindow();
    // Focus can be read back only in an active window, and the check at the start of each case
    // relies on that.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    struct Case {
        const char *what;
        QWidget *focused;
        bool pageTakesIt;
    } cases[] = {
        {"on the page the stack focused", page, true},
        {"on the screen itself", browser, true},
        {"on a control elsewhere", elsewhere, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.focused->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), c.focused);
        // The end of a load is the moment the view may take the focus. It does so from the page or
        // the screen around it, and leaves it alone on the button elsewhere.
        Q_EMIT view()->loadFinished(QUrl(QStringLiteral("http://127.0.0.1:9/webapp/public/catalogue")));
        EXPECT_EQ(QApplication::focusWidget(), c.pageTakesIt ? static_cast<QWidget *>(view()) : c.focused);
    }
}

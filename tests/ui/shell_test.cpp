// The shell's screen logic on the offscreen platform, with a probe whose answers the test
// gives and the links handed to the window's link intake.
#include "ui/shell/home_screen.h"
#include "ui/shell/main_window.h"
#include "ui/texts.h"
#include "ui/widgets/accessibility.h"
#include "ui/widgets/navigation_stack.h"
#include "ui/widgets/overlay_dialog.h"

#include "fake_connectivity.h"
#include "fake_web_view.h"
#include "test_support.h"
#include "ui/browser/browser_screen.h"
#include "ui/offline/shelf_page.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>

using namespace kovalin;
using namespace std::chrono_literals;

namespace {

// Fixture for the tests that need a window or home screen. Members are built top down and
// destroyed bottom up, so the probe exists before the environment that the constructor hands it
// to, and outlives it. Locals of a test, such as its window, are gone before the destructor below
// runs.
struct Shell : ::testing::Test {
    Shell() : env(QStringLiteral("http://127.0.0.1:9"))
    {
        // Each probe waits until the test answers it.
        probe->holdAnswers();
        // Replaced before a test builds its screens, so that they ask this probe and wait until
        // the test answers.
        env->connectivity = probe;
        env->settings.readerHost = parseHostSetting(QStringLiteral("reader"), QStringLiteral("reader.example"));
    }
    ~Shell() override
    {
        // Answers whatever is still held, then runs the event loop briefly, so that code waiting
        // for a probe can finish while the environment and the view factory still exist.
        probe->answerPending(true);
        test::spinFor(20ms);
    }
    std::shared_ptr<test::FakeConnectivity> probe = std::make_shared<test::FakeConnectivity>();
    test::TestEnvironment env;
    test::FakeWebViewFactory views;
};

// Gives an empty string when the home screen has no browser, so a comparison with the expected
// address fails as an ordinary expectation instead of dereferencing null.
QString browserAddress(HomeScreen &home)
{
    BrowserScreen *browser = home.browser();
    return browser ? browser->url() : QString();
}

} // namespace

TEST_F(Shell, theHomeScreenStartsOnlineAndTheLastProbeToCompleteDecides)
{
    // Probes in the order they start: the browser probes on each of its redraws, the home
    // screen after drawing: 0 browser, 1 home; after the new address 2 browser, 3 home.
    HomeScreen home(env.env(), views, std::nullopt);
    // No probe has been answered at this point, so this is the state the screen takes by itself.
    // Without a given address it goes to the public start page, with os before platform in the
    // query.
    EXPECT_EQ(home.url(), QStringLiteral("http://127.0.0.1:9/webapp/public/?os=windows&platform=desktop"));
    EXPECT_EQ(browserAddress(home), home.url()) << "the browser shows before the first probe answers";
    ASSERT_EQ(probe->calls, 2);

    // The new address keeps its own query and gets platform and os appended. It starts one more
    // pair of probes, numbers 2 and 3, which brings the count from 2 to 4.
    home.updateInitialUrl(QStringLiteral("http://127.0.0.1:9/webapp/public/login?key=K"));
    ASSERT_EQ(probe->calls, 4);
    EXPECT_EQ(home.url(), QStringLiteral("http://127.0.0.1:9/webapp/public/login?key=K&platform=desktop&os=windows"));
    EXPECT_EQ(browserAddress(home), home.url());
    home.updateInitialUrl(QStringLiteral("http://127.0.0.1:9/webapp/public/login?key=K"));
    EXPECT_EQ(probe->calls, 4) << "the same address again rebuilds nothing";

    // Number 3 is the home screen's newest probe. Its false answer takes the screen offline and
    // the shelf appears.
    probe->answer(3, false);
    ASSERT_TRUE(test::waitUntil([&] { return !home.isOnline(); }));
    EXPECT_NE(home.shelf(), nullptr);
    probe->answer(1, true); // the older probe completes last: its answer stands
    ASSERT_TRUE(test::waitUntil([&] { return home.isOnline(); }));
    // Back online, the browser has to show the login address set above, not the start address the
    // screen was built with.
    EXPECT_EQ(browserAddress(home), home.url());
}

TEST_F(Shell, aProbeCompletingAfterDisposalChangesNothing)
{
    // On the heap so that the test can delete it while its two probes, 0 and 1, are still
    // unanswered.
    auto *home = new HomeScreen(env.env(), views, std::nullopt);
    delete home;
    probe->answer(1, false);
    probe->answer(0, false);
    // Gives the late answers time to be processed. A continuation that still acted for the deleted
    // screen could show up as a log line, so the log has to stay empty.
    test::spinFor(30ms);
    EXPECT_TRUE(env.capture().lines().isEmpty()) << env.capture().all().toStdString();
}

TEST_F(Shell, routedLinksAlwaysReachTheHomeScreenAtTheRoot)
{
    LinkIntake links(env.capture().log());
    MainWindow app(env.env(), links, views);
    app.show();
    HomeScreen *home = app.homePage();
    ASSERT_NE(home, nullptr);

    // Delivers one link and waits for the window's link address to change. The old address is
    // copied first. On the first call it is empty, so whichever address arrives counts as a
    // change. A repeated link is noticed only because its key is new.
    const auto send = [&](const QString &link) {
        const auto before = app.linkUrl();
        links.receive(link);
        return test::waitUntil([&] { return app.linkUrl() != before; });
    };
    ASSERT_TRUE(send(QStringLiteral("kovalin://baca?content=B1")));
    // The pattern is anchored at both ends, so the link's own content, B1, may not turn up in the
    // address. The key is 36 characters of lowercase hex digits and hyphens, the length of a UUID
    // written without braces.
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral("^http://127.0.0.1:9/webapp/public/login\\?key=[0-9a-f-]{36}&platform=desktop&os=windows$"))
            .match(home->url())
            .hasMatch())
        << home->url().toStdString();
    const QString first = home->url();
    ASSERT_TRUE(send(QStringLiteral("kovalin://baca?content=B1")));
    EXPECT_NE(home->url(), first) << "every routed link carries a fresh key";

    // A page on top hides the change; the first page is updated beneath it.
    auto *onTop = new Page;
    // The result is kept because it ends only when the page leaves the stack, which happens
    // further down.
    auto closed = app.navigation().push(onTop);
    ASSERT_TRUE(send(QStringLiteral("kovalin://baca?content=B2")));
    EXPECT_TRUE(home->url().contains(QStringLiteral("login?key=")));
    // The link must not bring the home screen forward or take the covering page away.
    EXPECT_EQ(app.navigation().top(), onTop);

    // Going online from the shelf puts another home screen at the root: links reach it, and show.
    app.navigation().pushRemovingAll(new HomeScreen(env.env(), views, std::nullopt));
    // Clearing the stack also has to end the wait for the page that was on top, although nobody
    // popped it. From here on the test uses the replacement and no longer the first home pointer.
    test::waitFor(std::move(closed));
    auto *replacement = qobject_cast<HomeScreen *>(app.navigation().top());
    ASSERT_EQ(app.homePage(), replacement);
    ASSERT_TRUE(send(QStringLiteral("kovalin://baca?content=B3")));
    EXPECT_TRUE(replacement->url().contains(QStringLiteral("login?key="))) << replacement->url().toStdString();
    // Compares with the browser as well, since the home screen could store the new address without
    // loading it.
    EXPECT_EQ(browserAddress(*replacement), replacement->url());

    // With no home screen at the root at all, the link brings one back at its address.
    app.navigation().pushRemovingAll(new Page);
    // Confirms the starting condition: with a plain page at the root the window reports no home
    // screen, so the one found after the link must have been put there by it.
    ASSERT_EQ(app.homePage(), nullptr);
    ASSERT_TRUE(send(QStringLiteral("kovalin://baca?content=B4")));
    ASSERT_NE(app.homePage(), nullptr);
    EXPECT_EQ(app.navigation().top(), app.homePage());
    EXPECT_TRUE(app.homePage()->url().contains(QStringLiteral("login?key=")));
}

TEST_F(Shell, aLinkThatCannotBeRoutedSaysSoInTheWindowAndChangesNothing)
{
    LinkIntake links(env.capture().log());
    MainWindow app(env.env(), links, views);
    app.show();
    // The secrets file is there but cannot be read: a folder in its place.
    const QString secrets = env->paths.secretsFile();
    // A file of that name would stop the folder from being made, so it is removed first. The
    // result is ignored because there may be no such file.
    QFile::remove(secrets);
    ASSERT_TRUE(QDir().mkpath(secrets));
    // Searches the window's whole widget tree for a snackbar with the failure text. It is
    // evaluated again on each wait, because the message need not be there as soon as the link is
    // received.
    const auto shown = [&] {
        for (QLabel *label : app.findChildren<QLabel *>(QStringLiteral("snackbar")))
            if (label->text() == texts::linkFailed())
                return true;
        return false;
    };
    // The token is there only to be looked for afterwards: the failure has to be logged once,
    // without the link's secret part.
    links.receive(QStringLiteral("kovalin://baca?content=B1&token=secret-token"));
    ASSERT_TRUE(test::waitUntil(shown));
    EXPECT_FALSE(app.linkUrl().has_value());
    EXPECT_EQ(env.capture().count(QStringLiteral("The link could not be routed: ")), 1)
        << env.capture().all().toStdString();
    EXPECT_FALSE(env.capture().all().contains(QStringLiteral("secret-token")));
    // Clears the folder away again, so that nothing later finds a directory where the secrets file
    // belongs.
    ASSERT_TRUE(QDir(secrets).removeRecursively());
}

TEST_F(Shell, theStartSynchronisesOnlyForASignedInUser)
{
    LinkIntake links(env.capture().log());
    // The order matters, because both passes share one secret store and one log. Signed out comes
    // first, while no token is stored and no line is logged; the other way round, the second pass
    // would find both.
    for (const bool signedIn : {false, true}) {
        SCOPED_TRACE(signedIn);
        if (signedIn)
            test::waitFor(env->secretStore->write(QStringLiteral("auth_token"), QStringLiteral("h.e30.s")));
        MainWindow app(env.env(), links, views);
        test::waitFor(app.synchroniseAtStart());
        // Leaves time for a request that should not have happened to reach the log, so that a
        // count of 0 means something.
        test::spinFor(50ms);
        // The count covers the log since the test began: 0 after the first pass and 1 after the
        // second. The searched text has to match the logged line exactly as it is spelt.
        EXPECT_EQ(env.capture().count(QStringLiteral("DEBUG__get borrw response")), signedIn ? 1 : 0);
    }
}

// Ctrl+Shift+O brings up the offline shelf over the web application from wherever the focus is
// in the window, as the load-error dialog's offline button does; not a second one, and not while
// a dialog holds the keys.
TEST_F(Shell, theShelfKeyOpensTheShelfOverTheBrowser)
{
    LinkIntake links(env.capture().log());
    MainWindow app(env.env(), links, views);
    app.show();
    app.activateWindow();
    // Without an active window there may be no focus widget, and the key presses below are sent to
    // exactly that widget.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app));
    NavigationStack &stack = app.navigation();
    HomeScreen *home = app.homePage();
    ASSERT_NE(home, nullptr);
    ASSERT_NE(home->browser(), nullptr);
    // Looks up the focus widget anew on each press, so the key starts from the web view, the shelf
    // or the dialog, whichever has the focus then.
    const auto press = [] {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    };

    // The web view is the hardest starting point, since it takes keys itself; the shortcut has to
    // work from there too.
    home->browser()->webView()->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), home->browser()->webView());
    press();
    ASSERT_EQ(stack.depth(), 2);
    EXPECT_NE(qobject_cast<ShelfPage *>(stack.top()), nullptr);
    EXPECT_EQ(stack.pageAt(0), home) << "the web application stays beneath";
    EXPECT_NE(home->browser(), nullptr);
    press();
    EXPECT_EQ(stack.depth(), 2) << "a second shelf over the first";

    // Back to the home screen alone, so that a depth of 1 below shows that the key did nothing
    // under the dialog.
    ASSERT_TRUE(stack.pop());

    auto answer = OverlayDialog::ask(
        &app, QStringLiteral("Keluar"), QStringLiteral("?"),
        {{QStringLiteral("Tidak"), OverlayDialog::Answer::No}, {QStringLiteral("Ya"), OverlayDialog::Answer::Yes}},
        OverlayDialog::Dismissal::Allowed);
    OverlayDialog *dialog = OverlayDialog::current(&app);
    ASSERT_NE(dialog, nullptr);
    press();
    test::spinFor(10ms);
    EXPECT_EQ(stack.depth(), 1) << "the key reached the window under a dialog";
    EXPECT_EQ(OverlayDialog::current(&app), dialog);
    // The question has to be ended before the next step, otherwise the dialog would still hold the
    // keys and the last press would prove nothing.
    dialog->choose(OverlayDialog::Answer::No);
    EXPECT_EQ(test::waitFor(std::move(answer)), OverlayDialog::Answer::No);

    // Offline, the home screen shows the shelf itself.
    probe->answerPending(false);
    ASSERT_TRUE(test::waitUntil([&] { return home->shelf() != nullptr; }));
    press();
    EXPECT_EQ(stack.depth(), 1);
}

TEST(NavigationStack, pushWaitsForTheResultAndRefusingPagesAreTold)
{
    QWidget window;
    auto *stack = new NavigationStack(&window);
    window.resize(400, 300);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    stack->pushRemovingAll(new Page);

    // A page that refuses to go back and counts how often it is told so.
    struct Refusing : Page {
        bool allowsBack() const override { return false; }
        void backRefused() override { ++refused; }
        int refused = 0;
    };
    auto *refusing = new Refusing;
    auto result = stack->push(refusing);
    // Alt+Left is a back request. The refusing page stays, so the depth is still 2: the first page
    // and this one.
    QTest::keyClick(&window, Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(refusing->refused, 1);
    EXPECT_EQ(stack->depth(), 2);

    auto *plain = new Page;
    auto plainResult = stack->push(plain);
    // The mouse's back button is a back request too, here released over the page itself. This page
    // allows it and leaves without a value, so its waiter gets an invalid QVariant.
    QMouseEvent back(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::BackButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(plain, &back);
    EXPECT_FALSE(test::waitFor(std::move(plainResult)).isValid());
    EXPECT_EQ(stack->top(), refusing);

    // A direct pop does not ask allowsBack, so even the refusing page leaves, and the given value
    // becomes the result of its push.
    stack->pop(QStringLiteral("done"));
    EXPECT_EQ(test::waitFor(std::move(result)), QVariant(QStringLiteral("done")));
    EXPECT_FALSE(stack->pop()) << "the first page never leaves by a back request";
}

namespace {
using Answer = OverlayDialog::Answer;
using Dismissal = OverlayDialog::Dismissal;

// The exit question, as the window asks it.
QCoro::Task<Answer> askToLeave(QWidget &window, bool dismissible)
{
    return OverlayDialog::ask(&window, QStringLiteral("Keluar"), QStringLiteral("Anda yakin ingin keluar?"),
                              {{QStringLiteral("Tidak"), Answer::No}, {QStringLiteral("Ya"), Answer::Yes}},
                              dismissible ? Dismissal::Allowed : Dismissal::Refused);
}
} // namespace

// A screen reader says a dialog's title and text with its focused button.
TEST(OverlayDialog, isADialogNamedByItsTitleAndDescribedByItsText)
{
    QWidget window;
    window.resize(600, 400);
    window.show();
    auto answer = askToLeave(window, true);
    OverlayDialog *dialog = OverlayDialog::current(&window);
    ASSERT_NE(dialog, nullptr);
    // Asks through Qt's accessibility layer, as a screen reader would, instead of reading the
    // dialog's own members. Qt keeps the interface, so the test does not delete it.
    QAccessibleInterface *readable = QAccessible::queryAccessibleInterface(dialog);
    ASSERT_NE(readable, nullptr);
    EXPECT_EQ(readable->role(), QAccessible::Dialog);
    EXPECT_EQ(readable->text(QAccessible::Name), QStringLiteral("Keluar"));
    EXPECT_EQ(readable->text(QAccessible::Description), QStringLiteral("Anda yakin ingin keluar?"));
    dialog->choose(Answer::No);
    EXPECT_EQ(test::waitFor(std::move(answer)), Answer::No);
}

// Enter and Return press the focused button of any kind, as Space does; a menu button opens its
// menu. Other keys and other widgets are left alone.
TEST(KeyboardActivation, enterPressesTheFocusedButton)
{
    QWidget window;
    QObject owner;
    // The owner is a plain object unrelated to the window, so the handling has to reach buttons
    // that are not its children.
    letEnterPressButtons(&owner);
    auto *push = new QPushButton(QStringLiteral("Coba Lagi"), &window);
    auto *tool = new QToolButton(&window);
    tool->setFocusPolicy(Qt::TabFocus);
    auto *field = new QLineEdit(&window);
    window.setLayout(new QVBoxLayout);
    // The casts give the list one common element type, which a braced list in a range-for needs.
    for (QWidget *widget : {static_cast<QWidget *>(push), static_cast<QWidget *>(tool), static_cast<QWidget *>(field)})
        window.layout()->addWidget(widget);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    for (QAbstractButton *button : {static_cast<QAbstractButton *>(push), static_cast<QAbstractButton *>(tool)}) {
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            // A new spy for each key, so that a size of 1 stands for this press alone. The wait
            // allows for a click that comes after the key event has been handled.
            QSignalSpy clicked(button, &QAbstractButton::clicked);
            button->setFocus();
            QTest::keyClick(button, key);
            EXPECT_TRUE(test::waitUntil([&] { return clicked.size() == 1; })) << button->metaObject()->className();
        }
    }
    // The field has to see Return itself: were the key swallowed on its behalf, returnPressed
    // would not be emitted.
    QSignalSpy returned(field, &QLineEdit::returnPressed);
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(returned.size(), 1) << "a field keeps its Enter";
}

TEST(OverlayDialog, aClickOutsideDismissesOnlyWhenAllowed)
{
    QWidget window;
    window.resize(600, 400);
    window.show();
    for (const bool dismissible : {true, false}) {
        SCOPED_TRACE(dismissible);
        auto answer = askToLeave(window, dismissible);
        OverlayDialog *dialog = OverlayDialog::current(&window);
        ASSERT_NE(dialog, nullptr);
        // The dialog widget also takes the clicks beside its panel, so a click on it at (3, 3),
        // close to the corner of the 600 by 400 window, counts as outside.
        QTest::mouseClick(dialog, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
        test::spinFor(10ms);
        // Dismissible means answered by now; otherwise the question is still open and the Yes
        // below has to end it.
        EXPECT_EQ(answer.isReady(), dismissible);
        if (dismissible) {
            EXPECT_EQ(test::waitFor(std::move(answer)), Answer::Dismissed);
        } else {
            dialog->choose(Answer::Yes);
            EXPECT_EQ(test::waitFor(std::move(answer)), Answer::Yes);
        }
        // The dialog has to be gone once its answer is delivered, or the next pass could pick up
        // the old one.
        EXPECT_EQ(OverlayDialog::current(&window), nullptr);
    }
}

// While a dialog is open the page beneath takes no key, no focus and no back request: Tab cycles
// the dialog's buttons, focus taken elsewhere comes back, Enter chooses the focused button, and a
// back request dismisses the dialog when that is allowed and is ignored otherwise.
TEST(OverlayDialog, isModalForKeysFocusAndBackRequests)
{
    QWidget window;
    window.resize(600, 400);
    auto *stack = new NavigationStack(&window);
    stack->resize(window.size());
    auto *first = new Page;
    // The first page goes onto a still empty stack, and the page with the card is pushed over it.
    // The count of 2 checked below therefore falls to 1 if a back request slips past the dialog.
    stack->replaceTop(first);
    auto *page = new Page;
    int pressed = 0;
    auto *card = new QPushButton(QStringLiteral("a book"), page);
    QObject::connect(card, &QPushButton::clicked, [&] { ++pressed; });
    auto pushed = stack->push(page);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::setActiveWindow(&window);

    for (const bool dismissible : {true, false}) {
        SCOPED_TRACE(dismissible);
        auto answer = askToLeave(window, dismissible);
        OverlayDialog *dialog = OverlayDialog::current(&window);
        ASSERT_NE(dialog, nullptr);
        // Five presses go round the two buttons more than twice, so a focus chain that leads out
        // at either end is caught.
        for (int i = 0; i < 5; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            EXPECT_TRUE(dialog->isAncestorOf(QApplication::focusWidget())) << "Tab left the dialog";
        }
        // Takes the focus away from the dialog on purpose. It may come back a little later, hence
        // the wait.
        card->setFocus();
        EXPECT_TRUE(test::waitUntil([&] { return dialog->isAncestorOf(QApplication::focusWidget()); }))
            << "the focus stayed beneath the dialog";

        // A second request reaches the page only once a dismissible dialog has gone.
        for (int i = 0; i < (dismissible ? 1 : 2); ++i)
            stack->requestBack();
        test::spinFor(10ms);
        EXPECT_EQ(stack->count(), 2) << "a back request moved the page beneath";
        EXPECT_EQ(answer.isReady(), dismissible);
        if (!dismissible) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            test::spinFor(10ms);
            EXPECT_FALSE(answer.isReady()) << "Escape dismissed a dialog that may not be dismissed";
            // The returned focus stands on the first button, No. One Tab moves it to Yes, so
            // Return has to answer Yes; an answer of No would mean that Return ignored the focus.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            EXPECT_EQ(test::waitFor(std::move(answer)), Answer::Yes)
                << "Enter chose another button than the focused one";
        } else {
            EXPECT_EQ(test::waitFor(std::move(answer)), Answer::Dismissed);
        }
        // None of the keys above may have clicked the card on the page beneath.
        EXPECT_EQ(pressed, 0);
        EXPECT_EQ(OverlayDialog::current(&window), nullptr);
    }
}

// However the dialog closes, the focus goes back where it was when it opened, so that a keyboard
// or screen-reader user carries on there.
TEST(OverlayDialog, closingGivesTheFocusBackWhereItWas)
{
    QWidget window;
    window.resize(600, 400);
    auto *stack = new NavigationStack(&window);
    stack->resize(window.size());
    auto *page = new Page;
    auto *field = new QLineEdit(page);
    stack->replaceTop(page);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Ways to close a dialog, each run on a fresh one. Escape, the back request and the click
    // beside it work only because the dialog is opened as dismissible. The key cases ignore their
    // argument and type into whatever has the focus.
    const struct {
        const char *how;
        std::function<void(OverlayDialog *)> close;
    } cases[] = {
        {"a button", [](OverlayDialog *dialog) { dialog->choose(Answer::No); }},
        {"Escape", [](OverlayDialog *) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); }},
        {"Space on the focused button",
         [](OverlayDialog *) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space); }},
        {"a back request", [](OverlayDialog *dialog) { dialog->backRequested(); }},
        {"a click beside it",
         [](OverlayDialog *dialog) { QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3)); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        // Set before the dialog opens, because the focus at that moment is the one to be restored.
        field->setFocus();
        auto answer = askToLeave(window, true);
        OverlayDialog *dialog = OverlayDialog::current(&window);
        ASSERT_NE(dialog, nullptr);
        // Makes sure the focus really moved into the dialog; had it stayed in the field, the last
        // check would pass without anything being given back.
        ASSERT_TRUE(dialog->isAncestorOf(QApplication::focusWidget()));
        c.close(dialog);
        // The answer differs from case to case and is not looked at. Waiting for it makes sure the
        // dialog has closed before the focus is checked.
        test::waitFor(std::move(answer));
        EXPECT_EQ(QApplication::focusWidget(), field);
    }
}

// The answer is the clicked button's own, wherever the dialog lays it out; an answer no button
// gives is no answer.
TEST(OverlayDialog, answersWithTheClickedButtonsOwnAnswer)
{
    QWidget window;
    window.resize(600, 400);
    window.show();
    const OverlayDialog::Button no{QStringLiteral("Tidak"), Answer::No};
    const OverlayDialog::Button yes{QStringLiteral("Ya"), Answer::Yes};
    const OverlayDialog::Button retry{QStringLiteral("Coba Lagi"), Answer::Retry};
    const OverlayDialog::Button offline{QStringLiteral("Buka Mode Offline"), Answer::Offline};
    // The same pairs come in both orders, so an answer taken from a button's position would fail:
    // "Ya" is second in the first case and first in the second, and has to give Yes in both.
    struct Case {
        const char *name;
        QList<OverlayDialog::Button> buttons;
        const char *clicked;
        Answer expected;
    } cases[] = {
        {"no, yes: yes", {no, yes}, "Ya", Answer::Yes},
        {"yes, no: yes", {yes, no}, "Ya", Answer::Yes},
        {"yes, no: no", {yes, no}, "Tidak", Answer::No},
        {"retry, offline: offline", {retry, offline}, "Buka Mode Offline", Answer::Offline},
        {"offline, retry: retry", {offline, retry}, "Coba Lagi", Answer::Retry},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Dismissal is refused, so that only a button can end the question.
        auto answer =
            OverlayDialog::ask(&window, QStringLiteral("Keluar"), QStringLiteral("?"), c.buttons, Dismissal::Refused);
        OverlayDialog *dialog = OverlayDialog::current(&window);
        ASSERT_NE(dialog, nullptr);
        QList<QPushButton *> shown = dialog->findChildren<QPushButton *>();
        // Child order need not be screen order. Sorting by x gives the buttons from left to right
        // as the user sees them, to be compared with the order given.
        std::sort(shown.begin(), shown.end(), [](QPushButton *a, QPushButton *b) { return a->x() < b->x(); });
        QStringList shownTexts, givenTexts;
        for (QPushButton *button : shown)
            shownTexts << button->text();
        for (const OverlayDialog::Button &button : c.buttons)
            givenTexts << button.text;
        EXPECT_EQ(shownTexts, givenTexts) << "the buttons stand in another order than given";
        const auto clicked = std::find_if(shown.begin(), shown.end(), [&](QPushButton *button) {
            return button->text() == QString::fromUtf8(c.clicked);
        });
        // Has to come before the click, which dereferences the iterator.
        ASSERT_NE(clicked, shown.end());
        QTest::mouseClick(*clicked, Qt::LeftButton);
        EXPECT_EQ(test::waitFor(std::move(answer)), c.expected);
    }

    auto answer =
        OverlayDialog::ask(&window, QStringLiteral("Keluar"), QStringLiteral("?"), {no, yes}, Dismissal::Refused);
    OverlayDialog *dialog = OverlayDialog::current(&window);
    ASSERT_NE(dialog, nullptr);
    // Retry is a valid answer elsewhere, but this dialog has only No and Yes. The call must leave
    // the question open and the dialog usable, so that No still ends it afterwards.
    dialog->choose(Answer::Retry);
    test::spinFor(10ms);
    EXPECT_FALSE(answer.isReady()) << "an answer no button gives ended the question";
    dialog->choose(Answer::No);
    EXPECT_EQ(test::waitFor(std::move(answer)), Answer::No);
}

// A window that goes while its dialog is open still ends whoever awaits the answer.
TEST(OverlayDialog, aWindowClosedUnderAnOpenDialogEndsTheQuestionUnanswered)
{
    // Held by pointer so that the test can destroy the window while the question is open and the
    // answer, a separate local, lives on.
    auto window = std::make_unique<QWidget>();
    window->resize(600, 400);
    window->show();
    auto answer = askToLeave(*window, false);
    ASSERT_NE(OverlayDialog::current(window.get()), nullptr);
    window.reset();
    // Dismissed arrives even though this dialog refuses dismissal: the refusal binds the user,
    // while the loss of the window has to release the waiter in either case.
    EXPECT_EQ(test::waitFor(std::move(answer)), Answer::Dismissed);
}

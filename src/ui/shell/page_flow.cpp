/*
 * Connects the requests of home screens, shelves and viewers to the steps that answer them. The
 * make functions build a page and wire its signals; the slots then push a new page, replace the
 * whole stack or ask before exiting. Work that has to wait runs as a detached coroutine, and
 * goOnline and confirmExit check that the flow still exists before they touch its members again.
 */
#include "ui/shell/page_flow.h"

#include "core/async/task_runner.h"
#include "ui/browser/browser_screen.h"
#include "ui/offline/book_viewer_page.h"
#include "ui/offline/shelf_page.h"
#include "ui/shell/home_screen.h"
#include "ui/texts.h"
#include "ui/widgets/navigation_stack.h"
#include "ui/widgets/overlay_dialog.h"

#include <QCoreApplication>
#include <QPointer>

namespace kovalin {

PageFlow::PageFlow(NavigationStack &stack, Environment &env, WebViewFactory &webViews, QObject *parent)
    : QObject(parent), m_stack(stack), m_env(env), m_webViews(webViews),
      m_exitProgram([](int code) { QCoreApplication::exit(code); })
{
}

// Gives the signals a plain slot: the coroutine's task goes to startDetached instead of being
// returned to a signal that would discard it.
void PageFlow::startGoingOnline()
{
    startDetached(goOnline(), *m_env.log, QStringLiteral("the way back to online mode"));
}

void PageFlow::startConfirmingExit()
{
    startDetached(confirmExit(), *m_env.log, QStringLiteral("the back request"));
}

HomeScreen *PageFlow::makeHome(std::optional<QString> initialUrl)
{
    // Created without a parent, so the caller must put it on the stack or delete it.
    auto *home = new HomeScreen(m_env, m_webViews, std::move(initialUrl));
    connect(home, &HomeScreen::offlineRequested, this, &PageFlow::openShelf);
    connect(home, &HomeScreen::onlineRequested, this, &PageFlow::startGoingOnline);
    connect(home, &HomeScreen::bookChosen, this, &PageFlow::openBook);
    connect(home, &HomeScreen::exitRequested, this, &PageFlow::startConfirmingExit);
    return home;
}

// For a shelf that is a page of its own. A home screen builds its shelf itself and forwards the
// same three requests, so both kinds end in the same slots.
ShelfPage *PageFlow::makeShelf()
{
    auto *shelf = new ShelfPage(m_env);
    connect(shelf, &ShelfPage::onlineRequested, this, &PageFlow::startGoingOnline);
    connect(shelf, &ShelfPage::bookChosen, this, &PageFlow::openBook);
    connect(shelf, &ShelfPage::exitRequested, this, &PageFlow::startConfirmingExit);
    return shelf;
}

BookViewerPage *PageFlow::makeViewer(const BorrowItem &book)
{
    auto *viewer = new BookViewerPage(m_env, book);
    connect(viewer, &BookViewerPage::onlineRequested, this, &PageFlow::startGoingOnline);
    return viewer;
}

// It changes this flow's connections, which a const member would hide.
// NOLINTNEXTLINE(readability-make-member-function-const)
void PageFlow::handleRequestsOf(BrowserScreen *browser)
{
    // Call this once for each browser: connect does not drop duplicates, so after a second call
    // one request would open two shelves.
    connect(browser, &BrowserScreen::offlineRequested, this, &PageFlow::openShelf);
    connect(browser, &BrowserScreen::exitRequested, this, &PageFlow::startConfirmingExit);
}

QCoro::Task<> PageFlow::goOnline()
{
    QPointer<PageFlow> self(this);
    // The local copy keeps the connectivity object alive through the wait, even if the flow is
    // destroyed meanwhile.
    std::shared_ptr<Connectivity> connectivity = m_env.connectivity;
    const bool online = co_await connectivity->isOnline();
    if (!self)
        co_return;
    if (!online) {
        showMessage(&m_stack, texts::needNetworkForOnline(), std::chrono::seconds(4));
        co_return;
    }
    // With no initial address the new home screen starts at the default one, not at the last
    // link's. It lands at the root, where MainWindow::homePage finds it for later links.
    m_stack.pushRemovingAll(makeHome(std::nullopt));
}

void PageFlow::openShelf()
{
    startDetached(m_stack.push(makeShelf()), *m_env.log, QStringLiteral("the offline shelf"));
}

void PageFlow::bringUpShelf()
{
    Page *top = m_stack.top();
    // Only the top page counts. A home screen showing its browser has a null shelf(), so a shelf
    // opens; a viewer on top gets one too, even with another shelf beneath it.
    auto *home = qobject_cast<HomeScreen *>(top);
    if (qobject_cast<ShelfPage *>(top) || (home && home->shelf()))
        return;
    openShelf();
}

void PageFlow::openBook(const BorrowItem &book)
{
    startDetached(m_stack.push(makeViewer(book)), *m_env.log, QStringLiteral("the book viewer"));
}

QCoro::Task<> PageFlow::confirmExit()
{
    QPointer<PageFlow> self(this);
    // Arguments are built before the co_await: g++ 12 mishandles temporaries inside it.
    using Answer = OverlayDialog::Answer;
    const QList<OverlayDialog::Button> buttons{{texts::exitNo(), Answer::No}, {texts::exitYes(), Answer::Yes}};
    const QString title = texts::exitTitle();
    const QString text = texts::exitQuestion();
    const Answer answer =
        co_await OverlayDialog::ask(&m_stack, title, text, buttons, OverlayDialog::Dismissal::Allowed);
    // Anything but Yes, a dismissed dialog included, leaves the program running.
    if (self && answer == Answer::Yes)
        m_exitProgram(0);
}

} // namespace kovalin

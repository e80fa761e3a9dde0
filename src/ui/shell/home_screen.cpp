/*
 * Fills the page with either the browser or the offline shelf and swaps them as connectivity
 * answers come in. Construction and a changed address both run initializeUrl, which works out
 * m_url, draws at once from the last known m_online and then starts a probe; the probe stores its
 * answer and draws again. redraw creates and deletes both children and forwards their signals as
 * the page's own.
 */
#include "ui/shell/home_screen.h"

#include "core/async/task_runner.h"
#include "core/links/link_addresses.h"
#include "ui/browser/browser_screen.h"
#include "ui/offline/shelf_page.h"

#include <QTimer>
#include <QVBoxLayout>

namespace kovalin {

HomeScreen::HomeScreen(Environment &env, WebViewFactory &webViews, std::optional<QString> initialUrl, QWidget *parent)
    : Page(parent), m_env(env), m_webViews(webViews), m_initialUrl(std::move(initialUrl))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Has to follow the layout's creation: redraw adds its child through layout(), which would
    // still be null.
    initializeUrl();
}

BrowserScreen *HomeScreen::browser() const
{
    return m_browser;
}

ShelfPage *HomeScreen::shelf() const
{
    return m_shelf;
}

void HomeScreen::backRefused()
{
    if (m_browser)
        m_browser->requestBack();
    else if (m_shelf)
        m_shelf->backRefused();
}

void HomeScreen::updateInitialUrl(const std::optional<QString> &initialUrl)
{
    if (initialUrl == m_initialUrl)
        return;
    m_initialUrl = initialUrl;
    initializeUrl();
}

void HomeScreen::initializeUrl()
{
    const QString web = m_env.settings.webHost.origin;
    m_url = m_initialUrl ? rebuildStartAddress(*m_initialUrl, web) : defaultStartAddress(web);
    // m_online starts as true, so the first draw builds a browser before a probe has answered; an
    // offline answer then replaces it with the shelf.
    redraw();
    startDetached(probe(QPointer<HomeScreen>(this), m_env.connectivity), *m_env.log,
                  QStringLiteral("the home screen's probe"));
}

// Static, holding the page weakly and the connectivity by shared_ptr, so the page may be destroyed
// during the wait. Nothing may touch the page before the null check.
QCoro::Task<> HomeScreen::probe(QPointer<HomeScreen> page, std::shared_ptr<Connectivity> connectivity)
{
    const bool online = co_await connectivity->isOnline();
    // Each probe applies its own answer: the one that completes last stands.
    if (!page)
        co_return;
    page->m_online = online;
    page->redraw();
}

void HomeScreen::redraw()
{
    if (m_online) {
        if (m_browser) {
            // The existing browser is kept. When a probe confirms online mode, it is handed m_url
            // again even if the address has not changed.
            m_browser->setUrl(m_url);
        } else {
            // Deleting clears the QPointer, so shelf() turns null by itself; with no shelf yet,
            // the delete does nothing.
            delete m_shelf;
            m_browser = new BrowserScreen(m_env, m_webViews, m_url, this);
            connect(m_browser, &BrowserScreen::pageLoaded, this, &HomeScreen::settled);
            connect(m_browser, &BrowserScreen::offlineRequested, this, &HomeScreen::offlineRequested);
            connect(m_browser, &BrowserScreen::exitRequested, this, &HomeScreen::exitRequested);
            layout()->addWidget(m_browser);
        }
    } else if (!m_shelf) {
        // Reached only without a shelf, so a second offline answer leaves the present one
        // untouched.
        delete m_browser;
        m_shelf = new ShelfPage(m_env, this);
        connect(m_shelf, &ShelfPage::onlineRequested, this, &HomeScreen::onlineRequested);
        connect(m_shelf, &ShelfPage::bookChosen, this, &HomeScreen::bookChosen);
        connect(m_shelf, &ShelfPage::exitRequested, this, &HomeScreen::exitRequested);
        layout()->addWidget(m_shelf);
        // Settled once the shelf is usable: its cards in view painted with their covers.
        connect(m_shelf, &ShelfPage::settled, this, &HomeScreen::settled);
    }
}

} // namespace kovalin

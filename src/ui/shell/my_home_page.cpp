/*
 * Hosts the browser or the offline shelf in one slot, m_content, and tells which it holds by
 * dynamic_cast. _initializeUrl computes the address, draws with the last known state and starts a
 * probe, whose answer updates _isOnline and draws again. A redraw keeps content of the right type
 * and otherwise deletes it and builds the other; either way it ends with redrawn.
 */
#include "ui/shell/my_home_page.h"

#include "core/async/task_runner.h"
#include "ui/browser/custom_in_app_browser.h"
#include "core/links/link_addresses.h"
#include "ui/offline/local_pdf_list_page.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace kovalin {


MyHomePage::MyHomePage(Environment &env, WebViewFactory &webViews, std::optional<QString> initialUrl, QWidget *parent)
    : Page(parent), m_env(env), m_webViews(webViews), m_initialUrl(std::move(initialUrl))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout must be installed by now, because the first redraw already adds a browser to it.
    _initializeUrl();
}

void MyHomePage::backRefused()
{
    // Both casts give null while there is no content, and the request is then dropped.
    if (auto *browser = dynamic_cast<CustomInAppBrowser *>(m_content))
        browser->requestBack();
    else if (auto *shelf = dynamic_cast<LocalPdfListPage *>(m_content))
        shelf->backRefused();
}

void MyHomePage::updateInitialUrl(const std::optional<QString> &initialUrl)
{
    if (initialUrl == m_initialUrl)
        return;
    m_initialUrl = initialUrl;
    _initializeUrl();
}

void MyHomePage::_initializeUrl()
{
    const QString web = m_env.settings.webHost.origin;
    // Only an absent address selects the default; one that is present but empty still goes through
    // rebuildStartAddress.
    m_url = m_initialUrl ? rebuildStartAddress(*m_initialUrl, web) : defaultStartAddress(web);
    redraw();
    startDetached(probe(QPointer<MyHomePage>(this), m_env.connectivity), *m_env.log, QStringLiteral("the home screen's probe"));
}

QCoro::Task<> MyHomePage::probe(QPointer<MyHomePage> page, std::shared_ptr<Connectivity> connectivity)
{
    // The page may be gone when this resumes; the parameters live in the coroutine's frame, so the
    // weak pointer can still be tested.
    const bool online = co_await connectivity->isOnline();
    // Each probe applies its own answer: the one that completes last stands.
    if (!page)
        co_return;
    page->_isOnline = online;
    page->redraw();
}

void MyHomePage::redraw()
{
    if (_isOnline) {
        auto *browser = dynamic_cast<CustomInAppBrowser *>(m_content);
        if (!browser) {
            // m_content is a raw pointer and does not clear itself: after the delete it must be
            // given the new widget before anything reads it.
            delete m_content;
            browser = new CustomInAppBrowser(m_env, m_webViews, m_url, this);
            connect(browser, &CustomInAppBrowser::pageLoaded, this, &MyHomePage::settled);
            m_content = browser;
            layout()->addWidget(browser);
        } else {
            browser->setUrl(m_url);
        }
    } else if (!dynamic_cast<LocalPdfListPage *>(m_content)) {
        delete m_content;
        m_content = new LocalPdfListPage(m_env, m_webViews, this);
        layout()->addWidget(m_content);
        // The zero timer raises settled from the event loop, after this redraw has returned and
        // redrawn has gone out.
        QTimer::singleShot(0, this, &MyHomePage::settled);
    }
    Q_EMIT redrawn();
}

} // namespace kovalin

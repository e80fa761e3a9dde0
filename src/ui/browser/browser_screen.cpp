#include "ui/browser/browser_screen.h"

#include "core/async/task_runner.h"
#include "ui/texts.h"
#include "ui/widgets/overlay_dialog.h"

#include <QDesktopServices>
#include <QProgressBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace kovalin {

namespace {

QString textOf(const QUrl &url)
{
    return url.isValid() ? url.toString(QUrl::FullyEncoded) : url.toString();
}

QCoro::Task<> done()
{
    co_return;
}

} // namespace

BrowserScreen::BrowserScreen(Environment &env, WebViewFactory &webViews, QString url, QWidget *parent)
    : QWidget(parent), m_env(env), m_webViews(webViews), m_sync(env), m_hooks(env, m_sync), m_url(std::move(url)),
      m_givenUrl(m_url), m_openExternally([](const QUrl &url) { QDesktopServices::openUrl(url); }),
      m_region(new QWidget(this)), m_layers(new QStackedLayout(this)), m_bar(new QProgressBar(this))
{
    setObjectName(QStringLiteral("browser"));
    m_layers->setStackingMode(QStackedLayout::StackAll);
    m_bar->setObjectName(QStringLiteral("thinProgress"));
    m_bar->setTextVisible(false);
    m_bar->setRange(0, 1000);
    m_bar->setFixedHeight(3);
    auto *barLayer = new QWidget(this);
    barLayer->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *barLayout = new QVBoxLayout(barLayer);
    barLayout->setContentsMargins(0, 0, 0, 0);
    barLayout->addWidget(m_bar);
    barLayout->addStretch();
    auto *regionLayout = new QVBoxLayout(m_region);
    regionLayout->setContentsMargins(0, 0, 0, 0);
    m_layers->addWidget(m_region);
    m_layers->addWidget(barLayer);
    barLayer->raise();
    m_hooks.setLoader([this](const QUrl &address) {
        if (m_controller)
            m_controller->load(address);
        return done();
    });
    redraw();
}

BrowserScreen::~BrowserScreen() = default;

bool BrowserScreen::progressBarVisible() const
{
    return !m_bar->isHidden();
}

void BrowserScreen::setUrl(const QString &url)
{
    // Compared with the address handed in last, not with where the page has gone since: a home
    // screen that redraws with the same address must not pull the page back (and replay a
    // sign-in key).
    if (url == m_givenUrl)
        return;
    m_givenUrl = url;
    m_url = url;
    redraw();
    QTimer::singleShot(0, this, [this] {
        if (m_controller)
            m_controller->load(QUrl(m_url));
    });
}

void BrowserScreen::redraw()
{
    startDetached(probe(QPointer<BrowserScreen>(this), m_env.connectivity, ++m_probesStarted), *m_env.log,
                  QStringLiteral("the browser's probe"));
    // No bar at 1.0 and above, nor for a value that is not a number.
    const bool loading = !std::isnan(m_progress) && m_progress < 1.0;
    m_bar->setVisible(loading);
    if (loading)
        m_bar->setValue(int(std::max(0.0, m_progress) * 1000));
    chooseRegion();
}

QCoro::Task<> BrowserScreen::probe(QPointer<BrowserScreen> screen, std::shared_ptr<Connectivity> connectivity,
                                   quint64 ticket)
{
    const bool online = co_await connectivity->isOnline();
    // Only the newest probe counts; one that a newer probe replaced is ignored.
    if (!screen || ticket != screen->m_probesStarted)
        co_return;
    screen->m_lastResult = online;
    screen->chooseRegion();
}

void BrowserScreen::chooseRegion()
{
    if (m_lastResult == false && !m_retrying) {
        QTimer::singleShot(0, this, [this] {
            startDetached(showLoadErrorDialog(), *m_env.log, QStringLiteral("the load-error dialog"));
        });
        retireWebView();
        return;
    }
    m_retrying = false;
    showWebView();
}

void BrowserScreen::showWebView()
{
    if (m_view)
        return;
    m_viewSerial = ++m_viewsMade;
    m_view = m_webViews.create(QUrl(m_url), events(m_viewSerial), m_region);
    m_region->layout()->addWidget(m_view);
}

void BrowserScreen::retireWebView()
{
    if (!m_view)
        return;
    // Its events stop reaching this screen now, though the engine may still send some.
    m_viewSerial = 0;
    m_controller.reset();
    m_view->hide();
    // Often reached from inside one of the view's own signals (a progress step whose probe found
    // the network gone): the view must outlive that call.
    m_view->deleteLater();
    m_view = nullptr;
}

WebViewEvents BrowserScreen::events(quint64 serial)
{
    // Null once the screen is gone or has let this view go (a retired view may still report).
    const auto screenOf = [screen = QPointer<BrowserScreen>(this), serial]() -> BrowserScreen * {
        return screen && screen->m_viewSerial == serial ? screen.data() : nullptr;
    };
    WebViewEvents e;
    e.created = [screenOf](std::shared_ptr<WebViewController> controller) {
        if (BrowserScreen *self = screenOf())
            self->m_controller = std::move(controller);
    };
    const auto follow = [screenOf](const std::optional<QUrl> &url) {
        BrowserScreen *self = screenOf();
        if (self && url) {
            self->m_url = textOf(*url);
            self->redraw();
        }
    };
    e.loadStarted = [screenOf, follow](const std::optional<QUrl> &url) {
        if (BrowserScreen *self = screenOf())
            self->m_failed.reset();
        follow(url);
    };
    e.loadFinished = [screenOf, follow](const std::optional<QUrl> &url) {
        follow(url);
        if (BrowserScreen *self = screenOf())
            Q_EMIT self->pageLoaded();
    };
    e.progress = [screenOf](int percent) {
        if (BrowserScreen *self = screenOf()) {
            self->m_progress = percent / 100.0;
            self->redraw();
        }
    };
    e.titleChanged = [screenOf](const std::optional<QString> &title) {
        BrowserScreen *self = screenOf();
        if (self && title)
            self->redraw();
    };
    e.visited = [screenOf](const std::optional<QUrl> &url, bool) {
        BrowserScreen *self = screenOf();
        if (!self || !url)
            return;
        if (self->m_hooks.actsOn(*url))
            self->m_hooks.onVisited(textOf(*url));
        self->m_url = textOf(*url);
        self->redraw();
    };
    e.navigationRequest = [screenOf](const QUrl &url, const QUrl &initiator) {
        BrowserScreen *self = screenOf();
        return self && self->m_hooks.onNavigation(url, initiator);
    };
    e.httpError = [screenOf](const QUrl &url, int status, const QString &) {
        BrowserScreen *self = screenOf();
        if (self && status >= 400)
            self->loadFailed(url);
    };
    e.networkError = [screenOf](const QUrl &url) {
        if (BrowserScreen *self = screenOf())
            self->loadFailed(url);
    };
    e.windowRequested = [screenOf](const QUrl &url, bool userInitiated) {
        if (BrowserScreen *self = screenOf())
            self->openWindow(url, userInitiated);
    };
    return e;
}

void BrowserScreen::loadFailed(const QUrl &url)
{
    m_failed = url;
    startDetached(showLoadErrorDialog(), *m_env.log, QStringLiteral("the load-error dialog"));
}

void BrowserScreen::openWindow(const QUrl &url, bool userInitiated)
{
    // A page opens nothing on its own: a window must come from the user's click.
    if (!userInitiated)
        return;
    // The library's own page stays in the one view; another site never replaces it. The request
    // does not say which frame asked, so an address that would drive the client opens nothing.
    if (m_hooks.drivesClient(url)) {
        m_env.log->write("kovalin.browser",
                         QStringLiteral("Refused a window for ") + NavigationHooks::withoutToken(textOf(url)));
        return;
    }
    if (m_hooks.actsOn(url)) {
        if (m_controller)
            m_controller->load(url);
        return;
    }
    if ((url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) && m_openExternally)
        m_openExternally(url);
}

void BrowserScreen::requestBack()
{
    startDetached(handleBack(), *m_env.log, QStringLiteral("the back request"));
}

QCoro::Task<> BrowserScreen::handleBack()
{
    QPointer<BrowserScreen> self(this);
    const QUrl current(m_url, QUrl::StrictMode);
    if (!current.isValid())
        co_return;
    if (current.path() == QLatin1String("/webapp/public/")) {
        Q_EMIT exitRequested();
        co_return;
    }
    const bool wentBack = co_await goBack();
    if (!wentBack && self && self->m_controller)
        self->m_controller->load(QUrl(self->m_env.settings.webHost.origin + QStringLiteral("/webapp/public")));
}

QCoro::Task<bool> BrowserScreen::goBack()
{
    const std::shared_ptr<WebViewController> controller = m_controller;
    if (!controller)
        co_return false;
    if (!co_await controller->canGoBack())
        co_return false;
    controller->goBack();
    co_return true;
}

QCoro::Task<> BrowserScreen::showLoadErrorDialog()
{
    QPointer<BrowserScreen> self(this);
    std::shared_ptr<Connectivity> connectivity = m_env.connectivity;
    // Arguments are built before the co_await: g++ 12 mishandles temporaries inside it.
    const QStringList buttons = texts::loadErrorButtons();
    const QString title = texts::loadErrorTitle();
    const QString text = texts::loadErrorText();
    // A retry while the network is still gone asks again, unless another dialog took over
    // while the probe ran.
    while (!m_errorDialogShowing) {
        m_errorDialogShowing = true;
        const int choice = co_await OverlayDialog::ask(this, title, text, buttons, false);
        if (!self)
            co_return;
        m_errorDialogShowing = false;
        if (choice == 1)
            Q_EMIT offlineRequested();
        if (choice != 0)
            co_return;
        const bool online = co_await connectivity->isOnline();
        if (!self)
            co_return;
        if (online) {
            m_retrying = true;
            // A view that stayed is loaded anew at the failed address; one that went away
            // comes back with it.
            if (const std::optional<QUrl> failed = std::exchange(m_failed, std::nullopt)) {
                m_url = textOf(*failed);
                if (m_view && m_controller)
                    m_controller->load(*failed);
            }
            redraw();
            co_return;
        }
    }
}

} // namespace kovalin

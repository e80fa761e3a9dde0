#include "ui/browser/browser_screen.h"

#include "core/async/task_runner.h"
#include "ui/log_categories.h"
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
        if (m_view)
            m_view->load(address);
        return done();
    });
    redraw();
}

BrowserScreen::~BrowserScreen()
{
    // The view dies with the region after this destructor: nothing it reports on its way out may
    // reach a screen half destroyed.
    if (m_view)
        m_view->disconnect(this);
}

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
        if (m_view)
            m_view->load(QUrl(m_url));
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
    WebView *view = m_webViews.create(QUrl(m_url), m_region);
    m_view = view;
    connect(view, &WebView::loadStarted, this, &BrowserScreen::viewLoadStarted);
    connect(view, &WebView::loadFinished, this, &BrowserScreen::viewLoadFinished);
    connect(view, &WebView::loadProgress, this, &BrowserScreen::viewProgressed);
    connect(view, &WebView::titleChanged, this, &BrowserScreen::viewTitleChanged);
    connect(view, &WebView::urlChanged, this, &BrowserScreen::viewUrlChanged);
    // The view reads the answer as soon as the signal returns.
    connect(view, &WebView::navigationRequested, this, &BrowserScreen::answerNavigation, Qt::DirectConnection);
    connect(view, &WebView::httpErrorReceived, this,
            [this](const QUrl &url, int status, const QString &) { httpErrorReceived(url, status); });
    connect(view, &WebView::networkErrorOccurred, this, &BrowserScreen::loadFailed);
    connect(view, &WebView::newWindowRequested, this, &BrowserScreen::openWindow);
    m_region->layout()->addWidget(view);
    focusPageIfUnfocused();
}

void BrowserScreen::focusPageIfUnfocused()
{
    // The focus never stays on a screen or its frame, which a screen reader can only call nameless
    // and from which Tab has nowhere to start: the page takes it, as the shelf's grid does.
    const QWidget *focus = window()->focusWidget();
    if (m_view && (!focus || focus == this || focus->isAncestorOf(this)))
        m_view->setFocus(Qt::OtherFocusReason);
}

void BrowserScreen::retireWebView()
{
    if (!m_view)
        return;
    // Its signals stop reaching this screen now, though the engine may still send some; the
    // navigations it still asks for are refused, as nobody accepts them.
    m_view->disconnect(this);
    m_view->hide();
    // Often reached from inside one of the view's own signals (a progress step whose probe found
    // the network gone): the view must outlive that call.
    m_view->deleteLater();
    m_view = nullptr;
}

void BrowserScreen::follow(const QUrl &url)
{
    if (url.isEmpty())
        return;
    m_url = textOf(url);
    redraw();
}

void BrowserScreen::viewLoadStarted(const QUrl &url)
{
    m_failed.reset();
    follow(url);
}

void BrowserScreen::viewLoadFinished(const QUrl &url)
{
    follow(url);
    // The redraw may have let the view go.
    if (!m_view)
        return;
    focusPageIfUnfocused();
    Q_EMIT pageLoaded();
}

void BrowserScreen::viewProgressed(int percent)
{
    m_progress = percent / 100.0;
    redraw();
}

void BrowserScreen::viewTitleChanged(const QString &title)
{
    if (!title.isNull())
        redraw();
}

void BrowserScreen::viewUrlChanged(const QUrl &url)
{
    if (url.isEmpty())
        return;
    if (m_hooks.actsOn(url))
        m_hooks.onVisited(textOf(url));
    m_url = textOf(url);
    redraw();
}

void BrowserScreen::answerNavigation(NavigationRequest &request)
{
    if (m_hooks.onNavigation(request.url(), request.initiator()))
        request.accept();
    else
        request.reject();
}

void BrowserScreen::httpErrorReceived(const QUrl &url, int status)
{
    if (status >= 400)
        loadFailed(url);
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
        m_env.log->write(lcUiBrowser(),
                         QStringLiteral("Refused a window for ") + NavigationHooks::withoutToken(textOf(url)));
        return;
    }
    if (m_hooks.actsOn(url)) {
        if (m_view)
            m_view->load(url);
        return;
    }
    if ((url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) && m_openExternally)
        m_openExternally(url);
}

void BrowserScreen::requestBack()
{
    const QUrl current(m_url, QUrl::StrictMode);
    if (!current.isValid())
        return;
    if (current.path() == QLatin1String("/webapp/public/")) {
        Q_EMIT exitRequested();
        return;
    }
    if (!m_view)
        return;
    if (m_view->canGoBack())
        m_view->goBack();
    else
        m_view->load(QUrl(m_env.settings.webHost.origin + QStringLiteral("/webapp/public")));
}

QCoro::Task<> BrowserScreen::showLoadErrorDialog()
{
    QPointer<BrowserScreen> self(this);
    std::shared_ptr<Connectivity> connectivity = m_env.connectivity;
    // Arguments are built before the co_await: g++ 12 mishandles temporaries inside it.
    using Answer = OverlayDialog::Answer;
    const QList<OverlayDialog::Button> buttons{{texts::retry(), Answer::Retry},
                                               {texts::openOfflineMode(), Answer::Offline}};
    const QString title = texts::loadErrorTitle();
    const QString text = texts::loadErrorText();
    // A retry while the network is still gone asks again, unless another dialog took over
    // while the probe ran.
    while (!m_errorDialogShowing) {
        m_errorDialogShowing = true;
        const Answer answer =
            co_await OverlayDialog::ask(this, title, text, buttons, OverlayDialog::Dismissal::Refused);
        if (!self)
            co_return;
        m_errorDialogShowing = false;
        if (answer == Answer::Offline)
            Q_EMIT offlineRequested();
        if (answer != Answer::Retry)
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
                if (m_view)
                    m_view->load(*failed);
            }
            redraw();
            co_return;
        }
    }
}

} // namespace kovalin

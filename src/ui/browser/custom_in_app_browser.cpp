/*
 * Shows a web application in a web view under a thin progress bar, and replaces the view with an
 * error dialog when the network is gone. Events from the view update m_url and m_progress and go
 * through redraw(), which starts a connectivity probe and picks the region from the last known
 * result; the probe's answer picks it again. The dialog leads back through _isRetrying or on to
 * the offline shelf. Callbacks and coroutines may outlive the widget, so those that touch it later
 * hold a QPointer and test it first.
 */
#include "ui/browser/custom_in_app_browser.h"

#include "core/async/task_runner.h"
#include "ui/offline/local_pdf_list_page.h"
#include "ui/shell/navigation_stack.h"
#include "ui/widgets/overlay_dialog.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <cmath>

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

CustomInAppBrowser::CustomInAppBrowser(Environment &env, WebViewFactory &webViews, QString url, QWidget *parent)
    : QWidget(parent), m_env(env), m_webViews(webViews), _storage(env.secretStore), _downloadManager(env),
      m_hooks(env, _downloadManager), m_url(std::move(url)), m_region(new QWidget(this)), m_layers(new QStackedLayout(this)),
      m_bar(new QProgressBar(this)), m_exitProgram([](int code) { QCoreApplication::exit(code); })
{
    setObjectName(QStringLiteral("browser"));
    m_layers->setStackingMode(QStackedLayout::StackAll);
    m_bar->setObjectName(QStringLiteral("thinProgress"));
    m_bar->setTextVisible(false);
    m_bar->setRange(0, 1000);
    m_bar->setFixedHeight(3);
    auto *barLayer = new QWidget(this);
    // This layer covers the whole page, so mouse events have to pass through it; the stretch below
    // keeps the bar at the top edge.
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
    m_hooks.setLoader([this](QUrl address) {
        if (webViewController)
            webViewController->load(address);
        return done();
    });
    redraw();
}

CustomInAppBrowser::~CustomInAppBrowser() = default;

bool CustomInAppBrowser::progressBarVisible() const
{
    return !m_bar->isHidden();
}

void CustomInAppBrowser::setUrl(const QString &url)
{
    if (url == m_url)
        return;
    m_url = url;
    redraw();
    QPointer<CustomInAppBrowser> self(this);
    // The address is read when the task runs, not when it is posted, so a change in between is
    // picked up.
    postMicrotask(this, [self] {
        if (self && self->webViewController)
            self->webViewController->load(QUrl(self->m_url));
    });
}

void CustomInAppBrowser::redraw()
{
    // The raised counter is the probe's ticket: once probe 5 has started, a late answer to probe 4
    // no longer matches and is dropped.
    startDetached(probe(QPointer<CustomInAppBrowser>(this), m_env.connectivity, ++m_probesStarted), *m_env.log,
                  QStringLiteral("the browser's probe"));
    // No bar at 1.0 and above, nor for a value that is not a number.
    const bool loading = !std::isnan(m_progress) && m_progress < 1.0;
    m_bar->setVisible(loading);
    // Progress is a fraction and the bar counts in thousandths: 50 percent arrives as 0.5 and
    // shows as 500. Negative values show as 0.
    if (loading)
        m_bar->setValue(int(std::max(0.0, m_progress) * 1000));
    chooseRegion();
    Q_EMIT redrawn();
}

QCoro::Task<> CustomInAppBrowser::probe(QPointer<CustomInAppBrowser> screen, std::shared_ptr<Connectivity> connectivity,
                                        quint64 ticket)
{
    const bool online = co_await connectivity->isOnline();
    // Only the newest probe counts; one that a newer probe replaced is ignored.
    if (!screen || ticket != screen->m_probesStarted)
        co_return;
    screen->m_lastResult = online;
    // Calls chooseRegion() and not redraw(), which would start another probe after each answer and
    // never come to rest.
    screen->chooseRegion();
}

void CustomInAppBrowser::chooseRegion()
{
    // An empty m_lastResult is not equal to false, so the page is shown until a probe has actually
    // reported the network gone.
    if (m_lastResult == false && !_isRetrying) {
        QPointer<CustomInAppBrowser> self(this);
        postMicrotask(this, [self] {
            if (self)
                startDetached(self->_showLoadErrorDialog(), *self->m_env.log, QStringLiteral("the load-error dialog"));
        });
        delete m_view;
        return;
    }
    // The retry flag is good for one pass only; after that an offline result counts again.
    _isRetrying = false;
    showWebView();
}

void CustomInAppBrowser::showWebView()
{
    // m_view is a QPointer and turns null when the view is deleted, so the next pass that gets
    // here builds a new view at the current m_url.
    if (m_view)
        return;
    m_view = m_webViews.create(QUrl(m_url), events(), m_region);
    m_region->layout()->addWidget(m_view);
}

WebViewEvents CustomInAppBrowser::events()
{
    QPointer<CustomInAppBrowser> self(this);
    WebViewEvents e;
    e.created = [self](std::shared_ptr<WebViewController> controller) {
        if (self)
            self->webViewController = std::move(controller);
    };
    // Shared by load start and load finish. A missing address leaves m_url as it was and causes no
    // redraw.
    const auto follow = [self](std::optional<QUrl> url) {
        if (self && url) {
            self->m_url = textOf(*url);
            self->redraw();
        }
    };
    e.loadStarted = follow;
    // pageLoaded goes out even without an address; self is tested again because follow() has run
    // in between.
    e.loadFinished = [self, follow](std::optional<QUrl> url) {
        follow(url);
        if (self)
            Q_EMIT self->pageLoaded();
    };
    e.progress = [self](int percent) {
        if (self) {
            self->m_progress = percent / 100.0;
            self->redraw();
        }
    };
    e.titleChanged = [self](std::optional<QString> title) {
        if (self && title)
            self->redraw();
    };
    e.visited = [self](std::optional<QUrl> url, bool) {
        if (!self || !url)
            return;
        self->m_hooks.onVisited(textOf(*url));
        self->m_url = textOf(*url);
        self->redraw();
    };
    e.navigationRequest = [self](QUrl url) {
        if (self)
            self->m_hooks.onNavigationRequest(url.isEmpty() ? QString() : textOf(url));
        return true;
    };
    // Only error statuses open the dialog: 404 does, 302 does not. The view itself stays in place,
    // as m_lastResult is not touched.
    e.httpError = [self](QUrl, int status, QString) {
        if (self && status >= 400)
            startDetached(self->_showLoadErrorDialog(), *self->m_env.log, QStringLiteral("the load-error dialog"));
    };
    return e;
}

void CustomInAppBrowser::requestBack()
{
    startDetached(_handleBackPress(), *m_env.log, QStringLiteral("the back request"));
}

QCoro::Task<> CustomInAppBrowser::_handleBackPress()
{
    QPointer<CustomInAppBrowser> self(this);
    // Strict parsing makes an empty or malformed m_url invalid, and the back request then does
    // nothing.
    const QUrl current(m_url, QUrl::StrictMode);
    if (!current.isValid())
        co_return;
    // path() leaves out query and fragment, so an address ending in /webapp/public/?a=1 also leads
    // to the exit question.
    if (current.path() == QLatin1String("/webapp/public/")) {
        const bool exit = co_await _showExitConfirmation();
        if (exit && self)
            self->m_exitProgram(0);
        co_return;
    }
    // False means either no controller or no history to step back through; in the second case the
    // start page is loaded instead.
    const bool wentBack = co_await _goBack();
    if (!wentBack && self && self->webViewController)
        self->webViewController->load(QUrl(self->m_env.settings.webHost.origin + QStringLiteral("/webapp/public")));
}

QCoro::Task<bool> CustomInAppBrowser::_goBack()
{
    // The local shared_ptr keeps the controller alive across the co_await, even if the screen is
    // destroyed or receives another controller meanwhile.
    const std::shared_ptr<WebViewController> controller = webViewController;
    if (!controller)
        co_return false;
    if (!co_await controller->canGoBack())
        co_return false;
    controller->goBack();
    co_return true;
}

QCoro::Task<bool> CustomInAppBrowser::_showExitConfirmation()
{
    // Arguments are built before the co_await: g++ 12 mishandles temporaries inside it.
    const QStringList buttons{QStringLiteral("Tidak"), QStringLiteral("Ya")};
    const QString title = QStringLiteral("Keluar");
    const QString text = QStringLiteral("Anda yakin ingin keluar?");
    const int choice = co_await OverlayDialog::ask(this, title, text, buttons, true);
    // The answer is an index into buttons: 1 is "Ya". Any other value counts as staying.
    co_return choice == 1;
}

QCoro::Task<> CustomInAppBrowser::_showLoadErrorDialog()
{
    // Probes and HTTP errors can both ask for the dialog while one is open; the extra requests end
    // here.
    if (_isErrorDialogShowing)
        co_return;
    _isErrorDialogShowing = true;
    QPointer<CustomInAppBrowser> self(this);
    // A copy of the pointer, so the probe below keeps its Connectivity even if the screen goes
    // away while it runs.
    std::shared_ptr<Connectivity> connectivity = m_env.connectivity;
    const QStringList buttons{QStringLiteral("Coba Lagi"), QStringLiteral("Buka Mode Offline")};
    const QString title = QStringLiteral("Koneksi Bermasalah");
    const QString text =
        QStringLiteral("Gagal memuat halaman. Apakah anda ingin mencoba kembali atau Anda dapat pindah ke mode baca offline?");
    const int choice = co_await OverlayDialog::ask(this, title, text, buttons, false);
    if (!self)
        co_return;
    // Cleared before the answer is handled, otherwise the repeated dialog below would stop at the
    // guard at the top.
    _isErrorDialogShowing = false;
    if (choice == 0) {
        const bool online = co_await connectivity->isOnline();
        if (!self)
            co_return;
        if (online) {
            // Set before redraw(): m_lastResult may still be false from the earlier probe, and
            // without the flag that pass would delete the view and ask again.
            _isRetrying = true;
            redraw();
        } else {
            // Still offline: a new dialog is started on its own, and this coroutine ends without
            // waiting for it.
            startDetached(_showLoadErrorDialog(), *m_env.log, QStringLiteral("the load-error dialog"));
        }
    } else if (choice == 1) {
        openShelf();
    }
}

void CustomInAppBrowser::openShelf()
{
    // Without an enclosing navigation stack the request has no effect.
    if (NavigationStack *stack = NavigationStack::of(this))
        startDetached(stack->push(new LocalPdfListPage(m_env, m_webViews)), *m_env.log, QStringLiteral("the offline shelf"));
}

} // namespace kovalin

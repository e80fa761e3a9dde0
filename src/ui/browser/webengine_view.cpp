#include "ui/browser/webengine_view.h"

#include <QContextMenuEvent>
#include <QLocale>
#include <QMenu>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <algorithm>
#include <array>

namespace kovalin {

namespace {

// Chromium's code for a navigation that was cancelled (a newer one replaced it, or stop()).
constexpr int kNavigationAborted = -3;

// Where a refused navigation is sent. Its handler aborts every request, and a navigation that
// ends aborted leaves the page as it was; one blocked outright would put an empty error page in
// its place.
const QByteArray kRefusedScheme = QByteArrayLiteral("kovalin-refused");

class RefusedSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob *job) override { job->fail(QWebEngineUrlRequestJob::RequestAborted); }
};

bool isRefusal(const QUrl &url)
{
    return url.scheme().toLatin1() == kRefusedScheme;
}

// The engine asks the page about a navigation before it knows who started it: only the request
// that follows carries the initiator (a frame's script setting top.location arrives as a link
// click of the page itself). So the view's navigation request is raised here, at the request of
// the page's own document, which redirects are too.
class NavigationGuard : public QWebEngineUrlRequestInterceptor {
public:
    NavigationGuard(WebView *view, QObject *parent) : QWebEngineUrlRequestInterceptor(parent), m_view(view) {}

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        if (info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeMainFrame || isRefusal(info.requestUrl()))
            return;
        NavigationRequest request(info.requestUrl(), info.initiator());
        Q_EMIT m_view->navigationRequested(request);
        if (!request.isAccepted())
            info.redirect(QUrl(QString::fromLatin1(kRefusedScheme) + QStringLiteral(":refused")));
    }

private:
    // Owns the page that owns this guard.
    WebView *m_view;
};

class GuardedPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override { return !isRefusal(url); }
};

// What the engine's context menu offers that does nothing here, or nothing the user may do:
// pages and files are never saved (downloads are cancelled), there is no source viewer and no
// developer tools, and no tabs (a new window's page opens in this view or the system browser,
// which the remaining "Open link in new window" does).
constexpr std::array kUnavailableActions{
    QWebEnginePage::SavePage,
    QWebEnginePage::ViewSource,
    QWebEnginePage::DownloadLinkToDisk,
    QWebEnginePage::DownloadImageToDisk,
    QWebEnginePage::DownloadMediaToDisk,
    QWebEnginePage::InspectElement,
    QWebEnginePage::OpenLinkInNewTab,
    QWebEnginePage::OpenLinkInNewBackgroundTab,
};

class EngineView : public QWebEngineView {
public:
    using QWebEngineView::QWebEngineView;

protected:
    void contextMenuEvent(QContextMenuEvent *event) override
    {
        QMenu *menu = createStandardContextMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        for (const QWebEnginePage::WebAction unavailable : kUnavailableActions)
            menu->removeAction(page()->action(unavailable));
        // The separators the removals leave at an end or side by side collapse (QMenu's default).
        const QList<QAction *> left = menu->actions();
        if (std::all_of(left.begin(), left.end(), [](const QAction *action) { return action->isSeparator(); })) {
            delete menu;
            return;
        }
        menu->popup(event->globalPos());
    }
};

class WebEngineView : public WebView {
public:
    Q_DISABLE_COPY_MOVE(WebEngineView)
    WebEngineView(QWebEngineProfile *profile, QWidget *parent);
    // The engine's view goes first: nothing it reports on its way out reaches a half-destroyed
    // adapter.
    ~WebEngineView() override { delete m_view; }

    void load(const QUrl &url) override { m_view->load(url); }
    bool canGoBack() const override { return m_view->history()->canGoBack(); }
    void goBack() override { m_view->back(); }

private:
    QWebEngineView *m_view;
};

WebEngineView::WebEngineView(QWebEngineProfile *profile, QWidget *parent)
    : WebView(parent), m_view(new EngineView(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    setFocusProxy(m_view);
    auto *page = new GuardedPage(profile, m_view);
    page->setUrlRequestInterceptor(new NavigationGuard(this, page));
    m_view->setPage(page);
    QWebEngineSettings *settings = page->settings();
    // A failed load reaches the screen's load-error dialog; the engine's own page (English, and
    // with no way to the offline books) never shows.
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    // The reader embeds the book as a PDF. The PDF viewer is the engine's only plug-in.
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, true);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, true);
    // A link of a scheme the engine does not load is never handed to the operating system.
    settings->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    // An untrusted certificate is never accepted: the load fails like any unreachable address.
    connect(page, &QWebEnginePage::certificateError, page,
            [](QWebEngineCertificateError error) { error.rejectCertificate(); });
    // The view opens no window of its own (the request fails unless openIn is called); the
    // receiver decides what a requested window becomes.
    connect(page, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest &request) {
        Q_EMIT newWindowRequested(request.requestedUrl(), request.isUserInitiated());
    });
    // The web application gets no camera, microphone, location or notifications.
    connect(page, &QWebEnginePage::featurePermissionRequested, page,
            [page](const QUrl &origin, QWebEnginePage::Feature feature) {
                page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
            });
    connect(page, &QWebEnginePage::loadStarted, this, [this] { Q_EMIT loadStarted(m_view->url()); });
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool) { Q_EMIT loadFinished(m_view->url()); });
    connect(page, &QWebEnginePage::loadProgress, this, &WebView::loadProgress);
    connect(page, &QWebEnginePage::titleChanged, this, &WebView::titleChanged);
    connect(page, &QWebEnginePage::urlChanged, this, &WebView::urlChanged);
    connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
            if (info.errorCode() >= 400)
                Q_EMIT httpErrorReceived(info.url(), info.errorCode(), info.errorString());
        } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus
                   && info.errorDomain() != QWebEngineLoadingInfo::NoErrorDomain
                   && info.errorCode() != kNavigationAborted) {
            Q_EMIT networkErrorOccurred(info.url());
        }
    });
}

} // namespace

WebEngineViewFactory::WebEngineViewFactory(const QString &storagePath)
{
    registerSchemes();
    m_profile = new QWebEngineProfile(QStringLiteral("kovalin"));
    m_profile->installUrlSchemeHandler(kRefusedScheme, new RefusedSchemeHandler(m_profile));
    m_profile->setPersistentStoragePath(storagePath + QStringLiteral("/storage"));
    m_profile->setCachePath(storagePath + QStringLiteral("/cache"));
    // A disk cache keeps every address it stored, and the web application signs the client in
    // through addresses that carry the auth token: nothing of it may outlive the process.
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    // The library's pages in the screens' language ("id-ID,id"), which is the default locale.
    const QLocale language;
    m_profile->setHttpAcceptLanguage(language.name().replace(u'_', u'-') + u','
                                     + QLocale::languageToCode(language.language()));
    // Books reach the device only through the encrypted store, never as plain downloads.
    QObject::connect(m_profile, &QWebEngineProfile::downloadRequested, m_profile,
                     [](QWebEngineDownloadRequest *download) { download->cancel(); });
}

void WebEngineViewFactory::registerSchemes()
{
    static const bool registered = [] {
        // Not a local scheme: the engine lets a web page's navigation be redirected only to a
        // scheme it counts as safe for the web.
        QWebEngineUrlScheme refused(kRefusedScheme);
        refused.setSyntax(QWebEngineUrlScheme::Syntax::Path);
        QWebEngineUrlScheme::registerScheme(refused);
        return true;
    }();
    (void)registered;
}

WebEngineViewFactory::~WebEngineViewFactory()
{
    delete m_profile;
}

WebView *WebEngineViewFactory::create(const QUrl &initial, QWidget *parent)
{
    auto *view = new WebEngineView(m_profile, parent);
    view->load(initial);
    return view;
}

} // namespace kovalin

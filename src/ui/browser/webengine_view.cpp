#include "ui/browser/webengine_view.h"

#include <QCoroSignal>
#include <QPointer>
#include <QTimer>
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
// click of the page itself). So the screen's hook is asked here, at the request of the page's own
// document, which redirects are too.
class NavigationGuard : public QWebEngineUrlRequestInterceptor {
public:
    NavigationGuard(std::function<bool(QUrl, QUrl)> hook, QObject *parent)
        : QWebEngineUrlRequestInterceptor(parent), m_hook(std::move(hook))
    {
    }

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        if (info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeMainFrame || isRefusal(info.requestUrl()))
            return;
        if (m_hook && !m_hook(info.requestUrl(), info.initiator()))
            info.redirect(QUrl(QString::fromLatin1(kRefusedScheme) + QStringLiteral(":refused")));
    }

private:
    std::function<bool(QUrl, QUrl)> m_hook;
};

class GuardedPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override { return !isRefusal(url); }
};

class Controller : public WebViewController {
public:
    explicit Controller(QWebEngineView *view) : m_view(view) {}
    void load(const QUrl &url) override
    {
        if (m_view)
            m_view->load(url);
    }
    QCoro::Task<bool> canGoBack() override { co_return m_view && m_view->history()->canGoBack(); }
    void goBack() override
    {
        if (m_view)
            m_view->back();
    }

private:
    QPointer<QWebEngineView> m_view;
};

std::optional<QUrl> given(const QUrl &url)
{
    return url.isEmpty() ? std::nullopt : std::optional<QUrl>(url);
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

QWidget *WebEngineViewFactory::create(const QUrl &initial, WebViewEvents events, QWidget *parent)
{
    auto *view = new QWebEngineView(parent);
    auto *page = new GuardedPage(m_profile, view);
    page->setUrlRequestInterceptor(new NavigationGuard(events.navigationRequest, page));
    view->setPage(page);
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
    QObject::connect(page, &QWebEnginePage::certificateError, page,
                     [](QWebEngineCertificateError error) { error.rejectCertificate(); });
    // The view opens no window of its own (the request fails unless openIn is called); the
    // screen decides what a requested window becomes.
    QObject::connect(page, &QWebEnginePage::newWindowRequested, view, [events](QWebEngineNewWindowRequest &request) {
        if (events.windowRequested)
            events.windowRequested(request.requestedUrl(), request.isUserInitiated());
    });
    // The web application gets no camera, microphone, location or notifications.
    QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                     [page](const QUrl &origin, QWebEnginePage::Feature feature) {
                         page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
                     });
    QObject::connect(page, &QWebEnginePage::loadStarted, view, [view, events] {
        if (events.loadStarted)
            events.loadStarted(given(view->url()));
    });
    QObject::connect(page, &QWebEnginePage::loadFinished, view, [view, events](bool) {
        if (events.loadFinished)
            events.loadFinished(given(view->url()));
    });
    QObject::connect(page, &QWebEnginePage::loadProgress, view, [events](int percent) {
        if (events.progress)
            events.progress(percent);
    });
    QObject::connect(page, &QWebEnginePage::titleChanged, view, [events](const QString &title) {
        if (events.titleChanged)
            events.titleChanged(title.isNull() ? std::nullopt : std::optional<QString>(title));
    });
    // URL changes include history.pushState, which no navigation request reports.
    QObject::connect(page, &QWebEnginePage::urlChanged, view, [events](const QUrl &url) {
        if (events.visited)
            events.visited(given(url), false);
    });
    QObject::connect(page, &QWebEnginePage::loadingChanged, view, [events](const QWebEngineLoadingInfo &info) {
        if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
            if (info.errorCode() >= 400 && events.httpError)
                events.httpError(info.url(), info.errorCode(), info.errorString());
        } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus
                   && info.errorDomain() != QWebEngineLoadingInfo::NoErrorDomain
                   && info.errorCode() != kNavigationAborted && events.networkError) {
            events.networkError(info.url());
        }
    });
    view->load(initial);
    auto controller = std::make_shared<Controller>(view);
    QTimer::singleShot(0, view, [events, controller] {
        if (events.created)
            events.created(controller);
    });
    return view;
}

} // namespace kovalin

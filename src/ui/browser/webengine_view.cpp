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
#include <QWebEngineView>

namespace kovalin {

namespace {

// Chromium's code for a navigation that was cancelled (a newer one replaced it, or stop()).
constexpr int kNavigationAborted = -3;

// Hands every navigation request to the screen's hook, telling it whether the page itself or
// a frame inside it navigates.
class HookedPage : public QWebEnginePage {
public:
    HookedPage(QWebEngineProfile *profile, QObject *parent, std::function<bool(QUrl, bool)> hook)
        : QWebEnginePage(profile, parent), m_hook(std::move(hook))
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        return m_hook ? m_hook(url, isMainFrame) : true;
    }

private:
    std::function<bool(QUrl, bool)> m_hook;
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
    : m_profile(new QWebEngineProfile(QStringLiteral("kovalin")))
{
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

WebEngineViewFactory::~WebEngineViewFactory()
{
    delete m_profile;
}

QWidget *WebEngineViewFactory::create(const QUrl &initial, WebViewEvents events, QWidget *parent)
{
    auto *view = new QWebEngineView(parent);
    auto *page = new HookedPage(m_profile, view, events.navigationRequest);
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

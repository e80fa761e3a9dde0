#include "ui/browser/webengine_view.h"

#include <QCoroSignal>
#include <QPointer>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace kovalin {

namespace {

// Hands every navigation request to the screen's hook; the answer always lets it go on.
class HookedPage : public QWebEnginePage {
public:
    HookedPage(QWebEngineProfile *profile, QObject *parent, std::function<bool(QUrl)> hook)
        : QWebEnginePage(profile, parent), m_hook(std::move(hook))
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override { return m_hook ? m_hook(url) : true; }
    // A page that opens a new window keeps to this one: the app has a single view.
    QWebEnginePage *createWindow(WebWindowType) override { return this; }

private:
    std::function<bool(QUrl)> m_hook;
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
        if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain && info.errorCode() >= 400
            && events.httpError)
            events.httpError(info.url(), info.errorCode(), info.errorString());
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

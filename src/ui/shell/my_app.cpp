#include "ui/shell/my_app.h"

#include "core/async/task_runner.h"
#include "core/library/auth_token.h"
#include "ui/shell/theme.h"

#include <QLocale>
#include <QTimer>

namespace kovalin {

MyApp::MyApp(Environment &env, HostChannel &channel, WebViewFactory &webViews, QWidget *parent)
    : QMainWindow(parent), m_env(env), m_webViews(webViews), _downloadManager(std::make_unique<BookSync>(env)),
      _storage(env.secretStore), _deepLinkHandler(std::make_unique<DeepLinkHandler>(channel, *env.log)),
      m_router(env, *_downloadManager, [this](QString address) { setLinkUrl(address); }), m_stack(new NavigationStack(this))
{
    setWindowTitle(QStringLiteral("Kovalin Edu"));
    resize(1100, 760);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Theme::apply(this, Theme::fromSeed(), false);
    setCentralWidget(m_stack);
    m_home = new MyHomePage(env, webViews, _linkUrl);
    m_stack->pushRemovingAll(m_home);
}

MyApp::~MyApp()
{
    _linkSubscription.cancel();
    _deepLinkHandler->dispose();
}

MyHomePage *MyApp::homePage() const
{
    return m_home && m_stack->indexOf(m_home) == 0 ? m_home.data() : nullptr;
}

void MyApp::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    startDetached(_startDownload(), *m_env.log, QStringLiteral("the start-up synchronisation"));
    _initDeepLinkHandling();
    // Settled: the first page finished loading, or a while passed (a page that never loads).
    auto once = std::make_shared<bool>(false);
    const auto settleOnce = [this, once] {
        if (!*once) {
            *once = true;
            Q_EMIT settled();
        }
    };
    if (m_home)
        connect(m_home, &MyHomePage::settled, this, settleOnce);
    QTimer::singleShot(10'000, this, settleOnce);
}

QCoro::Task<> MyApp::_startDownload()
{
    QPointer<MyApp> self(this);
    const std::optional<QString> token = co_await _storage->read(QStringLiteral("auth_token"));
    if (self && isSignedIn(token))
        startDetached(_downloadManager->synchronise(), *m_env.log, QStringLiteral("the synchronisation"));
}

void MyApp::_initDeepLinkHandling()
{
    _linkSubscription = _deepLinkHandler->deepLinkStream().subscribe([this](const QUrl &link) {
        // The link itself is never logged: it may carry a token.
        m_env.log->write("kovalin.links", QStringLiteral("Deep link received"));
        startDetached(m_router._handleDeepLink(link), *m_env.log, QStringLiteral("the routing of a link"));
    });
}

void MyApp::setLinkUrl(const QString &address)
{
    _linkUrl = address;
    redraw();
    Q_EMIT linkUrlChanged();
}

void MyApp::redraw()
{
    // Pages on top hide the change until they close; a home screen of the shelf or the viewer
    // that took the first place gets no routed address at all.
    if (MyHomePage *home = homePage())
        home->updateInitialUrl(_linkUrl);
}

} // namespace kovalin

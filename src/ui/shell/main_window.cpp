#include "ui/shell/main_window.h"

#include "core/async/task_runner.h"
#include "core/base/error.h"
#include "core/library/auth_token.h"
#include "ui/log_categories.h"
#include "ui/texts.h"
#include "ui/widgets/accessibility.h"
#include "ui/widgets/overlay_dialog.h"

#include <QShortcut>
#include <QTimer>

namespace kovalin {

namespace {

QCoro::Task<> showKeys(QPointer<QWidget> window)
{
    // Named first: g++ 12 miscompiles a braced list inside co_await.
    QList<OverlayDialog::Button> buttons;
    buttons.append({texts::keysClose(), OverlayDialog::Answer::Dismissed});
    co_await OverlayDialog::ask(window.data(), texts::keysTitle(), texts::keysList(), std::move(buttons),
                                OverlayDialog::Dismissal::Allowed);
}

} // namespace

MainWindow::MainWindow(Environment &env, LinkIntake &links, WebViewFactory &webViews, QWidget *parent)
    : QMainWindow(parent), m_env(env), m_links(links), m_sync(env),
      m_router(env.settings, env.secretStore, m_sync, *env.log), m_stack(new NavigationStack(this)),
      m_flow(*m_stack, env, webViews), m_syncIndicator(new SyncIndicator(env.syncActivity, this)),
      m_theme(
          new AppTheme(this, env.settings.theme, [&env] { return currentSystemAppearance(env.processEnvironment); }))
{
    setWindowTitle(texts::windowTitle());
    resize(1100, 760);
    // The pages above, the indicator beneath them while it shows: it never covers a page.
    auto *body = new QWidget(this);
    m_syncIndicator->layOutBeneath(m_stack, body);
    setCentralWidget(body);
    letEnterPressButtons(this);
    connect(&m_router, &LinkRouter::addressChosen, this, &MainWindow::setLinkUrl);
    connect(m_syncIndicator, &SyncIndicator::retryRequested, m_env.syncActivity.get(), &SyncActivity::requestRetry);
    // The indicator's retry and a failed book's on the shelf alike.
    connect(m_env.syncActivity.get(), &SyncActivity::retryRequested, this, [this] {
        // The line goes at once; a run that fails again brings it back.
        m_env.syncActivity->dismissFailure();
        startDetached(m_sync.synchronise(), *m_env.log, QStringLiteral("the synchronisation the user retried"));
    });
    // A window shortcut, so that it works while the web page has the focus; an open dialog keeps
    // every key to itself.
    auto *shelfKey = new QShortcut(shelfShortcut(), this);
    shelfKey->setContext(Qt::WindowShortcut);
    connect(shelfKey, &QShortcut::activated, this, [this] {
        if (!OverlayDialog::current(this))
            m_flow.bringUpShelf();
    });
    // The program's keys, wherever the focus is.
    auto *keysKey = new QShortcut(QKeySequence(Qt::Key_F1), this);
    keysKey->setContext(Qt::WindowShortcut);
    connect(keysKey, &QShortcut::activated, this, [this] {
        if (OverlayDialog::current(this))
            return;
        startDetached(showKeys(this), *m_env.log, QStringLiteral("the list of keys"));
    });
    m_home = m_flow.makeHome(m_linkUrl);
    m_stack->pushRemovingAll(m_home);
}

HomeScreen *MainWindow::homePage() const
{
    // The first home screen, or the one that going online from the shelf put in its place.
    return m_stack->count() ? qobject_cast<HomeScreen *>(m_stack->pageAt(0)) : nullptr;
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    startDetached(synchroniseAtStart(), *m_env.log, QStringLiteral("the start-up synchronisation"));
    connect(&m_links, &LinkIntake::linkReceived, this, [this](const QUrl &link) {
        // The link itself is never logged: it may carry a token.
        m_env.log->write(lcUiShell(), QStringLiteral("Deep link received"));
        startDetached(routeLink(link), *m_env.log, QStringLiteral("the routing of a link"));
    });
    m_links.open();
    // Settled: the first page finished loading, or a while passed (a page that never loads).
    auto once = std::make_shared<bool>(false);
    const auto settleOnce = [this, once] {
        if (!*once) {
            *once = true;
            Q_EMIT settled();
        }
    };
    if (m_home)
        connect(m_home, &HomeScreen::settled, this, settleOnce);
    QTimer::singleShot(10'000, this, settleOnce);
}

QCoro::Task<> MainWindow::synchroniseAtStart()
{
    QPointer<MainWindow> self(this);
    std::shared_ptr<SecretStore> secrets = m_env.secretStore;
    const std::optional<QString> token = co_await secrets->read(QStringLiteral("auth_token"));
    if (self && isSignedIn(token))
        startDetached(m_sync.synchronise(), *m_env.log, QStringLiteral("the synchronisation"));
}

QCoro::Task<> MainWindow::routeLink(QUrl link)
{
    QPointer<MainWindow> self(this);
    DebugLog &log = *m_env.log;
    try {
        co_await m_router.route(std::move(link));
    } catch (...) {
        // The routing's error names no token; the link is not logged.
        log.write(lcUiShell(), QStringLiteral("The link could not be routed: ") + errorText(std::current_exception()));
        if (self)
            showMessage(this, texts::linkFailed(), std::chrono::seconds(8));
    }
}

void MainWindow::setLinkUrl(const QString &address)
{
    m_linkUrl = address;
    // Pages on top hide the change until they close. Without a home screen at the root the link
    // brings online mode back at its address: a routed link (a sign-in, another user) must show.
    if (HomeScreen *home = homePage())
        home->updateInitialUrl(m_linkUrl);
    else
        m_stack->pushRemovingAll(m_home = m_flow.makeHome(m_linkUrl));
}

} // namespace kovalin

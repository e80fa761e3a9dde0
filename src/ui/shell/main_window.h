#pragma once

#include "core/environment.h"
#include "core/links/link_intake.h"
#include "core/links/link_router.h"
#include "core/store/book_sync.h"
#include "ui/browser/web_view.h"
#include "ui/shell/app_theme.h"
#include "ui/shell/home_screen.h"
#include "ui/shell/page_flow.h"
#include "ui/widgets/navigation_stack.h"
#include "ui/widgets/sync_indicator.h"

#include <QKeySequence>
#include <QMainWindow>
#include <QPointer>

#include <optional>

namespace kovalin {

// The program's window. It owns the long-lived parts of the interface: the start-up
// synchronisation, the link router, the page flow, the navigation stack, which starts with the
// home screen, and the indicator of the synchronisations under way. Each routed link's address
// goes to that home screen for as long as it is the first page.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(Environment &env, LinkIntake &links, WebViewFactory &webViews, QWidget *parent = nullptr);

    NavigationStack &navigation() { return *m_stack; }
    const std::optional<QString> &linkUrl() const { return m_linkUrl; }
    // The window's own home screen while it is the first page; null once replaced.
    HomeScreen *homePage() const;
    SyncIndicator &syncIndicator() { return *m_syncIndicator; }
    // The palette the window wears: the settings' choice, or the system's.
    Theme::Scheme themeScheme() const { return m_theme->scheme(); }

    // Opens the offline shelf over the page on top, as the load-error dialog's offline button does.
    static QKeySequence shelfShortcut() { return {Qt::CTRL | Qt::SHIFT | Qt::Key_O}; }

    // Synchronises the books when a user is signed in; the first show starts it.
    QCoro::Task<> synchroniseAtStart();

Q_SIGNALS:
    // The first page has been shown and laid out; a screenshot now shows what a user sees.
    void settled();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void setLinkUrl(const QString &address);
    // Routes a received link; a routing that fails says so in the window, not only in the log.
    QCoro::Task<> routeLink(QUrl link);

    Environment &m_env;
    LinkIntake &m_links;
    BookSync m_sync;
    LinkRouter m_router;
    NavigationStack *m_stack;
    PageFlow m_flow;
    SyncIndicator *m_syncIndicator;
    AppTheme *m_theme;
    std::optional<QString> m_linkUrl;
    QPointer<HomeScreen> m_home;
    bool m_shown = false;
};

} // namespace kovalin

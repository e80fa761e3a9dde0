#pragma once

#include "core/async/broadcast_source.h"
#include "core/environment.h"
#include "core/links/deep_link_handler.h"
#include "core/links/deep_link_router.h"
#include "core/links/host_channel.h"
#include "ui/shell/my_home_page.h"
#include "ui/shell/navigation_stack.h"
#include "core/store/book_sync.h"

#include <QMainWindow>
#include <QPointer>
#include <QUrl>

#include <memory>
#include <optional>

namespace kovalin {

// The root window. It lives as long as the program and owns the long-lived objects of the
// shell: one download manager and the only deep-link handler. Its navigation stack starts
// with the home screen, which gets the address of every routed link for as long as it is the
// first page.
class MyApp : public QMainWindow {
    Q_OBJECT
public:
    MyApp(Environment &env, HostChannel &channel, WebViewFactory &webViews, QWidget *parent = nullptr);
    ~MyApp() override;

    DeepLinkHandler &deepLinkHandler() { return *_deepLinkHandler; }
    NavigationStack &navigation() { return *m_stack; }
    const std::optional<QString> &linkUrl() const { return _linkUrl; }
    // The root's own home screen while it is the first page; null once replaced.
    MyHomePage *homePage() const;

    QCoro::Task<> _startDownload();

Q_SIGNALS:
    // The first page has been shown and laid out; a screenshot now shows what a user sees.
    void settled();
    // A routed link changed the address handed to the home screen.
    void linkUrlChanged();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _initDeepLinkHandling();
    void setLinkUrl(const QString &address);
    void redraw();

    Environment &m_env;
    WebViewFactory &m_webViews;
    std::unique_ptr<BookSync> _downloadManager;
    std::shared_ptr<SecretStore> _storage;
    std::unique_ptr<DeepLinkHandler> _deepLinkHandler;
    BroadcastSource<QUrl>::Subscription _linkSubscription;
    std::optional<QString> _linkUrl;
    DeepLinkRouter m_router;
    NavigationStack *m_stack;
    QPointer<MyHomePage> m_home;
    bool m_shown = false;
};

} // namespace kovalin

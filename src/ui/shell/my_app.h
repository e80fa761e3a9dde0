#pragma once

#include "async/broadcast_source.h"
#include "environment.h"
#include "links/deep_link_handler.h"
#include "links/host_channel.h"

#include <QMainWindow>
#include <QUrl>

#include <memory>

namespace kovalin {

// The root window. It lives as long as the program and owns the long-lived objects of
// the shell, among them the only deep-link handler.
class MyApp : public QMainWindow {
    Q_OBJECT
public:
    MyApp(Environment &env, HostChannel &channel, QWidget *parent = nullptr);
    ~MyApp() override;

    DeepLinkHandler &deepLinkHandler() { return *_deepLinkHandler; }

Q_SIGNALS:
    // The first page has been shown and laid out; a screenshot now shows what a user sees.
    void settled();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _initDeepLinkHandling();

    Environment &m_env;
    std::unique_ptr<DeepLinkHandler> _deepLinkHandler;
    BroadcastSource<QUrl>::Subscription _linkSubscription;
    bool m_shown = false;
};

} // namespace kovalin

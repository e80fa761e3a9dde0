/*
 * Feeds the start link and the links of later starts into one intake, which the window is built
 * on, and brings that window forward on each message.
 */
#include "ui/shell/app_host.h"

namespace kovalin {

AppHost::AppHost(std::optional<QString> startLink, DebugLog &log) : m_links(log, std::move(startLink)) {}

AppHost::~AppHost() = default;

void AppHost::listenTo(InstanceChannel &instance)
{
    QObject::connect(&instance, &InstanceChannel::messageReceived, &m_links, [this](const InstanceMessage &message) {
        if (message.link)
            m_links.receive(*message.link);
        raiseWindow();
    });
}

MainWindow &AppHost::open(Environment &env, WebViewFactory &webViews)
{
    m_window = std::make_unique<MainWindow>(env, m_links, webViews);
    m_window->show();
    return *m_window;
}

void AppHost::raiseWindow()
{
    QWidget *window = m_window.get();
    // A message can arrive before open or after close, when there is no window; its link has still
    // gone to the intake.
    if (!window)
        return;
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace kovalin

#include "ui/shell/app_host.h"

#include "core/async/task_runner.h"
#include "core/links/deep_link_handler.h"

namespace kovalin {

namespace {

QCoro::Task<QVariant> answerHostCall(QString method, std::optional<QString> startLink)
{
    if (method == QLatin1String("getInitialLink") && startLink)
        co_return QVariant(*startLink);
    co_return QVariant();
}

} // namespace

AppHost::AppHost(std::optional<QString> startLink, DebugLog &log) : m_channel(DeepLinkHandler::kChannelName), m_log(log)
{
    m_channel.setHostHandler([startLink = std::move(startLink)](QString method, QVariant) {
        return answerHostCall(std::move(method), startLink);
    });
}

AppHost::~AppHost() = default;

void AppHost::listenTo(InstanceChannel &instance)
{
    QObject::connect(&instance, &InstanceChannel::messageReceived, &instance, [this](const InstanceMessage &message) {
        if (message.link)
            startDetached(m_channel.callLogic(QStringLiteral("onDeepLink"), *message.link), m_log,
                          QStringLiteral("delivering a link from a later start"));
        raiseWindow();
    });
}

MyApp &AppHost::open(Environment &env, WebViewFactory &webViews)
{
    m_window = std::make_unique<MyApp>(env, m_channel, webViews);
    m_window->show();
    return *m_window;
}

void AppHost::raiseWindow()
{
    QWidget *window = m_window.get();
    if (!window)
        return;
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace kovalin

#pragma once

#include "core/base/debug_log.h"
#include "core/links/host_channel.h"
#include "core/links/instance_channel.h"
#include "ui/shell/my_app.h"

#include <memory>
#include <optional>

namespace kovalin {

// The host side of the program: what the operating system hands over (the start link, the
// links of later starts) reaches the logic through the deep-link channel, and a later start
// brings the window to the front.
class AppHost {
public:
    AppHost(std::optional<QString> startLink, DebugLog &log);
    ~AppHost();

    HostChannel &channel() { return m_channel; }
    // Links of later starts of the program, as the running one receives them.
    void listenTo(InstanceChannel &instance);
    // Makes and shows the root window.
    MyApp &open(Environment &env, WebViewFactory &webViews);
    MyApp *window() const { return m_window.get(); }
    // The window goes before the web views it holds.
    void close() { m_window.reset(); }

private:
    void raiseWindow();

    HostChannel m_channel;
    DebugLog &m_log;
    std::unique_ptr<MyApp> m_window;
};

} // namespace kovalin

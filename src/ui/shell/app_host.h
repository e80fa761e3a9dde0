#pragma once

#include "core/base/debug_log.h"
#include "core/links/instance_channel.h"
#include "core/links/link_intake.h"
#include "ui/shell/main_window.h"

#include <memory>
#include <optional>

namespace kovalin {

// What the operating system hands the program: the start link and the links of later starts
// reach the window through the link intake, and a later start brings the window to the front.
class AppHost {
public:
    Q_DISABLE_COPY_MOVE(AppHost)
    AppHost(std::optional<QString> startLink, DebugLog &log);
    ~AppHost();

    LinkIntake &links() { return m_links; }
    // Links of later starts of the program, as the running one receives them.
    void listenTo(InstanceChannel &instance);
    // Makes and shows the window.
    MainWindow &open(Environment &env, WebViewFactory &webViews);
    MainWindow *window() const { return m_window.get(); }
    // The window goes before the web views it holds.
    void close() { m_window.reset(); }

private:
    void raiseWindow();

    LinkIntake m_links;
    std::unique_ptr<MainWindow> m_window;
};

} // namespace kovalin

#pragma once

#include "core/config/settings.h"
#include "ui/shell/system_appearance.h"
#include "ui/widgets/theme.h"

#include <QObject>

#include <functional>

namespace kovalin {

// The palette for the setting and what the system asks: the one the setting names, else high
// contrast when the system asks for it, else dark when the system is dark, else light.
Theme::Scheme chooseScheme(ThemeSetting setting, SystemAppearance system);

// Keeps the program's colours to the setting and the system: applied to the window at once, and
// again, blended, when the system's theme changes while the program runs.
class AppTheme : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppTheme)
public:
    // Asks the system how it looks now (currentSystemAppearance, or a test's stand-in).
    using SystemLook = std::function<SystemAppearance()>;

    AppTheme(QWidget *window, ThemeSetting setting, SystemLook system);
    // Hands the application's palette back to the system.
    ~AppTheme() override;

    Theme::Scheme scheme() const { return m_scheme; }
    // Asks the system again; the window's theme changes when the choice does.
    void follow();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_window;
    ThemeSetting m_setting;
    SystemLook m_system;
    Theme::Scheme m_scheme;
};

} // namespace kovalin

/*
 * Turns the setting and the system's look into a scheme and applies it to the window: instantly on
 * construction, then blended when a ThemeChange event reaches the filter and follow finds a
 * different scheme.
 */
#include "ui/shell/app_theme.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace kovalin {

Theme::Scheme chooseScheme(ThemeSetting setting, SystemAppearance system)
{
    switch (setting) {
    case ThemeSetting::Light: return Theme::Scheme::Light;
    case ThemeSetting::Dark: return Theme::Scheme::Dark;
    case ThemeSetting::HighContrast: return Theme::Scheme::HighContrast;
    case ThemeSetting::System: break;
    }
    // Tested before dark, so a system that reports both gets HighContrast, not Dark.
    if (system.highContrast)
        return Theme::Scheme::HighContrast;
    return system.dark ? Theme::Scheme::Dark : Theme::Scheme::Light;
}

// The system is asked only under ThemeSetting::System. The initializer of m_scheme reads m_setting
// and m_system, so both must stay declared before it.
AppTheme::AppTheme(QWidget *window, ThemeSetting setting, SystemLook system)
    : QObject(window), m_window(window), m_setting(setting), m_system(std::move(system)),
      m_scheme(chooseScheme(m_setting, m_setting == ThemeSetting::System ? m_system() : SystemAppearance()))
{
    Theme::apply(m_window, Theme::forScheme(m_scheme), Theme::Change::Instant);
    m_window->installEventFilter(this);
}

AppTheme::~AppTheme()
{
    QApplication::setPalette(QPalette());
}

void AppTheme::follow()
{
    if (m_setting != ThemeSetting::System)
        return;
    const Theme::Scheme scheme = chooseScheme(m_setting, m_system());
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    Theme::apply(m_window, Theme::forScheme(m_scheme), Theme::Change::Blended);
}

bool AppTheme::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::ThemeChange)
        follow();
    return QObject::eventFilter(watched, event);
}

} // namespace kovalin

#pragma once

#include <QPalette>
#include <QProcessEnvironment>
#include <QString>

namespace kovalin {

// What the system asks of the program's colours.
struct SystemAppearance {
    bool dark = false;
    bool highContrast = false;
};

// Whether a palette is a dark one: its windows' ground darker than their text.
bool isDarkPalette(const QPalette &palette);

// What a GTK theme's name asks for: high contrast for GNOME's "HighContrast" and
// "HighContrastInverse", dark for a ":dark" variant (GTK_THEME's form) or a "-dark" theme.
SystemAppearance gtkThemeAppearance(const QString &name);

// What the system's own settings ask for, its palette aside (system_appearance_<os>.cpp).
// Windows: the high-contrast setting (SystemParametersInfo) and the apps' dark mode (the
// registry's AppsUseLightTheme). Linux: the GTK theme, GTK_THEME's or else the one named in GTK 4's
// or GTK 3's settings.ini (gtk-theme-name, gtk-application-prefer-dark-theme).
SystemAppearance systemSettingsAppearance(const QProcessEnvironment &environment);

// The system's appearance now: its settings, and its palette as the platform theme gives it,
// not the program's own.
SystemAppearance currentSystemAppearance(const QProcessEnvironment &environment);

} // namespace kovalin

/*
 * Reads the desktop's GTK preferences: the environment's theme first, then the settings files, GTK
 * 4's before GTK 3's. The first source that says something decides alone; the files are not
 * merged.
 */
#include "ui/shell/system_appearance.h"

#include <QSettings>

#include <array>

namespace kovalin {

SystemAppearance systemSettingsAppearance(const QProcessEnvironment &environment)
{
    // GTK_THEME overrides the settings for every GTK program started with it; so here.
    const QString forced = environment.value(QStringLiteral("GTK_THEME"));
    if (!forced.isEmpty())
        return gtkThemeAppearance(forced);
    QString config = environment.value(QStringLiteral("XDG_CONFIG_HOME"));
    if (config.isEmpty()) {
        const QString home = environment.value(QStringLiteral("HOME"));
        // Without a home directory the path would become "/.config", so the defaults, neither dark
        // nor high contrast, are returned.
        if (home.isEmpty())
            return {};
        config = home + QStringLiteral("/.config");
    }
    for (const char *gtk : std::array{"gtk-4.0", "gtk-3.0"}) {
        const QSettings settings(config + u'/' + QLatin1String(gtk) + QStringLiteral("/settings.ini"),
                                 QSettings::IniFormat);
        const QString theme = settings.value(QStringLiteral("Settings/gtk-theme-name")).toString();
        const QString preferDark =
            settings.value(QStringLiteral("Settings/gtk-application-prefer-dark-theme")).toString();
        // A missing file reads as two empty values and is passed over. One key is enough to stop
        // here.
        if (theme.isEmpty() && preferDark.isEmpty())
            continue;
        SystemAppearance appearance = gtkThemeAppearance(theme);
        // The preference only adds darkness: "Adwaita-dark" with "0" stays dark, and "1" without a
        // theme name is dark too.
        appearance.dark = appearance.dark || preferDark == QLatin1String("1")
                          || preferDark.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
        return appearance;
    }
    return {};
}

} // namespace kovalin

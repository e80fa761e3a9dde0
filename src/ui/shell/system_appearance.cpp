/*
 * Works out whether the system wants dark or high-contrast colours. Theme names are parsed into
 * flags, palettes are judged by lightness, and currentSystemAppearance joins the system settings
 * with the palette.
 */
#include "ui/shell/system_appearance.h"

#include <QApplication>

namespace kovalin {

bool isDarkPalette(const QPalette &palette)
{
    // With a window lightness of 0.2 and text at 0.9 the palette is dark; equal values count as
    // light.
    return palette.color(QPalette::Window).lightnessF() < palette.color(QPalette::WindowText).lightnessF();
}

SystemAppearance gtkThemeAppearance(const QString &name)
{
    // "Adwaita:dark" splits into "Adwaita" and "dark"; without a colon the variant is empty and
    // only the theme's name decides.
    const QString theme = name.section(u':', 0, 0).trimmed();
    const QString variant = name.section(u':', 1).trimmed();
    SystemAppearance appearance;
    appearance.highContrast = theme.contains(QLatin1String("HighContrast"), Qt::CaseInsensitive);
    appearance.dark = variant.compare(QLatin1String("dark"), Qt::CaseInsensitive) == 0
                      || theme.endsWith(QLatin1String("-dark"), Qt::CaseInsensitive)
                      || theme.compare(QLatin1String("HighContrastInverse"), Qt::CaseInsensitive) == 0;
    return appearance;
}

SystemAppearance currentSystemAppearance(const QProcessEnvironment &environment)
{
    SystemAppearance appearance = systemSettingsAppearance(environment);
    // The application's palette is the platform theme's until the program sets its own. Once it
    // has, handing it back for a moment shows the system's again.
    if (!QCoreApplication::testAttribute(Qt::AA_SetPalette)) {
        // The palette can only add darkness: a light one does not undo what the settings asked
        // for.
        appearance.dark = appearance.dark || isDarkPalette(QGuiApplication::palette());
        return appearance;
    }
    // Copied before the reset and put back afterwards, or the program would lose its own colours.
    const QPalette own = QGuiApplication::palette();
    QApplication::setPalette(QPalette());
    appearance.dark = appearance.dark || isDarkPalette(QGuiApplication::palette());
    QApplication::setPalette(own);
    return appearance;
}

} // namespace kovalin

#include "ui/shell/system_appearance.h"

#include <QSettings>

#include <windows.h>

namespace kovalin {

SystemAppearance systemSettingsAppearance(const QProcessEnvironment &)
{
    SystemAppearance appearance;
    HIGHCONTRASTW contrast{};
    contrast.cbSize = sizeof(contrast);
    appearance.highContrast = SystemParametersInfoW(SPI_GETHIGHCONTRAST, contrast.cbSize, &contrast, 0) != 0
                              && (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
    // Qt 6.4 gives a dark palette only when started with -platform windows:darkmode=2; the apps'
    // mode that the user chose in the Settings is read here instead.
    const QSettings personalize(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
        QSettings::NativeFormat);
    appearance.dark = personalize.value(QStringLiteral("AppsUseLightTheme"), 1).toInt() == 0;
    return appearance;
}

} // namespace kovalin

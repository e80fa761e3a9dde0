#pragma once

#include <QColor>
#include <QIcon>

namespace kovalin {

// A wireless-network icon drawn in the given colour, so it follows the theme.
QIcon networkIcon(const QColor &color);

} // namespace kovalin

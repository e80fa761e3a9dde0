#pragma once

#include "core/reading/reading_state.h"

#include <QColor>
#include <QIcon>

// The reader's icons, drawn in the given ink (the text colour) so that they follow the theme.
namespace kovalin::icons {

QIcon zoomIn(const QColor &ink);
QIcon zoomOut(const QColor &ink);
QIcon search(const QColor &ink);
QIcon outline(const QColor &ink);
QIcon fitWidth(const QColor &ink);
QIcon fitPage(const QColor &ink);
// A disc in the paper colour of the tint.
QIcon tint(const QColor &ink, PageTint tint);
// Three dots: what has no room.
QIcon more(const QColor &ink);
QIcon chevronUp(const QColor &ink);
QIcon chevronDown(const QColor &ink);
QIcon close(const QColor &ink);
// A speaker with sound waves: read aloud.
QIcon readAloud(const QColor &ink);
QIcon pause(const QColor &ink);
QIcon play(const QColor &ink);
QIcon stop(const QColor &ink);

} // namespace kovalin::icons

#pragma once

#include <QColor>
#include <QPalette>

class QWidget;

namespace kovalin {

// The colour scheme, made from one seed colour in the manner of Material Design 3: the roles
// (primary, surfaces and what is drawn on them) are tones of the seed's hue.
struct Theme {
    static inline const QColor kSeed = QColor(103, 58, 183);

    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor surface, onSurface, surfaceVariant, onSurfaceVariant, outline;

    static Theme fromSeed(const QColor &seed = kSeed);
    QPalette palette() const;
    QString styleSheet() const;

    // Applies the theme to the window. Blended eases a change of an already themed window over
    // 200 ms; Instant suits the first theming, which has nothing to blend from.
    enum class Change { Instant, Blended };
    static void apply(QWidget *window, const Theme &theme, Change change);
};

} // namespace kovalin

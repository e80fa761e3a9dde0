#pragma once

#include <QColor>
#include <QMetaType>
#include <QPalette>

class QWidget;

namespace kovalin {

// The program's colours, as roles in the manner of Material Design 3, in one of three palettes:
// light and dark, each made of tones of one seed colour's hue, and high contrast (white and
// yellow on black). Text reaches 4.5:1 against the ground it is drawn on, and focus rings and
// the outlines of controls 3:1 (WCAG 2.2 AA), in each of them.
struct Theme {
    enum class Scheme { Light, Dark, HighContrast };
    static inline const QColor kSeed = QColor(103, 58, 183);

    Scheme scheme = Scheme::Light;
    // The accent (text buttons, progress, the selection) and what is written on it; the
    // container is the ground of a button under the pointer.
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    // The page, and the cards on it (surfaceVariant); the "on" colours are their text, the
    // variant ones the quieter lines (an author, a placeholder).
    QColor surface, onSurface, surfaceVariant, onSurfaceVariant;
    // The outline of a control (a button, a field) and the ring around the focused one.
    QColor outline, focusRing;
    // The due line of a loan about to run out, and of one that has, on a card.
    QColor dueSoon, duePast;
    // Tooltips and messages at the bottom of the window, drawn the other way round.
    QColor inverseSurface, inverseOnSurface;
    // What sets a card or a dialog apart where its ground is the page's own: transparent where
    // the ground does it.
    QColor edge;

    static Theme fromSeed(const QColor &seed = kSeed, Scheme scheme = Scheme::Light);
    static Theme highContrast();
    static Theme forScheme(Scheme scheme);

    QPalette palette() const;
    QString styleSheet() const;

    // Applies the theme to the program: the application's palette (popups and tooltips too)
    // and the window's style sheet. Blended eases a change of an already themed program over
    // 200 ms; Instant suits the first theming, which has nothing to blend from.
    enum class Change { Instant, Blended };
    static void apply(QWidget *window, const Theme &theme, Change change);
    // The theme applied to the widget's window; the light one where none was.
    static Theme of(const QWidget *widget);
};

QString toString(Theme::Scheme scheme);

} // namespace kovalin

Q_DECLARE_METATYPE(kovalin::Theme)

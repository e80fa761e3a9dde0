#include "ui/widgets/theme.h"

#include <QApplication>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>

namespace kovalin {

namespace {

const char *const kThemeProperty = "kovalinTheme";

// A tone (0 black .. 100 white) of the seed's hue with the given chroma scale.
QColor tone(const QColor &seed, double chroma, int lightness)
{
    const float hue = seed.hslHueF() < 0 ? 0.0F : seed.hslHueF();
    return QColor::fromHslF(hue, float(std::clamp(seed.hslSaturationF() * chroma, 0.0, 1.0)), float(lightness / 100.0));
}

QColor blend(const QColor &a, const QColor &b, double t)
{
    return QColor::fromRgbF(
        float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
        float(a.blueF() + (b.blueF() - a.blueF()) * t), float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

// A colour as a style sheet writes it, its transparency kept.
QString css(const QColor &colour)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alpha());
}

// The combo boxes' arrow, drawn in each palette's onSurface (images/combo-arrow-*.png).
QString arrowName(Theme::Scheme scheme)
{
    switch (scheme) {
    case Theme::Scheme::Light: return QStringLiteral("light");
    case Theme::Scheme::Dark: return QStringLiteral("dark");
    case Theme::Scheme::HighContrast: return QStringLiteral("high-contrast");
    }
    return {};
}

} // namespace

Theme Theme::fromSeed(const QColor &seed, Scheme scheme)
{
    if (scheme == Scheme::HighContrast)
        return highContrast();
    Theme t;
    t.scheme = scheme;
    if (scheme == Scheme::Light) {
        t.primary = tone(seed, 1.0, 40);
        t.onPrimary = Qt::white;
        t.primaryContainer = tone(seed, 1.0, 90);
        t.onPrimaryContainer = tone(seed, 1.0, 10);
        t.surface = tone(seed, 0.08, 99);
        t.onSurface = tone(seed, 0.08, 10);
        t.surfaceVariant = tone(seed, 0.25, 92);
        t.onSurfaceVariant = tone(seed, 0.25, 30);
        t.outline = tone(seed, 0.2, 50);
        t.focusRing = t.primary;
        // Deep enough to read on the cards' tint: the lighter amber of earlier versions fell
        // short of 4.5:1 there.
        t.dueSoon = QColor(150, 75, 0);
        t.duePast = QColor(179, 38, 30);
        t.inverseSurface = tone(seed, 0.08, 20);
        t.inverseOnSurface = tone(seed, 0.08, 95);
        t.edge = Qt::transparent;
        return t;
    }
    t.primary = tone(seed, 1.0, 80);
    t.onPrimary = tone(seed, 1.0, 15);
    t.primaryContainer = tone(seed, 1.0, 28);
    t.onPrimaryContainer = tone(seed, 1.0, 90);
    t.surface = tone(seed, 0.08, 8);
    t.onSurface = tone(seed, 0.08, 90);
    t.surfaceVariant = tone(seed, 0.25, 16);
    t.onSurfaceVariant = tone(seed, 0.25, 80);
    t.outline = tone(seed, 0.2, 58);
    t.focusRing = t.primary;
    t.dueSoon = QColor(255, 185, 80);
    t.duePast = QColor(255, 180, 171);
    t.inverseSurface = tone(seed, 0.08, 90);
    t.inverseOnSurface = tone(seed, 0.08, 15);
    // A dialog's ground is the page's, darkened by the layer beneath it only a little.
    t.edge = tone(seed, 0.25, 30);
    return t;
}

Theme Theme::highContrast()
{
    Theme t;
    t.scheme = Scheme::HighContrast;
    t.primary = QColor(255, 255, 0);
    t.onPrimary = Qt::black;
    // No tinted grounds: a button under the pointer keeps the page's black.
    t.primaryContainer = Qt::black;
    t.onPrimaryContainer = t.primary;
    t.surface = Qt::black;
    t.onSurface = Qt::white;
    t.surfaceVariant = Qt::black;
    t.onSurfaceVariant = Qt::white;
    t.outline = Qt::white;
    // Apart from the yellow of the buttons' text and the white of their outlines.
    t.focusRing = QColor(26, 235, 255);
    t.dueSoon = QColor(255, 200, 0);
    t.duePast = QColor(255, 140, 140);
    t.inverseSurface = Qt::white;
    t.inverseOnSurface = Qt::black;
    t.edge = Qt::white;
    return t;
}

Theme Theme::forScheme(Scheme scheme)
{
    return fromSeed(kSeed, scheme);
}

QPalette Theme::palette() const
{
    QPalette p;
    p.setColor(QPalette::Window, surface);
    p.setColor(QPalette::WindowText, onSurface);
    p.setColor(QPalette::Base, surface);
    p.setColor(QPalette::AlternateBase, surfaceVariant);
    p.setColor(QPalette::Text, onSurface);
    p.setColor(QPalette::Button, surface);
    p.setColor(QPalette::ButtonText, primary);
    p.setColor(QPalette::BrightText, onPrimary);
    p.setColor(QPalette::Highlight, primary);
    p.setColor(QPalette::HighlightedText, onPrimary);
    p.setColor(QPalette::Link, primary);
    p.setColor(QPalette::LinkVisited, primary);
    p.setColor(QPalette::ToolTipBase, inverseSurface);
    p.setColor(QPalette::ToolTipText, inverseOnSurface);
    p.setColor(QPalette::PlaceholderText, onSurfaceVariant);
    // The bevels and grooves the style draws (scroll bars, frames, menus' separators).
    p.setColor(QPalette::Light, surfaceVariant);
    p.setColor(QPalette::Midlight, surfaceVariant);
    p.setColor(QPalette::Mid, outline);
    p.setColor(QPalette::Dark, outline);
    p.setColor(QPalette::Shadow, scheme == Scheme::Light ? QColor(0, 0, 0, 80) : QColor(0, 0, 0));
    // Disabled text may fall short of the contrast of the rest, as Material's 38% does.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        QColor dim = onSurface;
        dim.setAlphaF(0.38F);
        p.setColor(QPalette::Disabled, role, dim);
    }
    return p;
}

QString Theme::styleSheet() const
{
    // Every focused control wears a 2-pixel ring in the focus colour, shown whatever moved the
    // focus there (a click, a dialog opening), not only after a Tab as the styles' own focus
    // frames are; the unfocused outline is 1 pixel, and the padding gives back the difference
    // so that nothing moves. Text buttons carry an outline, so that they read as buttons. The
    // styles' own focus frames inside a control (outline) would only repeat the ring, fainter.
    return QStringLiteral(
               "QProgressBar#thinProgress { border: none; background: %4; max-height: 3px; }"
               "QProgressBar#thinProgress::chunk { background: %1; }"
               "QPushButton { color: %1; background: %3; border: 1px solid %6; padding: 7px 11px;"
               " border-radius: 16px; outline: none; }"
               "QPushButton:hover { background: %2; }"
               "QPushButton:focus { border: 2px solid %7; padding: 6px 10px; }"
               "QToolButton { border: 2px solid transparent; border-radius: 8px; padding: 2px; outline: none; }"
               "QToolButton:hover, QToolButton:checked { background: %2; }"
               "QToolButton:focus { border-color: %7; }"
               // No text colour here: a style sheet's would turn the placeholder into
               // that colour at half strength, short of 4.5:1; the palette's is kept.
               "QLineEdit, QComboBox { background: %3; border: 1px solid %6; border-radius: 6px;"
               " padding: 4px 6px; selection-background-color: %1; selection-color: %8; }"
               "QLineEdit:focus, QComboBox:focus { border: 2px solid %7; padding: 3px 5px; }"
               // Room for the arrow, which the style draws at the right of the padding.
               "QComboBox { padding-right: 24px; outline: none; } QComboBox:focus { padding-right: 23px; }"
               // The arrow drawn here, in the text's colour: the style's own drop-down
               // button would draw its frame across the outline.
               "QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right;"
               " width: 20px; border: none; }"
               "QComboBox::down-arrow { image: url(:/theme/combo-arrow-%12.png); }"
               "QComboBox QAbstractItemView { color: %5; background: %3; border: 1px solid %6;"
               " selection-background-color: %1; selection-color: %8; }"
               "QTreeView, QListView { border: 2px solid transparent; }"
               "QTreeView:focus, QListView:focus { border-color: %7; }"
               // The shelf's cards wear the ring themselves.
               "QListView#shelfGrid, QListView#shelfGrid:focus { border: none; }"
               "QToolTip { color: %10; background: %9; border: none; padding: 4px; }"
               // A thumb in the outline's colour on the page's ground, whatever the
               // style would make of the palette (black on black in high contrast).
               "QScrollBar:vertical { background: %3; width: 12px; margin: 0; }"
               "QScrollBar:horizontal { background: %3; height: 12px; margin: 0; }"
               "QScrollBar::handle { background: %6; border-radius: 4px; margin: 2px; }"
               "QScrollBar::handle:vertical { min-height: 32px; }"
               "QScrollBar::handle:horizontal { min-width: 32px; }"
               "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; }"
               "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"
               "#syncIndicator { background: %3; border: 1px solid %6; border-radius: 12px; }"
               "#dialogCard { background: %3; border: 1px solid %11; border-radius: 24px; }"
               "#snackbar { background: %9; color: %10; border-radius: 4px; padding: 14px 16px; }")
        .arg(css(primary), css(primaryContainer), css(surface), css(surfaceVariant), css(onSurface), css(outline),
             css(focusRing), css(onPrimary), css(inverseSurface))
        .arg(css(inverseOnSurface), css(edge), arrowName(scheme));
}

void Theme::apply(QWidget *window, const Theme &theme, Change change)
{
    window->setProperty(kThemeProperty, QVariant::fromValue(theme));
    window->setStyleSheet(theme.styleSheet());
    // The application's palette rather than the window's: under a style sheet a widget does not
    // inherit its parent's palette, and the popups (menus, a combo box's list) are windows of
    // their own.
    if (change == Change::Instant) {
        QApplication::setPalette(theme.palette());
        return;
    }
    const QPalette from = QApplication::palette();
    const QPalette to = theme.palette();
    auto *animation = new QVariantAnimation(window);
    animation->setDuration(200);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    QObject::connect(animation, &QVariantAnimation::valueChanged, window, [from, to](const QVariant &value) {
        // The last step lands on the theme's own colours, not on a rounding of them.
        if (value.toDouble() >= 1.0) {
            QApplication::setPalette(to);
            return;
        }
        QPalette blended = to;
        for (int group = 0; group < QPalette::NColorGroups; ++group) {
            for (int role = 0; role < QPalette::NColorRoles; ++role) {
                const auto g = QPalette::ColorGroup(group);
                const auto r = QPalette::ColorRole(role);
                blended.setColor(g, r, blend(from.color(g, r), to.color(g, r), value.toDouble()));
            }
        }
        QApplication::setPalette(blended);
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

Theme Theme::of(const QWidget *widget)
{
    const QWidget *window = widget ? widget->window() : nullptr;
    const QVariant theme = window ? window->property(kThemeProperty) : QVariant();
    return theme.canConvert<Theme>() ? theme.value<Theme>() : fromSeed();
}

QString toString(Theme::Scheme scheme)
{
    switch (scheme) {
    case Theme::Scheme::Light: return QStringLiteral("light");
    case Theme::Scheme::Dark: return QStringLiteral("dark");
    case Theme::Scheme::HighContrast: return QStringLiteral("high contrast");
    }
    return {};
}

} // namespace kovalin

/*
 * Derives a colour scheme from one seed colour and puts it on a window. tone() keeps the seed's
 * hue and varies saturation and lightness, fromSeed() fills the roles with such tones, and
 * palette() and styleSheet() turn the roles into what Qt widgets read. apply() sets the style
 * sheet at once, and the palette either at once or in steps that blend() mixes from the old and
 * the new one.
 */
#include "ui/shell/theme.h"

#include <QVariantAnimation>
#include <QWidget>

namespace kovalin {

namespace {

// A tone (0 black .. 100 white) of the seed's hue with the given chroma scale.
QColor tone(const QColor &seed, double chroma, int lightness)
{
    // A grey has no hue, and Qt reports -1 for it. Its saturation is 0, so the 0 put in its place
    // does not show.
    const float hue = seed.hslHueF() < 0 ? 0.0F : seed.hslHueF();
    // kSeed has a saturation of about 0.52: chroma 1.0 keeps it, while 0.08 leaves about 0.04,
    // nearly grey.
    return QColor::fromHslF(hue, float(std::clamp(seed.hslSaturationF() * chroma, 0.0, 1.0)), float(lightness / 100.0));
}

// t = 0 gives a and t = 1 gives b; the result is opaque, as alpha is not mixed.
QColor blend(const QColor &a, const QColor &b, double t)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                            float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t));
}

} // namespace

Theme Theme::fromSeed(const QColor &seed)
{
    Theme t;
    // A fill and the colour drawn on it lie far apart in lightness so that text stays readable: 40
    // under white, 90 under 10, 99 under 10, 92 under 30.
    t.primary = tone(seed, 1.0, 40);
    t.onPrimary = Qt::white;
    t.primaryContainer = tone(seed, 1.0, 90);
    t.onPrimaryContainer = tone(seed, 1.0, 10);
    t.surface = tone(seed, 0.08, 99);
    t.onSurface = tone(seed, 0.08, 10);
    t.surfaceVariant = tone(seed, 0.25, 92);
    t.onSurfaceVariant = tone(seed, 0.25, 30);
    t.outline = tone(seed, 0.2, 50);
    return t;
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
    p.setColor(QPalette::Highlight, primary);
    p.setColor(QPalette::HighlightedText, onPrimary);
    // Tooltips swap the window's two colours, so they stand out from it.
    p.setColor(QPalette::ToolTipBase, onSurface);
    p.setColor(QPalette::ToolTipText, surface);
    p.setColor(QPalette::PlaceholderText, onSurfaceVariant);
    p.setColor(QPalette::Mid, outline);
    return p;
}

QString Theme::styleSheet() const
{
    return QStringLiteral("QProgressBar#thinProgress { border: none; background: %1; max-height: 3px; }"
                          "QProgressBar#thinProgress::chunk { background: %2; }"
                          "QPushButton { color: %2; border: none; padding: 8px 12px; border-radius: 20px; }"
                          "QPushButton:hover { background: %3; }")
        .arg(surfaceVariant.name(), primary.name(), primaryContainer.name());
}

void Theme::apply(QWidget *window, const Theme &theme, Change change)
{
    // Colours named in the style sheet switch here in both modes; only the palette is eased.
    window->setStyleSheet(theme.styleSheet());
    if (change == Change::Instant) {
        window->setPalette(theme.palette());
        return;
    }
    const QPalette from = window->palette();
    const QPalette to = theme.palette();
    auto *animation = new QVariantAnimation(window);
    animation->setDuration(200);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    // The palettes are captured by value because the steps run after apply() has returned, when
    // theme may be gone.
    QObject::connect(animation, &QVariantAnimation::valueChanged, window, [window, from, to](const QVariant &value) {
        QPalette blended = to;
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto r = QPalette::ColorRole(role);
            blended.setColor(r, blend(from.color(r), to.color(r), value.toDouble()));
        }
        window->setPalette(blended);
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace kovalin

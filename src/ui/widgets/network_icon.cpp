/*
 * Paints a dot with three arcs above it in one colour on a transparent pixmap.
 */
#include "ui/widgets/network_icon.h"

#include <QPainter>
#include <QPixmap>

namespace kovalin {

QIcon networkIcon(const QColor &color)
{
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 4, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 3; ++i) {
        const int r = 10 + i * 9;
        // Angles are in sixteenths of a degree: from 45 to 135, at radii of 10, 19 and 28.
        p.drawArc(QRectF(24 - r, 36 - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
    }
    p.setBrush(color);
    p.drawEllipse(QPointF(24, 36), 3, 3);
    return {pixmap};
}

} // namespace kovalin

/*
 * Paints the reader's icons with QPainter rather than loading them from image files. Each public
 * function hands the shared helper a small drawing callback, which runs at once on a painter
 * already set to an ink pen and no brush; callbacks that need a filled shape change the pen or
 * brush themselves. Nothing is cached, so a change of ink or tint needs a new call.
 */
#include "ui/widgets/reader_icons.h"

#include <QPainter>
#include <QPixmap>

#include <functional>

namespace kovalin::icons {

namespace {

// Drawn on a 48-unit square with a round 4-unit pen, as the network icon is.
QIcon drawn(const QColor &ink, const std::function<void(QPainter &)> &draw)
{
    QPixmap pixmap(48, 48);
    // A new pixmap's contents are undefined, so without this fill the background could show
    // garbage.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ink, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    draw(p);
    return {pixmap};
}

void drawLens(QPainter &p)
{
    p.drawEllipse(QPointF(20, 20), 13, 13);
    // The handle starts 14.1 units from the centre, inside the ring's outer edge at 15 (radius 13
    // plus half the pen), so the two join.
    p.drawLine(QPointF(30, 30), QPointF(42, 42));
}

enum class Zoom { In, Out };

QIcon zoom(const QColor &ink, Zoom direction)
{
    return drawn(ink, [direction](QPainter &p) {
        drawLens(p);
        p.drawLine(QPointF(14, 20), QPointF(26, 20));
        if (direction == Zoom::In)
            p.drawLine(QPointF(20, 14), QPointF(20, 26));
    });
}

enum class Pointing { Up, Down };

QIcon chevron(const QColor &ink, Pointing pointing)
{
    const bool up = pointing == Pointing::Up;
    return drawn(ink, [up](QPainter &p) {
        // y grows downwards: pointing up puts the tip at 16, above the ends at 32.
        const double tip = up ? 16 : 32;
        const double ends = up ? 32 : 16;
        p.drawPolyline(QPolygonF({QPointF(12, ends), QPointF(24, tip), QPointF(36, ends)}));
    });
}

} // namespace

QIcon zoomIn(const QColor &ink)
{
    return zoom(ink, Zoom::In);
}

QIcon zoomOut(const QColor &ink)
{
    return zoom(ink, Zoom::Out);
}

QIcon search(const QColor &ink)
{
    return drawn(ink, drawLens);
}

QIcon outline(const QColor &ink)
{
    return drawn(ink, [](QPainter &p) {
        for (const int y : {12, 24, 36}) {
            // The round cap turns a single point into a dot as wide as the pen.
            p.drawPoint(QPointF(8, y));
            p.drawLine(QPointF(17, y), QPointF(42, y));
        }
    });
}

QIcon fitWidth(const QColor &ink)
{
    return drawn(ink, [](QPainter &p) {
        p.drawLine(QPointF(5, 10), QPointF(5, 38));
        p.drawLine(QPointF(43, 10), QPointF(43, 38));
        p.drawLine(QPointF(12, 24), QPointF(36, 24));
        p.drawPolyline(QPolygonF({QPointF(18, 17), QPointF(12, 24), QPointF(18, 31)}));
        p.drawPolyline(QPolygonF({QPointF(30, 17), QPointF(36, 24), QPointF(30, 31)}));
    });
}

QIcon fitPage(const QColor &ink)
{
    return drawn(ink, [](QPainter &p) {
        p.drawRoundedRect(QRectF(12, 5, 24, 38), 3, 3);
        for (const int y : {15, 23, 31})
            p.drawLine(QPointF(18, y), QPointF(30, y));
    });
}

QIcon tint(const QColor &ink, PageTint tint)
{
    // Any tint other than Night or Sepia gets white paper.
    const QColor paper = tint == PageTint::Night   ? QColor(24, 24, 24)
                         : tint == PageTint::Sepia ? QColor(240, 226, 196)
                                                   : QColor(255, 255, 255);
    return drawn(ink, [paper](QPainter &p) {
        // The ink pen stays on, so the disc keeps a rim where paper and background match.
        p.setBrush(paper);
        p.drawEllipse(QPointF(24, 24), 17, 17);
    });
}

QIcon more(const QColor &ink)
{
    return drawn(ink, [ink](QPainter &p) {
        // Without the pen the dots stay 8 units across; an outline would make them 12 and shrink
        // the gaps from 6 to 2.
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        for (const int x : {10, 24, 38})
            p.drawEllipse(QPointF(x, 24), 4, 4);
    });
}

QIcon chevronUp(const QColor &ink)
{
    return chevron(ink, Pointing::Up);
}

QIcon chevronDown(const QColor &ink)
{
    return chevron(ink, Pointing::Down);
}

QIcon close(const QColor &ink)
{
    return drawn(ink, [](QPainter &p) {
        p.drawLine(QPointF(14, 14), QPointF(34, 34));
        p.drawLine(QPointF(34, 14), QPointF(14, 34));
    });
}

QIcon readAloud(const QColor &ink)
{
    return drawn(ink, [](QPainter &p) {
        p.drawPolygon(QPolygonF(
            {QPointF(6, 18), QPointF(14, 18), QPointF(24, 9), QPointF(24, 39), QPointF(14, 30), QPointF(6, 30)}));
        // Angles are in sixteenths of a degree, counterclockwise from three o'clock: starting at
        // -60 and spanning 120, both arcs bulge right, away from the speaker.
        p.drawArc(QRectF(22, 15, 12, 18), -60 * 16, 120 * 16);
        p.drawArc(QRectF(22, 8, 22, 32), -60 * 16, 120 * 16);
    });
}

QIcon pause(const QColor &ink)
{
    return drawn(ink, [ink](QPainter &p) {
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawRoundedRect(QRectF(12, 10, 8, 28), 2, 2);
        p.drawRoundedRect(QRectF(28, 10, 8, 28), 2, 2);
    });
}

QIcon play(const QColor &ink)
{
    return drawn(ink, [ink](QPainter &p) {
        // The pen is kept here, so its round joins soften the triangle's corners.
        p.setBrush(ink);
        p.drawPolygon(QPolygonF({QPointF(15, 10), QPointF(37, 24), QPointF(15, 38)}));
    });
}

QIcon stop(const QColor &ink)
{
    return drawn(ink, [ink](QPainter &p) {
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawRoundedRect(QRectF(12, 12, 24, 24), 3, 3);
    });
}

} // namespace kovalin::icons

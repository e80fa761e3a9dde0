/*
 * Rotates a three-quarter arc with a timer that starts on show and stops on hide, so a hidden
 * spinner asks for no repaints.
 */
#include "ui/widgets/spinner.h"

#include <QPainter>

namespace kovalin {

Spinner::Spinner(QWidget *parent, QColor color) : QWidget(parent), m_color(color)
{
    m_timer.setInterval(16);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // 60 steps of 6 degrees make one turn, just under a second at 16 ms.
        m_angle = (m_angle + 6) % 360;
        update();
    });
}

void Spinner::showEvent(QShowEvent *event)
{
    m_timer.start();
    QWidget::showEvent(event);
}

void Spinner::hideEvent(QHideEvent *event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int side = std::min(width(), height()) - 8;
    const QRectF box((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    QPen pen(m_color.isValid() ? m_color : palette().color(QPalette::Highlight), 4, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    // Qt's positive angles run counterclockwise, so the minus sign makes the arc turn clockwise.
    painter.drawArc(box, -m_angle * 16, 270 * 16);
}

} // namespace kovalin

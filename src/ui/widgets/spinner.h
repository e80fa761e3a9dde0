/*
 * A widget that animates itself while shown: its timer advances an angle, which painting then
 * reads.
 */
#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace kovalin {

// An indeterminate circular progress indicator.
class Spinner : public QWidget {
public:
    // With an invalid colour, the default, each paint takes the palette's highlight.
    explicit Spinner(QWidget *parent = nullptr, QColor color = {});
    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer m_timer;
    int m_angle = 0;
    QColor m_color;
};

} // namespace kovalin

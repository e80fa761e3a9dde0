#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

namespace kovalin {

// The title bar of the offline screens: an optional back button, a title, the online button.
class TitleBar : public QWidget {
    Q_OBJECT
public:
    enum class Back { Hidden, Shown };
    TitleBar(const QString &title, Back back, QWidget *parent);

    // Adds a widget at the end of the bar.
    void addTrailing(QWidget *widget);

Q_SIGNALS:
    void backClicked();
    void onlineClicked();

protected:
    void changeEvent(QEvent *event) override;

private:
    void updateTitleFont();

    QLabel *m_title = nullptr;
    QToolButton *m_online;
};

} // namespace kovalin

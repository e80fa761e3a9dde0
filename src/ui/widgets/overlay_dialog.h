#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace kovalin {

// A modal dialog drawn over the window on a dimmed layer. It is awaited without blocking the
// event loop; a click on the dimmed layer, Esc or a back request dismisses it only when allowed.
// While it is open, keyboard focus stays on its buttons (Tab cycles through them) and back
// requests go to it, not to the page beneath.
class OverlayDialog : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OverlayDialog)
public:
    static constexpr int kDismissed = -1;

    // Shows the dialog over host's window; completes with the index of the chosen button, or
    // kDismissed. Completes with kDismissed too when the window goes away first.
    static QCoro::Task<int> ask(QWidget *host, QString title, QString text, QStringList buttons, bool dismissible);

    // The dialog currently shown over this window, if any (for tests and screenshots).
    static OverlayDialog *current(QWidget *window);
    void choose(int index);
    // A back request (Alt+Left, the mouse's back button) while the dialog is open.
    void backRequested();
    ~OverlayDialog() override;

Q_SIGNALS:
    void finished(int choice);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void focusButton(qsizetype index);

    OverlayDialog(QWidget *window, const QString &title, const QString &text, const QStringList &buttons,
                  bool dismissible);

    QWidget *m_card;
    QList<QWidget *> m_buttons;
    bool m_dismissible;
    bool m_done = false;
};

// A transient message at the bottom of the window.
void showMessage(QWidget *host, const QString &text, std::chrono::milliseconds duration);

} // namespace kovalin

#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class QPushButton;

namespace kovalin {

// A modal dialog drawn over the window on a dimmed layer. It is awaited without blocking the
// event loop; a click on the dimmed layer, Esc or a back request dismisses it only when allowed.
// While it is open, keyboard focus stays on its buttons (Tab cycles through them) and back
// requests go to it, not to the page beneath.
class OverlayDialog : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OverlayDialog)
public:
    // Each button carries its answer, so that callers read what was answered rather than where
    // its button stood. Dismissed: closed without one.
    enum class Answer { Dismissed, No, Yes, Retry, Offline };
    struct Button {
        QString text;
        Answer answer;
    };
    // Whether a click on the dimmed layer, Esc or a back request may close the dialog unanswered.
    enum class Dismissal { Allowed, Refused };

    // Shows the dialog over host's window, its buttons in the order given; completes with the
    // chosen button's answer, or Dismissed, also when the window goes away first.
    static QCoro::Task<Answer> ask(QWidget *host, QString title, QString text, QList<Button> buttons,
                                   Dismissal dismissal);

    // The dialog currently shown over this window, if any (for tests and screenshots).
    static OverlayDialog *current(QWidget *window);
    // Clicks the button that gives this answer; an answer no button gives does nothing.
    void choose(Answer answer);
    // A back request (Alt+Left, the mouse's back button) while the dialog is open.
    void backRequested();
    ~OverlayDialog() override;

Q_SIGNALS:
    void finished(kovalin::OverlayDialog::Answer answer);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void focusButton(qsizetype index);
    void finish(Answer answer);

    OverlayDialog(QWidget *window, const QString &title, const QString &text, const QList<Button> &buttons,
                  Dismissal dismissal);

    // Where the focus was when the dialog opened: it goes back there when the dialog closes.
    QPointer<QWidget> m_focusBefore;
    QWidget *m_card;
    QList<QPushButton *> m_buttons;
    // The answer of each button, in the same order.
    QList<Answer> m_answers;
    bool m_dismissible;
    bool m_done = false;
};

// A transient message at the bottom of the window.
void showMessage(QWidget *host, const QString &text, std::chrono::milliseconds duration);

} // namespace kovalin

#include "ui/widgets/overlay_dialog.h"

#include "ui/widgets/accessibility.h"

#include <QApplication>
#include <QCoroFuture>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPromise>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace kovalin {

namespace {
const char *const kDialogProperty = "kovalinOverlayDialog";
}

OverlayDialog::OverlayDialog(QWidget *window, const QString &title, const QString &text, const QList<Button> &buttons,
                             Dismissal dismissal)
    : QWidget(window), m_focusBefore(window->focusWidget()), m_card(new QWidget(this)),
      m_dismissible(dismissal == Dismissal::Allowed)
{
    setObjectName(QStringLiteral("overlayDialog"));
    setAttribute(Qt::WA_StyledBackground, false);
    // Its buttons take the focus; the dialog itself only when it has none. Focusable besides them,
    // it would be a stop that a screen reader lists and Tab, going round the buttons, never reaches.
    setFocusPolicy(buttons.isEmpty() ? Qt::StrongFocus : Qt::NoFocus);
    // A screen reader says the dialog's title and text with the button that takes the focus.
    setAccessibleRole(this, QAccessible::Dialog);
    setAccessibleName(title);
    setAccessibleDescription(text);
    m_card->setObjectName(QStringLiteral("dialogCard"));
    m_card->setAttribute(Qt::WA_StyledBackground, true);
    // Its ground, edge and corners come from the window's theme.
    m_card->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(m_card);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(16);
    // Dialogs and messages may quote a book's title or an error about it: plain text only.
    auto *heading = new QLabel(title, m_card);
    heading->setTextFormat(Qt::PlainText);
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    heading->setFont(font);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    auto *body = new QLabel(text, m_card);
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    body->setObjectName(QStringLiteral("dialogText"));
    layout->addWidget(heading);
    layout->addWidget(body);
    auto *row = new QHBoxLayout;
    row->addStretch();
    for (const auto &[label, answer] : buttons) {
        auto *button = new QPushButton(label, m_card);
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        connect(button, &QPushButton::clicked, this, [this, answer = answer] { finish(answer); });
        // Enter and Return choose the button that has the focus.
        button->setAutoDefault(true);
        row->addWidget(button);
        m_buttons.append(button);
        m_answers.append(answer);
    }
    layout->addLayout(row);
    m_card->setMinimumWidth(320);
    m_card->setMaximumWidth(480);

    window->installEventFilter(this);
    // Focus that moves anywhere else in the window (a click the layer did not catch, a web page
    // focusing itself) comes back.
    qApp->installEventFilter(this);
    window->setProperty(kDialogProperty, QVariant::fromValue(static_cast<QObject *>(this)));
    setGeometry(window->rect());
    raise();
    show();
    focusButton(0);
}

OverlayDialog::~OverlayDialog()
{
    // A window closed under an open dialog still ends whoever awaits it.
    if (!m_done) {
        m_done = true;
        Q_EMIT finished(Answer::Dismissed);
    }
}

bool OverlayDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    if (event->type() == QEvent::FocusIn && !m_done) {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (widget && widget != this && !isAncestorOf(widget) && widget->window() == window())
            QTimer::singleShot(0, this, [this] {
                if (!m_done && !isAncestorOf(QApplication::focusWidget()))
                    focusButton(0);
            });
    }
    return QWidget::eventFilter(watched, event);
}

void OverlayDialog::focusButton(qsizetype index)
{
    if (m_buttons.isEmpty())
        setFocus();
    else
        m_buttons[(index % m_buttons.size() + m_buttons.size()) % m_buttons.size()]->setFocus(Qt::TabFocusReason);
}

bool OverlayDialog::focusNextPrevChild(bool next)
{
    // Tab and Backtab go round the dialog's buttons and never reach the page beneath.
    const qsizetype at = m_buttons.indexOf(QApplication::focusWidget());
    focusButton(at < 0 ? 0 : at + (next ? 1 : -1));
    return true;
}

void OverlayDialog::backRequested()
{
    if (m_dismissible)
        finish(Answer::Dismissed);
}

void OverlayDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 110));
}

void OverlayDialog::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_card->adjustSize();
    // A wrapped text is as tall as the card's width makes it, once that width is held to the
    // card's bound: the size hint guessed a wider one and cut the text's first and last lines.
    if (QLayout *layout = m_card->layout(); layout && layout->hasHeightForWidth())
        m_card->resize(m_card->width(), layout->totalHeightForWidth(m_card->width()));
    m_card->move((width() - m_card->width()) / 2, (height() - m_card->height()) / 2);
}

void OverlayDialog::mousePressEvent(QMouseEvent *event)
{
    if (m_dismissible && !m_card->geometry().contains(event->position().toPoint()))
        finish(Answer::Dismissed);
}

void OverlayDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        if (m_dismissible)
            finish(Answer::Dismissed);
        return;
    }
    QWidget::keyPressEvent(event);
}

void OverlayDialog::choose(Answer answer)
{
    const qsizetype at = m_answers.indexOf(answer);
    if (at >= 0)
        m_buttons[at]->click();
}

void OverlayDialog::finish(Answer answer)
{
    if (m_done)
        return;
    m_done = true;
    if (parentWidget())
        parentWidget()->setProperty(kDialogProperty, QVariant());
    // Before the dialog hides: hiding the focused button would send the focus to whatever Qt
    // finds next, or leave it on a button that is gone.
    if (m_focusBefore && m_focusBefore->isVisible() && m_focusBefore->isEnabled())
        m_focusBefore->setFocus(Qt::OtherFocusReason);
    hide();
    Q_EMIT finished(answer);
    deleteLater();
}

OverlayDialog *OverlayDialog::current(QWidget *window)
{
    return qobject_cast<OverlayDialog *>(window->property(kDialogProperty).value<QObject *>());
}

QCoro::Task<OverlayDialog::Answer> OverlayDialog::ask(QWidget *host, QString title, QString text, QList<Button> buttons,
                                                      Dismissal dismissal)
{
    // The answer travels through a future rather than a wait on the dialog's signal: such a wait
    // is a call queued to the dialog, which a window closed under it deletes along with the call.
    auto promise = std::make_shared<QPromise<Answer>>();
    promise->start();
    QFuture<Answer> answer = promise->future();
    auto *dialog = new OverlayDialog(host->window(), title, text, buttons, dismissal);
    connect(
        dialog, &OverlayDialog::finished, dialog,
        [promise](Answer chosen) {
            promise->addResult(chosen);
            promise->finish();
        },
        Qt::DirectConnection);
    co_return co_await answer;
}

void showMessage(QWidget *host, const QString &text, std::chrono::milliseconds duration)
{
    QWidget *window = host->window();
    // The text comes after the role: setting it makes the label's accessible interface.
    auto *message = new QLabel(window);
    setAccessibleRole(message, QAccessible::AlertMessage);
    message->setTextFormat(Qt::PlainText);
    message->setText(text);
    message->setObjectName(QStringLiteral("snackbar"));
    message->setWordWrap(true);
    // Drawn the other way round from the page, in the window theme's colours.
    message->setMaximumWidth(std::min(560, window->width() - 32));
    message->adjustSize();
    message->move((window->width() - message->width()) / 2, window->height() - message->height() - 16);
    message->setAccessibleName(text);
    message->raise();
    message->show();
    QAccessibleEvent said(message, QAccessible::Alert);
    QAccessible::updateAccessibility(&said);
    QTimer::singleShot(duration, message, &QObject::deleteLater);
}

} // namespace kovalin

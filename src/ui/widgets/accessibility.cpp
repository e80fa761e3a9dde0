#include "ui/widgets/accessibility.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QToolButton>

namespace kovalin {

namespace {

const char *const kRoleProperty = "kovalinAccessibleRole";
// Long enough for a screen reader to reach it in its queue, short enough not to be found later.
constexpr int kAnnouncementMs = 8000;

QAccessibleInterface *roleFactory(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        return nullptr;
    const QVariant role = widget->property(kRoleProperty);
    if (!role.isValid())
        return nullptr;
    return new QAccessibleWidget(widget, QAccessible::Role(role.toInt()));
}

class EnterPressesButtons : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        auto *button = qobject_cast<QAbstractButton *>(watched);
        if (!button || !button->hasFocus() || !button->isEnabled())
            return false;
        auto *tool = qobject_cast<QToolButton *>(button);
        if (tool && (tool->menu() || (tool->defaultAction() && tool->defaultAction()->menu())))
            tool->showMenu();
        else
            button->animateClick();
        return true;
    }
};

} // namespace

void setAccessibleRole(QWidget *widget, QAccessible::Role role)
{
    static const bool installed = [] {
        QAccessible::installFactory(&roleFactory);
        return true;
    }();
    Q_UNUSED(installed);
    widget->setProperty(kRoleProperty, int(role));
}

void announce(QWidget *window, const QString &text)
{
    if (text.isEmpty())
        return;
    // The text comes after the role: setting it makes the label's accessible interface.
    auto *alert = new QLabel(window);
    alert->setObjectName(QStringLiteral("announcement"));
    setAccessibleRole(alert, QAccessible::AlertMessage);
    alert->setText(text);
    alert->setAccessibleName(text);
    // In the window, so that it is "showing" to a screen reader, but one pixel under everything.
    alert->setGeometry(0, 0, 1, 1);
    alert->setAttribute(Qt::WA_TransparentForMouseEvents);
    alert->lower();
    alert->show();
    QAccessibleEvent said(alert, QAccessible::Alert);
    QAccessible::updateAccessibility(&said);
    QTimer::singleShot(kAnnouncementMs, alert, &QObject::deleteLater);
}

void letEnterPressButtons(QObject *owner)
{
    qApp->installEventFilter(new EnterPressesButtons(owner));
}

} // namespace kovalin

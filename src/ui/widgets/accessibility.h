#pragma once

#include <QAccessible>
#include <QString>

class QWidget;

namespace kovalin {

// Gives a plain container the role Qt cannot tell from its class (a dialog, an alert), named by
// the widget's accessibleName and described by its accessibleDescription. Before anything asks
// for the widget's accessible interface (setting its name does): the first one made is kept.
void setAccessibleRole(QWidget *widget, QAccessible::Role role);

// Has a screen reader say a text without moving the focus: a short-lived alert in the window
// (Qt 6.4 has no announcement event).
void announce(QWidget *window, const QString &text);

// Enter and Return press the button that has the focus, as Space does: Qt's own buttons answer
// only Space outside dialogs. For the whole program, while owner lives.
void letEnterPressButtons(QObject *owner);

} // namespace kovalin

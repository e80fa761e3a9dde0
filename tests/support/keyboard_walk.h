#pragma once

// A window as a keyboard and screen-reader user meets it, read from Qt's accessibility tree: the
// tree Qt's bridge publishes to screen readers. Each function returns what it found wrong, one
// line per fault naming the object (class, objectName, role); empty when all is well.
#include <QStringList>

class QWidget;

namespace kovalin::test {

// Every focusable object of the window that shows and has no name. A web page's own content
// is the library's, not the program's: the web view is looked at, not what it holds.
QStringList unnamedControls(QWidget *window);

// Goes round the controls inside scope (the window, or the dialog open over it) with Tab, or
// Shift+Tab, from the one that has the focus: each press must move the focus, every focusable
// control must be reached, and the walk must come back to where it began within one press per
// control and two more. A web view is one stop: the page keeps Tab among its links and hands
// the focus back after its last (before its first), which is what is checked there. Waits for
// each key's effect, so that it also holds while a screen reader's registry delays the keys.
QStringList keyboardDeadEnds(QWidget *scope, bool forward);

} // namespace kovalin::test

#pragma once

#include <QPoint>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <chrono>
#include <optional>

class QWebEngineView;

namespace kovalin::test {

// Loads the address and waits for the end of that very load, failed or not. loadFinished will
// not do: the previous page's comes after its progress reached 100 and may still be on its way,
// and by then the view's url is already the new one.
bool loadAndWait(QWebEngineView *view, const QUrl &url, std::chrono::milliseconds limit);

// The script's value, or nothing when the page did not answer in time.
std::optional<QVariant> evaluate(QWebEngineView *view, const QString &script, std::chrono::milliseconds limit);

// Moves the mouse over the point of the page until the page itself has seen it move: right after
// a page arrives the engine may not route input to it yet, and a click then vanishes.
bool pointerReaches(QWebEngineView *view, QPoint at, std::chrono::milliseconds limit);

} // namespace kovalin::test

#include "keyboard_walk.h"

#include "test_support.h"
#include "web_page_driver.h"

#include <QAccessible>
#include <QApplication>
#include <QMetaEnum>
#include <QPointer>
#include <QTest>
#include <QWebEngineView>
#include <QWidget>

#include <optional>

namespace kovalin::test {

namespace {

using namespace std::chrono_literals;

constexpr int kMostDepth = 64;
// A key's effect, round the screen reader's registry when one listens.
constexpr auto kKeyTakes = 10s;
// A page stop tries again when the engine's own first focus of the page, on arrival by Tab,
// came after the walk placed the focus at the page's end.
constexpr int kPageAttempts = 3;

QString roleName(QAccessible::Role role)
{
    const char *key = QMetaEnum::fromType<QAccessible::Role>().valueToKey(role);
    return key ? QString::fromLatin1(key) : QString::number(role);
}

QString describe(QObject *object, std::optional<QAccessible::Role> role = std::nullopt)
{
    if (!object)
        return QStringLiteral("(no object)");
    if (!role)
        if (QAccessibleInterface *readable = QAccessible::queryAccessibleInterface(object))
            role = readable->role();
    return QStringLiteral("%1 '%2' role %3")
        .arg(QString::fromLatin1(object->metaObject()->className()), object->objectName(),
             role ? roleName(*role) : QStringLiteral("none"));
}

QString describe(QAccessibleInterface *readable)
{
    if (readable->object())
        return describe(readable->object(), readable->role());
    // An item of a view (a cell) has no object of its own: its view names it.
    QAccessibleInterface *parent = readable->parent();
    return QStringLiteral("an item (role %1) of %2")
        .arg(roleName(readable->role()), parent ? describe(parent) : QStringLiteral("nothing"));
}

QWebEngineView *webViewOf(QWidget *widget)
{
    for (QWidget *up = widget; up; up = up->parentWidget())
        if (auto *view = qobject_cast<QWebEngineView *>(up))
            return view;
    return nullptr;
}

QWidget *deepestProxy(QWidget *widget)
{
    while (widget && widget->focusProxy())
        widget = widget->focusProxy();
    return widget;
}

// Where Tab stops for a widget: the end of its focus proxies; a web view as a whole.
QWidget *stopOf(QWidget *widget)
{
    widget = deepestProxy(widget);
    QWebEngineView *view = webViewOf(widget);
    return view ? view : widget;
}

bool showing(QAccessibleInterface *readable)
{
    return readable && readable->isValid() && !readable->state().invisible;
}

void collectUnnamed(QAccessibleInterface *readable, QStringList &found, int depth)
{
    if (!showing(readable) || depth > kMostDepth)
        return;
    if (readable->state().focusable && readable->text(QAccessible::Name).trimmed().isEmpty())
        found << describe(readable);
    if (qobject_cast<QWebEngineView *>(readable->object()))
        return;
    for (int i = 0; i < readable->childCount(); ++i)
        collectUnnamed(readable->child(i), found, depth + 1);
}

// The controls Tab should reach: the focusable, enabled, showing widgets of the tree.
void collectStops(QAccessibleInterface *readable, QList<QWidget *> &stops, int depth)
{
    if (!showing(readable) || depth > kMostDepth)
        return;
    auto *widget = qobject_cast<QWidget *>(readable->object());
    const QAccessible::State state = readable->state();
    if (widget && !state.disabled && QAccessible::queryAccessibleInterface(widget) == readable) {
        // A widget that hands its focus on (a web view to the engine's surface) is a stop when
        // what it hands it to takes the focus.
        QWidget *stop = stopOf(widget);
        const bool takesFocus = state.focusable || deepestProxy(widget)->focusPolicy() != Qt::NoFocus;
        // Selectable text takes the focus from the mouse only; a screen reader reads it as text.
        const bool control = readable->role() != QAccessible::StaticText;
        if (takesFocus && control && !stops.contains(stop))
            stops << stop;
    }
    if (qobject_cast<QWebEngineView *>(widget))
        return;
    for (int i = 0; i < readable->childCount(); ++i)
        collectStops(readable->child(i), stops, depth + 1);
}

void press(bool forward)
{
    QWidget *here = QApplication::focusWidget();
    if (forward)
        QTest::keyClick(here, Qt::Key_Tab);
    else
        QTest::keyClick(here, Qt::Key_Backtab, Qt::ShiftModifier);
}

// Places the page's focus on a mark of its own after (before) everything the page holds, its
// frames included, then presses the key there: the page has nothing further to give the focus
// to and must hand it back to the window. A focus that moves to anything else in the page
// instead is seen by the mark's watcher.
bool leavePage(QWebEngineView *view, bool forward, bool alone)
{
    const QString place =
        QStringLiteral("(() => {"
                       " document.getElementById('kovalin-walk-mark')?.remove();"
                       " const mark = document.createElement('span');"
                       " mark.id = 'kovalin-walk-mark'; mark.tabIndex = 0;"
                       " window.kovalinWalkMoved = false;"
                       " if (!window.kovalinWalkWatching) {"
                       "  window.kovalinWalkWatching = true;"
                       "  document.addEventListener('focusin', e => {"
                       "   if (e.target.id !== 'kovalin-walk-mark') window.kovalinWalkMoved = true; }, true);"
                       " }"
                       " mark.addEventListener('blur', () => mark.remove(), {once: true});"
                       " document.body.%1(mark);"
                       " mark.focus();"
                       " return document.activeElement === mark; })()")
            .arg(forward ? QStringLiteral("append") : QStringLiteral("prepend"));
    const QPointer<QWebEngineView> guard(view);
    for (int attempt = 0; attempt < kPageAttempts && guard; ++attempt) {
        if (!evaluate(view, place, kKeyTakes).value_or(false).toBool())
            continue;
        press(forward);
        bool movedInside = false;
        const bool left = waitUntil(
            [&] {
                if (!guard || !view->isAncestorOf(QApplication::focusWidget()))
                    return true;
                const QVariantList seen = evaluate(view,
                                                   QStringLiteral("[window.kovalinWalkMoved === true,"
                                                                  " !document.getElementById('kovalin-walk-mark')]"),
                                                   kKeyTakes)
                                              .value_or(QVariantList())
                                              .toList();
                movedInside = seen.size() == 2 && seen[0].toBool();
                // The window's only control takes the focus back at once: the page has merely
                // let it go, its mark no longer focused and nothing else either.
                return movedInside || (alone && seen.size() == 2 && seen[1].toBool());
            },
            kKeyTakes);
        if (left && !movedInside)
            return true;
    }
    return false;
}

// Leaves the web pages as the walk found them: a page where nothing had the focus gets none back
// from the walk, whose way back in by Tab focused (and outlined) its first or last link.
class PagesLeftAsFound {
public:
    explicit PagesLeftAsFound(const QList<QWidget *> &stops)
    {
        for (QWidget *stop : stops)
            if (auto *view = qobject_cast<QWebEngineView *>(stop);
                view && evaluate(view, kNothingFocused, kKeyTakes).value_or(false).toBool())
                m_unfocused << view;
    }
    ~PagesLeftAsFound()
    {
        for (const QPointer<QWebEngineView> &view : std::as_const(m_unfocused))
            if (view)
                evaluate(view, QStringLiteral("document.activeElement?.blur(); true"), kKeyTakes);
    }
    Q_DISABLE_COPY_MOVE(PagesLeftAsFound)

private:
    static inline const QString kNothingFocused =
        QStringLiteral("!document.activeElement || document.activeElement === document.body");
    QList<QPointer<QWebEngineView>> m_unfocused;
};

} // namespace

QStringList unnamedControls(QWidget *window)
{
    QStringList found;
    collectUnnamed(QAccessible::queryAccessibleInterface(window), found, 0);
    return found;
}

QStringList keyboardDeadEnds(QWidget *scope, bool forward)
{
    const QString key = forward ? QStringLiteral("Tab") : QStringLiteral("Shift+Tab");
    QStringList faults;
    QList<QWidget *> stops;
    collectStops(QAccessible::queryAccessibleInterface(scope), stops, 0);
    QWidget *focused = QApplication::focusWidget();
    if (!focused || !(focused == scope || scope->isAncestorOf(focused)))
        return {QStringLiteral("nothing in %1 has the focus, %2 has").arg(describe(scope), describe(focused))};
    QWidget *start = stopOf(focused);
    const PagesLeftAsFound pages(stops);
    if (!stops.contains(start))
        faults << QStringLiteral("the focus is on %1, which is not a focusable control").arg(describe(start));
    // With one control there is nowhere else to go; a web page must still let Tab go past its
    // end, or the window's other controls would never be reached once there are some.
    if (stops.size() < 2) {
        if (auto *view = qobject_cast<QWebEngineView *>(start); view && !leavePage(view, forward, true))
            faults << QStringLiteral("%1 stays in %2").arg(key, describe(start));
        return faults;
    }

    QList<QWidget *> reached{start};
    bool back = false;
    for (int pressed = 0; pressed < stops.size() + 2 && !back; ++pressed) {
        QWidget *here = QApplication::focusWidget();
        QWidget *stop = stopOf(here);
        bool moved = false;
        if (auto *view = qobject_cast<QWebEngineView *>(stop)) {
            moved = leavePage(view, forward, false);
        } else {
            press(forward);
            moved = waitUntil([here] { return QApplication::focusWidget() != here; }, kKeyTakes);
        }
        if (!moved) {
            faults << QStringLiteral("%1 stays on %2").arg(key, describe(stop));
            return faults;
        }
        QWidget *next = stopOf(QApplication::focusWidget());
        if (!next || !(next == scope || scope->isAncestorOf(next))) {
            faults << QStringLiteral("%1 leaves %2 from %3 for %4")
                          .arg(key, describe(scope), describe(stop), describe(next));
            return faults;
        }
        back = next == start;
        if (!back && reached.contains(next)) {
            faults << QStringLiteral("%1 goes round %2 and never back to %3").arg(key, describe(next), describe(start));
            return faults;
        }
        reached << next;
    }
    if (!back)
        faults
            << QStringLiteral("%1 is not back at %2 after %3 presses").arg(key, describe(start)).arg(stops.size() + 2);
    QStringList path;
    for (QWidget *stop : std::as_const(reached))
        path << describe(stop);
    for (QWidget *stop : std::as_const(stops))
        if (!reached.contains(stop))
            faults << QStringLiteral("%1 never reaches %2 (it goes %3)")
                          .arg(key, describe(stop), path.join(QStringLiteral(" > ")));
    return faults;
}

} // namespace kovalin::test

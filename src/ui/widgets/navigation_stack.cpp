/*
 * Keeps pages in a stacked widget whose last index is the top, and ends each page by way of
 * remove(), which emits the closed() signal that push() is waiting for. Back requests from the
 * shortcut and the mouse meet in requestBack(), where an open dialog comes first, then the page's
 * own refusal, and pop() last.
 */
#include "ui/widgets/navigation_stack.h"

#include "ui/widgets/overlay_dialog.h"

#include <QApplication>
#include <QCoroSignal>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QShortcut>

namespace kovalin {

NavigationStack::NavigationStack(QWidget *parent) : QStackedWidget(parent)
{
    auto *back = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), this);
    back->setContext(Qt::WindowShortcut);
    connect(back, &QShortcut::activated, this, &NavigationStack::requestBack);
    // The mouse's back button anywhere in the window.
    qApp->installEventFilter(this);
}

bool NavigationStack::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent *>(event)->button() == Qt::BackButton) {
        auto *widget = qobject_cast<QWidget *>(watched);
        // The filter sees the whole program's events, so other windows are left out here; the cast
        // has already dropped receivers that are not widgets, such as the QWindow.
        if (widget && widget->window() == window()) {
            requestBack();
            return true;
        }
    }
    return QStackedWidget::eventFilter(watched, event);
}

void NavigationStack::add(Page *page)
{
    addWidget(page);
    setCurrentWidget(page);
    page->setFocus();
}

void NavigationStack::remove(Page *page, const QVariant &result)
{
    // removeWidget() does not delete the page, and the deferred deletion keeps it alive while
    // closed() is being handled.
    removeWidget(page);
    Q_EMIT page->closed(result);
    page->deleteLater();
}

QCoro::Task<QVariant> NavigationStack::push(Page *page)
{
    add(page);
    const auto result = co_await qCoro(page, &Page::closed);
    co_return result;
}

void NavigationStack::replaceTop(Page *page)
{
    // Read before add(), which makes the new page the top. Adding first also means the stack is
    // never empty in between.
    Page *old = top();
    add(page);
    if (old)
        remove(old, {});
}

void NavigationStack::pushRemovingAll(Page *page)
{
    // Collected beforehand, since each removal shifts the indexes.
    std::vector<Page *> old;
    old.reserve(count());
    for (int i = 0; i < count(); ++i)
        old.push_back(pageAt(i));
    add(page);
    for (Page *p : old)
        remove(p, {});
}

bool NavigationStack::pop(const QVariant &result)
{
    // Also covers an empty stack.
    if (count() <= 1)
        return false;
    remove(top(), result);
    setCurrentIndex(count() - 1);
    return true;
}

void NavigationStack::requestBack()
{
    // An open dialog takes the request; the page beneath does not move.
    if (OverlayDialog *dialog = OverlayDialog::current(window())) {
        dialog->backRequested();
        return;
    }
    Page *page = top();
    if (!page)
        return;
    if (!page->allowsBack()) {
        page->backRefused();
        return;
    }
    pop();
}

NavigationStack *NavigationStack::of(QWidget *widget)
{
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *stack = qobject_cast<NavigationStack *>(w))
            return stack;
    }
    return nullptr;
}

Page *NavigationStack::top() const
{
    return count() ? pageAt(count() - 1) : nullptr;
}

Page *NavigationStack::pageAt(int index) const
{
    return qobject_cast<Page *>(widget(index));
}

} // namespace kovalin

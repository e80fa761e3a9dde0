#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QStackedWidget>
#include <QVariant>

#include <memory>
#include <vector>

namespace kovalin {

// One screen on the navigation stack.
class Page : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // False for a page that refuses back navigation; it is then told of the request.
    virtual bool allowsBack() const { return true; }
    virtual void backRefused() {}

Q_SIGNALS:
    // Emitted once, when the page leaves the stack, with the result it was closed with.
    void closed(const QVariant &result);
};

// The window's stack of pages: push and wait until the page is closed, replace the topmost,
// push removing all, and back requests (Alt+Left, the mouse's back button) for the top page.
class NavigationStack : public QStackedWidget {
    Q_OBJECT
public:
    explicit NavigationStack(QWidget *parent = nullptr);

    // Shows the page on top and completes with its result once it has been closed (popped,
    // replaced or removed).
    QCoro::Task<QVariant> push(Page *page);
    void replaceTop(Page *page);
    void pushRemovingAll(Page *page);
    // Closes the top page with a result; the first page never leaves this way.
    bool pop(const QVariant &result = {});
    // A back request: pops the top page, or tells it that it refused.
    void requestBack();

    // The stack a widget is shown in, if any.
    static NavigationStack *of(QWidget *widget);

    Page *top() const;
    Page *pageAt(int index) const;
    int depth() const { return count(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void add(Page *page);
    void remove(Page *page, const QVariant &result);
};

} // namespace kovalin

#pragma once

#include "core/environment.h"
#include "core/library/borrow_records.h"
#include "ui/browser/web_view.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <optional>

namespace kovalin {

class BookViewerPage;
class BrowserScreen;
class HomeScreen;
class NavigationStack;
class ShelfPage;

// Builds the pages of the window's navigation stack and decides what the screens' requests
// lead to: back to online mode, the offline shelf, a book in the viewer, the end of the program.
class PageFlow : public QObject {
    Q_OBJECT
public:
    PageFlow(NavigationStack &stack, Environment &env, WebViewFactory &webViews, QObject *parent = nullptr);

    HomeScreen *makeHome(std::optional<QString> initialUrl);
    ShelfPage *makeShelf();
    BookViewerPage *makeViewer(const BorrowItem &book);
    // For a browser screen that is not part of a home screen.
    void handleRequestsOf(BrowserScreen *browser);

    // How the program ends when the user confirms; tests replace it.
    void setExitProgram(std::function<void(int)> exitProgram) { m_exitProgram = std::move(exitProgram); }

    // Online mode starts anew as the only page once the network works; otherwise the user is told.
    QCoro::Task<> goOnline();
    void openShelf();
    // The shelf over the page on top (the web application stays beneath), unless that page
    // shows a shelf already.
    void bringUpShelf();
    void openBook(const BorrowItem &book);
    QCoro::Task<> confirmExit();

private:
    void startGoingOnline();
    void startConfirmingExit();

    NavigationStack &m_stack;
    Environment &m_env;
    WebViewFactory &m_webViews;
    std::function<void(int)> m_exitProgram;
};

} // namespace kovalin

#pragma once

#include "core/environment.h"
#include "core/library/borrow_records.h"
#include "ui/browser/web_view.h"
#include "ui/widgets/navigation_stack.h"

#include <QCoroTask>
#include <QPointer>

#include <optional>

namespace kovalin {

class BrowserScreen;
class ShelfPage;

// The first page: settles the start address of online mode, probes the network, and shows the
// browser screen (online) or the offline shelf, passing on the requests they raise.
class HomeScreen : public Page {
    Q_OBJECT
public:
    HomeScreen(Environment &env, WebViewFactory &webViews, std::optional<QString> initialUrl,
               QWidget *parent = nullptr);

    // The browser walks its own history; the page never closes on a back request.
    bool allowsBack() const override { return false; }
    void backRefused() override;

    // The window hands in a new initial address; only a different one rebuilds and probes again.
    void updateInitialUrl(const std::optional<QString> &initialUrl);

    const QString &url() const { return m_url; }
    bool isOnline() const { return m_online; }
    // What the page shows now: the browser screen or the shelf (the other one is null).
    BrowserScreen *browser() const;
    ShelfPage *shelf() const;

Q_SIGNALS:
    // What the page shows has finished loading: a web page, or the shelf.
    void settled();
    void offlineRequested();
    void onlineRequested();
    void bookChosen(const kovalin::BorrowItem &book);
    void exitRequested();

private:
    void initializeUrl();
    void redraw();
    static QCoro::Task<> probe(QPointer<HomeScreen> page, std::shared_ptr<Connectivity> connectivity);

    Environment &m_env;
    WebViewFactory &m_webViews;
    std::optional<QString> m_initialUrl;
    QString m_url;
    bool m_online = true;
    // At most one of them exists.
    QPointer<BrowserScreen> m_browser;
    QPointer<ShelfPage> m_shelf;
};

} // namespace kovalin

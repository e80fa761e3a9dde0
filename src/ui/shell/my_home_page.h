#pragma once

#include "ui/browser/web_view.h"
#include "core/environment.h"
#include "ui/shell/navigation_stack.h"

#include <QCoroTask>
#include <QPointer>

#include <optional>

class QLabel;

namespace kovalin {

// The first page: settles the start address of online mode, probes the network, and shows the
// browser screen (online) or the offline shelf.
class MyHomePage : public Page {
    Q_OBJECT
public:
    MyHomePage(Environment &env, WebViewFactory &webViews, std::optional<QString> initialUrl, QWidget *parent = nullptr);

    // The browser walks its own history; the page never closes on a back request.
    bool allowsBack() const override { return false; }
    void backRefused() override;

    // The root hands in a new initial address; only a different one rebuilds and probes again.
    void updateInitialUrl(const std::optional<QString> &initialUrl);

    const QString &url() const { return m_url; }
    bool isOnline() const { return _isOnline; }
    // What the page shows now: the browser screen or the shelf.
    QWidget *content() const { return m_content; }

Q_SIGNALS:
    void redrawn();
    // What the page shows has finished loading: a web page, or the shelf.
    void settled();

private:
    void _initializeUrl();
    void redraw();
    static QCoro::Task<> probe(QPointer<MyHomePage> page, std::shared_ptr<Connectivity> connectivity);

    Environment &m_env;
    WebViewFactory &m_webViews;
    std::optional<QString> m_initialUrl;
    QString m_url;
    bool _isOnline = true;
    QWidget *m_content = nullptr;
};

} // namespace kovalin

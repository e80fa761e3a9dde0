#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

#include <utility>

namespace kovalin {

// A navigation of the page itself (a frame inside it navigates unasked), put to the screen once
// the engine knows who started it. The view reads the answer as soon as the signal returns, so
// a receiver must be connected directly. A request nobody accepts is refused, and the page stays.
class NavigationRequest {
public:
    NavigationRequest(QUrl url, QUrl initiator) : m_url(std::move(url)), m_initiator(std::move(initiator)) {}
    Q_DISABLE_COPY_MOVE(NavigationRequest)
    ~NavigationRequest() = default;

    const QUrl &url() const { return m_url; }
    // The origin of the page or frame whose script, link or form started the navigation; empty
    // when the client itself did (a load it asked for, a reload, a step through the history) or
    // for a redirect of such.
    const QUrl &initiator() const { return m_initiator; }
    bool isAccepted() const { return m_accepted; }
    void accept() { m_accepted = true; }
    void reject() { m_accepted = false; }

private:
    QUrl m_url;
    QUrl m_initiator;
    bool m_accepted = false;
};

// What the browser screen sees of a web view: the QtWebEngine adapter is the real one, tests use
// a fake. Addresses the engine reports as empty (an address not known yet) come as empty QUrls.
class WebView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    virtual void load(const QUrl &url) = 0;
    virtual bool canGoBack() const = 0;
    virtual void goBack() = 0;

Q_SIGNALS:
    void loadStarted(const QUrl &url);
    void loadFinished(const QUrl &url);
    void loadProgress(int percent);
    void titleChanged(const QString &title);
    // Also for history.pushState and hash changes, which ask no navigation request.
    void urlChanged(const QUrl &url);
    // Connect with Qt::DirectConnection: see NavigationRequest.
    void navigationRequested(kovalin::NavigationRequest &request);
    // A main-frame request answered with an HTTP error status.
    void httpErrorReceived(const QUrl &url, int status, const QString &reason);
    // A main-frame load that failed without an HTTP answer: refused, reset, unresolved, timed
    // out, or a certificate the view refused.
    void networkErrorOccurred(const QUrl &url);
    // The page asks for a window of its own; the view opens none and leaves the answer to the
    // receiver.
    void newWindowRequested(const QUrl &url, bool userInitiated);
};

// Makes web views.
class WebViewFactory {
public:
    virtual ~WebViewFactory() = default;
    // The view starts loading `initial` at once.
    virtual WebView *create(const QUrl &initial, QWidget *parent) = 0;
};

} // namespace kovalin

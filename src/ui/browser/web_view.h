#pragma once

#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace kovalin {

// What the browser screen asks of its web view once it exists. A handle whose view is gone
// stays harmless: it loads nothing and cannot go back.
class WebViewController {
public:
    virtual ~WebViewController() = default;
    virtual void load(const QUrl &url) = 0;
    virtual QCoro::Task<bool> canGoBack() = 0;
    virtual void goBack() = 0;
};

// The web view's events, each handled by the screen that made the view.
struct WebViewEvents {
    std::function<void(std::shared_ptr<WebViewController>)> created;
    std::function<void(std::optional<QUrl>)> loadStarted;
    std::function<void(std::optional<QUrl>)> loadFinished;
    std::function<void(int percent)> progress;
    std::function<void(std::optional<QString>)> titleChanged;
    std::function<void(std::optional<QUrl>, bool isReload)> visited;
    // A navigation of the page itself (a frame inside it navigates unreported), once the engine
    // knows who started it: `initiator` is the origin of the page or frame whose script, link or
    // form started it, empty when the client itself did (a load it asked for, a reload, a step
    // through the history) or a redirect of such. Answered at once: false refuses it, and the
    // page stays.
    std::function<bool(QUrl url, QUrl initiator)> navigationRequest;
    // A main-frame request answered with an HTTP error status.
    std::function<void(QUrl, int status, QString reason)> httpError;
    // A main-frame load that failed without an HTTP answer: refused, reset, unresolved, timed
    // out, or a certificate the view refused.
    std::function<void(QUrl)> networkError;
    // The page asks for a window of its own; the view opens none and leaves the answer here.
    std::function<void(QUrl, bool userInitiated)> windowRequested;
};

// Makes web views. The QtWebEngine adapter is the real one; tests use a fake.
class WebViewFactory {
public:
    virtual ~WebViewFactory() = default;
    // The view starts loading `initial` at once and reports `created` in a later step.
    virtual QWidget *create(const QUrl &initial, WebViewEvents events, QWidget *parent) = 0;
};

} // namespace kovalin

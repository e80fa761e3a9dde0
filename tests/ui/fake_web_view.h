#pragma once

#include "ui/browser/web_view.h"

#include <QPointer>
#include <QStringList>

#include <vector>

namespace kovalin::test {

// A web view that loads nothing: it records what the screen asks of it, and the test plays
// the engine's part by emitting its signals.
class FakeWebView : public WebView {
public:
    FakeWebView(const QUrl &initial, QWidget *parent) : WebView(parent), initial(initial) {}

    void load(const QUrl &url) override { loads << url.toString(QUrl::FullyEncoded); }
    bool canGoBack() const override { return historyAllowsBack; }
    void goBack() override { ++backs; }

    // Asks for a navigation as the engine does, and tells whether it may go.
    bool requestNavigation(const QUrl &url, const QUrl &initiator)
    {
        NavigationRequest request(url, initiator);
        Q_EMIT navigationRequested(request);
        return request.isAccepted();
    }

    QUrl initial;
    QStringList loads;
    bool historyAllowsBack = false;
    int backs = 0;
};

class FakeWebViewFactory : public WebViewFactory {
public:
    WebView *create(const QUrl &initial, QWidget *parent) override
    {
        auto *view = new FakeWebView(initial, parent);
        views.push_back(view);
        return view;
    }
    // The newest view, if it still exists.
    FakeWebView *last() const { return views.empty() ? nullptr : views.back().data(); }
    std::vector<QPointer<FakeWebView>> views;
};

} // namespace kovalin::test

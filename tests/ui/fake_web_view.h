#pragma once

#include "ui/browser/web_view.h"

#include <QPointer>
#include <QStringList>

#include <vector>

namespace kovalin::test {

// A web view that loads nothing: it records what the screen asks of it, and the test plays
// the engine's part by firing its events.
class FakeWebView : public QWidget {
public:
    FakeWebView(const QUrl &initial, WebViewEvents events, QWidget *parent)
        : QWidget(parent), events(std::move(events)), initial(initial)
    {
    }
    WebViewEvents events;
    QUrl initial;
    QStringList loads;
    bool historyAllowsBack = false;
    int backs = 0;
};

class FakeWebViewFactory : public WebViewFactory {
public:
    QWidget *create(const QUrl &initial, WebViewEvents events, QWidget *parent) override
    {
        auto *view = new FakeWebView(initial, std::move(events), parent);
        views.push_back(view);
        return view;
    }
    // The newest view, if it still exists.
    FakeWebView *last() const { return views.empty() ? nullptr : views.back().data(); }
    // Reports the view's creation, as the engine does in a later step.
    void reportCreated(FakeWebView *view)
    {
        struct Controller : WebViewController {
            QPointer<FakeWebView> view;
            void load(const QUrl &url) override
            {
                if (view)
                    view->loads << url.toString(QUrl::FullyEncoded);
            }
            QCoro::Task<bool> canGoBack() override { co_return (view && view->historyAllowsBack); }
            void goBack() override
            {
                if (view)
                    ++view->backs;
            }
        };
        auto controller = std::make_shared<Controller>();
        controller->view = view;
        view->events.created(controller);
    }
    std::vector<QPointer<FakeWebView>> views;
};

} // namespace kovalin::test

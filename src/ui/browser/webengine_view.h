#pragma once

#include "ui/browser/web_view.h"

#include <QString>

class QWebEngineProfile;

namespace kovalin {

// The web view on QtWebEngine. Every view shares one persistent profile, so the web
// application's cookies and sign-in survive a restart.
class WebEngineViewFactory : public WebViewFactory {
public:
    Q_DISABLE_COPY_MOVE(WebEngineViewFactory)
    // storagePath: a folder of the app's own data for cookies and the cache.
    explicit WebEngineViewFactory(const QString &storagePath);
    ~WebEngineViewFactory() override;
    // The schemes the views rely on, which the engine takes only before its first object exists;
    // the constructor calls it, and a program may call it earlier.
    static void registerSchemes();
    WebView *create(const QUrl &initial, QWidget *parent) override;

private:
    QWebEngineProfile *m_profile = nullptr;
};

} // namespace kovalin

#pragma once

#include "core/browser/navigation_hooks.h"
#include "ui/browser/web_view.h"
#include "core/environment.h"
#include "core/store/book_sync.h"

#include <QCoroTask>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QProgressBar;
class QStackedLayout;

namespace kovalin {

// Online mode: the library's web application in a web view, a thin progress bar, and the
// client's reactions to what the web application does.
class CustomInAppBrowser : public QWidget {
    Q_OBJECT
public:
    CustomInAppBrowser(Environment &env, WebViewFactory &webViews, QString url, QWidget *parent = nullptr);
    ~CustomInAppBrowser() override;

    // The home screen hands in its address; only a different one is loaded.
    void setUrl(const QString &url);
    // A back request: never closes the screen.
    void requestBack();

    // How the program ends when the user confirms; tests replace it.
    void setExitProgram(std::function<void(int)> exitProgram) { m_exitProgram = std::move(exitProgram); }

    const QString &url() const { return m_url; }
    double progress() const { return m_progress; }
    bool isRetrying() const { return _isRetrying; }
    bool isErrorDialogShowing() const { return _isErrorDialogShowing; }
    QWidget *webView() const { return m_view; }
    bool progressBarVisible() const;
    NavigationHooks &hooks() { return m_hooks; }

    QCoro::Task<> _handleBackPress();
    QCoro::Task<bool> _goBack();
    QCoro::Task<bool> _showExitConfirmation();
    QCoro::Task<> _showLoadErrorDialog();

Q_SIGNALS:
    void redrawn();
    // A page finished loading (for screenshots and tests).
    void pageLoaded();

private:
    void redraw();
    void chooseRegion();
    void showWebView();
    WebViewEvents events();
    static QCoro::Task<> probe(QPointer<CustomInAppBrowser> screen, std::shared_ptr<Connectivity> connectivity, quint64 ticket);
    void openShelf();

    Environment &m_env;
    WebViewFactory &m_webViews;
    std::shared_ptr<SecretStore> _storage;
    BookSync _downloadManager;
    NavigationHooks m_hooks;
    QString m_url;
    double m_progress = 0.0;
    bool _isRetrying = false;
    bool _isErrorDialogShowing = false;
    std::shared_ptr<WebViewController> webViewController;

    QPointer<QWidget> m_view;
    QWidget *m_region;
    QStackedLayout *m_layers;
    QProgressBar *m_bar;
    quint64 m_probesStarted = 0;
    std::optional<bool> m_lastResult;
    std::function<void(int)> m_exitProgram;
};

} // namespace kovalin

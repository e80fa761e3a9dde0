#pragma once

#include "core/browser/navigation_hooks.h"
#include "core/environment.h"
#include "core/store/book_sync.h"
#include "ui/browser/web_view.h"

#include <QCoroTask>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QProgressBar;
class QStackedLayout;

namespace kovalin {

// Online mode: the library's web application in a web view, a thin progress bar, and the
// client's reactions to what the web application does. Leaving for the offline shelf and
// ending the program are requests the window decides on.
class BrowserScreen : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BrowserScreen)
public:
    BrowserScreen(Environment &env, WebViewFactory &webViews, QString url, QWidget *parent = nullptr);
    ~BrowserScreen() override;

    // The home screen hands in its address; only one different from the last handed in is loaded.
    void setUrl(const QString &url);
    // A back request walks the web history; on the start page it asks to end the program.
    void requestBack();

    const QString &url() const { return m_url; }
    double progress() const { return m_progress; }
    bool isRetrying() const { return m_retrying; }
    bool isErrorDialogShowing() const { return m_errorDialogShowing; }
    WebView *webView() const { return m_view; }
    bool progressBarVisible() const;
    NavigationHooks &hooks() { return m_hooks; }
    // Where a window the user opened for another site goes: the system browser unless a test
    // hands in its own.
    void setExternalOpener(std::function<void(QUrl)> opener) { m_openExternally = std::move(opener); }

Q_SIGNALS:
    // A page finished loading (for screenshots and tests).
    void pageLoaded();
    void offlineRequested();
    void exitRequested();

private:
    QCoro::Task<> showLoadErrorDialog();
    void follow(const QUrl &url);
    void viewLoadStarted(const QUrl &url);
    void viewLoadFinished(const QUrl &url);
    void viewProgressed(int percent);
    void viewTitleChanged(const QString &title);
    void viewUrlChanged(const QUrl &url);
    void answerNavigation(NavigationRequest &request);
    void httpErrorReceived(const QUrl &url, int status);
    void loadFailed(const QUrl &url);
    void openWindow(const QUrl &url, bool userInitiated);
    void redraw();
    void chooseRegion();
    void showWebView();
    void retireWebView();
    void focusPageIfUnfocused();
    static QCoro::Task<> probe(QPointer<BrowserScreen> screen, std::shared_ptr<Connectivity> connectivity,
                               quint64 ticket);

    Environment &m_env;
    WebViewFactory &m_webViews;
    BookSync m_sync;
    NavigationHooks m_hooks;
    QString m_url;      // where the page is
    QString m_givenUrl; // the address the home screen handed in last
    double m_progress = 0.0;
    bool m_retrying = false;
    bool m_errorDialogShowing = false;
    // The address whose load failed, loaded again on a retry.
    std::optional<QUrl> m_failed;
    std::function<void(QUrl)> m_openExternally;

    // The view shown now. Only its signals reach the screen: a view it let go is disconnected.
    QPointer<WebView> m_view;
    QWidget *m_region;
    QStackedLayout *m_layers;
    QProgressBar *m_bar;
    quint64 m_probesStarted = 0;
    std::optional<bool> m_lastResult;
};

} // namespace kovalin

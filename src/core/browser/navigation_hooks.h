#pragma once

#include "core/environment.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>

namespace kovalin {

class BookSync;

// The browser's reactions to the addresses the web application navigates to: a token signs
// the user in, a logout address signs out, a bookshelf page learns which books are on the
// device, a borrow starts a synchronisation. None of them ever holds up or stops a navigation.
class NavigationHooks {
public:
    // Loads an address in the web view; absent until the view exists.
    using Loader = std::function<QCoro::Task<>(QUrl)>;

    NavigationHooks(Environment &env, BookSync &sync);
    void setLoader(Loader loader) { m_loader = std::move(loader); }

    // The navigation-request hook: starts the bookshelf, sign-in and sign-out reactions without
    // waiting and allows the navigation (always true).
    bool onNavigationRequest(const QString &address);
    // The visited-history hook: a borrow starts a synchronisation.
    void onVisited(const QString &address);
    // Whether a navigation may drive the client: only the page itself (no frame inside it) on
    // one of the library's own origins (the web host and the reader host). Any page can embed
    // or be embedded, and a frame of another site must not sign the user in or out.
    bool actsOn(const QUrl &url, bool isMainFrame) const;

    // The address as it may appear in the log: without its token and auth_token parameters.
    static QString withoutToken(const QString &address);
    // The query written anew by the form rules with downloaded_books appended.
    static QString withDownloadedBooks(const QUrl &address, const QStringList &contentCodes);

private:
    QCoro::Task<> reloadBookshelf(QString address);
    QCoro::Task<> signIn(QString address);
    QCoro::Task<> signOut(QString address);
    QCoro::Task<> synchroniseAfterBorrow(QString address);
    void startHandler(QCoro::Task<> task, const char *name) const;

    Environment &m_env;
    BookSync &m_sync;
    Loader m_loader;
};

} // namespace kovalin

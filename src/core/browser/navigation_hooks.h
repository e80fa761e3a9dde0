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
    // A navigation of the page itself, with the origin that started it (empty: the client
    // itself, by a load it asked for, a reload or the history). Only the library's own pages
    // and the client drive it: any page can embed another site (an advert's frame may set
    // top.location) and the engine's PDF viewer follows a book's links, so a navigation that
    // another origin started may reach the library's addresses that drive nothing, and is
    // refused (false) where it would sign in or out, reload the bookshelf or start a download.
    bool onNavigation(const QUrl &url, const QUrl &initiator);
    // Whether the address is on one of the library's own origins (the web host and the reader
    // host).
    bool actsOn(const QUrl &url) const;
    // Whether a hook reacts to the address: one of the library's own with a token, a logout, a
    // bookshelf or a borrow.
    bool drivesClient(const QUrl &url) const;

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

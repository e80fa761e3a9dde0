/*
 * Reacts to navigated addresses with detached coroutines, so a navigation waits for none of them
 * to finish. onNavigation weighs the target against the origin that started it and hands on to
 * onNavigationRequest only what the client or the library's own pages began. Each handler then
 * reads the address for itself and quits when it is not concerned. Signing in and out changes the
 * stored auth_token before BookSync is set to work.
 */
#include "core/browser/navigation_hooks.h"

#include "core/async/task_runner.h"
#include "core/base/error.h"
#include "core/base/fixed_log_lines.h"
#include "core/base/log_categories.h"
#include "core/links/link_addresses.h"
#include "core/store/book_sync.h"

namespace kovalin {

namespace {

// Form encoding: every character but letters, digits and - _ . ! ~ * ' ( ) is percent-encoded
// as UTF-8, a space becomes "+".
QString formEncode(const QString &text)
{
    // The space is exempt from percent-encoding so that it survives to become "+"; a real "+" is
    // "%2B" by then, so the two stay apart: "a+b c" gives "a%2Bb+c".
    return QString::fromLatin1(text.toUtf8().toPercentEncoding(" -_.!~*'()", QByteArray())).replace(u' ', u'+');
}

std::optional<QUrl> parse(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QueryMap queryOf(const QUrl &url)
{
    return QueryMap::parse(url.query(QUrl::FullyEncoded));
}

QString textOf(const QUrl &url)
{
    return url.isValid() ? url.toString(QUrl::FullyEncoded) : url.toString();
}

} // namespace

NavigationHooks::NavigationHooks(Environment &env, BookSync &sync) : m_env(env), m_sync(sync) {}

void NavigationHooks::startHandler(QCoro::Task<> task, const char *name) const
{
    startDetached(std::move(task), *m_env.log, QString::fromLatin1(name));
}

bool NavigationHooks::onNavigationRequest(const QString &address)
{
    if (!address.isEmpty()) {
        // One address can concern several handlers: "/bookshelf?token=x" starts both a reload and
        // a sign-in.
        startHandler(reloadBookshelf(address), "the bookshelf reload");
        startHandler(signIn(address), "the sign-in");
        startHandler(signOut(address), "the sign-out");
    }
    return true;
}

void NavigationHooks::onVisited(const QString &address)
{
    startHandler(synchroniseAfterBorrow(address), "the synchronisation after a borrow");
}

bool NavigationHooks::onNavigation(const QUrl &url, const QUrl &initiator)
{
    if (!actsOn(url))
        return true;
    if (initiator.isEmpty() || actsOn(initiator)) {
        onNavigationRequest(textOf(url));
        return true;
    }
    // An address let through here starts no hook, since onNavigationRequest is not called for it.
    if (!drivesClient(url))
        return true;
    m_env.log->write(lcBrowser(), QStringLiteral("Refused a navigation that %1 started: %2")
                                      .arg(initiator.toString(QUrl::FullyEncoded), withoutToken(textOf(url))));
    return false;
}

// Mirrors the conditions of the four handlers. A new reaction needs its test here too, or another
// origin could set it off.
bool NavigationHooks::drivesClient(const QUrl &url) const
{
    if (!actsOn(url))
        return false;
    // As the hooks read the address.
    const QString address = textOf(url);
    // signOut reads the address with the tolerant parser, so this test stands before the strict
    // parse, whose failure would otherwise hide a logout.
    if (QUrl(address).path().contains(QLatin1String("/logout")))
        return true;
    const std::optional<QUrl> parsed = parse(address);
    if (!parsed)
        return false;
    const QueryMap query = queryOf(*parsed);
    return parsed->path().endsWith(QLatin1String("/bookshelf")) || query.value(QStringLiteral("token"))
           || query.value(QStringLiteral("is_borrow")) == QStringLiteral("1");
}

bool NavigationHooks::actsOn(const QUrl &url) const
{
    // An address with a user name or password never counts as the library's own, even when its
    // host matches.
    if (!url.isValid() || !url.userInfo().isEmpty())
        return false;
    const auto sameOrigin = [&url](const QString &origin) {
        const QUrl own(origin);
        const int defaultPort = own.scheme() == QLatin1String("https") ? 443 : 80;
        return url.scheme() == own.scheme() && url.host() == own.host()
               && url.port(defaultPort) == own.port(defaultPort);
    };
    return sameOrigin(m_env.settings.webHost.origin) || sameOrigin(m_env.settings.readerHost.origin);
}

namespace {
// The query's pieces without the auth token, which the web address carries as token and the switch
// address hands on as auth_token.
QStringList piecesWithoutToken(const QString &query)
{
    QStringList kept;
    for (const QString &piece : query.split(u'&')) {
        // The name is decoded before it is compared, so "%74oken=x" is dropped as well; pieces
        // that are kept stay as they were written.
        const QString name =
            QString::fromUtf8(QByteArray::fromPercentEncoding(piece.section(u'=', 0, 0).replace(u'+', u' ').toUtf8()));
        if (name != QLatin1String("token") && name != QLatin1String("auth_token"))
            kept << piece;
    }
    return kept;
}
} // namespace

QString NavigationHooks::withoutToken(const QString &address)
{
    QUrl url(address);
    if (!url.isValid()) {
        // An address QUrl refuses still reaches the log: its query is cut out by hand.
        const qsizetype start = address.indexOf(u'?');
        if (start < 0)
            return address;
        qsizetype end = address.indexOf(u'#', start);
        if (end < 0)
            end = address.size();
        // "bad?a=1&token=x#f" comes out as "bad?a=1#f"; when no piece is left, the "?" goes too.
        const QStringList kept = piecesWithoutToken(address.mid(start + 1, end - start - 1));
        return address.left(start) + (kept.isEmpty() ? QString() : u'?' + kept.join(u'&')) + address.mid(end);
    }
    if (!url.hasQuery())
        return address;
    const QStringList kept = piecesWithoutToken(url.query(QUrl::FullyEncoded));
    // A null query removes the "?" as well, where an empty one would leave it standing.
    if (kept.isEmpty())
        url.setQuery(QString());
    else
        url.setQuery(kept.join(u'&'), QUrl::StrictMode);
    return url.toString(QUrl::FullyEncoded);
}

QString NavigationHooks::withDownloadedBooks(const QUrl &address, const QStringList &contentCodes)
{
    QueryMap query = queryOf(address);
    // The comma is percent-encoded later with the rest of the value: codes A1 and B2 end up as
    // "downloaded_books=A1%2CB2".
    query.set(QStringLiteral("downloaded_books"), contentCodes.join(u','));
    QStringList pieces;
    for (const auto &[name, value] : query.entries())
        pieces << (value.isEmpty() ? formEncode(name) : formEncode(name) + u'=' + formEncode(value));
    QUrl rebuilt = address;
    rebuilt.setQuery(pieces.join(u'&'), QUrl::StrictMode);
    return rebuilt.toString(QUrl::FullyEncoded);
}

// The handlers take the address by value because a suspended coroutine outlives the caller's
// string.
QCoro::Task<> NavigationHooks::reloadBookshelf(QString address)
{
    DebugLog &log = *m_env.log;
    log.write(lcBrowser(), fixedlog::kHandleUrl + withoutToken(address));
    const std::optional<QUrl> url = parse(address);
    if (!url)
        co_return;
    const bool bookshelf = url->path().endsWith(QLatin1String("/bookshelf"));
    const std::optional<QString> downloaded = queryOf(*url).value(QStringLiteral("downloaded_books"));
    log.write(lcBrowser(), fixedlog::kPathIsBookshelf + (bookshelf ? QStringLiteral("true") : QStringLiteral("false")));
    log.write(lcBrowser(), fixedlog::kDownloadedBooksParameter + downloaded.value_or(QStringLiteral("null")));
    // The reload is itself a navigation to a bookshelf; the parameter it carries ends the chain
    // here, which would otherwise reload without end.
    if (!bookshelf || downloaded) {
        log.write(lcBrowser(), fixedlog::kNotBookshelf);
        co_return;
    }
    try {
        const QList<BorrowItem> books = co_await downloadedBooks(m_env);
        QStringList codes;
        for (const BorrowItem &book : books)
            codes << book.contentCode;
        if (codes.isEmpty()) {
            log.write(lcBrowser(), fixedlog::kNoDownloadedBooks);
            co_return;
        }
        const QString reloaded = withDownloadedBooks(*url, codes);
        log.write(lcBrowser(), fixedlog::kRedirectingToBookshelf + withoutToken(reloaded));
        // The local copy keeps the loader alive in the coroutine while the load runs, even if
        // setLoader replaces the member meanwhile.
        const Loader loader = m_loader;
        if (loader)
            co_await loader(QUrl(reloaded, QUrl::StrictMode));
    } catch (...) {
        log.write(lcBrowser(),
                  QStringLiteral("Error adding downloaded books parameter: ") + errorText(std::current_exception()));
    }
}

QCoro::Task<> NavigationHooks::signIn(QString address)
{
    const std::optional<QUrl> url = parse(address);
    if (!url)
        co_return;
    const std::optional<QString> token = queryOf(*url).value(QStringLiteral("token"));
    if (!token)
        co_return;
    // Taken before the first suspension, so the rest of the coroutine no longer reads this object;
    // the environment and the sync must still outlive it.
    Environment &env = m_env;
    BookSync &sync = m_sync;
    try {
        co_await env.secretStore->write(QStringLiteral("auth_token"), *token);
    } catch (...) {
        env.log->write(lcBrowser(), fixedlog::kTokenNotStored + errorText(std::current_exception()));
        co_return;
    }
    startDetached(sync.synchronise(), *env.log, QStringLiteral("the synchronisation after a sign-in"));
}

QCoro::Task<> NavigationHooks::signOut(QString address)
{
    const QUrl url(address);
    if (!url.path().contains(QLatin1String("/logout")))
        co_return;
    Environment &env = m_env;
    BookSync &sync = m_sync;
    // The books are cleared only once the token's removal has succeeded.
    co_await env.secretStore->remove(QStringLiteral("auth_token"));
    startDetached(sync.removeAllBooks(), *env.log, QStringLiteral("clearing the books at logout"));
}

QCoro::Task<> NavigationHooks::synchroniseAfterBorrow(QString address)
{
    const std::optional<QUrl> url = parse(address);
    // A missing parameter compares unequal to "1" too, so nothing but is_borrow=1 gets past.
    if (!url || queryOf(*url).value(QStringLiteral("is_borrow")) != QStringLiteral("1"))
        co_return;
    m_env.log->write(lcBrowser(), fixedlog::kBorrowStartsSync);
    startDetached(m_sync.synchronise(), *m_env.log, QStringLiteral("the synchronisation after a borrow"));
}

} // namespace kovalin

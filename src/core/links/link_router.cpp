/*
 * Decides which web address a deep link opens and, when the link belongs to another user, replaces
 * the stored user first. route() runs the steps in order: readDeepLink filters the link, the
 * stored token is read, decideLinkRoute compares the user codes of both tokens, and linkAddress
 * builds the address that addressChosen emits last. The free functions keep no state, so the waits
 * and side effects stay in route().
 */
#include "core/links/link_router.h"

#include "core/async/task_runner.h"
#include "core/base/error.h"
#include "core/base/fixed_log_lines.h"
#include "core/base/log_categories.h"
#include "core/library/auth_token.h"
#include "core/links/link_addresses.h"
#include "core/store/book_sync.h"

#include <QPointer>

namespace kovalin {

namespace {
}

std::optional<DeepLink> readDeepLink(const QUrl &link)
{
    // QUrl keeps the scheme and host in lower case already; compare without case all the same.
    if (link.scheme().compare(QLatin1String("kovalin"), Qt::CaseInsensitive) != 0
        || link.host().compare(QLatin1String("baca"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    // Taken still encoded, so that parse splits before it decodes: "content=a%26b" gives the code
    // "a&b" instead of breaking at the "&".
    const QueryMap query = QueryMap::parse(link.query(QUrl::FullyEncoded));
    const std::optional<QString> contentCode = query.value(QStringLiteral("content"));
    if (!contentCode)
        return std::nullopt;
    return DeepLink{*contentCode, query.value(QStringLiteral("token"))};
}

LinkDecision decideLinkRoute(const DeepLink &link, const std::optional<QString> &storedToken)
{
    LinkDecision decision;
    // Without a stored token a switch is assumed; the sign-in test below takes precedence over it.
    bool isSwitch = !storedToken;
    if (storedToken) {
        try {
            const QString storedUser = userCodeOf(*storedToken);
            const QString linkUser = userCodeOf(link.token.value_or(QString()));
            isSwitch = storedUser != linkUser;
        } catch (const Error &error) {
            // The decoder's messages never quote the token they were given.
            decision.decodeError = error.text();
            isSwitch = false;
        }
    }
    // With nothing stored, a link without a token or with the literal text "null" leads to SignIn,
    // while a token such as "abc" leads to Switch.
    if (!storedToken && (!link.token || *link.token == QLatin1String("null")))
        decision.route = LinkRoute::SignIn;
    else if (isSwitch)
        decision.route = LinkRoute::Switch;
    else
        decision.route = LinkRoute::Reader;
    return decision;
}

QString linkAddress(LinkRoute route, const DeepLink &link, const QString &key, const QString &webOrigin,
                    const QString &readerOrigin)
{
    switch (route) {
    case LinkRoute::SignIn: return signInAddress(webOrigin, key);
    case LinkRoute::Switch:
        return switchAddress(webOrigin, readerOrigin, key, link.token.value_or(QString()), link.contentCode);
    case LinkRoute::Reader: break;
    }
    return readerAddress(webOrigin, link.contentCode, key);
}

LinkRouter::LinkRouter(const Settings &settings, std::shared_ptr<SecretStore> secrets, BookSync &sync, DebugLog &log,
                       QObject *parent)
    : QObject(parent), m_webOrigin(settings.webHost.origin), m_readerOrigin(settings.readerHost.origin),
      m_secrets(std::move(secrets)), m_sync(sync), m_log(log)
{
}

QCoro::Task<> LinkRouter::route(QUrl link)
{
    const std::optional<DeepLink> parsed = readDeepLink(link);
    if (!parsed)
        co_return;

    // The router may be destroyed during a wait; self then turns null, where `this` would dangle.
    QPointer<LinkRouter> self(this);
    // Copies that the coroutine's frame keeps, whatever happens to the router while it waits.
    const std::shared_ptr<SecretStore> secrets = m_secrets;
    // These two are references, not copies: both objects must outlive the waits below.
    BookSync &sync = m_sync;
    DebugLog &log = m_log;
    const QString webOrigin = m_webOrigin;
    const QString readerOrigin = m_readerOrigin;
    const std::optional<QString> storedToken = co_await secrets->read(QStringLiteral("auth_token"));

    const LinkDecision decision = decideLinkRoute(*parsed, storedToken);
    if (decision.decodeError)
        log.write(lcLinks(), fixedlog::kTokensNotDecoded + *decision.decodeError);
    const QString address = linkAddress(decision.route, *parsed, newLinkKey(), webOrigin, readerOrigin);
    if (decision.route == LinkRoute::Switch) {
        const QString token = parsed->token.value_or(QString());
        // The order matters: if clearing the books throws, the old token stays stored and no
        // address is emitted. Synchronising starts after the new token is written, and the address
        // does not wait for it to finish.
        co_await sync.removeAllBooks();
        co_await secrets->write(QStringLiteral("auth_token"), token);
        startDetached(sync.synchronise(), log, QStringLiteral("the synchronisation after a user switch"));
    }
    if (self)
        Q_EMIT self->addressChosen(address);
}

} // namespace kovalin

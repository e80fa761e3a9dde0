#include "core/links/link_router.h"

#include "core/async/task_runner.h"
#include "core/base/error.h"
#include "core/library/auth_token.h"
#include "core/links/link_addresses.h"
#include "core/store/book_sync.h"

#include <QPointer>

namespace kovalin {

namespace {
constexpr auto kCategory = "kovalin.links";
}

std::optional<DeepLink> readDeepLink(const QUrl &link)
{
    // QUrl keeps the scheme and host in lower case already; compare without case all the same.
    if (link.scheme().compare(QLatin1String("kovalin"), Qt::CaseInsensitive) != 0
        || link.host().compare(QLatin1String("baca"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const QueryMap query = QueryMap::parse(link.query(QUrl::FullyEncoded));
    const std::optional<QString> contentCode = query.value(QStringLiteral("content"));
    if (!contentCode)
        return std::nullopt;
    return DeepLink{*contentCode, query.value(QStringLiteral("token"))};
}

LinkDecision decideLinkRoute(const DeepLink &link, const std::optional<QString> &storedToken)
{
    LinkDecision decision;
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
    case LinkRoute::Switch: return switchAddress(webOrigin, readerOrigin, key, link.token.value_or(QString()), link.contentCode);
    case LinkRoute::Reader: break;
    }
    return readerAddress(webOrigin, link.contentCode, key);
}

LinkRouter::LinkRouter(Environment &env, BookSync &sync, QObject *parent)
    : QObject(parent), m_env(env), m_sync(sync)
{
}

QCoro::Task<> LinkRouter::route(QUrl link)
{
    const std::optional<DeepLink> parsed = readDeepLink(link);
    if (!parsed)
        co_return;

    QPointer<LinkRouter> self(this);
    Environment &env = m_env;
    BookSync &manager = m_sync;
    const std::optional<QString> storedToken = co_await env.secretStore->read(QStringLiteral("auth_token"));

    const LinkDecision decision = decideLinkRoute(*parsed, storedToken);
    if (decision.decodeError)
        env.log->write(kCategory, QStringLiteral("Error decoding tokens: ") + *decision.decodeError);
    const QString address = linkAddress(decision.route, *parsed, newLinkKey(), env.settings.webHost.origin,
                                        env.settings.readerHost.origin);
    if (decision.route == LinkRoute::Switch) {
        const QString token = parsed->token.value_or(QString());
        co_await manager.removeAllBooks();
        co_await env.secretStore->write(QStringLiteral("auth_token"), token);
        startDetached(manager.synchronise(), *env.log, QStringLiteral("the synchronisation after a user switch"));
    }
    if (self)
        Q_EMIT self->addressChosen(address);
}

} // namespace kovalin

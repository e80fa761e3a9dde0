#include "links/deep_link_router.h"

#include "async/task_runner.h"
#include "base/error.h"
#include "library/jwt_service.h"
#include "links/link_addresses.h"
#include "store/book_download_manager.h"

namespace kovalin {

namespace {
constexpr auto kCategory = "kovalin.links";
}

DeepLinkRouter::DeepLinkRouter(Environment &env, BookDownloadManager &downloadManager, std::function<void(QString)> setLinkUrl)
    : m_env(env), m_downloadManager(downloadManager), m_setLinkUrl(std::move(setLinkUrl))
{
}

QCoro::Task<> DeepLinkRouter::_handleDeepLink(QUrl link)
{
    // QUrl keeps the scheme and host in lower case already; compare without case all the same.
    if (link.scheme().compare(QLatin1String("kovalin"), Qt::CaseInsensitive) != 0
        || link.host().compare(QLatin1String("baca"), Qt::CaseInsensitive) != 0)
        co_return;
    // Taken fully encoded so that an escaped "&" (%26) inside a value is not mistaken for a
    // separator before the query is split.
    const QueryMap query = QueryMap::parse(link.query(QUrl::FullyEncoded));
    const std::optional<QString> contentCode = query.value(QStringLiteral("content"));
    const std::optional<QString> linkToken = query.value(QStringLiteral("token"));
    if (!contentCode)
        co_return;

    // Copied to locals before the first suspension; from here on the coroutine does not touch the
    // router itself. The environment and the manager are references and must outlive it.
    Environment &env = m_env;
    BookDownloadManager &manager = m_downloadManager;
    const auto setLinkUrl = m_setLinkUrl;
    const std::optional<QString> storedToken = co_await env.secretStore->read(QStringLiteral("auth_token"));

    // With no stored token this starts as true, so a link that brings a token signs its user in
    // through the switch branch. With one, the decoded users decide: "a" stored and "b" in the
    // link is a switch, "a" and "a" is not.
    bool isSwitch = !storedToken;
    if (storedToken) {
        try {
            const QString storedUser = JwtService::decode(*storedToken);
            const QString linkUser = JwtService::decode(linkToken.value_or(QString()));
            isSwitch = storedUser != linkUser;
        } catch (const Error &error) {
            // The decoder's messages never quote the token they were given.
            env.log->write(kCategory, QStringLiteral("Error decoding tokens: ") + error.text());
            // Leads to the reader branch, so an undecodable token never reaches clearAllBooks.
            isSwitch = false;
        }
    }

    const QString key = newLinkKey();
    const QString web = env.settings.webHost.origin;
    QString address;
    // Must be tested before isSwitch, which is also true here. The literal text "null" counts as
    // no token.
    if (!storedToken && (!linkToken || *linkToken == QLatin1String("null"))) {
        address = signInAddress(web, key);
    } else if (isSwitch) {
        const QString token = linkToken.value_or(QString());
        address = switchAddress(web, env.settings.readerHost.origin, key, token, *contentCode);
        // If clearing throws, the old token stays stored and the link address is not updated.
        co_await manager.clearAllBooks();
        co_await env.secretStore->write(QStringLiteral("auth_token"), token);
        // Started after the new token is stored, and detached so that the address does not wait
        // for the download.
        startDetached(manager.startInitialDownload(), *env.log, QStringLiteral("the synchronisation after a user switch"));
    } else {
        address = readerAddress(web, *contentCode, key);
    }
    setLinkUrl(address);
}

} // namespace kovalin

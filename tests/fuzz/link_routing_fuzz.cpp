// Link routing, without the secret store and the book synchronisation. Input: UTF-8 text, the link
// on the first line; a second line, when present, is the stored token (possibly empty).
// Checks: parsing the link throws only our error, which never quotes the link; a link read
// back from its re-encoded query gives the same content code and token; with a stored token,
// users are switched only when both tokens decode to different users; every address built lies
// on the configured web origin and decodes back to the key, content code and token it was made
// from; the start address rebuilt from it keeps all of that.

#include "fuzz_support.h"

#include "core/library/auth_token.h"
#include "core/links/link_addresses.h"
#include "core/links/link_intake.h"
#include "core/links/link_router.h"

#include <QStringDecoder>
#include <QUrl>

#include <optional>

using namespace kovalin;

namespace {

struct Origins {
    QString web;
    QString reader;
};
const Origins kOrigins[] = {
    {QStringLiteral("https://web.example"), QStringLiteral("https://reader.example")},
    {QStringLiteral("http://127.0.0.1:9"), QStringLiteral("http://127.0.0.1:9")},
};
// Routing draws a fresh random key; a fixed one keeps the runs repeatable.
const QString kKey = QStringLiteral("0f0e0d0c-0b0a-4908-8706-050403020100");

std::optional<QString> userOf(const QString &token)
{
    try {
        return userCodeOf(token);
    } catch (const Error &) {
        return std::nullopt;
    }
}

QueryMap queryOf(const QUrl &url)
{
    return QueryMap::parse(url.query(QUrl::FullyEncoded));
}

// The percent-decoded path segment after `prefix`, up to the next "/".
std::optional<QString> segmentAfter(const QString &encodedPath, const QString &prefix)
{
    if (!encodedPath.startsWith(prefix))
        return std::nullopt;
    const QString rest = encodedPath.mid(prefix.size());
    const qsizetype slash = rest.indexOf(u'/');
    if (slash < 0 || rest.mid(slash) != QLatin1String("/0"))
        return std::nullopt;
    // Plain UTF-8, keeping a leading byte-order mark as QueryMap does.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return QString(utf8(QByteArray::fromPercentEncoding(rest.left(slash).toLatin1())));
}

void checkAddress(LinkRoute route, const DeepLink &link, const Origins &origins)
{
    const QString address = linkAddress(route, link, kKey, origins.web, origins.reader);
    const QUrl url(address, QUrl::StrictMode);
    const QUrl web(origins.web);
    FUZZ_CHECK(url.isValid());
    FUZZ_CHECK(url.scheme() == web.scheme() && url.host() == web.host() && url.port() == web.port());
    FUZZ_CHECK(url.userInfo().isEmpty() && !url.hasFragment());
    const QueryMap query = queryOf(url);
    FUZZ_CHECK(query.value(QStringLiteral("key")) == kKey);
    const QString path = url.path(QUrl::FullyEncoded);
    switch (route) {
    case LinkRoute::SignIn:
        FUZZ_CHECK(path == QLatin1String("/webapp/public/login") && query.entries().size() == 1);
        break;
    case LinkRoute::Reader:
        FUZZ_CHECK(segmentAfter(path, QStringLiteral("/webapp/public/reader/")) == link.contentCode);
        FUZZ_CHECK(query.entries().size() == 1);
        break;
    case LinkRoute::Switch: {
        FUZZ_CHECK(path == QLatin1String("/webapp/public/autoSignin") && query.entries().size() == 3);
        FUZZ_CHECK(query.value(QStringLiteral("auth_token")) == link.token.value_or(QString()));
        const QUrl target(query.value(QStringLiteral("targetUrl")).value_or(QString()), QUrl::StrictMode);
        const QUrl reader(origins.reader);
        FUZZ_CHECK(target.isValid());
        FUZZ_CHECK(target.scheme() == reader.scheme() && target.host() == reader.host()
                   && target.port() == reader.port());
        FUZZ_CHECK(segmentAfter(target.path(QUrl::FullyEncoded), QStringLiteral("/web/public/reader/"))
                   == link.contentCode);
        break;
    }
    }
    // The web view starts from the rebuilt address: nothing of the route may be lost on the way.
    const QUrl start(rebuildStartAddress(address, origins.web), QUrl::StrictMode);
    FUZZ_CHECK(start.isValid() && start.host() == url.host() && start.port() == url.port());
    FUZZ_CHECK(start.path(QUrl::FullyEncoded) == path);
    const QueryMap startQuery = queryOf(start);
    for (const auto &[name, value] : query.entries())
        FUZZ_CHECK(startQuery.value(name) == value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype newline = input.indexOf(u'\n');
    const QString linkText = newline < 0 ? input : input.left(newline);
    const std::optional<QString> storedToken =
        newline < 0 ? std::nullopt : std::optional<QString>(input.mid(newline + 1));

    QUrl url;
    try {
        url = parseLink(linkText);
    } catch (const Error &error) {
        // The link carries a token: no part of it may reach the log line that quotes this error.
        if (linkText.size() >= 8)
            FUZZ_CHECK(!errorText(error).contains(linkText));
        return 0;
    } catch (...) {
        FUZZ_FOREIGN_EXCEPTION();
    }

    std::optional<DeepLink> link;
    try {
        link = readDeepLink(url);
    } catch (...) {
        FUZZ_FOREIGN_EXCEPTION();
    }
    if (!link)
        return 0;

    // The link a second start hands over is the text of this one: rebuilt from its decoded
    // query, it must lead to the same content code and token.
    const QueryMap query = queryOf(url);
    const std::optional<DeepLink> again =
        readDeepLink(QUrl(QStringLiteral("kovalin://baca?") + query.toQuery(), QUrl::StrictMode));
    FUZZ_CHECK(again == link);

    LinkDecision decision;
    try {
        decision = decideLinkRoute(*link, storedToken);
    } catch (...) {
        FUZZ_FOREIGN_EXCEPTION();
    }
    if (storedToken && decision.route == LinkRoute::Switch) {
        const std::optional<QString> storedUser = userOf(*storedToken);
        const std::optional<QString> linkUser = userOf(link->token.value_or(QString()));
        FUZZ_CHECK(storedUser && linkUser && *storedUser != *linkUser);
    }
    if (storedToken)
        FUZZ_CHECK(decision.route != LinkRoute::SignIn);
    if (decision.decodeError) {
        for (const QString &token : {storedToken.value_or(QString()), link->token.value_or(QString())}) {
            if (token.size() >= 8 && token.contains(u'.'))
                FUZZ_CHECK(!decision.decodeError->contains(token));
        }
    }

    // Every route's address, not only the one chosen, is built from what a link can carry.
    for (const Origins &origins : kOrigins) {
        for (const LinkRoute route : {LinkRoute::SignIn, LinkRoute::Switch, LinkRoute::Reader})
            checkAddress(route, *link, origins);
    }
    return 0;
}

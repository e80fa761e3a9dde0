#pragma once

#include "core/environment.h"

#include <QCoroTask>
#include <QUrl>

#include <functional>
#include <optional>

namespace kovalin {

class BookSync;

// What routing reads from a published link.
struct DeepLink {
    QString contentCode;
    std::optional<QString> token;
    bool operator==(const DeepLink &) const = default;
};

// The content code and token of a `kovalin://baca` link; nullopt for any other link and for
// one that names no content, which routing ignores.
std::optional<DeepLink> readDeepLink(const QUrl &link);

enum class LinkRoute { SignIn, Switch, Reader };

struct LinkDecision {
    LinkRoute route = LinkRoute::Reader;
    // The text of the error that stopped the tokens' comparison (never quoting a token).
    std::optional<QString> decodeError;
};

// Where a link leads, given the token stored for the signed-in user (if any). With a stored
// token, only a link token of another user switches users; a token that cannot be decoded
// never does, so a malformed link cannot clear the signed-in user's books.
LinkDecision decideLinkRoute(const DeepLink &link, const std::optional<QString> &storedToken);

// The address of the web application that a route shows.
QString linkAddress(LinkRoute route, const DeepLink &link, const QString &key, const QString &webOrigin,
                    const QString &readerOrigin);

// Turns a published link into the address online mode shows: the sign-in, switch or reader
// address, switching users on the way when the link's token belongs to someone else.
class DeepLinkRouter {
public:
    // setLinkUrl is the root state's update of its link address.
    DeepLinkRouter(Environment &env, BookSync &downloadManager, std::function<void(QString)> setLinkUrl);

    // Failures of the token read, the clearing or the token write end the routing and reach
    // the caller; a token that does not decode is logged and leads to the reader address.
    QCoro::Task<> _handleDeepLink(QUrl link);

private:
    Environment &m_env;
    BookSync &m_downloadManager;
    std::function<void(QString)> m_setLinkUrl;
};

} // namespace kovalin

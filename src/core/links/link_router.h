#pragma once

#include "core/base/debug_log.h"
#include "core/config/settings.h"
#include "core/platform/secret_store.h"

#include <QObject>

#include <QCoroTask>
#include <QUrl>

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

// Turns a received link into the address online mode shows: the sign-in, switch or reader
// address, switching users on the way when the link's token belongs to someone else.
class LinkRouter : public QObject {
    Q_OBJECT
public:
    LinkRouter(const Settings &settings, std::shared_ptr<SecretStore> secrets, BookSync &sync, DebugLog &log,
               QObject *parent = nullptr);

    // Failures of the token read, the clearing or the token write end the routing and reach
    // the caller; a token that does not decode is logged and leads to the reader address.
    QCoro::Task<> route(QUrl link);

Q_SIGNALS:
    void addressChosen(const QString &address);

private:
    QString m_webOrigin;
    QString m_readerOrigin;
    std::shared_ptr<SecretStore> m_secrets;
    BookSync &m_sync;
    DebugLog &m_log;
};

} // namespace kovalin

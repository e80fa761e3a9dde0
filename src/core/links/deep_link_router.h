#pragma once

#include "environment.h"

#include <QCoroTask>
#include <QUrl>

#include <functional>

namespace kovalin {

class BookDownloadManager;

// Turns a published link into the address online mode shows: the sign-in, switch or reader
// address, switching users on the way when the link's token belongs to someone else.
class DeepLinkRouter {
public:
    // setLinkUrl is the root state's update of its link address.
    DeepLinkRouter(Environment &env, BookDownloadManager &downloadManager, std::function<void(QString)> setLinkUrl);

    // Failures of the token read, the clearing or the token write end the routing and reach
    // the caller; a token that does not decode is logged and leads to the reader address.
    QCoro::Task<> _handleDeepLink(QUrl link);

private:
    Environment &m_env;
    BookDownloadManager &m_downloadManager;
    std::function<void(QString)> m_setLinkUrl;
};

} // namespace kovalin

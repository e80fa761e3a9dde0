#include "server/client_connection.h"

namespace kovalin::demo {

// Windows gives no cheap way to find the socket by its ports: stalls then last their whole
// limit and a reset becomes an orderly close, which a client sees as the same cut-off answer.
ClientConnection::ClientConnection(const httplib::Request &) {}

bool ClientConnection::closedByClient() const
{
    return false;
}

void ClientConnection::reset() const {}

void ClientConnection::endSending() const {}

} // namespace kovalin::demo

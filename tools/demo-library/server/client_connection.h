#pragma once

#include <cstdint>

namespace httplib {
struct Request;
} // namespace httplib

namespace kovalin::demo {

// The connection a request came in on, for faults that act on the connection itself. The
// server library hands its handlers no socket, so it is found by the request's two ports.
// Valid while the request is being answered.
class ClientConnection {
public:
    explicit ClientConnection(const httplib::Request &request);

    // True once the client has closed its end; always false where that cannot be told.
    bool closedByClient() const;
    // Drops the connection with a TCP reset (unsent bytes are lost) where the platform allows;
    // otherwise it ends in order when the server closes it.
    void reset() const;
    // Ends the server's side of the connection in order (a FIN) after what was sent, so that a
    // body without a length ends there, whatever keep-alive the client asked for.
    void endSending() const;

private:
    std::intptr_t m_socket = -1;
};

} // namespace kovalin::demo

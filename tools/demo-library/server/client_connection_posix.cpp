#include "server/client_connection.h"

#include <httplib.h>

#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace kovalin::demo {

namespace {

int portOf(const sockaddr_storage &address)
{
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    return -1;
}

bool connects(int descriptor, int localPort, int remotePort)
{
    sockaddr_storage local{};
    sockaddr_storage remote{};
    socklen_t localSize = sizeof local;
    socklen_t remoteSize = sizeof remote;
    return getsockname(descriptor, reinterpret_cast<sockaddr *>(&local), &localSize) == 0
           && getpeername(descriptor, reinterpret_cast<sockaddr *>(&remote), &remoteSize) == 0
           && portOf(local) == localPort && portOf(remote) == remotePort;
}

// The open descriptors: Linux lists them; elsewhere the low ones are tried.
std::vector<int> openDescriptors()
{
    std::vector<int> descriptors;
    if (DIR *folder = opendir("/proc/self/fd")) {
        while (const dirent *entry = readdir(folder)) {
            if (entry->d_name[0] != '.')
                descriptors.push_back(std::atoi(entry->d_name));
        }
        closedir(folder);
        return descriptors;
    }
    for (int descriptor = 3; descriptor < 4096; ++descriptor)
        descriptors.push_back(descriptor);
    return descriptors;
}

} // namespace

ClientConnection::ClientConnection(const httplib::Request &request)
{
    if (request.local_port <= 0 || request.remote_port <= 0)
        return;
    for (const int descriptor : openDescriptors()) {
        if (connects(descriptor, request.local_port, request.remote_port)) {
            m_socket = descriptor;
            return;
        }
    }
}

bool ClientConnection::closedByClient() const
{
    if (m_socket < 0)
        return false;
    pollfd watched{int(m_socket), POLLIN, 0};
#ifdef POLLRDHUP
    watched.events |= POLLRDHUP;
#endif
    if (poll(&watched, 1, 0) <= 0)
        return false;
    if (watched.revents & (POLLHUP | POLLERR | POLLNVAL))
        return true;
#ifdef POLLRDHUP
    if (watched.revents & POLLRDHUP)
        return true;
#endif
    char next = 0;
    return recv(int(m_socket), &next, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

void ClientConnection::reset() const
{
    if (m_socket < 0)
        return;
    // The server library shuts a connection down in order (a FIN) before it closes it; a
    // connect to no address makes Linux drop the connection with a reset at once, and a
    // zero linger makes the later close abortive wherever that does not work.
    const linger abortive{1, 0};
    setsockopt(int(m_socket), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    sockaddr nowhere{};
    nowhere.sa_family = AF_UNSPEC;
    connect(int(m_socket), &nowhere, sizeof nowhere);
}

void ClientConnection::endSending() const
{
    if (m_socket >= 0)
        shutdown(int(m_socket), SHUT_WR);
}

} // namespace kovalin::demo

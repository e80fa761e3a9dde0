/*
 * Notes every request in a hook that runs before routing on httplib's threads, under the mutex
 * that received() takes to copy the list out to the test.
 */
#include "http_test_server.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace kovalin::test {

HttpTestServer::HttpTestServer()
{
    m_server.set_pre_routing_handler([this](const httplib::Request &request, httplib::Response &) {
        Received received{request.path, {}, request.target};
        for (const auto &[name, value] : request.headers) {
            std::string lower = name;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return char(std::tolower(c)); });
            received.headers.emplace(lower, value);
        }
        std::lock_guard lock(m_mutex);
        m_received.push_back(std::move(received));
        // Unhandled hands the request on to the routes, so noting it does not change the answer.
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

HttpTestServer::~HttpTestServer()
{
    m_server.stop();
    if (m_thread.joinable())
        m_thread.join();
}

void HttpTestServer::start()
{
    m_port = m_server.bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("cannot bind a test server");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // Waits until the listener runs: a stop() that came before it would end nothing, and the
    // destructor's join() would then wait forever.
    while (!m_server.is_running())
        std::this_thread::yield();
}

std::vector<HttpTestServer::Received> HttpTestServer::received()
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

} // namespace kovalin::test

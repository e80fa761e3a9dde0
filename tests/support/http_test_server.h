#pragma once

#include <httplib.h>

#include <QString>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kovalin::test {

// An HTTP server on 127.0.0.1 and a free port, run on its own thread, that remembers the
// headers of every request it received. Routes are added before start().
class HttpTestServer {
public:
    struct Received {
        std::string path;
        std::multimap<std::string, std::string> headers; // names in lower case
        std::string target;                              // path and query as sent, still percent-encoded
        bool has(const std::string &name) const { return headers.count(name) > 0; }
        std::string value(const std::string &name) const
        {
            const auto it = headers.find(name);
            return it == headers.end() ? std::string() : it->second;
        }
    };

    HttpTestServer();
    ~HttpTestServer();

    httplib::Server &server() { return m_server; }
    void start();
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    int port() const { return m_port; }
    std::vector<Received> received();

private:
    httplib::Server m_server;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<Received> m_received;
    int m_port = 0;
};

} // namespace kovalin::test

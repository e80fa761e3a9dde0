#pragma once

#include "auth/jwt_signer.h"
#include "auth/read_token_registry.h"
#include "catalogue/catalogue.h"
#include "lending/member_registry.h"
#include "server/fault_plan.h"
#include "server/request_journal.h"
#include "web/web_app.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace kovalin::demo {

// The library's HTTP API and web application on 127.0.0.1, over the catalogue and the members' loans.
class LibraryServer {
public:
    LibraryServer(const Catalogue &catalogue, MemberRegistry &members, const JwtSigner &signer);
    ~LibraryServer();
    LibraryServer(const LibraryServer &) = delete;
    LibraryServer &operator=(const LibraryServer &) = delete;

    // Binds 127.0.0.1 at the port, or at a free one for 0; gives the port. Clients may connect
    // from here on; they are answered once listen() runs. Throws std::runtime_error.
    int bind(int port);
    // "http://127.0.0.1:<port>"
    const std::string &origin() const { return m_origin; }
    // Answers requests until stop(); false when it could not start.
    bool listen();
    // Makes listen() return; safe to call from another thread, even before listen() has begun.
    void stop();
    // The faults the API routes play (none at first).
    FaultPlan &faults() { return m_faults; }

private:
    void addRoutes();
    void record(const httplib::Request &request);
    // The user a request's bearer token names; answers 401 and gives nullopt when there is none.
    std::optional<int> authenticate(const httplib::Request &request, httplib::Response &response) const;

    void login(const httplib::Request &request, httplib::Response &response) const;
    void borrowList(const httplib::Request &request, httplib::Response &response) const;
    void readContent(const httplib::Request &request, httplib::Response &response);
    void getContent(const httplib::Request &request, httplib::Response &response) const;
    void cover(const httplib::Request &request, httplib::Response &response) const;
    void changeLoan(const httplib::Request &request, httplib::Response &response, bool borrow);
    void catalogue(httplib::Response &response) const;
    void setFaults(const httplib::Request &request, httplib::Response &response);

    const Catalogue &m_catalogue;
    MemberRegistry &m_members;
    const JwtSigner &m_signer;
    ReadTokenRegistry m_readTokens;
    RequestJournal m_journal;
    std::string m_origin;
    // After m_origin, which it reads.
    WebApp m_web;
    // Before the server, whose threads may still be in a fault while it stops.
    FaultPlan m_faults;
    std::unique_ptr<httplib::Server> m_http;
    std::atomic<bool> m_listenEnded = false;
};

} // namespace kovalin::demo

#pragma once

#include "auth/jwt_signer.h"
#include "catalogue/catalogue.h"
#include "lending/member_registry.h"
#include "web/web_pages.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace kovalin::demo {

// The library's web application under /webapp/public/, and its reader under /web/public/ as
// well, since the demo service plays the reader host too. A browser is signed in by a cookie
// holding a random session id of its own: the API's JWT travels only in addresses the client
// reads, never into the web engine's cookie store.
class WebApp {
public:
    static constexpr const char *sessionCookie = "kovalin_demo_session";

    // `origin` is read on every request: it is known only once the server is bound.
    WebApp(const Catalogue &catalogue, MemberRegistry &members, const JwtSigner &signer, const std::string &origin);

    // Registers the pages, and last a catch-all that answers every other address under the
    // application's folders with an HTML 404; routes under other folders are not affected.
    void addRoutes(httplib::Server &http);

private:
    std::optional<WebUser> userOf(std::string_view token) const;
    std::optional<WebUser> sessionUser(const httplib::Request &request) const;
    std::string openSession(int userCode) const;
    void closeSession(const httplib::Request &request) const;
    std::vector<WebUser> users() const;

    void signIn(const httplib::Request &request, httplib::Response &response) const;
    void catalogue(const httplib::Request &request, httplib::Response &response) const;
    void changeLoan(const httplib::Request &request, httplib::Response &response, bool borrow) const;
    void bookshelf(const httplib::Request &request, httplib::Response &response) const;
    void reader(const httplib::Request &request, httplib::Response &response) const;
    void content(const httplib::Request &request, httplib::Response &response) const;
    void autoSignin(const httplib::Request &request, httplib::Response &response) const;

    const Catalogue &m_catalogue;
    MemberRegistry &m_members;
    const JwtSigner &m_signer;
    const std::string &m_origin;
    mutable std::mutex m_sessionsMutex;
    mutable std::map<std::string, int, std::less<>> m_sessions;
};

} // namespace kovalin::demo

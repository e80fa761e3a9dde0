/*
 * Answers a browser's requests for pages, loans and PDFs by finding the signed-in user, consulting
 * the catalogue and the members, and passing the result to the page builders. Signing in, by form
 * or by a link with a token, stores a random id in a session map and sends it as a cookie; later
 * requests are matched to a user through that id. The map is the only state changed here directly,
 * and its mutex guards it because handlers run on several server threads. Loans live in the member
 * registry.
 */
#include "web/web_app.h"

#include "auth/secure_random.h"
#include "server/file_stream.h"

#include "server/book_item.h"
#include "web/html_text.h"

#include <QFile>

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <regex>

namespace kovalin::demo {

namespace {

using httplib::Request;
using httplib::Response;

// The reader host's pages live under /web/, the application's under /webapp/; the one sign-in
// serves both, so the cookie is set for each folder.
constexpr const char *cookiePaths[] = {"/webapp/", "/web/"};

void sendPage(Response &response, int status, const std::string &html)
{
    response.status = status;
    // Every page depends on who is signed in, so none may come back from a cache after a sign-in or out.
    response.set_header("Cache-Control", "no-store");
    response.set_content(html, "text/html; charset=utf-8");
}

void setSessionCookies(Response &response, const std::string &token, long long maxAgeSeconds)
{
    // set_header adds a header rather than replacing one, so both cookies go out. An empty token
    // with a maximum age of 0 makes the browser drop them, which works only while the name and
    // paths equal those used at sign-in.
    for (const char *path : cookiePaths) {
        response.set_header("Set-Cookie", std::string(WebApp::sessionCookie) + '=' + token + "; Path=" + path
                                              + "; Max-Age=" + std::to_string(maxAgeSeconds)
                                              + "; HttpOnly; SameSite=Lax");
    }
}

std::string lowerCase(std::string_view text)
{
    std::string lower(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which plain char can hold for non-ASCII bytes.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return lower;
}

std::string_view trimmed(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    // At least one other character exists here, so the second search cannot fail. For " ab " first
    // is 1 and the last is 2, giving a length of 2.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Whether the sign-in link may send the browser on to `target`: an address on this service
// itself, or a reader path; anything else would make the service an open redirect.
bool isOwnAddress(std::string_view target, std::string_view origin)
{
    // Browsers read "\" as "/" and drop tabs and line breaks inside an address, so a target that
    // holds any of them could reach another host than the one checked here.
    for (const char c : target) {
        // Read as unsigned, so bytes of non-ASCII text count as 0x80 and above and are refused
        // along with spaces and control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f || c == '\\')
            return false;
    }
    // The pattern must cover the whole target: "/web/public/reader/B1/0?x=1" passes, while an
    // extra path segment or a "#" part fails. Such a path names no host, so the browser stays on
    // this service.
    static const std::regex readerPath(R"(/(webapp|web)/public/reader/[^/?#]+/0(\?[^#]*)?)");
    if (std::regex_match(target.begin(), target.end(), readerPath))
        return true;
    const std::size_t schemeEnd = origin.find("://");
    if (schemeEnd == std::string_view::npos)
        return false;
    const std::string_view authority = origin.substr(schemeEnd + 3);
    for (const std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
        if (target.size() >= scheme.size() && lowerCase(target.substr(0, scheme.size())) == scheme) {
            const std::string_view rest = target.substr(scheme.size());
            // The whole authority must match, so "host:port@elsewhere" and "host:port.elsewhere" fail.
            return rest.substr(0, rest.find_first_of("/?#")) == authority;
        }
    }
    // An empty target ends here as well: it passes the character loop but matches neither the
    // reader path nor a scheme.
    return false;
}

std::vector<std::string> codeList(const std::string &text)
{
    std::vector<std::string> codes;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        // Without a further comma find() gives npos, which min() turns into the end of the text;
        // begin then moves past the size and the loop ends. "a, ,b" gives "a" and "b", and empty
        // text gives an empty list.
        const std::size_t end = std::min(text.find(',', begin), text.size());
        const std::string_view code = trimmed(std::string_view(text).substr(begin, end - begin));
        if (!code.empty())
            codes.emplace_back(code);
        begin = end + 1;
    }
    return codes;
}

} // namespace

WebApp::WebApp(const Catalogue &catalogue, MemberRegistry &members, const JwtSigner &signer, const std::string &origin)
    : m_catalogue(catalogue), m_members(members), m_signer(signer), m_origin(origin)
{
}

void WebApp::addRoutes(httplib::Server &http)
{
    // The handlers capture this object, so it must outlive the server they are registered with.
    http.Get("/webapp/public/", [this](const Request &request, Response &response) {
        sendPage(response, 200, startPage(users(), sessionUser(request)));
    });
    // The client's way back to the start loads the folder without its slash.
    http.Get("/webapp/public", [](const Request &request, Response &response) {
        // request.target still holds the query as it was sent, so "?a=1" is carried over without
        // being decoded and encoded again.
        const std::size_t question = request.target.find('?');
        response.set_redirect(webpath::start
                              + (question == std::string::npos ? std::string() : request.target.substr(question)));
    });
    http.Get(webpath::login, [this](const Request &request, Response &response) {
        sendPage(response, 200, loginPage(users(), sessionUser(request), false));
    });
    http.Post(webpath::login, [this](const Request &request, Response &response) { signIn(request, response); });
    http.Get(webpath::logout, [this](const Request &request, Response &response) {
        // The session is removed on the server as well as in the browser, so a copy of the cookie
        // no longer signs anyone in.
        closeSession(request);
        setSessionCookies(response, std::string(), 0);
        sendPage(response, 200, loggedOutPage());
    });
    http.Get("/webapp/public/autoSignin",
             [this](const Request &request, Response &response) { autoSignin(request, response); });
    http.Get(webpath::catalogue, [this](const Request &request, Response &response) { catalogue(request, response); });
    http.Post(webpath::borrow,
              [this](const Request &request, Response &response) { changeLoan(request, response, true); });
    http.Post(webpath::giveBack,
              [this](const Request &request, Response &response) { changeLoan(request, response, false); });
    http.Get(webpath::bookshelf, [this](const Request &request, Response &response) { bookshelf(request, response); });
    // The folder group is non-capturing, which keeps the content code at matches[1], where
    // reader() looks for it.
    http.Get(R"(/(?:webapp|web)/public/reader/([^/]+)/0)",
             [this](const Request &request, Response &response) { reader(request, response); });
    http.Get(R"(/webapp/public/content/([^/]+)\.pdf)",
             [this](const Request &request, Response &response) { content(request, response); });

    // cpp-httplib runs the first handler whose pattern matches, so these broad patterns must come
    // after the routes above or they would hide them.
    const auto notFound = [this](const Request &request, Response &response) {
        sendPage(response, 404, notFoundPage(sessionUser(request), request.path));
    };
    for (const char *folder : {"/webapp/.*", "/web/.*"}) {
        http.Get(folder, notFound);
        http.Post(folder, notFound);
    }
}

std::optional<WebUser> WebApp::userOf(std::string_view token) const
{
    // A valid token is not enough by itself: the code it carries must also belong to a member the
    // registry knows, or the caller gets nullopt.
    const std::optional<int> code = m_signer.verify(token, JwtSigner::Clock::now());
    if (!code)
        return std::nullopt;
    std::optional<std::string> name = m_members.nameOf(*code);
    if (!name)
        return std::nullopt;
    return WebUser{*code, std::move(*name)};
}

namespace {

// The session ids of the request's cookies, in the order the browser sent them.
std::vector<std::string> sessionIdsOf(const Request &request)
{
    // The "=" belongs to the prefix, so a cookie whose name merely begins with the session
    // cookie's name is not taken for it.
    const std::string prefix = std::string(WebApp::sessionCookie) + '=';
    std::vector<std::string> ids;
    // A request may carry several Cookie headers, and each may hold several pairs split by ";".
    // Trimming removes the space that usually follows the semicolon.
    for (std::size_t i = 0; i < request.get_header_value_count("Cookie"); ++i) {
        const std::string header = request.get_header_value("Cookie", i);
        std::size_t begin = 0;
        while (begin < header.size()) {
            const std::size_t end = std::min(header.find(';', begin), header.size());
            const std::string_view pair = trimmed(std::string_view(header).substr(begin, end - begin));
            if (pair.substr(0, prefix.size()) == prefix)
                ids.emplace_back(pair.substr(prefix.size()));
            begin = end + 1;
        }
    }
    return ids;
}

} // namespace

// Tries the ids in turn and returns the first that leads to a known member, so a stale cookie sent
// ahead of a live one does not sign the user out. Gives nullopt when none does.
std::optional<WebUser> WebApp::sessionUser(const Request &request) const
{
    for (const std::string &id : sessionIdsOf(request)) {
        std::optional<int> code;
        {
            // The lock covers the map lookup alone; the code is copied out so that the member
            // lookup runs without holding it.
            std::lock_guard lock(m_sessionsMutex);
            const auto found = m_sessions.find(id);
            if (found != m_sessions.end())
                code = found->second;
        }
        std::optional<std::string> name = code ? m_members.nameOf(*code) : std::nullopt;
        if (name)
            return WebUser{*code, std::move(*name)};
    }
    return std::nullopt;
}

// Each call makes a new id, so one member can be signed in from two browsers and closing one
// session leaves the other open.
std::string WebApp::openSession(int userCode) const
{
    std::string id = secureRandomHex(32);
    std::lock_guard lock(m_sessionsMutex);
    m_sessions[id] = userCode;
    return id;
}

void WebApp::closeSession(const Request &request) const
{
    std::lock_guard lock(m_sessionsMutex);
    // Drops all ids the request carries, because sessionUser() would otherwise fall through to one
    // that was left. Erasing an unknown id does nothing.
    for (const std::string &id : sessionIdsOf(request))
        m_sessions.erase(id);
}

std::vector<WebUser> WebApp::users() const
{
    std::vector<WebUser> list;
    // The loop has no upper bound of its own: it stops at the first code without a name, so
    // members must be numbered without gaps to be listed in full.
    for (int code = MemberRegistry::firstUserCode;; ++code) {
        std::optional<std::string> name = m_members.nameOf(code);
        if (!name)
            return list;
        list.push_back({code, std::move(*name)});
    }
}

void WebApp::signIn(const Request &request, Response &response) const
{
    const std::string text = request.get_param_value("user");
    int code = 0;
    // The whole text must be one number in int range: "12x" stops before the end, empty text is an
    // error, and so is a number too large for int. These never reach the name lookup.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code);
    const std::optional<std::string> name = error == std::errc() && end == text.data() + text.size() && !text.empty()
                                                ? m_members.nameOf(code)
                                                : std::nullopt;
    if (!name) {
        // A refused choice shows the form again and leaves any session the browser already has
        // untouched.
        sendPage(response, 400, loginPage(users(), sessionUser(request), true));
        return;
    }
    const std::string token = m_signer.issue(code, *name, JwtSigner::Clock::now());
    // The cookie gets its own session id, not the token, but lasts as long as the token does: a
    // lifetime of one hour would give Max-Age=3600.
    setSessionCookies(response, openSession(code), std::chrono::seconds(JwtSigner::lifetime).count());
    // The desktop client takes the token from this address.
    response.set_redirect(std::string(webpath::start) + "?token=" + encodeUriComponent(token));
}

void WebApp::catalogue(const Request &request, Response &response) const
{
    const std::optional<WebUser> user = sessionUser(request);
    std::vector<CatalogueEntry> entries;
    // The entries hold pointers to the catalogue's books rather than copies, so those books must
    // stay in place until the page has been built.
    for (const Book &book : m_catalogue.books())
        entries.push_back({&book, user && m_members.hasBorrowed(user->code, book.contentCode)});
    // A null pointer means no notice: is_borrow is missing or not "1", or the catalogue does not
    // know the code.
    const Book *justBorrowed =
        request.get_param_value("is_borrow") == "1" ? m_catalogue.find(request.get_param_value("content")) : nullptr;
    sendPage(response, 200, cataloguePage(user, entries, justBorrowed));
}

void WebApp::changeLoan(const Request &request, Response &response, bool borrow) const
{
    const std::optional<WebUser> user = sessionUser(request);
    if (!user) {
        response.set_redirect(webpath::login);
        return;
    }
    const std::string code = request.get_param_value("content_code");
    // Checked before either branch, so neither a loan nor a return is passed on for a code the
    // catalogue lacks.
    if (!m_catalogue.find(code)) {
        sendPage(response, 404, notFoundPage(user, code));
        return;
    }
    if (borrow) {
        m_members.borrow(user->code, code, QDateTime::currentDateTime());
        // The desktop client starts its download when it sees is_borrow=1.
        response.set_redirect(std::string(webpath::catalogue) + "?is_borrow=1&content=" + encodeUriComponent(code));
    } else {
        // Like borrowing, this ends in a redirect, so reloading the page that follows repeats a
        // GET and not the form's POST.
        m_members.giveBack(user->code, code);
        response.set_redirect(webpath::bookshelf);
    }
}

void WebApp::bookshelf(const Request &request, Response &response) const
{
    const std::optional<WebUser> user = sessionUser(request);
    std::vector<ShelfEntry> loans;
    if (user) {
        for (const Loan &loan : m_members.loansOf(user->code)) {
            // A loan whose book is not in the catalogue is left off the shelf, since there would
            // be nothing to show for it.
            if (const Book *book = m_catalogue.find(loan.contentCode))
                loans.push_back(
                    {book, bookItem(*book, m_origin, &loan).at("returning_date_formatted").get<std::string>()});
        }
    }
    // An absent parameter stays nullopt and the page says nothing about offline books; a present
    // but empty one becomes an empty list, which the page reports as no books offline.
    std::optional<std::vector<std::string>> downloaded;
    if (request.has_param("downloaded_books"))
        downloaded = codeList(request.get_param_value("downloaded_books"));
    sendPage(response, 200, bookshelfPage(user, loans, downloaded));
}

void WebApp::reader(const Request &request, Response &response) const
{
    const std::optional<WebUser> user = sessionUser(request);
    const Book *book = m_catalogue.find(request.matches[1]);
    if (!book) {
        sendPage(response, 404, notFoundPage(user, request.path));
        return;
    }
    // Someone not signed in is told so before any loan is looked up. All three outcomes answer 200
    // and differ only in what the page holds under the book's heading.
    const ReaderAccess access = !user                                                  ? ReaderAccess::NotSignedIn
                                : m_members.hasBorrowed(user->code, book->contentCode) ? ReaderAccess::Granted
                                                                                       : ReaderAccess::NotBorrowed;
    sendPage(response, 200, readerPage(user, *book, access));
}

void WebApp::content(const Request &request, Response &response) const
{
    const std::optional<WebUser> user = sessionUser(request);
    const Book *book = m_catalogue.find(request.matches[1]);
    if (!book) {
        sendPage(response, 404, notFoundPage(user, request.path));
        return;
    }
    // The PDF has an address of its own, so the loan is checked here too and not just on the
    // reader page. Without a user the status is 401; with a user but no loan it is 403.
    if (!user || !m_members.hasBorrowed(user->code, book->contentCode)) {
        sendPage(response, user ? 403 : 401, contentRefusedPage(user));
        return;
    }
    // The file is opened before streaming is set up, while a failure can still be answered with a
    // 500 page. Shared ownership lets the stream keep it open after this handler returns.
    auto file = std::make_shared<QFile>(book->pdfFile);
    if (!file->open(QIODevice::ReadOnly)) {
        sendPage(response, 500, contentRefusedPage(user));
        return;
    }
    response.set_header("Cache-Control", "no-store");
    // Encoding the code keeps quotes and line breaks out of the header, where they would end the
    // file name or the header early.
    response.set_header("Content-Disposition",
                        "inline; filename=\"" + encodeUriComponent(book->contentCode) + ".pdf\"");
    streamFile(response, file, "application/pdf");
}

void WebApp::autoSignin(const Request &request, Response &response) const
{
    const std::string token = request.get_param_value("auth_token");
    const std::optional<WebUser> user = userOf(token);
    if (!user) {
        // A page rather than a 4xx: the client words any 4xx as a connection problem.
        sendPage(response, 200, signInLinkInvalidPage());
        return;
    }
    // From here the browser relies on the cookie: unlike signIn(), this redirect does not add the
    // token to the address.
    setSessionCookies(response, openSession(user->code), std::chrono::seconds(JwtSigner::lifetime).count());
    const std::string target = request.get_param_value("targetUrl");
    // A target that is refused or missing does not undo the sign-in; the browser just lands on the
    // start page.
    response.set_redirect(isOwnAddress(target, m_origin) ? target : std::string(webpath::start));
}

} // namespace kovalin::demo

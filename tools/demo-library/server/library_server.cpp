/*
 * Runs the demo library's HTTP service on the loopback address. A client logs in for a signed
 * token, lists its loans, trades a borrowed book's code for a read token, and fetches the PDF with
 * that. A hook ahead of routing journals requests, and the fault plan sits in front of the four
 * GET routes a reading client uses. The constructor registers the routes; bind must then come
 * before listen, since it opens the port and sets the origin that book items are built with.
 * listen blocks, so stop has to come from another thread.
 */
#include "server/library_server.h"
#include "server/file_stream.h"

#include "server/book_item.h"

#include <QFile>

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/socket.h>
#endif

namespace kovalin::demo {

namespace {

using httplib::Request;
using httplib::Response;
using Json = nlohmann::ordered_json;

// Used for the routes and again in record, which leaves this path out of the journal, so the two
// cannot drift apart.
constexpr const char *journalPath = "/demo/api/journal";
constexpr const char *faultsPath = "/demo/api/faults";

void sendJson(Response &response, int status, const Json &body)
{
    response.status = status;
    // Replacing bad UTF-8 keeps a header or code that a client garbled from failing the answer.
    response.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

// Repeats the HTTP status inside the body: 404 with "Not found" sends {"code":404,"message":"Not
// found"}, in that order because Json keeps insertion order.
void sendStatus(Response &response, int status, const std::string &message)
{
    sendJson(response, status, Json{{"code", status}, {"message", message}});
}

// Null data leaves the "data" key out altogether, so an answer with nothing to report is just the
// code and the message.
void sendSuccess(Response &response, Json data = nullptr)
{
    Json body = {{"code", 200}, {"message", "Success"}};
    if (!data.is_null())
        body["data"] = std::move(data);
    sendJson(response, 200, body);
}

// Texts for answers that carry no message of their own; a status not listed here, such as 416,
// becomes "Error".
std::string statusMessage(int status)
{
    switch (status) {
    case 400: return "Bad request";
    case 401: return "Unauthenticated";
    case 403: return "Forbidden";
    case 404: return "Not found";
    case 405: return "Method not allowed";
    case 413: return "Payload too large";
    case 500: return "Internal server error";
    default: return "Error";
    }
}

std::string lowerCase(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char holding a non-ASCII byte can be.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Accepts the user code as a JSON integer or as a string, so 7 and "7" both give 7, while 7.0,
// true and "7a" give nullopt.
std::optional<int> parseUserCode(const nlohmann::json &value)
{
    if (value.is_number_integer()) {
        const auto code = value.get<std::int64_t>();
        // The range is checked on the 64-bit value before narrowing; 2147483648 would not fit an
        // int and gives nullopt.
        return code >= 0 && code <= std::numeric_limits<int>::max() ? std::optional<int>(int(code)) : std::nullopt;
    }
    if (!value.is_string())
        return std::nullopt;
    const std::string &text = value.get_ref<const std::string &>();
    int code = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code);
    // from_chars stops at the first character that is not part of the number, so "12x" parses as
    // 12 with end at the "x"; comparing end with the end of the text refuses it. A number too
    // large for int arrives here as an error.
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return code;
}

// The "content_code" of a JSON body, or nullopt after answering 400.
std::optional<std::string> contentCodeOf(const Request &request, Response &response)
{
    // With false as the last argument a syntax error yields a discarded value instead of an
    // exception. That value is not an object, so the check below answers 400 for it too.
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("content_code") || !body.at("content_code").is_string()) {
        sendStatus(response, 400, "content_code is required");
        return std::nullopt;
    }
    return body.at("content_code").get<std::string>();
}

} // namespace

LibraryServer::LibraryServer(const Catalogue &catalogue, MemberRegistry &members, const JwtSigner &signer)
    : m_catalogue(catalogue), m_members(members), m_signer(signer), m_web(catalogue, members, signer, m_origin),
      m_http(std::make_unique<httplib::Server>())
{
    addRoutes();
}

// Defined here, where httplib::Server is a complete type, because destroying m_http has to delete
// one.
LibraryServer::~LibraryServer() = default;

// Port 0 lets the system pick a free port. Returns the port really in use, and throws when the
// address cannot be bound.
int LibraryServer::bind(int port)
{
    const std::string host = "127.0.0.1";
    const int bound = port == 0 ? m_http->bind_to_any_port(host) : (m_http->bind_to_port(host, port) ? port : -1);
    if (bound <= 0)
        throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port));
    m_origin = "http://" + host + ":" + std::to_string(bound);
    return bound;
}

// Blocks until the server stops. The flag is set on failure as well, so that a stop waiting for
// the accept loop does not wait forever for one that never ran.
bool LibraryServer::listen()
{
    const bool listened = m_http->listen_after_bind();
    m_listenEnded = true;
    return listened;
}

// Needs a listen that is running, has ended or is about to start; otherwise the wait below has
// nothing to end it.
void LibraryServer::stop()
{
    // httplib ignores a stop that comes before its accept loop runs, and a SIGTERM can arrive
    // right after the address is printed; wait for the loop, which starts within moments.
    while (!m_http->is_running() && !m_listenEnded)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A stalled answer would keep its thread, and the server's stop waits for every thread.
    m_faults.release();
    m_http->stop();
}

void LibraryServer::addRoutes()
{
    httplib::Server &http = *m_http;
    // httplib's default adds SO_REUSEPORT, with which a second instance shares a taken port
    // without a word; a port given with --port must be refused when it is busy.
    http.set_socket_options([](socket_t socket) {
#ifndef _WIN32
        // Still lets a restarted server take its port while old connections linger in TIME_WAIT.
        const int on = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#else
        (void)socket;
#endif
    });
    // Runs before routing, so requests for unknown paths and those that meet a fault are
    // journalled too. Recording comes before the header is rewritten, so the journal shows the
    // Accept-Encoding the client sent.
    http.set_pre_routing_handler([this](const Request &request, Response &) {
        record(request);
        // httplib answers brotli to anyone who lists it, and compressing a large borrow list that
        // way costs more than the client's whole sync, so timings would measure this service.
        // Only gzip is offered, and only to whoever asks for it. The request is httplib's own,
        // not a constant; it hands it over as const only.
        auto &headers = const_cast<Request &>(request).headers;
        // "gzip, deflate, br" becomes "gzip"; "br" alone loses the header, and the answer goes out
        // uncompressed.
        const auto asked = headers.find("Accept-Encoding");
        if (asked != headers.end()) {
            const bool gzip = asked->second.find("gzip") != std::string::npos;
            headers.erase(asked);
            if (gzip)
                headers.emplace("Accept-Encoding", "gzip");
        }
        // Unhandled lets httplib go on to the routes; Handled would end the request here.
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Every failure answers JSON, including the ones httplib decides on by itself.
    http.set_error_handler([](const Request &, Response &response) {
        // Only an empty body is filled in, so a handler's own message, such as "Content not
        // borrowed", survives.
        if (response.body.empty())
            sendStatus(response, response.status, statusMessage(response.status));
    });
    // An exception that escapes a handler becomes a plain 500; its text is not sent.
    http.set_exception_handler(
        [](const Request &, Response &response, std::exception_ptr) { sendStatus(response, 500, statusMessage(500)); });

    http.Post("/demo/api/login", [this](const Request &request, Response &response) { login(request, response); });
    // The routes a reading client uses can be made to fail; the demo's own admin routes cannot.
    http.Get("/api25/public/api/borrow-list",
             m_faults.wrap([this](const Request &request, Response &response) { borrowList(request, response); }));
    http.Get(R"(/api25/public/api/read-content/([^/]+))",
             m_faults.wrap([this](const Request &request, Response &response) { readContent(request, response); }));
    http.Get(R"(/api25/public/api/get-content/([^/]+))",
             m_faults.wrap([this](const Request &request, Response &response) { getContent(request, response); }));
    // The extension lies outside the capture group, so /covers/abc.jpg gives the code "abc".
    http.Get(R"(/covers/([^/]+)\.jpg)",
             m_faults.wrap([this](const Request &request, Response &response) { cover(request, response); }));
    http.Post("/demo/api/borrow",
              [this](const Request &request, Response &response) { changeLoan(request, response, true); });
    http.Post("/demo/api/return",
              [this](const Request &request, Response &response) { changeLoan(request, response, false); });
    http.Get("/demo/api/catalogue", [this](const Request &, Response &response) { catalogue(response); });
    http.Get(journalPath, [this](const Request &, Response &response) { sendJson(response, 200, m_journal.toJson()); });
    http.Delete(journalPath, [this](const Request &, Response &response) {
        m_journal.clear();
        sendSuccess(response);
    });
    http.Post(faultsPath, [this](const Request &request, Response &response) { setFaults(request, response); });
    http.Get(faultsPath, [this](const Request &, Response &response) { sendJson(response, 200, m_faults.describe()); });
    http.Delete(faultsPath, [this](const Request &, Response &response) {
        m_faults.clear();
        sendSuccess(response);
    });
    m_web.addRoutes(http);
    // httplib answers 400 for a method that has no routes at all; here it is just another unknown route.
    const auto notFound = [](const Request &, Response &response) { sendStatus(response, 404, statusMessage(404)); };
    // httplib takes the first matching route in order of registration, so these catch-alls come
    // after all the others.
    http.Put(".*", notFound);
    http.Patch(".*", notFound);
    http.Options(".*", notFound);
}

void LibraryServer::record(const Request &request)
{
    // The entry is made before the route runs, so reading the journal would otherwise show that
    // very read. request.path holds no query, so adding one makes no difference.
    if (request.path == journalPath)
        return;
    RequestJournal::Entry entry;
    entry.method = request.method;
    // The target as sent, so a test sees the exact bytes of the path and the query.
    const std::string &target = request.target.empty() ? request.path : request.target;
    // Split at the first "?": "/a?b=1?c" gives the path "/a" and the query "b=1?c".
    const std::size_t question = target.find('?');
    entry.path = target.substr(0, question);
    // Without a "?" the position is npos, and npos + 1 wraps to 0, which would copy the whole
    // target into the query.
    entry.query = question == std::string::npos ? std::string() : target.substr(question + 1);
    for (const auto &[name, value] : request.headers) {
        // httplib adds the peer's and its own address as if they were headers; no client sent those.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
            continue;
        // Names are lower-cased so that a lookup need not care how the client wrote them; a header
        // sent twice gives two entries.
        entry.headers.emplace_back(lowerCase(name), value);
    }
    m_journal.record(std::move(entry));
}

// Returns the user, or answers 401 and returns nullopt, after which the caller must return without
// touching the response.
std::optional<int> LibraryServer::authenticate(const Request &request, Response &response) const
{
    const std::string header = request.get_header_value("Authorization");
    const std::string scheme = "bearer ";
    // The scheme includes its space and matches in any case. The size must be greater, so "Bearer
    // " with no token behind it is refused before verify.
    if (header.size() > scheme.size() && lowerCase(header.substr(0, scheme.size())) == scheme) {
        const std::optional<int> user =
            m_signer.verify(std::string_view(header).substr(scheme.size()), JwtSigner::Clock::now());
        // A valid token is not enough: its user must also be in the member registry.
        if (user && m_members.nameOf(*user))
            return user;
    }
    sendStatus(response, 401, "Unauthenticated");
    return std::nullopt;
}

// A missing or malformed user gives 400, an unknown one 404. The token is sent bare, without the
// code and message that sendSuccess adds.
void LibraryServer::login(const Request &request, Response &response) const
{
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    const std::optional<int> user =
        body.is_object() && body.contains("user") ? parseUserCode(body.at("user")) : std::nullopt;
    if (!user) {
        sendStatus(response, 400, "user is required");
        return;
    }
    const std::optional<std::string> name = m_members.nameOf(*user);
    if (!name) {
        sendStatus(response, 404, "User not found");
        return;
    }
    sendJson(response, 200, Json{{"token", m_signer.issue(*user, *name, JwtSigner::Clock::now())}});
}

void LibraryServer::borrowList(const Request &request, Response &response) const
{
    const std::optional<int> user = authenticate(request, response);
    if (!user)
        return;
    // Starts as an array so that a member without loans gets [] and not null. A loan whose book is
    // not in the catalogue is skipped.
    Json list = Json::array();
    for (const Loan &loan : m_members.loansOf(*user)) {
        if (const Book *book = m_catalogue.find(loan.contentCode))
            list.push_back(bookItem(*book, m_origin, &loan));
    }
    sendSuccess(response, Json{{"borrow_list", std::move(list)}});
}

// An unknown book gives 404 and a known one that is not on loan 403. The read token is issued for
// this user and this code, and getContent takes it in place of the code.
void LibraryServer::readContent(const Request &request, Response &response)
{
    const std::optional<int> user = authenticate(request, response);
    if (!user)
        return;
    const std::string code = request.matches[1];
    if (!m_catalogue.find(code))
        sendStatus(response, 404, "Content not found");
    else if (!m_members.hasBorrowed(*user, code))
        sendStatus(response, 403, "Content not borrowed");
    else
        sendSuccess(response, Json{{"token", m_readTokens.issue(*user, code, ReadTokenRegistry::Clock::now())}});
}

void LibraryServer::getContent(const Request &request, Response &response) const
{
    const std::optional<int> user = authenticate(request, response);
    if (!user)
        return;
    // The path segment here is the read token, not a content code; it is looked up together with
    // the signed-in user.
    const std::optional<std::string> code =
        m_readTokens.contentFor(request.matches[1], *user, ReadTokenRegistry::Clock::now());
    if (!code) {
        sendStatus(response, 401, "Invalid or expired read token");
        return;
    }
    const Book *book = m_catalogue.find(*code);
    // The loan is checked again because the book may have been given back after the read token was
    // issued.
    if (!book || !m_members.hasBorrowed(*user, *code)) {
        sendStatus(response, 403, "Content not borrowed");
        return;
    }
    // Shared, because httplib calls the streaming callback after this method has returned; the
    // callback's copy keeps the file open until then.
    auto file = std::make_shared<QFile>(book->pdfFile);
    if (!file->open(QIODevice::ReadOnly)) {
        sendStatus(response, 500, "Content unavailable");
        return;
    }
    streamFile(response, file, "application/pdf");
}

void LibraryServer::cover(const Request &request, Response &response) const
{
    const Book *book = m_catalogue.find(request.matches[1]);
    QFile file(book ? book->coverFile : QString());
    if (!book || !file.open(QIODevice::ReadOnly)) {
        sendStatus(response, 404, "Cover not found");
        return;
    }
    const QByteArray bytes = file.readAll();
    // set_content copies the bytes, so the local array may go when the method returns. Unlike a
    // PDF, a cover is held in memory whole.
    response.set_content(bytes.constData(), std::size_t(bytes.size()), "image/jpeg");
}

// Borrows when the flag is true and gives back when it is false. Both helpers have already
// answered when they return nullopt, so the early returns send nothing more.
void LibraryServer::changeLoan(const Request &request, Response &response, bool borrow)
{
    const std::optional<int> user = authenticate(request, response);
    if (!user)
        return;
    const std::optional<std::string> code = contentCodeOf(request, response);
    if (!code)
        return;
    if (!m_catalogue.find(*code)) {
        sendStatus(response, 404, "Content not found");
        return;
    }
    if (borrow)
        m_members.borrow(*user, *code, QDateTime::currentDateTime());
    else
        m_members.giveBack(*user, *code);
    sendSuccess(response);
}

void LibraryServer::setFaults(const Request &request, Response &response)
{
    const auto rules = nlohmann::json::parse(request.body, nullptr, false);
    if (rules.is_discarded()) {
        sendStatus(response, 400, "the body is not JSON");
        return;
    }
    try {
        // The whole list is parsed before set is called, so a bad rule answers 400 and leaves the
        // previous plan in force.
        std::vector<FaultRule> parsed = parseFaultRules(rules);
        // Counted before the move, after which the vector's size can no longer be relied on.
        const std::size_t count = parsed.size();
        m_faults.set(std::move(parsed));
        sendSuccess(response, Json{{"rules", count}});
    } catch (const FaultRuleError &error) {
        sendStatus(response, 400, error.what());
    }
}

// Sends a bare array without the success wrapper. The null loan marks items that are listed
// without a borrower.
void LibraryServer::catalogue(Response &response) const
{
    Json list = Json::array();
    for (const Book &book : m_catalogue.books())
        list.push_back(bookItem(book, m_origin, nullptr));
    sendJson(response, 200, list);
}

} // namespace kovalin::demo

/*
 * Runs the library client against two local HTTP servers, one as the library's own origin and one
 * as a foreign origin. The fixture's handlers answer from its fields, so a test first sets the
 * status, body or redirect it wants, stores a token, builds a client and then awaits a call.
 * Results are judged from three sides: the error's text, the requests the servers recorded, and
 * what is left in the secret store or the log. Tables of cases share one fixture, so whatever a
 * row sets stays in force until a later row changes it.
 */
#include "core/library/library_client.h"

#include "core/base/error.h"

#include "http_test_server.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace kovalin;
using namespace std::chrono_literals;

namespace {

// The code goes into the JSON exactly as given, so the caller chooses its type: 1001 makes a
// number, and "U-9" with its quotes makes a string. The first and last parts are fixed text, which
// suffices because the client tests need only a payload that decodes.
QString makeToken(const QByteArray &code)
{
    const QByteArray payload = "{\"data\":{\"user\":{\"code\":" + code + ",\"name\":\"N\"}},\"exp\":1}";
    // Tokens of this kind use the URL alphabet of Base64 without trailing equals signs, so the
    // payload is encoded the same way.
    return QStringLiteral("eyJhbGciOiJIUzI1NiJ9.%1.c2lnbmF0dXJl")
        .arg(QString::fromLatin1(payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
}

const std::string kBorrowList =
    R"({"code":200,"message":"Success","data":{"borrow_list":[{"content_code":"BK-1","title":"T","year":2020}]}})";

class Library : public ::testing::Test {
protected:
    // The routes are registered before each server starts. The handlers capture the fixture and
    // read its fields when a request arrives, so a test can change an answer at any time before
    // its call.
    void SetUp() override
    {
        auto &s = server.server();
        s.Get("/api25/public/api/borrow-list", [this](const httplib::Request &, httplib::Response &res) {
            // A redirect takes precedence: while one is set, borrowStatus and borrowBody have no
            // effect on this route.
            if (!borrowRedirect.empty()) {
                res.set_redirect(borrowRedirect);
                return;
            }
            res.status = borrowStatus;
            res.set_content(borrowBody, borrowType);
        });
        s.Get(R"(/api25/public/api/read-content/(.*))", [this](const httplib::Request &, httplib::Response &res) {
            res.status = readStatus;
            res.set_content(readBody, "application/json");
        });
        s.Get(R"(/r/(\d+))", [this](const httplib::Request &req, httplib::Response &res) {
            // Counts down to the borrow list. /r/4 leads through /r/3, /r/2, /r/1 and /r/0 to the
            // list, which is five redirects, so /r/N costs N + 1.
            const int left = std::stoi(req.matches[1]);
            res.set_redirect(left == 0 ? "/api25/public/api/borrow-list" : "/r/" + std::to_string(left - 1));
        });
        s.Get("/elsewhere", [this](const httplib::Request &, httplib::Response &res) {
            res.set_redirect(other.origin().toStdString() + "/cover.jpg");
        });
        s.Get("/truncated", [](const httplib::Request &, httplib::Response &res) {
            res.set_content_provider(1000, "application/octet-stream", [](size_t, size_t, httplib::DataSink &sink) {
                // The temporary string lives until the end of this statement, so its data is still
                // valid while sink.write runs.
                sink.write(std::string(100, 'x').data(), 100);
                return false; // hang up 900 bytes early
            });
        });
        s.Get("/stall", [](const httplib::Request &, httplib::Response &res) {
            // Must stay longer than both the 1 s limit and the 2400 ms bound of the stall test, or
            // that test could no longer tell a client that gave up from one that got its answer.
            std::this_thread::sleep_for(2500ms);
            res.set_content("late", "text/plain");
        });
        // Both servers share this handler, so a refusal differs only in the origin it comes from.
        const auto refuse = [](const httplib::Request &, httplib::Response &res) {
            res.status = 401;
            res.set_content(R"({"code":401})", "application/json");
        };
        s.Get("/refused", refuse);
        server.start();
        other.server().Get("/cover.jpg", [](const httplib::Request &, httplib::Response &res) {
            res.set_content("JPEGDATA", "image/jpeg");
        });
        other.server().Get("/refused", refuse);
        other.start();
        env = std::make_unique<test::TestEnvironment>(server.origin());
    }

    void storeToken(const QString &token)
    {
        test::waitFor((*env)->secretStore->write(QStringLiteral("auth_token"), token));
    }
    std::optional<QString> storedToken()
    {
        return test::waitFor((*env)->secretStore->read(QStringLiteral("auth_token")));
    }
    // The error's text form, or "" on success.
    template <typename T>
    QString failure(QCoro::Task<T> task)
    {
        // An exception from the task comes out of waitFor and is turned into text; a result is
        // thrown away. Callers that need the value have to await the task themselves.
        try {
            test::waitFor(std::move(task));
            return {};
        } catch (const std::exception &error) {
            return errorText(error);
        }
    }

    test::HttpTestServer server;
    test::HttpTestServer other;
    // Declared after the servers and so destroyed before them: the environment goes while both are
    // still there.
    std::unique_ptr<test::TestEnvironment> env;
    std::string borrowRedirect; // when set, the borrow list redirects there
    int borrowStatus = 200;
    std::string borrowBody = kBorrowList;
    std::string borrowType = "application/json";
    int readStatus = 200;
    std::string readBody = R"({"code":200,"message":"Success","data":{"token":"R3AD-T0KEN-abc"}})";
};

} // namespace

TEST_F(Library, everyCallCarriesTheFourHeadersWithAFreshUuid)
{
    const QString token = makeToken("1001");
    storeToken(token);
    LibraryClient service((*env)->settings, (*env)->secretStore, *(*env)->log, (*env)->makeNetwork);
    const BorrowResponse list = test::waitFor(service.fetchBorrowList());
    ASSERT_EQ(list.data.borrowList.size(), 1);
    EXPECT_EQ(list.data.borrowList.first().contentCode, QStringLiteral("BK-1"));
    EXPECT_EQ(test::waitFor(service.fetchReadToken(QStringLiteral("BK-1"))), QStringLiteral("R3AD-T0KEN-abc"));

    const auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    // The pattern demands version 4: the third group starts with 4 and the fourth with 8, 9, a or
    // b.
    const QRegularExpression uuidV4(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    for (const auto &request : received) {
        EXPECT_EQ(request.value("authorization"), "Bearer " + token.toStdString());
        EXPECT_TRUE(uuidV4.match(QString::fromStdString(request.value("uuid"))).hasMatch()) << request.value("uuid");
        // The code is a number in the token, yet both user headers carry it as plain text.
        EXPECT_EQ(request.value("uid2"), "1001");
        EXPECT_EQ(request.value("uid"), "1001");
    }
    // A UUID made once per client would pass the pattern above; only this comparison shows that
    // each call gets a new one.
    EXPECT_NE(received[0].value("uuid"), received[1].value("uuid"));
    EXPECT_EQ(received[1].path, "/api25/public/api/read-content/BK-1");
}

TEST_F(Library, withoutATokenNoCredentialIsSentAndADeletedTokenLeavesTheLastHeaders)
{
    // This client makes its call while the store is still empty, so its request is the one
    // expected to have none of the four headers.
    LibraryClient never((*env)->settings, (*env)->secretStore, *(*env)->log, (*env)->makeNetwork);
    test::waitFor(never.fetchBorrowList());
    storeToken(makeToken("\"U-9\""));
    LibraryClient service((*env)->settings, (*env)->secretStore, *(*env)->log, (*env)->makeNetwork);
    test::waitFor(service.fetchBorrowList());
    test::waitFor((*env)->secretStore->remove(QStringLiteral("auth_token")));
    test::waitFor(service.fetchBorrowList());

    const auto received = server.received();
    ASSERT_EQ(received.size(), 3u);
    for (const char *name : {"authorization", "uuid", "uid", "uid2"})
        EXPECT_FALSE(received[0].has(name)) << name;
    EXPECT_EQ(received[1].value("uid"), "U-9");
    // The whole header sets are compared, UUID included. Once the token is gone the client repeats
    // its last headers as they were and does not make a new UUID, so removing the token from the
    // store does not by itself stop a living client from sending it.
    EXPECT_EQ(received[2].headers, received[1].headers);
}

TEST_F(Library, statusesAndBodiesFailAsTheCallersExpect)
{
    struct Case {
        const char *name;
        bool tokenStored;
        int borrowStatus;
        const char *borrowType;
        int readStatus;
        const char *readBody;
        bool readCall;
        const char *error; // prefix of the text form
        // Counts only together with tokenStored; the row without a token expects an empty store
        // either way.
        bool tokenKept;
    } cases[] = {
        {"401 on the list", true, 401, "application/json", 200, nullptr, false, "Exception: Unauthorized access",
         false},
        {"401 on the list without a token", false, 401, "application/json", 200, nullptr, false,
         "Exception: Unauthorized access", false},
        {"403 on the list", true, 403, "application/json", 200, nullptr, false,
         "HttpException: The library service answered with HTTP status 403", true},
        {"text content type", true, 200, "text/plain", 200, nullptr, false,
         "FormatException: The borrow list is not JSON", true},
        {"401 on the read token", true, 200, "application/json", 401, nullptr, true,
         "HttpException: The library service answered with HTTP status 401", true},
        {"read token a number", true, 200, "application/json", 200, R"({"data":{"token":5}})", true,
         "FormatException: data.token: expected a string", true},
        {"read token without data", true, 200, "application/json", 200, R"({"code":200})", true,
         "FormatException: data: expected an object", true},
    };
    // The rows set two kinds of 401 apart: on the borrow list it means the login is over and
    // deletes the token, while on the read token it is an ordinary HTTP error and the token stays.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The store outlives a row, so a token kept by the row before has to go first.
        test::waitFor((*env)->secretStore->remove(QStringLiteral("auth_token")));
        if (c.tokenStored)
            storeToken(makeToken("7"));
        borrowStatus = c.borrowStatus;
        borrowType = c.borrowType;
        readStatus = c.readStatus;
        // A null readBody leaves what an earlier row put there. A new row that needs the default
        // body must stand before the rows that replace it, or bring its own.
        if (c.readBody)
            readBody = c.readBody;
        LibraryClient service((*env)->settings, (*env)->secretStore, *(*env)->log, (*env)->makeNetwork);
        const QString error =
            c.readCall ? failure(service.fetchReadToken(QStringLiteral("BK-1"))) : failure(service.fetchBorrowList());
        // An empty prefix would match any text, so this table can hold only cases that fail.
        EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.error))) << error.toStdString();
        EXPECT_EQ(storedToken().has_value(), c.tokenStored && c.tokenKept);
    }
}

TEST_F(Library, onlyARefusalFromTheLibrarysOwnOriginDeletesTheToken)
{
    struct Case {
        const char *name;
        bool otherOrigin;
        const char *error;
        bool tokenKept;
    } cases[] = {
        {"a redirect within the library", false, "Exception: Unauthorized access", false},
        {"a redirect to another origin", true, "HttpException: The library service answered with HTTP status 401",
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        storeToken(makeToken("1"));
        // With an empty origin the target is just "/refused", which resolves against the library's
        // server; otherwise it is an absolute address on the other one. The first request goes to
        // the library in both rows, so what decides is the origin that answered with 401, not the
        // one first asked.
        borrowRedirect = (c.otherOrigin ? other.origin().toStdString() : std::string()) + "/refused";
        LibraryClient service((*env)->settings, (*env)->secretStore, *(*env)->log, (*env)->makeNetwork);
        EXPECT_EQ(failure(service.fetchBorrowList()), QString::fromLatin1(c.error));
        EXPECT_EQ(storedToken().has_value(), c.tokenKept);
    }
}

TEST_F(Library, aTokenThatDoesNotDecodeFailsBeforeAnyRequest)
{
    // Three ways to fail: no text at all, two parts in place of three, and three parts whose
    // middle does not yield a usable payload.
    for (const QString &bad : {QString(), QStringLiteral("a.b"), QStringLiteral("a.e30.c")}) {
        storeToken(bad);
        LibraryClient service((*env)->settings, (*env)->secretStore, *(*env)->log, (*env)->makeNetwork);
        EXPECT_EQ(failure(service.fetchBorrowList()), QStringLiteral("FormatException: Invalid token"));
    }
    EXPECT_TRUE(server.received().empty());
    // A token that fails to decode is reported but not deleted; the store still holds the last one
    // of the loop.
    EXPECT_EQ(storedToken(), QStringLiteral("a.e30.c"));
}

TEST_F(Library, fiveRedirectsPassASixthFails)
{
    storeToken(makeToken("1"));
    LibraryClient service((*env)->settings, (*env)->secretStore, *(*env)->log, (*env)->makeNetwork);
    // The calls below go straight to the HTTP client, past the service's own methods. Awaiting the
    // headers first puts the credentials in place, which the loop at the end depends on.
    test::waitFor(service.credentialHeaders());
    const HttpResponse five =
        test::waitFor(service.httpClient().get(QUrl(server.origin() + QStringLiteral("/r/4")), {}));
    EXPECT_EQ(five.statusCode, 200);
    EXPECT_TRUE(five.redirected());
    // One step more than above makes six redirects, just over the limit.
    EXPECT_EQ(failure(service.httpClient().get(QUrl(server.origin() + QStringLiteral("/r/5")), {})),
              QStringLiteral("HttpException: Too many redirects (more than 5)"));
    // Each hop on the library's own origin keeps the credentials.
    for (const auto &request : server.received())
        EXPECT_TRUE(request.has("authorization")) << request.path;
}

TEST_F(Library, credentialsNeverReachAnotherOrigin)
{
    storeToken(makeToken("1"));
    LibraryClient service((*env)->settings, (*env)->secretStore, *(*env)->log, (*env)->makeNetwork);
    EXPECT_EQ(test::waitFor(service.downloadFile(other.origin() + QStringLiteral("/cover.jpg"))),
              QByteArray("JPEGDATA"));
    // The library itself is asked first here, with credentials, and redirects to the other origin.
    // They have to be dropped at that hop, not only when a foreign address is given from the
    // start.
    EXPECT_EQ(test::waitFor(service.downloadFile(server.origin() + QStringLiteral("/elsewhere"))),
              QByteArray("JPEGDATA"));
    const auto received = other.received();
    ASSERT_EQ(received.size(), 2u);
    for (const auto &request : received)
        for (const char *name : {"authorization", "uuid", "uid", "uid2"})
            EXPECT_FALSE(request.has(name)) << name;
    // Shows that the client did hold credentials; without this the checks above would also pass
    // for a client that never had them.
    EXPECT_TRUE(server.received().front().has("authorization"));
}

TEST_F(Library, aBodyCutShortFailsEvenWithStatus200)
{
    LibraryClient service((*env)->settings, (*env)->secretStore, *(*env)->log, (*env)->makeNetwork);
    EXPECT_EQ(failure(service.downloadFile(server.origin() + QStringLiteral("/truncated"))),
              QStringLiteral("HttpException: The server closed the connection before the answer was complete"));
}

TEST_F(Library, aStalledTransferFailsAfterTheInactivityLimit)
{
    (*env)->settings.inactivityLimit = 1s;
    LibraryClient service((*env)->settings, (*env)->secretStore, *(*env)->log, (*env)->makeNetwork);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(failure(service.downloadFile(server.origin() + QStringLiteral("/stall"))),
              QStringLiteral("HttpException: No data arrived for 1 s; the transfer was stopped"));
    // The server answers only after 2500 ms, so a shorter time proves that the client stopped by
    // itself.
    EXPECT_LT(clock.elapsed(), 2400);
}

TEST_F(Library, theHttpLogMasksTheTokenAndReadTokens)
{
    const QString token = makeToken("1001");
    storeToken(token);
    // Makes the list call fail, so that the log also gets a failure entry with its status. The
    // read token call keeps its own status of 200.
    borrowStatus = 500;
    LibraryClient service((*env)->settings, (*env)->secretStore, *(*env)->log, (*env)->makeNetwork);
    failure(service.fetchBorrowList());
    const QString readToken = test::waitFor(service.fetchReadToken(QStringLiteral("BK-1")));
    RequestOptions content;
    content.kind = ResponseKind::Bytes;
    content.secrets = {readToken};
    // No route serves this path, so the call fails and the address with the read token passes
    // through the failure log as well. The error itself does not matter here.
    failure(service.httpClient().get(
        QUrl(server.origin() + QStringLiteral("/api25/public/api/get-content/") + readToken), content));

    const QStringList lines = env->capture().lines();
    const QString all = lines.join(u'\n');
    EXPECT_FALSE(all.contains(token));
    // The middle part alone already tells the user's data to anyone who decodes it, so it must not
    // show up even without the rest of the token.
    EXPECT_FALSE(all.contains(token.section(u'.', 1, 1)));
    EXPECT_FALSE(all.contains(readToken));
    EXPECT_TRUE(lines.contains(QStringLiteral(" Authorization: ***")));
    EXPECT_TRUE(lines.contains(QStringLiteral(" uid2: 1001")));
    EXPECT_TRUE(lines.contains(QStringLiteral("uri: %1/api25/public/api/get-content/***").arg(server.origin())));
    // The client first learns the read token from this very answer, so the log has to mask it by
    // its place in the JSON and cannot wait to be told the value.
    EXPECT_TRUE(all.contains(QStringLiteral("\"token\":\"***\"")));
    EXPECT_TRUE(lines.contains(QStringLiteral("*** Request failed ***")));
    EXPECT_TRUE(lines.contains(QStringLiteral("statusCode: 500")));
}

TEST_F(Library, hostileAnswersAndTokensFailBeforeTheyReachTheLogOrTheWire)
{
    storeToken(makeToken("7"));
    // An answer nested 40,000 levels deep: the HTTP log re-serialises what it reads.
    borrowBody = std::string(40'000, '[') + std::string(40'000, ']');
    LibraryClient deep((*env)->settings, (*env)->secretStore, *(*env)->log, (*env)->makeNetwork);
    // The depth has to be checked before the log gets the answer, because writing out 40,000
    // levels again could exhaust the stack.
    EXPECT_EQ(failure(deep.fetchBorrowList()),
              QStringLiteral("FormatException: The answer is not valid JSON (nested more than 64 levels deep)"));

    // A line break anywhere in the stored token would put headers, or a whole request, of its
    // maker's choosing on the wire; nothing is sent at all.
    const std::size_t before = server.received().size();
    // The first token has the line break in its own text, after the first character; its payload
    // still decodes, so the check on header values has to catch it. In the second the break is a
    // JSON escape inside the encoded payload: the token looks ordinary, and the break would appear
    // only in the user headers made from the decoded code. That one is refused as an invalid
    // token.
    const std::pair<QString, QString> cases[] = {
        {makeToken("7").replace(0, 1, QStringLiteral("e\r\nX-Smuggled: 1")),
         QStringLiteral("Exception: A header value holds a control character")},
        {makeToken("\"7\\r\\nX-Smuggled: 1\""), QStringLiteral("FormatException: Invalid token")},
    };
    for (const auto &[token, error] : cases) {
        storeToken(token);
        LibraryClient smuggler((*env)->settings, (*env)->secretStore, *(*env)->log, (*env)->makeNetwork);
        EXPECT_EQ(failure(smuggler.fetchBorrowList()), error);
    }
    // The count was taken after the nested answer, so it already includes that request, and
    // neither token may add another.
    EXPECT_EQ(server.received().size(), before);
}

/*
 * Starts the demo library program as a child process on a free port and checks over HTTP its JSON
 * API, web pages, large books and injected faults; the DemoTokens tests call the token classes
 * directly. A DemoProcess is ready once the program has printed its address; a test then signs in
 * and passes the token or cookie by hand with its requests. Results come back as an Answer, or as
 * a WireAnswer where raw bytes, early closes and silence matter. Tests share no process, but
 * loans, sessions, journal and fault rules last within one, so the steps of a test depend on their
 * order.
 */
#include "auth/jwt_signer.h"
#include "auth/read_token_registry.h"

#include "test_support.h"

#include <QBuffer>
#include <QCoroNetworkReply>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPdfDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace kovalin;
using namespace kovalin::demo;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// The order counts as well as the names: the document type is an ordered_json and keysOf lists
// keys as they arrived, so a key that moved fails the comparison just like a missing or extra one.
const std::vector<std::string> itemKeys = {"content_code",
                                           "loan_date",
                                           "returning_date",
                                           "loan_date_formatted",
                                           "returning_date_formatted",
                                           "cover",
                                           "title",
                                           "synopsis",
                                           "year",
                                           "isbn",
                                           "eisbn",
                                           "type_code",
                                           "sub_type_code",
                                           "category_code",
                                           "sub_category_code",
                                           "author_code",
                                           "publisher_code",
                                           "author",
                                           "publisher",
                                           "type",
                                           "sub_type",
                                           "category",
                                           "sub_category"};

// Compared with the whole body, so a 401 with a further field or another message fails. An
// ordered_json also compares its keys in order: code comes before message.
const Json unauthenticated = {{"code", 401}, {"message", "Unauthenticated"}};
const QByteArray htmlType = "text/html; charset=utf-8";
// The bare name. Tests add "=" themselves, both to recognise the cookie and to work out how long
// the session id after it is.
const QByteArray sessionCookie = "kovalin_demo_session";

// Holds copies of what a reply said, because exchange destroys the reply when it finishes. Status
// stays 0 when no HTTP answer came at all, and a header that was not sent leaves its field empty.
struct Answer {
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray contentType;
    QByteArray body;
    QByteArray location;
    QByteArray contentEncoding;
    QList<QByteArray> setCookies;

    // Throws when the body is empty or not JSON, which fails the running test. Use it only where
    // JSON is expected; isJson is the check that does not throw.
    Json json() const { return Json::parse(body.toStdString()); }
};

QByteArray bearer(const QByteArray &token)
{
    return "Bearer " + token;
}

// Gives the keys in document order. With the plain nlohmann::json type they would come out sorted,
// and the comparisons with itemKeys would say nothing about the order the service sent.
std::vector<std::string> keysOf(const Json &object)
{
    std::vector<std::string> keys;
    for (const auto &[key, value] : object.items())
        keys.push_back(key);
    return keys;
}

// Keeps the order of the list, so comparing the result with a vector checks both which books are
// there and how they are sorted. An item without content_code makes at() throw.
std::vector<std::string> codesOf(const Json &list)
{
    std::vector<std::string> codes;
    for (const Json &item : list)
        codes.push_back(item.at("content_code").get<std::string>());
    return codes;
}

// Index 0 is the header and 1 the payload: from "aaa.bbb.ccc", index 1 decodes "bbb". The
// signature is not checked here. An index past the end yields an empty array, and parsing that
// throws.
Json jwtPart(const QByteArray &token, int index)
{
    return Json::parse(
        QByteArray::fromBase64(token.split('.').value(index), QByteArray::Base64UrlEncoding).toStdString());
}

// Returns -1 when the bytes do not load as a PDF, so a caller that expects a positive number of
// pages fails without a separate check.
int pdfPageCount(const QByteArray &bytes)
{
    // QPdfDocument reads from the device as it goes: the buffer must outlive it.
    QBuffer buffer;
    // The bytes go in before open(): QBuffer ignores setData while it is open.
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // Declared after the buffer on purpose of lifetime: locals are destroyed in reverse order, so
    // the document is gone before the device it reads from.
    QPdfDocument document;
    document.load(&buffer);
    return document.status() == QPdfDocument::Status::Ready ? document.pageCount() : -1;
}

// The real program on a free port, stopped with the object.
class DemoProcess {
public:
    // Where it keeps its files: a temporary folder of the test's (unless the arguments name one),
    // or the program's own.
    enum class Data { TestFolder, ProgramFolder };

    // Returns only when the program has printed its first line, and throws if it ends or stays
    // silent for 30 seconds. After a throw the destructor of this class does not run, but that of
    // the QProcess member does, and it kills a program that is still running.
    explicit DemoProcess(QStringList arguments = {}, Data data = Data::TestFolder)
    {
        // Looks for "--data" as an item of its own, so a test that brings its folder must pass the
        // option and the path as two arguments. With ProgramFolder nothing is added and the
        // program picks a folder itself.
        if (data == Data::TestFolder && !arguments.contains(QStringLiteral("--data")))
            arguments << QStringLiteral("--data") << m_folder.path();
        // The program's error output goes straight to the test's own, where it helps to explain a
        // failure. Only standard output is left to read from m_process.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Port 0 asks for a free port, so several runs can exist side by side; the real number is
        // learned from the printed address.
        m_process.start(QStringLiteral(KOVALIN_DEMO_LIBRARY_PATH),
                        QStringList{QStringLiteral("--port"), QStringLiteral("0")} + arguments);
        // The wait also ends when the process stops, so a program that fails at start does not
        // cost the full 30 seconds. The second canReadLine then tells the outcomes apart: a line
        // is there, or the process ended or timed out without one.
        if (!test::waitUntil([this] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; },
                             30s)
            || !m_process.canReadLine())
            throw std::runtime_error("the demo library did not start");
        // Takes one line and leaves the rest buffered in m_process, where the test of the printed
        // lines later reads the next one. trimmed() drops the line end, so paths can be appended
        // directly.
        origin = QString::fromUtf8(m_process.readLine()).trimmed();
    }

    ~DemoProcess()
    {
        // Asks politely first and kills only if the program is still there after stop() waited
        // five seconds. The second wait lets the killed process go before the members are
        // destroyed.
        if (!stop()) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Asks the program to end as a user would (SIGTERM) and waits for it; false when it did not end.
    bool stop()
    {
        // An idle kept-alive connection holds a server thread until it times out; close ours first.
        m_network.clearConnectionCache();
        // A process that has already ended counts as stopped. A test can therefore call stop()
        // itself and the destructor can call it again without harm.
        if (m_process.state() == QProcess::NotRunning)
            return true;
        m_process.terminate();
        return m_process.waitForFinished(5000);
    }

    // Stays usable after stop(): exit status, exit code and output not yet read are still held by
    // the QProcess.
    QProcess &process() { return m_process; }

    // Blocks until the exchange has ended. The authorization is the whole header value, scheme
    // included, which lets a test send "Basic ..." or "bearer ..." in place of the usual form. An
    // empty authorization or body leaves out the matching header.
    Answer send(const QByteArray &verb, const QString &pathOrUrl, const QByteArray &authorization = {},
                const QByteArray &body = {}, const QList<QPair<QByteArray, QByteArray>> &headers = {})
    {
        // Text that starts with "http" is used as it stands, as the cover links need, since they
        // already carry the origin. Anything else must start with a slash, because it is joined
        // directly to an origin that ends with the port.
        const QUrl url(pathOrUrl.startsWith(QLatin1String("http")) ? pathOrUrl : origin + pathOrUrl);
        return test::waitFor(exchange(verb, url, authorization, body, headers));
    }
    Answer get(const QString &path, const QByteArray &token = {})
    {
        // An empty token is passed on empty, so no Authorization header is sent. Wrapping it would
        // send "Bearer " with nothing after it, which is a different request from one without a
        // user.
        return send("GET", path, token.isEmpty() ? token : bearer(token));
    }
    Answer post(const QString &path, const Json &body, const QByteArray &token = {})
    {
        // Sends well-formed JSON only. A test that needs a broken body has to call send() with the
        // raw bytes.
        return send("POST", path, token.isEmpty() ? token : bearer(token), QByteArray::fromStdString(body.dump()));
    }

    // Throws unless the status is 200, which ends the test here instead of letting later requests
    // fail for want of a token. To test a refused login, post to the route directly.
    QByteArray login(int user)
    {
        const Answer answer = post(QStringLiteral("/demo/api/login"), Json{{"user", std::to_string(user)}});
        if (answer.status != 200)
            throw std::runtime_error("login failed");
        return QByteArray::fromStdString(answer.json().at("token").get<std::string>());
    }
    // Expects a successful answer: a refusal has no data field, so at() throws. The codes keep the
    // order of the service's list.
    std::vector<std::string> borrowed(const QByteArray &token)
    {
        return codesOf(get(QStringLiteral("/api25/public/api/borrow-list"), token).json().at("data").at("borrow_list"));
    }
    // Gives an empty array when the book is refused, for instance one that is not borrowed. Check
    // for that before building a get-content path from it, or the path ends without a token.
    QByteArray readToken(const QByteArray &token, const QString &code)
    {
        const Answer answer = get(QStringLiteral("/api25/public/api/read-content/") + code, token);
        return answer.status == 200 ? QByteArray::fromStdString(answer.json().at("data").at("token").get<std::string>())
                                    : QByteArray();
    }

    // A web page as a browser asks for it; `cookie` is "name=value" or empty.
    Answer page(const QString &path, const QByteArray &cookie = {})
    {
        // The cookie has to travel as a plain header because exchange turns off Qt's own cookie
        // handling.
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!cookie.isEmpty())
            headers.append({"Cookie", cookie});
        return send("GET", path, {}, {}, headers);
    }
    Answer submit(const QString &path, const QByteArray &form, const QByteArray &cookie = {})
    {
        // Names the form type explicitly; otherwise exchange would label the body as JSON. It is
        // sent for an empty form too.
        QList<QPair<QByteArray, QByteArray>> headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
        if (!cookie.isEmpty())
            headers.append({"Cookie", cookie});
        return send("POST", path, {}, form, headers);
    }
    // Signs in through the web form and gives the session cookie as a browser sends it back.
    QByteArray webSignIn(int user)
    {
        // Success is a redirect that sets a cookie. A 200 or a 302 without one throws, so callers
        // can rely on a non-empty result.
        const Answer answer = submit(QStringLiteral("/webapp/public/login"), "user=" + QByteArray::number(user));
        if (answer.status != 302 || answer.setCookies.isEmpty())
            throw std::runtime_error("web sign-in failed");
        // Keeps only the part before the attributes: "kovalin_demo_session=abc; Path=/webapp/;
        // HttpOnly" becomes "kovalin_demo_session=abc". The first cookie is enough, as the sign-in
        // test shows that the others differ only in what follows the semicolon.
        return answer.setCookies.first().split(';').first();
    }

    QString origin;

private:
    // The arguments are taken by value, so the coroutine's frame holds its own copies and they
    // stay valid across the co_await whatever happens to the caller's.
    QCoro::Task<Answer> exchange(QByteArray verb, QUrl url, QByteArray authorization, QByteArray body,
                                 QList<QPair<QByteArray, QByteArray>> headers)
    {
        QNetworkRequest request(url);
        // The tests see redirects and cookies as a browser receives them, and send cookies themselves.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // With Qt's defaults the shared m_network would store a session from one request and add
        // it to the next, and a page asked for as a guest could come back as the member's.
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        if (!authorization.isEmpty())
            request.setRawHeader("Authorization", authorization);
        // JSON is only the default for a body. It must be set before the loop below, because
        // setRawHeader replaces a header of the same name and submit relies on that to send a
        // form.
        if (!body.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        // sendCustomRequest takes the verb as it is, so GET, POST, PUT and DELETE share one path,
        // with or without a body. The caller owns the reply, and the unique_ptr frees it after the
        // fields have been copied out.
        const std::unique_ptr<QNetworkReply> reply(m_network.sendCustomRequest(request, verb, body));
        co_await reply.get();
        Answer answer;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // HTTP statuses such as 404 are reported as an error too, not only broken connections.
        // Tests therefore expect NoError only beside a 200, where it shows that the body arrived
        // whole.
        answer.error = reply->error();
        answer.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        answer.body = reply->readAll();
        answer.location = reply->rawHeader("Location");
        answer.contentEncoding = reply->rawHeader("Content-Encoding");
        // Qt joins repeated Set-Cookie headers with line breaks.
        for (const QByteArray &cookie : reply->rawHeader("Set-Cookie").split('\n')) {
            // Splitting an empty header still gives one empty piece. Skipping it keeps setCookies
            // empty when the answer set none, which the refusal tests check.
            if (!cookie.isEmpty())
                answer.setCookies << cookie;
        }
        co_return answer;
    }

    // Declared before the process, so it is destroyed after it: the program has ended by the time
    // its data folder is removed.
    QTemporaryDir m_folder;
    QProcess m_process;
    QNetworkAccessManager m_network;
};

} // namespace

// Runs the program to its end for each set of arguments. A bad option gives exit code 2 and
// exactly one line on standard error; help gives 0, prints to standard output and leaves standard
// error empty.
TEST(DemoLibraryCommandLine, refusesUnknownOptionsInOneLineAndHelps)
{
    // An empty inStdout checks nothing, since every text contains the empty one, while an empty
    // inStderr demands that standard error stays silent. In the table --large-books is refused
    // without --book-size, and also with it when the number is 100.
    struct Case {
        QStringList arguments;
        int exitCode;
        const char *inStdout;
        const char *inStderr;
    } cases[] = {
        {{QStringLiteral("--bogus")}, 2, "", "--bogus"},
        {{QStringLiteral("--port"), QStringLiteral("http")}, 2, "", "--port"},
        {{QStringLiteral("--books=-1")}, 2, "", "--books"},
        {{QStringLiteral("--data")}, 2, "", "--data"},
        {{QStringLiteral("--large-books"), QStringLiteral("2")}, 2, "", "--large-books"},
        {{QStringLiteral("--book-size=5000"), QStringLiteral("--large-books=100")}, 2, "", "--large-books"},
        {{QStringLiteral("--help")}, 0, "--book-size", ""},
        {{QStringLiteral("--help")}, 0, "/webapp/public/autoSignin", ""},
        {{QStringLiteral("--help")}, 0, "--fault-file", ""},
        {{QStringLiteral("--fault-file"), QStringLiteral("/nonexistent/faults.json")},
         2,
         "",
         "--fault-file: cannot read"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        QProcess process;
        process.start(QStringLiteral(KOVALIN_DEMO_LIBRARY_PATH), c.arguments);
        // A program that accepted the arguments would start serving and not end by itself, so the
        // wait is limited and a timeout stops the test.
        ASSERT_TRUE(process.waitForFinished(30'000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), c.exitCode);
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        const QStringList errorLines =
            QString::fromUtf8(process.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
        EXPECT_TRUE(out.contains(QString::fromUtf8(c.inStdout))) << out.toStdString();
        if (*c.inStderr) {
            // Must be an ASSERT: the next line calls first(), which needs a list that is not
            // empty.
            ASSERT_EQ(errorLines.size(), 1) << errorLines.join(u'\n').toStdString();
            EXPECT_TRUE(errorLines.first().contains(QString::fromUtf8(c.inStderr))) << errorLines.first().toStdString();
        } else {
            EXPECT_TRUE(errorLines.isEmpty()) << errorLines.join(u'\n').toStdString();
        }
    }
}

TEST(DemoLibrary, printsItsAddressFirstAndStopsCleanlyOnTerminateAtOnce)
{
    // Repeated because the stop races with the program's start, and one run might happen to miss
    // the critical moment.
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        // Without a --data argument the program has to make its own folder, and that folder is
        // what the end of this loop looks for.
        DemoProcess library({}, DemoProcess::Data::ProgramFolder);
        // The port may not begin with 0, so the line must show the port really obtained and not
        // the 0 that was asked for.
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^http://127\\.0\\.0\\.1:[1-9][0-9]*$")).match(library.origin).hasMatch())
            << library.origin.toStdString();
        // At once: a stop that lands before the server's loop has begun must still end it.
        ASSERT_TRUE(library.stop());
        EXPECT_EQ(library.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(library.process().exitCode(), 0);
        // The second line of output. The constructor took the first, and this one is still in the
        // buffer although the process has ended.
        const QString dataLine = QString::fromUtf8(library.process().readLine()).trimmed();
        ASSERT_TRUE(dataLine.startsWith(QLatin1String("data "))) << dataLine.toStdString();
        // Skips the five characters of "data ", so "data /tmp/x" gives "/tmp/x".
        const QString dataDir = dataLine.mid(5);
        EXPECT_TRUE(dataDir.contains(QLatin1String("kovalin-demo-library"))) << dataDir.toStdString();
        EXPECT_FALSE(QFileInfo::exists(dataDir)) << "its temporary data outlived it";
    }
}

TEST(DemoLibrary, aBusyPortIsRefusedNotShared)
{
    DemoProcess first;
    // QUrl gives -1 when an address has no port. Without this check the second program could be
    // started with a useless number and fail for another reason than a busy port.
    ASSERT_GT(QUrl(first.origin).port(), 0);
    const QString port = QString::number(QUrl(first.origin).port());
    QProcess second;
    second.start(QStringLiteral(KOVALIN_DEMO_LIBRARY_PATH), {QStringLiteral("--port"), port});
    ASSERT_TRUE(second.waitForFinished(30'000)) << "a second service runs on the same port";
    // Exit code 1, unlike the 2 for a bad option: the arguments are valid and it is the port that
    // cannot be had.
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(second.readAllStandardError()).contains(port));
}

// The user may be given as text or as a number. A well-formed but unknown user gets 404, while a
// code that is not a number, a missing field or a body that is not JSON gets 400.
TEST(DemoLibrary, loginGivesASignedJwtForKnownUsersOnly)
{
    DemoProcess library;
    struct Case {
        const char *body;
        int status;
        int userCode; // in the token's payload when status is 200
    } cases[] = {
        {R"({"user":"1001"})", 200, 1001}, {R"({"user":1002})", 200, 1002}, {R"({"user":"1003"})", 404, 0},
        {R"({"user":"10x1"})", 400, 0},    {R"({"name":"1001"})", 400, 0},  {"not json", 400, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        // Sent as raw bytes, since post() would turn "not json" into a valid JSON string.
        const Answer answer = library.send("POST", QStringLiteral("/demo/api/login"), {}, QByteArray(c.body));
        ASSERT_EQ(answer.status, c.status) << answer.body.toStdString();
        EXPECT_EQ(answer.contentType, QByteArray("application/json"));
        const Json body = answer.json();
        if (c.status != 200) {
            EXPECT_EQ(body.at("code"), c.status);
            // A refusal carries no token, so the checks below apply to the 200 cases only.
            continue;
        }
        const QByteArray token = QByteArray::fromStdString(body.at("token").get<std::string>());
        // Two dots make the three parts of a signed JWT, and the parts are base64url without "="
        // padding. The ASSERT keeps a misshapen token away from jwtPart.
        ASSERT_EQ(token.count('.'), 2);
        EXPECT_FALSE(token.contains('='));
        EXPECT_EQ(jwtPart(token, 0), Json({{"alg", "HS256"}, {"typ", "JWT"}}));
        const Json payload = jwtPart(token, 1);
        EXPECT_EQ(keysOf(payload), (std::vector<std::string>{"iss", "iat", "exp", "data"}));
        EXPECT_EQ(payload.at("iss"), "kovalin-demo-library");
        // The token lives for seven days, which is 604800 seconds. The issue time itself is
        // compared with this machine's clock, with a minute to spare on either side.
        EXPECT_EQ(payload.at("exp").get<std::int64_t>() - payload.at("iat").get<std::int64_t>(), 7 * 24 * 3600);
        EXPECT_NEAR(double(payload.at("iat").get<std::int64_t>()), double(QDateTime::currentSecsSinceEpoch()), 60.0);
        EXPECT_EQ(payload.at("data").at("user").at("code"), c.userCode);
        // The name follows from the code: 1002 - 1000 gives "Demo User 2".
        EXPECT_EQ(payload.at("data").at("user").at("name"), "Demo User " + std::to_string(c.userCode - 1000));
    }
}

TEST(DemoLibrary, borrowListItemsHaveTheApiKeysTypesAndAFetchableCover)
{
    DemoProcess library;
    const Answer answer = library.get(QStringLiteral("/api25/public/api/borrow-list"), library.login(1001));
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.contentType, QByteArray("application/json"));
    const Json body = answer.json();
    EXPECT_EQ(keysOf(body), (std::vector<std::string>{"code", "message", "data"}));
    EXPECT_EQ(body.at("code"), 200);
    EXPECT_EQ(body.at("message"), "Success");
    const Json &list = body.at("data").at("borrow_list");
    // The loans a user has in a fresh process. Other tests count from these three books, so a
    // change here reaches their expected lists too.
    EXPECT_EQ(codesOf(list), (std::vector<std::string>{"BK-0001", "BK-0002", "BK-0003"}));

    const QRegularExpression dateTime(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$"));
    // Month names are the Indonesian ones, and the day may have one or two digits. A numeric month
    // or an English name such as "January" does not match.
    const QRegularExpression longDate(QStringLiteral(
        "^\\d{1,2} (Januari|Februari|Maret|April|Mei|Juni|Juli|Agustus|September|Oktober|November|Desember) \\d{4}$"));
    // One item can show only one form of eisbn, so the two flags gather over the whole loop and
    // are checked after it.
    bool sawNullEisbn = false;
    bool sawStringEisbn = false;
    for (const Json &item : list) {
        const std::string code = item.at("content_code").get<std::string>();
        SCOPED_TRACE(code);
        EXPECT_EQ(keysOf(item), itemKeys);
        for (const std::string &key : itemKeys) {
            // The exceptions have their own checks below: year is a number, and eisbn may be null.
            if (key != "year" && key != "eisbn") {
                EXPECT_TRUE(item.at(key).is_string()) << key;
            }
        }
        EXPECT_TRUE(item.at("year").is_number_integer());
        EXPECT_TRUE(item.at("eisbn").is_string() || item.at("eisbn").is_null());
        sawNullEisbn |= item.at("eisbn").is_null();
        sawStringEisbn |= item.at("eisbn").is_string();
        const QString loan = QString::fromStdString(item.at("loan_date").get<std::string>());
        const QString returning = QString::fromStdString(item.at("returning_date").get<std::string>());
        EXPECT_TRUE(dateTime.match(loan).hasMatch()) << loan.toStdString();
        const auto parse = [](const QString &text) {
            return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        };
        // daysTo compares calendar dates only. The next check adds the time of day: a loan at
        // 10:00 returned at 09:00 seven dates later still counts 7 days, but leaves 601200 % 86400
        // = 82800 seconds.
        EXPECT_EQ(parse(loan).daysTo(parse(returning)), 7);
        EXPECT_EQ(parse(loan).secsTo(parse(returning)) % (24 * 3600), 0);
        for (const char *key : {"loan_date_formatted", "returning_date_formatted"}) {
            const QString formatted = QString::fromStdString(item.at(key).get<std::string>());
            EXPECT_TRUE(longDate.match(formatted).hasMatch()) << formatted.toStdString();
        }

        const QString cover = QString::fromStdString(item.at("cover").get<std::string>());
        EXPECT_EQ(cover, library.origin + QStringLiteral("/covers/%1.jpg").arg(QString::fromStdString(code)));
        // The cover is a full address, so send() does not prefix the origin, and it is fetched
        // without a token: covers are open to everyone, as an image tag in a page needs.
        const Answer image = library.send("GET", cover);
        ASSERT_EQ(image.status, 200);
        EXPECT_EQ(image.contentType, QByteArray("image/jpeg"));
        // Decoding shows that the bytes really are a JPEG, whatever the content type says. Data
        // that cannot be decoded gives a null image, whose size does not match.
        const QImage decoded = QImage::fromData(image.body, "JPEG");
        EXPECT_EQ(decoded.size(), QSize(300, 450));
    }
    EXPECT_TRUE(sawNullEisbn && sawStringEisbn) << "both forms of eisbn should appear among the first books";

    // The catalogue needs no token either. It lists the whole default stock of six books, borrowed
    // or not, in the same item format.
    const Answer catalogue = library.get(QStringLiteral("/demo/api/catalogue"));
    ASSERT_EQ(catalogue.status, 200);
    const Json books = catalogue.json();
    ASSERT_EQ(books.size(), 6u);
    for (const Json &item : books)
        EXPECT_EQ(keysOf(item), itemKeys);
}

// Takes one good token apart and sends altered forms of it. The first two cases succeed, which
// shows that the refusals come from the alteration and that the scheme name may be written in
// lower case.
TEST(DemoLibrary, refusesAnyRequestWithoutAValidBearerToken)
{
    DemoProcess library;
    const QByteArray token = library.login(1001);
    const QList<QByteArray> parts = token.split('.');
    // Encodes as a JWT part must be, url alphabet and no padding, so an altered token is refused
    // for its content and not for a malformed part.
    const auto encode = [](const Json &json) {
        return QByteArray::fromStdString(json.dump())
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    // A payload that names user 1002, sent below with the signature made for user 1001.
    Json otherUser = jwtPart(token, 1);
    otherUser["data"]["user"]["code"] = 1002;
    QByteArray flippedSignature = token;
    // An A becomes B and any other character becomes A, so the text is certain to differ from the
    // original.
    flippedSignature.back() = flippedSignature.back() == 'A' ? 'B' : 'A';
    // Same algorithm, issuer and payload shape as the service uses, but another secret: only the
    // signature can give its token away.
    const JwtSigner stranger("a secret this service never had");

    struct Case {
        const char *name;
        QByteArray authorization;
        int status;
    } cases[] = {
        {"valid", bearer(token), 200},
        {"lower-case scheme", "bearer " + token, 200},
        {"missing", {}, 401},
        {"other scheme", "Basic " + token, 401},
        {"not a JWT", bearer("not-a-token"), 401},
        {"payload swapped, signature kept", bearer(parts[0] + '.' + encode(otherUser) + '.' + parts[2]), 401},
        {"signature changed", bearer(flippedSignature), 401},
        {"signature dropped", bearer(parts[0] + '.' + parts[1] + '.'), 401},
        {"unsigned", bearer(encode({{"alg", "none"}, {"typ", "JWT"}}) + '.' + parts[1] + '.'), 401},
        {"signed elsewhere",
         bearer(QByteArray::fromStdString(stranger.issue(1001, "Demo User 1", JwtSigner::Clock::now()))), 401},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Answer answer = library.send("GET", QStringLiteral("/api25/public/api/borrow-list"), c.authorization);
        EXPECT_EQ(answer.status, c.status) << answer.body.toStdString();
        EXPECT_EQ(answer.contentType, QByteArray("application/json"));
        if (c.status == 401) {
            EXPECT_EQ(answer.json(), unauthenticated);
        }
    }

    // Every route that needs a user, reached without one.
    const std::pair<QByteArray, QString> routes[] = {
        {"GET", QStringLiteral("/api25/public/api/read-content/BK-0001")},
        {"GET", QStringLiteral("/api25/public/api/get-content/") + library.readToken(token, QStringLiteral("BK-0001"))},
        {"POST", QStringLiteral("/demo/api/borrow")},
        {"POST", QStringLiteral("/demo/api/return")},
    };
    for (const auto &[verb, path] : routes) {
        SCOPED_TRACE(path.toStdString());
        // The body is complete and names a book that could be borrowed, so a missing user is the
        // reason for the 401 and not a bad request.
        const Answer answer = library.send(verb, path, {}, R"({"content_code":"BK-0004"})");
        EXPECT_EQ(answer.status, 401);
        EXPECT_EQ(answer.json(), unauthenticated);
    }
}

// Follows the two steps of reading: read-content turns a borrowed book into a read token, and
// get-content turns that token into the PDF. The login token goes with both requests.
TEST(DemoLibrary, readContentThenGetContentGivesTheBorrowedBooksPdf)
{
    DemoProcess library;
    const QByteArray first = library.login(1001);
    const QByteArray second = library.login(1002);
    const QByteArray readToken = library.readToken(first, QStringLiteral("BK-0002"));
    ASSERT_FALSE(readToken.isEmpty());
    // The token is pasted into a path, so it may hold only characters that need no encoding there,
    // and at least 32 of them.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{32,}$")).match(QString::fromLatin1(readToken)).hasMatch());
    // A GET that arrives twice must not spoil the first answer.
    EXPECT_EQ(library.readToken(first, QStringLiteral("BK-0002")), readToken);

    // The second round shows that fetching does not use up the read token, so a client can repeat
    // an interrupted download with it.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        const Answer pdf =
            library.get(QStringLiteral("/api25/public/api/get-content/") + QString::fromLatin1(readToken), first);
        ASSERT_EQ(pdf.status, 200);
        EXPECT_EQ(pdf.error, QNetworkReply::NoError);
        EXPECT_EQ(pdf.contentType, QByteArray("application/pdf"));
        EXPECT_TRUE(pdf.body.startsWith("%PDF"));
        const int pages = pdfPageCount(pdf.body);
        EXPECT_GE(pages, 3);
        EXPECT_LE(pages, 5);
    }

    // The status tells the reasons apart: 403 for a known book without a loan, 404 for an unknown
    // book, 401 for a read token that is not this user's. User 1002 has BK-0002 on loan as well,
    // so the last case is refused for the token's owner and not for a missing loan.
    struct Case {
        const char *name;
        QString path;
        QByteArray token;
        int status;
    } refusals[] = {
        {"not borrowed", QStringLiteral("/api25/public/api/read-content/BK-0005"), first, 403},
        {"unknown book", QStringLiteral("/api25/public/api/read-content/BK-9999"), first, 404},
        {"unknown read token", QStringLiteral("/api25/public/api/get-content/") + QString(64, u'0'), first, 401},
        {"another user's read token", QStringLiteral("/api25/public/api/get-content/") + QString::fromLatin1(readToken),
         second, 401},
    };
    for (const Case &c : refusals) {
        SCOPED_TRACE(c.name);
        const Answer answer = library.get(c.path, c.token);
        EXPECT_EQ(answer.status, c.status) << answer.body.toStdString();
        EXPECT_EQ(answer.contentType, QByteArray("application/json"));
        EXPECT_EQ(answer.json().at("code"), c.status);
    }
}

TEST(DemoLibrary, borrowAndReturnChangeOnlyThatUsersLoans)
{
    DemoProcess library;
    const QByteArray first = library.login(1001);
    const QByteArray second = library.login(1002);
    const Json success = {{"code", 200}, {"message", "Success"}};
    // Changes are made for the first user only; the second one is there to show that nobody else's
    // loans move.
    const auto change = [&](const char *route, const char *code) {
        return library.post(QStringLiteral("/demo/api/") + QLatin1String(route), Json{{"content_code", code}}, first);
    };

    EXPECT_EQ(change("borrow", "BK-0004").json(), success);
    // Borrowing a book again succeeds and adds nothing: the list below holds BK-0004 once.
    EXPECT_EQ(change("borrow", "BK-0004").json(), success);
    EXPECT_EQ(library.borrowed(first), (std::vector<std::string>{"BK-0001", "BK-0002", "BK-0003", "BK-0004"}));
    EXPECT_FALSE(library.readToken(first, QStringLiteral("BK-0004")).isEmpty());

    // Fetched before the book goes back. After the return both steps answer 403, so the loan is
    // checked again at get-content and not only when the read token is given out.
    const QByteArray readToken = library.readToken(first, QStringLiteral("BK-0001"));
    EXPECT_EQ(change("return", "BK-0001").json(), success);
    EXPECT_EQ(library.borrowed(first), (std::vector<std::string>{"BK-0002", "BK-0003", "BK-0004"}));
    EXPECT_EQ(library.get(QStringLiteral("/api25/public/api/read-content/BK-0001"), first).status, 403);
    EXPECT_EQ(
        library.get(QStringLiteral("/api25/public/api/get-content/") + QString::fromLatin1(readToken), first).status,
        403)
        << "a returned book must not be readable with a token from before";
    EXPECT_EQ(library.borrowed(second), (std::vector<std::string>{"BK-0001", "BK-0002", "BK-0003"}));

    EXPECT_EQ(change("borrow", "BK-9999").status, 404);
    EXPECT_EQ(change("return", "BK-9999").status, 404);
    // A body without content_code is a bad request, 400, unlike a code that names no book, 404.
    EXPECT_EQ(library.post(QStringLiteral("/demo/api/borrow"), Json{{"code", "BK-0005"}}, first).status, 400);
    // BK-0002, BK-0003 and BK-0004 remain: none of the refused changes above touched the list.
    EXPECT_EQ(library.borrowed(first).size(), 3u);
}

TEST(DemoLibrary, journalShowsTheRequestsAndHeadersThatArrived)
{
    DemoProcess library;
    const QByteArray token = library.login(1001);
    // Empties the journal, which would otherwise still hold the login.
    EXPECT_EQ(library.send("DELETE", QStringLiteral("/demo/api/journal")).status, 200);

    library.send("GET", QStringLiteral("/api25/public/api/borrow-list?page=2&q=a%20b"), bearer(token), {},
                 {{"X-Kovalin-Probe", "seen"}});
    // Asking for the journal leaves no trace in it. The single entry expected below is the
    // borrow-list request, although journal requests surround it.
    library.send("GET", QStringLiteral("/demo/api/journal"));
    const Answer journal = library.get(QStringLiteral("/demo/api/journal"));
    ASSERT_EQ(journal.status, 200);
    EXPECT_EQ(journal.contentType, QByteArray("application/json"));
    const Json entries = journal.json();
    ASSERT_EQ(entries.size(), 1u) << entries.dump();
    const Json &entry = entries.at(0);
    EXPECT_EQ(keysOf(entry), (std::vector<std::string>{"method", "path", "query", "headers"}));
    EXPECT_EQ(entry.at("method"), "GET");
    EXPECT_EQ(entry.at("path"), "/api25/public/api/borrow-list");
    // The query is kept as it was sent: "%20" has not become a space.
    EXPECT_EQ(entry.at("query"), "page=2&q=a%20b");
    const Json &headers = entry.at("headers");
    EXPECT_EQ(headers.at("authorization"), bearer(token).toStdString());
    EXPECT_EQ(headers.at("x-kovalin-probe"), "seen");
    EXPECT_EQ(headers.at("host"), library.origin.mid(7).toStdString());
    // Header names are stored in lower case, so look-ups such as "x-kovalin-probe" work however
    // the client wrote them.
    for (const auto &[name, value] : headers.items())
        EXPECT_EQ(name, QString::fromStdString(name).toLower().toStdString());
    EXPECT_FALSE(headers.contains("remote_addr")) << "only what the client sent belongs in the journal";
}

TEST(DemoLibrary, answersAreCompressedOnlyForWhoeverAsksForGzip)
{
    DemoProcess library;
    const QByteArray token = library.login(1001);
    // An empty encoding means that no Content-Encoding header may come. Only gzip is offered: it
    // is found within a longer list, while "br" alone gets a plain answer.
    struct Case {
        const char *accepted;
        const char *encoding;
    } cases[] = {
        {"identity", ""},
        {"zstd, br, gzip, deflate", "gzip"},
        {"br", ""},
        {"gzip", "gzip"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.accepted);
        // Setting Accept-Encoding by hand, even to "identity", replaces the one Qt would add. It
        // also turns off Qt's own decompression, so the body may still be packed here and is not
        // parsed.
        const Answer answer = library.send("GET", QStringLiteral("/api25/public/api/borrow-list"), bearer(token), {},
                                           {{"Accept-Encoding", c.accepted}});
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.contentEncoding, QByteArray(c.encoding));
    }
}

// A known path with the wrong verb is also 404, not 405, and it is 404 rather than 401 although no
// token is sent. The "%2F" case keeps its slash encoded, so it must be treated as an odd cover
// name and not as a way to the folder above.
TEST(DemoLibrary, anythingElseIsAJson404)
{
    DemoProcess library;
    const std::pair<QByteArray, QString> requests[] = {
        {"GET", QStringLiteral("/")},
        {"GET", QStringLiteral("/api25/public/api/unknown")},
        {"GET", QStringLiteral("/covers/BK-9999.jpg")},
        {"GET", QStringLiteral("/covers/..%2FBK-0001.pdf")},
        {"GET", QStringLiteral("/covers/BK-0001.pdf")},
        {"POST", QStringLiteral("/api25/public/api/borrow-list")},
        {"PUT", QStringLiteral("/demo/api/borrow")},
    };
    for (const auto &[verb, path] : requests) {
        SCOPED_TRACE((verb + ' ' + path.toUtf8()).toStdString());
        const Answer answer = library.send(verb, path);
        EXPECT_EQ(answer.status, 404);
        EXPECT_EQ(answer.contentType, QByteArray("application/json"));
        EXPECT_EQ(answer.json().at("code"), 404);
    }
}

TEST(DemoLibrary, largeBookIsAValidPdfOfTheAskedSizeAndKeptAcrossRuns)
{
    constexpr qint64 size = 3'000'000;
    // Belongs to the test and outlives the runs below, which is what lets one run find the files
    // of the run before. Passing it as --data also keeps DemoProcess from adding a folder of its
    // own.
    QTemporaryDir data;
    const QString file = QDir(data.path()).filePath(QStringLiteral("BK-LARGE.pdf"));
    const QStringList arguments = {QStringLiteral("--book-size"), QString::number(size), QStringLiteral("--data"),
                                   data.path()};
    QDateTime written;
    {
        // Each block is a full run: its closing brace stops the program before the next one starts
        // on the same folder.
        DemoProcess library(arguments);
        const QByteArray token = library.login(1001);
        EXPECT_EQ(library.borrowed(token), (std::vector<std::string>{"BK-0001", "BK-0002", "BK-0003", "BK-LARGE"}));
        const Answer pdf = library.get(QStringLiteral("/api25/public/api/get-content/")
                                           + QString::fromLatin1(library.readToken(token, QStringLiteral("BK-LARGE"))),
                                       token);
        ASSERT_EQ(pdf.status, 200);
        EXPECT_EQ(pdf.error, QNetworkReply::NoError);
        // Exactly the size asked for. With the checks of the start, the end marker and the page
        // count, it shows a readable PDF and not just a file padded to length.
        EXPECT_EQ(pdf.body.size(), size);
        EXPECT_TRUE(pdf.body.startsWith("%PDF-"));
        EXPECT_TRUE(pdf.body.endsWith("%%EOF\n"));
        EXPECT_EQ(pdfPageCount(pdf.body), 1);
        written = QFileInfo(file).lastModified();
    }
    {
        // A second run over the same folder keeps what is complete.
        DemoProcess library(arguments);
        // Writing the file again would move its modification time, so an equal time means the file
        // was reused.
        EXPECT_EQ(QFileInfo(file).lastModified(), written);
    }
    {
        // A cut-short file, as a run killed while writing would leave, is written again.
        QFile cut(file);
        // Cuts 3,000,000 bytes down to 1000. The start of the file still looks like a PDF, so the
        // program has to notice the length.
        ASSERT_TRUE(cut.resize(1000));
        DemoProcess library(arguments);
        // Checked as soon as the constructor returns, so the file must be complete before the
        // program prints its address.
        EXPECT_EQ(QFileInfo(file).size(), size);
    }
}

namespace {

enum class Visitor { Guest, Member, Forger };

// The cookie each visitor sends: none, user 1001's from the sign-in form, or that one with its
// signature spoiled.
QByteArray cookieFor(DemoProcess &library, Visitor visitor)
{
    if (visitor == Visitor::Guest)
        return {};
    // Each call signs in again and gets a session of its own. Signing one visitor out therefore
    // does not disturb a cookie obtained by another call.
    QByteArray cookie = library.webSignIn(1001);
    if (visitor == Visitor::Forger)
        cookie.back() = cookie.back() == 'A' ? 'B' : 'A';
    return cookie;
}

QString percentEncoded(const QString &text)
{
    // Encodes "&", "?", "/" and the like as well, so an address or markup can be one query value
    // or one path segment without splitting the request.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

// Looks for pieces of HTML that must or must not be on the page. A visitor with a spoiled cookie
// gets the guest's page and not an error, and a page that needs a sign-in or a loan still answers
// 200 but leaves out the address of the PDF. The /web/ path shows the same reader as /webapp/.
TEST(DemoWebApp, pagesShowWhatTheVisitorMaySee)
{
    DemoProcess library;
    const QString readerOfTwo = QStringLiteral("/webapp/public/reader/BK-0002/0?key=k1");
    const char *const notFound = "Halaman tidak ditemukan";
    struct Case {
        QString path;
        Visitor visitor;
        int status;
        std::vector<const char *> present;
        std::vector<const char *> absent;
    } cases[] = {
        {QStringLiteral("/webapp/public/?os=windows&platform=desktop"),
         Visitor::Guest,
         200,
         {R"(action="/webapp/public/login")", R"(value="1002")", R"(href="/webapp/public/catalogue")"},
         {"Keluar"}},
        {QStringLiteral("/webapp/public/?os=windows&platform=desktop"),
         Visitor::Member,
         200,
         {"Demo User 1", R"(href="/webapp/public/logout")", R"(href="/webapp/public/bookshelf")"},
         {R"(name="user")"}},
        {QStringLiteral("/webapp/public/"), Visitor::Forger, 200, {R"(name="user")"}, {"Anda masuk sebagai", "Keluar"}},
        {QStringLiteral("/webapp/public/login?key=k1&os=windows&platform=desktop&unknown=1"),
         Visitor::Guest,
         200,
         {R"(method="post" action="/webapp/public/login")", R"(value="1001")", R"(value="1002")"},
         {}},
        {QStringLiteral("/webapp/public/catalogue"),
         Visitor::Guest,
         200,
         {R"(src="/covers/BK-0006.jpg")", "The Cartographer&#39;s Daughter", "Mira Kentaline",
          R"(class="button" href="/webapp/public/login">Pinjam)"},
         {R"(action="/webapp/public/borrow")"}},
        {QStringLiteral("/webapp/public/catalogue"),
         Visitor::Member,
         200,
         {R"(action="/webapp/public/borrow")", R"(value="BK-0004")", R"(href="/webapp/public/reader/BK-0001/0")"},
         {R"(value="BK-0001")", R"(id="borrowed")"}},
        {QStringLiteral("/webapp/public/bookshelf"),
         Visitor::Member,
         200,
         {R"(href="/webapp/public/reader/BK-0003/0">Baca)", R"(action="/webapp/public/return")", "Kembalikan"},
         {"BK-0004", "Tersedia offline", R"(id="downloaded-books")"}},
        {QStringLiteral("/webapp/public/bookshelf"),
         Visitor::Guest,
         200,
         {R"(href="/webapp/public/login")"},
         {"Kembalikan"}},
        {readerOfTwo,
         Visitor::Member,
         200,
         {"A Grammar of Small Rivers", R"(src="/webapp/public/content/BK-0002.pdf")"},
         {}},
        {QStringLiteral("/web/public/reader/BK-0002/0"),
         Visitor::Member,
         200,
         {"A Grammar of Small Rivers", R"(src="/webapp/public/content/BK-0002.pdf")"},
         {}},
        {readerOfTwo, Visitor::Guest, 200, {R"(href="/webapp/public/login")"}, {"/webapp/public/content/"}},
        {QStringLiteral("/webapp/public/reader/BK-0005/0"),
         Visitor::Member,
         200,
         {"The Cartographer&#39;s Daughter", "belum meminjam"},
         {"/webapp/public/content/"}},
        {QStringLiteral("/webapp/public/logout"),
         Visitor::Member,
         200,
         {"Anda telah keluar", R"(href="/webapp/public/")"},
         {}},
        {QStringLiteral("/webapp/public/reader/BK-9999/0"), Visitor::Member, 404, {notFound}, {}},
        {QStringLiteral("/webapp/public/nowhere"), Visitor::Guest, 404, {notFound}, {}},
        {QStringLiteral("/webapp/public/bookshelf/"), Visitor::Member, 404, {notFound}, {}},
        {QStringLiteral("/webapp/public/reader/BK-0001"), Visitor::Member, 404, {notFound}, {}},
        {QStringLiteral("/web/public/elsewhere"), Visitor::Guest, 404, {notFound}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString() + " visitor " + std::to_string(int(c.visitor)));
        // A fresh cookie for each case: the logout case must not end the session that the cases
        // after it use.
        const Answer answer = library.page(c.path, cookieFor(library, c.visitor));
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.contentType, htmlType);
        EXPECT_TRUE(answer.body.startsWith("<!DOCTYPE html>"));
        for (const char *text : c.present)
            EXPECT_TRUE(answer.body.contains(text)) << "missing " << text;
        for (const char *text : c.absent)
            EXPECT_FALSE(answer.body.contains(text)) << "unexpected " << text;
    }
    // Without the closing slash the service redirects to the address that has it and keeps the
    // query, so the start page still learns its parameters.
    const Answer bare = library.page(QStringLiteral("/webapp/public?os=windows"));
    EXPECT_EQ(bare.status, 302);
    EXPECT_EQ(bare.location.toStdString(), "/webapp/public/?os=windows");
}

// Follows the web sign-in from the form to the start page, then the logout. An unknown user gets
// an HTML page with 400 here, where the JSON login answers 404.
TEST(DemoWebApp, signInFormRedirectsWithTheTokenAndSetsTheSessionCookie)
{
    DemoProcess library;
    struct Case {
        QByteArray form;
        int status;
        int user; // named by the token when status is 302
    } cases[] = {
        {"user=1002", 302, 1002},
        {"user=1001&key=k1&os=windows", 302, 1001},
        {"user=1003", 400, 0},
        {"user=10x2", 400, 0},
        {"", 400, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.form.toStdString());
        const Answer answer = library.submit(QStringLiteral("/webapp/public/login"), c.form);
        ASSERT_EQ(answer.status, c.status);
        if (c.status != 302) {
            EXPECT_EQ(answer.contentType, htmlType);
            EXPECT_TRUE(answer.body.contains("tidak dikenal"));
            EXPECT_TRUE(answer.setCookies.isEmpty());
            continue;
        }
        const QByteArray prefix = "/webapp/public/?token=";
        ASSERT_TRUE(answer.location.startsWith(prefix)) << answer.location.toStdString();
        // Takes everything after the prefix, so the token has to be the last thing in the address.
        // The API call below would fail with anything attached to it.
        const QByteArray token = answer.location.mid(prefix.size());
        EXPECT_EQ(jwtPart(token, 1).at("data").at("user").at("code"), c.user);
        EXPECT_EQ(library.get(QStringLiteral("/api25/public/api/borrow-list"), token).status, 200);
        // The application's folder, and the reader host's, which the demo service also plays.
        // The cookie holds a session id of its own: the token never reaches a cookie store.
        QStringList paths;
        // value(0) gives an empty array when no cookie came, and the length check then fails
        // instead of the program.
        const QByteArray session = answer.setCookies.value(0).split(';').first();
        // The cookie name, one "=" and 64 characters of session id.
        EXPECT_EQ(session.size(), sessionCookie.size() + 1 + 64) << session.toStdString();
        for (const QByteArray &cookie : answer.setCookies) {
            EXPECT_TRUE(cookie.startsWith(session + ';')) << cookie.toStdString();
            EXPECT_FALSE(cookie.contains(token.split('.').last())) << cookie.toStdString();
            EXPECT_TRUE(cookie.contains("; HttpOnly")) << cookie.toStdString();
            EXPECT_TRUE(cookie.contains("; SameSite=Lax")) << cookie.toStdString();
            // Cuts the path out of the attributes: "...; Path=/web/; HttpOnly" gives "/web/;
            // HttpOnly" after the first section and "/web/" after the second.
            paths << QString::fromLatin1(cookie).section(QStringLiteral("Path="), 1).section(u';', 0, 0);
        }
        EXPECT_EQ(paths, (QStringList{QStringLiteral("/webapp/"), QStringLiteral("/web/")}));
        const Answer start = library.page(QString::fromLatin1(answer.location), session);
        EXPECT_TRUE(start.body.contains("Demo User " + QByteArray::number(c.user - 1000)));
    }

    const Answer logout = library.page(QStringLiteral("/webapp/public/logout"), library.webSignIn(1001));
    // One cookie for each path set at sign-in. A browser keeps cookies of different paths apart,
    // so both have to be emptied and expired, or the session would live on under the other path.
    ASSERT_EQ(logout.setCookies.size(), 2);
    for (const QByteArray &cookie : logout.setCookies) {
        EXPECT_TRUE(cookie.startsWith(sessionCookie + "=;")) << cookie.toStdString();
        EXPECT_TRUE(cookie.contains("; Max-Age=0;")) << cookie.toStdString();
    }
}

// Each step starts from the loans the previous one left, and the fetches at the end rely on the
// final state; reordering the steps changes the expected lists.
TEST(DemoWebApp, borrowAndReturnFormsChangeTheLoansAndRedirect)
{
    DemoProcess library;
    // The forms work with a session cookie and this token with the API. Reading the loans through
    // the API shows that both act on the same list.
    const QByteArray token = library.login(1001);
    const QByteArray member = cookieFor(library, Visitor::Member);
    struct Step {
        const char *route;
        const char *code;
        Visitor visitor;
        int status;
        QByteArray location;
        std::vector<std::string> loansAfter;
    } steps[] = {
        {"borrow",
         "BK-0004",
         Visitor::Member,
         302,
         "/webapp/public/catalogue?is_borrow=1&content=BK-0004",
         {"BK-0001", "BK-0002", "BK-0003", "BK-0004"}},
        {"return", "BK-0001", Visitor::Member, 302, "/webapp/public/bookshelf", {"BK-0002", "BK-0003", "BK-0004"}},
        {"borrow", "BK-0005", Visitor::Guest, 302, "/webapp/public/login", {"BK-0002", "BK-0003", "BK-0004"}},
        {"borrow", "BK-0005", Visitor::Forger, 302, "/webapp/public/login", {"BK-0002", "BK-0003", "BK-0004"}},
        {"borrow", "BK-9999", Visitor::Member, 404, {}, {"BK-0002", "BK-0003", "BK-0004"}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(std::string(step.route) + ' ' + step.code);
        const QByteArray cookie = step.visitor == Visitor::Member ? member : cookieFor(library, step.visitor);
        const Answer answer = library.submit(QStringLiteral("/webapp/public/") + QLatin1String(step.route),
                                             QByteArray("content_code=") + step.code, cookie);
        EXPECT_EQ(answer.status, step.status);
        EXPECT_EQ(answer.location.toStdString(), step.location.toStdString());
        // Compared after refused steps as well: guest, forger and unknown book must leave the list
        // as it was.
        EXPECT_EQ(library.borrowed(token), step.loansAfter);
    }

    // Opens the address the first step redirected to. The notice names the book by its title,
    // which the page finds from the code in the query.
    const Answer notice = library.page(QString::fromLatin1(steps[0].location), member);
    EXPECT_TRUE(notice.body.contains(R"(id="borrowed")"));
    EXPECT_TRUE(notice.body.contains("Fractions for the Curious"));

    // The PDF route of the web pages uses the cookie instead of a read token but tells the same
    // reasons apart: 401 without a valid session, 403 without a loan, 404 for an unknown book. Its
    // refusals are HTML pages.
    struct Fetch {
        const char *code;
        Visitor visitor;
        int status;
    } fetches[] = {
        {"BK-0004", Visitor::Member, 200}, {"BK-0001", Visitor::Member, 403}, // returned above
        {"BK-0002", Visitor::Guest, 401},  {"BK-0002", Visitor::Forger, 401}, {"BK-9999", Visitor::Member, 404},
    };
    for (const Fetch &fetch : fetches) {
        SCOPED_TRACE(fetch.code);
        const QByteArray cookie = fetch.visitor == Visitor::Member ? member : cookieFor(library, fetch.visitor);
        const Answer pdf =
            library.page(QStringLiteral("/webapp/public/content/%1.pdf").arg(QLatin1String(fetch.code)), cookie);
        EXPECT_EQ(pdf.status, fetch.status);
        EXPECT_EQ(pdf.contentType, fetch.status == 200 ? QByteArray("application/pdf") : htmlType);
        EXPECT_EQ(pdf.body.startsWith("%PDF-"), fetch.status == 200);
    }
}

TEST(DemoWebApp, bookshelfMarksTheDownloadedBooks)
{
    DemoProcess library;
    const QByteArray cookie = library.webSignIn(1001);
    // The first query names BK-0042, which is not on the shelf: it appears in the summary line but
    // marks no book. The "<" after BK-0002 shows that the summary ends there.
    struct Case {
        QString query;
        std::vector<bool> offline; // BK-0001 to BK-0003
        const char *line;
    } cases[] = {
        {QStringLiteral("downloaded_books=BK-0001%2CBK-0003%2CBK-0042"),
         {true, false, true},
         "Tersedia offline di perangkat ini: BK-0001, BK-0003, BK-0042"},
        {QStringLiteral("os=windows&downloaded_books=BK-0002"),
         {false, true, false},
         "Tersedia offline di perangkat ini: BK-0002<"},
        {QStringLiteral("downloaded_books="), {false, false, false}, "Belum ada buku yang tersedia offline"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        const Answer answer = library.page(QStringLiteral("/webapp/public/bookshelf?") + c.query, cookie);
        ASSERT_EQ(answer.status, 200);
        EXPECT_TRUE(answer.body.contains(c.line));
        int offlineCount = 0;
        for (std::size_t i = 0; i < c.offline.size(); ++i) {
            // Code and state are checked as one text, for instance data-code="BK-0001"
            // data-offline="yes", so a mark on the wrong book is noticed.
            const QByteArray marker = QStringLiteral(R"(data-code="BK-000%1" data-offline="%2")")
                                          .arg(i + 1)
                                          .arg(c.offline[i] ? QStringLiteral("yes") : QStringLiteral("no"))
                                          .toUtf8();
            EXPECT_TRUE(answer.body.contains(marker)) << marker.toStdString();
            offlineCount += c.offline[i];
        }
        // Counting the labels finds extra ones that the search for markers would miss. The first
        // case expects two offline labels and 3 - 2 = 1 online label.
        EXPECT_EQ(answer.body.count("Tersedia offline</span>"), offlineCount);
        EXPECT_EQ(answer.body.count("Hanya online</span>"), int(c.offline.size()) - offlineCount);
    }
}

// A target is followed when it is a path of this service or an address with exactly its origin;
// otherwise the browser is sent to the start page. The sign-in itself succeeds either way, which
// is why the cookies are checked in every case.
TEST(DemoWebApp, autoSigninSendsTheBrowserOnOnlyWithinThisService)
{
    DemoProcess library;
    const QByteArray token = library.login(1002);
    const QString origin = library.origin;
    // The same host on the next port is another origin, so comparing host names alone would not be
    // enough.
    const QString otherPort = QStringLiteral("http://127.0.0.1:%1/").arg(QUrl(origin).port() + 1);
    const QByteArray start = "/webapp/public/";
    const QString readerOfOne = origin + QStringLiteral("/web/public/reader/BK-0001/0");
    const QString shelf = origin + QStringLiteral("/webapp/public/bookshelf?os=windows");
    // Several targets begin with this service's origin yet lead elsewhere: before an "@" the text
    // is only user information, and ".elsewhere.example" continues it. Browsers read "//" and "/\"
    // at the start as a new host, and the line break would begin a header of its own.
    struct Case {
        QString target;
        QByteArray location;
    } cases[] = {
        {readerOfOne, readerOfOne.toUtf8()},
        {shelf, shelf.toUtf8()},
        {QStringLiteral("/web/public/reader/BK-0001/0"), "/web/public/reader/BK-0001/0"},
        {QStringLiteral("https://elsewhere.example/web/public/reader/BK-0001/0"), start},
        {origin + QStringLiteral("@elsewhere.example/"), start},
        {origin + QStringLiteral(".elsewhere.example/"), start},
        {QStringLiteral("//elsewhere.example/web/public/reader/BK-0001/0"), start},
        {QStringLiteral("/\\elsewhere.example/web/public/reader/BK-0001/0"), start},
        {origin + QStringLiteral("/webapp/public/\r\nSet-Cookie: planted=1"), start},
        {otherPort, start},
        {QStringLiteral("javascript:alert(1)"), start},
        {QString(), start},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        const Answer answer =
            library.page(QStringLiteral("/webapp/public/autoSignin?key=k1&auth_token=") + QString::fromLatin1(token)
                         + QStringLiteral("&targetUrl=") + percentEncoded(c.target));
        EXPECT_EQ(answer.status, 302);
        EXPECT_EQ(answer.location.toStdString(), c.location.toStdString());
        ASSERT_EQ(answer.setCookies.size(), 2);
        EXPECT_TRUE(answer.setCookies.first().startsWith(sessionCookie + '='));
        EXPECT_FALSE(answer.setCookies.first().contains(token.split('.').last()));
        EXPECT_TRUE(library.page(QStringLiteral("/webapp/public/"), answer.setCookies.first().split(';').first())
                        .body.contains("Demo User 2"));
    }

    QByteArray spoiled = token;
    spoiled.back() = spoiled.back() == 'A' ? 'B' : 'A';
    // A token that does not verify gives no redirect and no cookie even though the target is
    // acceptable: the visitor sees a page with a link to the sign-in form.
    for (const QByteArray &refused : {spoiled, QByteArray("not-a-token"), QByteArray()}) {
        SCOPED_TRACE(refused.toStdString());
        const Answer answer =
            library.page(QStringLiteral("/webapp/public/autoSignin?key=k1&auth_token=") + QString::fromLatin1(refused)
                         + QStringLiteral("&targetUrl=") + percentEncoded(readerOfOne));
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.contentType, htmlType);
        EXPECT_TRUE(answer.location.isEmpty());
        EXPECT_TRUE(answer.setCookies.isEmpty());
        EXPECT_TRUE(answer.body.contains(R"(href="/webapp/public/login")"));
    }
}

TEST(DemoWebApp, valuesFromTheAddressNeverBecomeMarkup)
{
    DemoProcess library;
    const QByteArray member = library.webSignIn(1001);
    const QString script = QStringLiteral(R"(<script>alert("x")</script>)");
    const QString attribute = QStringLiteral(R"("><img src=x onerror=alert(1)>)");
    // The shown form is the escaped one. An empty shownAs skips that check, and only the absence
    // of the raw value is tested.
    struct Case {
        QString path;
        QString hostile;
        const char *shownAs; // empty when the page does not show the value at all
    } cases[] = {
        {QStringLiteral("/webapp/public/bookshelf?downloaded_books=BK-0001%2C") + percentEncoded(script), script,
         "BK-0001, &lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;"},
        {QStringLiteral("/webapp/public/") + percentEncoded(attribute), attribute,
         "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"},
        {QStringLiteral("/webapp/public/catalogue?is_borrow=1&content=") + percentEncoded(attribute), attribute, ""},
        {QStringLiteral("/webapp/public/login?key=") + percentEncoded(script), script, ""},
        {QStringLiteral("/webapp/public/reader/") + percentEncoded(script) + QStringLiteral("/0"), script, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const Answer answer = library.page(c.path, member);
        EXPECT_EQ(answer.contentType, htmlType);
        EXPECT_FALSE(answer.body.contains(c.hostile.toUtf8()));
        // A second look at the attribute case: once escaped, its end reads "&gt;", so a real ">"
        // here means that only part of the value was escaped.
        EXPECT_FALSE(answer.body.contains("onerror=alert(1)>"));
        if (*c.shownAs) {
            EXPECT_TRUE(answer.body.contains(c.shownAs));
        }
    }
}

TEST(DemoLibrary, largeBooksServesThatManyBorrowedBooksEachOfTheAskedSizeAndItsOwnContent)
{
    constexpr qint64 size = 5000;
    // One ordinary book keeps the list short. With more than one large book the codes are
    // numbered, BK-LARGE-01 and on, where a single one is plain BK-LARGE.
    DemoProcess library({QStringLiteral("--books"), QStringLiteral("1"), QStringLiteral("--book-size"),
                         QString::number(size), QStringLiteral("--large-books"), QStringLiteral("3")});
    const QByteArray token = library.login(1001);
    EXPECT_EQ(library.borrowed(token),
              (std::vector<std::string>{"BK-0001", "BK-LARGE-01", "BK-LARGE-02", "BK-LARGE-03"}));
    QSet<QByteArray> bodies;
    for (const char *code : {"BK-LARGE-01", "BK-LARGE-02", "BK-LARGE-03"}) {
        SCOPED_TRACE(code);
        const Answer pdf = library.get(QStringLiteral("/api25/public/api/get-content/")
                                           + QString::fromLatin1(library.readToken(token, QString::fromLatin1(code))),
                                       token);
        ASSERT_EQ(pdf.status, 200);
        EXPECT_EQ(pdf.body.size(), size);
        EXPECT_EQ(pdfPageCount(pdf.body), 1);
        // The set drops equal bodies, so its size equals the number of books only if no two files
        // are the same.
        bodies.insert(pdf.body);
    }
    EXPECT_EQ(bodies.size(), 3) << "each book has its own random padding";
}

TEST(DemoTokens, jwtVerificationChecksSignatureIssuerExpiryAndShape)
{
    const JwtSigner signer("the run's secret");
    const JwtSigner other("another secret");
    const auto now = JwtSigner::Clock::now();
    const std::string valid = signer.issue(1001, "Demo User 1", now);
    // Builds a token with a free choice of header, payload and signer. The signature covers the
    // two encoded parts with the dot between them, so a crafted token is correctly signed and must
    // be judged by its content.
    const auto craft = [&](const JwtSigner &by, const Json &header, const Json &payload) {
        const std::string input = base64UrlEncode(header.dump()) + '.' + base64UrlEncode(payload.dump());
        return input + '.' + by.sign(input);
    };
    const Json header = {{"alg", "HS256"}, {"typ", "JWT"}};
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // Takes Json values and not typed ones, so that a case can put text where a number belongs.
    const auto payload = [&](Json iss, Json exp, Json code) {
        return Json{
            {"iss", iss}, {"iat", seconds}, {"exp", exp}, {"data", {{"user", {{"code", code}, {"name", "x"}}}}}};
    };
    // The time of the check is passed in, so expiry is tested without waiting. The limit itself is
    // outside the token's life: one second before it the user is found, exactly at it nobody is.
    struct Case {
        const char *name;
        std::string token;
        JwtSigner::Clock::time_point at;
        std::optional<int> user;
    } cases[] = {
        {"fresh", valid, now, 1001},
        {"a second before expiry", valid, now + JwtSigner::lifetime - 1s, 1001},
        {"at expiry", valid, now + JwtSigner::lifetime, std::nullopt},
        {"crafted and signed here", craft(signer, header, payload("kovalin-demo-library", seconds + 60, 1002)), now,
         1002},
        {"signed with another secret", craft(other, header, payload("kovalin-demo-library", seconds + 60, 1001)), now,
         std::nullopt},
        {"another issuer", craft(signer, header, payload("someone else", seconds + 60, 1001)), now, std::nullopt},
        {"expiry as text", craft(signer, header, payload("kovalin-demo-library", std::to_string(seconds + 60), 1001)),
         now, std::nullopt},
        {"user code as text", craft(signer, header, payload("kovalin-demo-library", seconds + 60, "1001")), now,
         std::nullopt},
        {"other algorithm", craft(signer, {{"alg", "HS512"}}, payload("kovalin-demo-library", seconds + 60, 1001)), now,
         std::nullopt},
        {"payload not JSON",
         [&] {
             // Signed correctly over text that is not JSON, so the verification gets as far as
             // parsing the payload and has to refuse it there.
             const std::string input = base64UrlEncode(header.dump()) + '.' + base64UrlEncode("{oops");
             return input + '.' + signer.sign(input);
         }(),
         now, std::nullopt},
        {"extra segment", valid + ".x", now, std::nullopt},
        {"two segments", valid.substr(0, valid.rfind('.')), now, std::nullopt},
        {"empty", "", now, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A refused token gives an empty optional. An exception would fail the test, so verify()
        // has to handle each of these shapes itself.
        EXPECT_EQ(signer.verify(c.token, c.at), c.user);
    }
}

// Moves time by hand from a single start point. A token answers only to its own user, and at its
// exact lifetime it is already expired.
TEST(DemoTokens, readTokensAreBoundToUserAndBookAndExpire)
{
    ReadTokenRegistry registry;
    const auto start = ReadTokenRegistry::Clock::now();
    const std::string token = registry.issue(1001, "BK-0001", start);
    EXPECT_EQ(registry.contentFor(token, 1001, start + 9min), "BK-0001");
    EXPECT_EQ(registry.contentFor(token, 1002, start), std::nullopt);
    EXPECT_EQ(registry.contentFor(token, 1001, start + ReadTokenRegistry::lifetime), std::nullopt);

    // One minute in, the same user and book get the same token back, while another book or another
    // user gets a different one.
    EXPECT_EQ(registry.issue(1001, "BK-0001", start + 1min), token);
    EXPECT_NE(registry.issue(1001, "BK-0002", start + 1min), token);
    EXPECT_NE(registry.issue(1002, "BK-0001", start + 1min), token);
    const std::string renewed = registry.issue(1001, "BK-0001", start + 6min);
    EXPECT_NE(renewed, token) << "a token near its end is not handed out again";
    // A renewal does not end the earlier token: one still in use for a download stays valid until
    // its own time is up. The renewed one counts from its own issue, so at 15 minutes it is 9
    // minutes old.
    EXPECT_EQ(registry.contentFor(token, 1001, start + 9min), "BK-0001");
    EXPECT_EQ(registry.contentFor(renewed, 1001, start + 15min), "BK-0001");
}

namespace {

// An answer as it came over the wire, for faults that only show there: what arrived, and whether
// the service ended the connection or the client gave up waiting.
struct WireAnswer {
    // Stays 0 when the headers never arrived completely.
    int status = 0;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    bool headersArrived = false;
    // Stays false when the client's patience ran out first, which is how a stall is told from a
    // closed connection.
    bool closedByService = false;
    // Milliseconds from the request being written to the first bytes read, or -1 when nothing
    // came.
    qint64 firstByteMs = -1;

    // Gives -1 without a Content-Length header, so an absent length cannot be taken for an
    // announced 0.
    qint64 announcedLength() const { return headers.value("content-length", "-1").toLongLong(); }
    QByteArray location() const { return headers.value("location"); }
};

// One GET on its own connection, read until the service closes it or `patience` runs out.
WireAnswer wireGet(const QString &origin, const QByteArray &target, const QByteArray &token,
                   std::chrono::milliseconds patience = 5s)
{
    const QUrl url(origin);
    QTcpSocket socket;
    socket.connectToHost(url.host(), quint16(url.port()));
    if (!socket.waitForConnected(5000))
        throw std::runtime_error("cannot connect to the demo library");
    // "Connection: close" makes the service end a normal answer by closing, which is what the loop
    // below waits for. On a kept-alive connection each call would last the full patience. The
    // target is inserted as it is, so it must already be encoded.
    QByteArray request =
        "GET " + target + " HTTP/1.1\r\nHost: " + url.authority().toLatin1() + "\r\nConnection: close\r\n";
    if (!token.isEmpty())
        request += "Authorization: Bearer " + token + "\r\n";
    socket.write(request + "\r\n");
    socket.waitForBytesWritten(5000);

    WireAnswer answer;
    QElapsedTimer clock;
    clock.start();
    QByteArray raw;
    const QDeadlineTimer deadline(patience);
    while (!deadline.hasExpired()) {
        // Waits only when nothing is buffered. The limit is at least 1 ms, because the deadline
        // can run out between the loop's check and this call.
        if (socket.bytesAvailable() == 0
            && !socket.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)))) {
            // waitForReadyRead fails both on a timeout and on a closed connection; the socket's
            // state tells which. After a timeout the loop goes round and ends by its deadline.
            answer.closedByService = socket.state() != QAbstractSocket::ConnectedState;
            if (answer.closedByService)
                break;
            continue;
        }
        if (answer.firstByteMs < 0)
            answer.firstByteMs = clock.elapsed();
        raw += socket.readAll();
    }
    // Collects what may have come in together with the close or just before the deadline.
    raw += socket.readAll();
    const qsizetype end = raw.indexOf("\r\n\r\n");
    // No blank line means the headers are incomplete. The answer goes back with status 0, but
    // firstByteMs and closedByService are already set.
    if (end < 0)
        return answer;
    answer.headersArrived = true;
    // Splitting at the line feed leaves a carriage return at each end, which trimmed() removes
    // below. From "HTTP/1.1 200 OK" the second word is the status.
    const QList<QByteArray> lines = raw.left(end).split('\n');
    answer.status = lines.first().split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // Skips lines without a name before the colon. A header that comes twice keeps its last
        // value.
        if (colon > 0)
            answer.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // The bytes after the four of the blank line, exactly as they came, so a body can be compared
    // with the announced length.
    answer.body = raw.mid(end + 4);
    return answer;
}

bool isJson(const QByteArray &bytes)
{
    // The false turns off exceptions: a parse error gives a discarded value instead.
    return !Json::parse(bytes.toStdString(), nullptr, false).is_discarded();
}

} // namespace

TEST(DemoFaults, eachFaultDoesOnTheWireWhatItSaysOnceThenTheServiceAnswersNormally)
{
    DemoProcess library;
    const QByteArray token = library.login(1001);
    const QByteArray list = "/api25/public/api/borrow-list";
    const QByteArray content = "/api25/public/api/get-content/" + library.readToken(token, QStringLiteral("BK-0001"));
    // The normal answers are taken before a rule is set, as the measure for the faulty ones. The
    // book must be well over 1000 bytes, because two faults cut it there.
    const WireAnswer normalBook = wireGet(library.origin, content, token);
    ASSERT_EQ(normalBook.status, 200);
    ASSERT_GT(normalBook.body.size(), 2000);
    const WireAnswer normalList = wireGet(library.origin, list, token);
    ASSERT_TRUE(isJson(normalList.body));

    // Each case pairs a fault with a check of the raw answer. The stalls get a shorter patience,
    // since they last until the client gives up.
    struct Case {
        const char *name;
        QByteArray target;
        Json fault;
        std::function<void(const WireAnswer &)> check;
        std::chrono::milliseconds patience = 5s;
    } cases[] = {
        {"status with a body",
         list,
         {{"kind", "status"}, {"status", 503}, {"body", "{\"down\":true}"}},
         [](const WireAnswer &a) {
             EXPECT_EQ(a.status, 503);
             EXPECT_EQ(a.body, QByteArray("{\"down\":true}"));
         }},
        {"status alone",
         list,
         {{"kind", "status"}, {"status", 401}},
         [](const WireAnswer &a) {
             EXPECT_EQ(a.status, 401);
             // Without a body in the rule, the service writes its usual JSON refusal with the
             // status as its code.
             EXPECT_EQ(Json::parse(a.body.toStdString()).at("code"), 401);
         }},
        {"delay",
         list,
         {{"kind", "delay"}, {"ms", 600}},
         [&](const WireAnswer &a) {
             EXPECT_EQ(a.status, 200);
             // A little under the 600 ms asked for, because the clock starts only after the
             // request has been written.
             EXPECT_GE(a.firstByteMs, 590);
             EXPECT_EQ(a.body, normalList.body);
         }},
        {"stall before anything",
         list,
         {{"kind", "stall"}},
         [](const WireAnswer &a) {
             EXPECT_FALSE(a.closedByService);
             EXPECT_EQ(a.firstByteMs, -1) << "no byte at all";
         },
         1500ms},
        {"stall after the headers",
         content,
         {{"kind", "stall"}, {"after_headers", true}},
         [&](const WireAnswer &a) {
             EXPECT_FALSE(a.closedByService);
             EXPECT_EQ(a.status, 200);
             // The headers promise the whole book and then nothing follows, so a client has to
             // notice the silence by itself.
             EXPECT_EQ(a.announcedLength(), normalBook.body.size());
             EXPECT_TRUE(a.body.isEmpty());
         },
         1500ms},
        {"reset after some bytes",
         content,
         {{"kind", "reset"}, {"after", 1000}},
         [&](const WireAnswer &a) {
             EXPECT_TRUE(a.closedByService);
             EXPECT_EQ(a.announcedLength(), normalBook.body.size());
             // An upper limit and not an exact size: a reset can discard bytes that were sent but
             // not yet read. What did arrive must be the true beginning of the book.
             EXPECT_LE(a.body.size(), 1000);
             EXPECT_TRUE(normalBook.body.startsWith(a.body));
         }},
        {"body shorter than announced",
         content,
         {{"kind", "short_body"}, {"after", 1000}},
         [&](const WireAnswer &a) {
             EXPECT_TRUE(a.closedByService);
             EXPECT_EQ(a.announcedLength(), normalBook.body.size());
             // An orderly close delivers what was sent, so here, unlike after a reset, the cut is
             // exact: 1000 bytes of a longer announced length.
             EXPECT_EQ(a.body, normalBook.body.left(1000));
         }},
        {"wrong content type",
         list,
         {{"kind", "content_type"}, {"content_type", "text/html"}},
         [&](const WireAnswer &a) {
             EXPECT_EQ(a.headers.value("content-type"), QByteArray("text/html"));
             EXPECT_EQ(a.body, normalList.body);
         }},
        {"malformed JSON",
         list,
         {{"kind", "malformed_json"}},
         [&](const WireAnswer &a) {
             EXPECT_EQ(a.status, 200);
             EXPECT_EQ(a.headers.value("content-type"), QByteArray("application/json"));
             EXPECT_FALSE(a.body.isEmpty());
             EXPECT_FALSE(isJson(a.body));
         }},
        {"redirect chain",
         content,
         {{"kind", "redirect_chain"}, {"hops", 3}},
         [&](const WireAnswer &first) {
             // A copy, because it is replaced by the next answer at each hop; wireGet follows no
             // redirects itself. Three hops give 302 three times and then the book, although the
             // rule may be used only once, so the whole chain counts as one use.
             WireAnswer a = first;
             for (int hop = 1; hop <= 3; ++hop) {
                 SCOPED_TRACE(hop);
                 ASSERT_EQ(a.status, 302);
                 ASSERT_TRUE(a.location().startsWith(content + '?')) << a.location().toStdString();
                 a = wireGet(library.origin, a.location(), token);
             }
             EXPECT_EQ(a.status, 200);
             EXPECT_EQ(a.body, normalBook.body);
         }},
        {"redirect loop",
         list,
         {{"kind", "redirect_loop"}},
         [&](const WireAnswer &first) {
             ASSERT_EQ(first.status, 302);
             WireAnswer a = wireGet(library.origin, first.location(), token);
             // The address redirects to itself. Ten rounds stand for endless ones, and the
             // repeated location shows that no counter is moving in the query.
             for (int hop = 0; hop < 10; ++hop) {
                 ASSERT_EQ(a.status, 302);
                 EXPECT_EQ(a.location(), first.location());
                 a = wireGet(library.origin, a.location(), token);
             }
         }},
        {"redirect to another origin",
         list,
         {{"kind", "redirect_to"}, {"url", "http://127.0.0.1:9/elsewhere"}},
         [](const WireAnswer &a) {
             EXPECT_EQ(a.status, 302);
             // Only the text of the address is compared; nothing connects to it.
             EXPECT_EQ(a.location(), QByteArray("http://127.0.0.1:9/elsewhere"));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One use, for paths under the API's prefix. Posting a list replaces the one before, so no
        // rule of an earlier case is left over.
        const Json rules = Json::array({{{"path", "/api25/public/api/"}, {"times", 1}, {"fault", c.fault}}});
        ASSERT_EQ(library.post(QStringLiteral("/demo/api/faults"), rules).status, 200);
        // The fault must meet its first matching request here, so no other API call may be put
        // between setting the rules and this line.
        c.check(wireGet(library.origin, c.target, token, c.patience));
        // Used up: the same request is answered as before.
        const WireAnswer after = wireGet(library.origin, c.target, token);
        EXPECT_EQ(after.status, 200);
        EXPECT_EQ(after.body, c.target == content ? normalBook.body : normalList.body);
    }
}

TEST(DemoFaults, rulesAreCheckedMatchedInOrderAndCountedAndStallsEndWithTheirClient)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("faults.json"));
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::WriteOnly));
    written.write(R"([{"path": "^/covers/BK-000[12]", "fault": {"kind": "status", "status": 404}}])");
    // Closing writes the buffered text out. It has to happen before the program starts, since the
    // program reads the file at that moment.
    written.close();
    DemoProcess library({QStringLiteral("--fault-file"), file});
    const QByteArray token = library.login(1001);
    // Uses a new connection for each request and looks at the status only.
    const auto status = [&](const char *path) { return wireGet(library.origin, path, token).status; };
    // From the file, at start: a regular expression, every time.
    EXPECT_EQ(status("/covers/BK-0001.jpg"), 404);
    EXPECT_EQ(status("/covers/BK-0001.jpg"), 404);
    EXPECT_EQ(status("/covers/BK-0003.jpg"), 200);

    // Messages point to the place of the error, such as [0].fault.after for a field of the first
    // rule. A path must start with "/" for a prefix or "^" for an expression, so "api" is refused;
    // misspelt fields like "msec" are refused rather than ignored.
    struct Case {
        const char *body;
        const char *message; // in the 400 answer
    } refused[] = {
        {R"({"path": "/"})", "expected a JSON list"},
        {R"([{"path": "api", "fault": {"kind": "delay", "ms": 1}}])", "[0].path"},
        {R"([{"path": "^(", "fault": {"kind": "delay", "ms": 1}}])", "[0].path: not a valid regular expression"},
        {R"([{"path": "/", "fault": {"kind": "teleport"}}])", "[0].fault.kind: unknown kind"},
        {R"([{"path": "/", "fault": {"kind": "status", "status": 700}}])", "[0].fault.status"},
        {R"([{"path": "/", "fault": {"kind": "reset"}}])", "[0].fault.after: missing"},
        {R"([{"path": "/", "fault": {"kind": "delay", "ms": 1, "msec": 2}}])", "[0].fault.msec: unknown field"},
        {R"([{"path": "/", "times": -1, "fault": {"kind": "delay", "ms": 1}}])", "[0].times"},
        {R"([{"path": "/", "fault": {"kind": "redirect_to", "url": "/relative"}}])", "[0].fault.url"},
        {"not json", "not JSON"},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.body);
        const Answer answer = library.send("POST", QStringLiteral("/demo/api/faults"), {}, c.body);
        EXPECT_EQ(answer.status, 400);
        EXPECT_TRUE(
            QString::fromStdString(answer.json().at("message").get<std::string>()).contains(QLatin1String(c.message)))
            << answer.body.toStdString();
    }
    EXPECT_EQ(status("/covers/BK-0002.jpg"), 404) << "a refused list leaves the plan as it was";

    // The first matching rule with uses left acts; the list shows what was used.
    const Json rules = Json::parse(R"([
        {"path": "/covers/", "times": 2, "fault": {"kind": "status", "status": 500}},
        {"path": "/covers/", "times": 1, "fault": {"kind": "status", "status": 502}},
        {"path": "/api25/public/api/borrow-list", "fault": {"kind": "stall", "ms": 60000}}])");
    ASSERT_EQ(library.post(QStringLiteral("/demo/api/faults"), rules).status, 200);
    // The first rule answers 500 twice and is spent, the second answers 502 once, and then no rule
    // is left for covers, so the real image comes with 200. The rule from the file is gone too, as
    // the new list replaced it.
    EXPECT_EQ(status("/covers/BK-0003.jpg"), 500);
    EXPECT_EQ(status("/covers/BK-0003.jpg"), 500);
    EXPECT_EQ(status("/covers/BK-0003.jpg"), 502);
    EXPECT_EQ(status("/covers/BK-0003.jpg"), 200);
    const Json plan = library.get(QStringLiteral("/demo/api/faults")).json();
    ASSERT_EQ(plan.size(), 3u);
    // Spent rules stay in the list with their count, so a test can see afterwards how often each
    // one acted.
    EXPECT_EQ(plan[0].at("used"), 2);
    EXPECT_EQ(plan[1].at("used"), 1);
    EXPECT_EQ(plan[2].at("fault").at("kind"), "stall");

    // More stalled requests than the service has threads: each stall ends when its client
    // gives up, so the service still answers at once.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(wireGet(library.origin, "/api25/public/api/borrow-list", token, 150ms).firstByteMs, -1);
    // Started after the stalled requests, so it times only the catalogue. A stall that held its
    // thread for the full 60000 ms would push this past the limit.
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(status("/demo/api/catalogue"), 200);
    EXPECT_LT(clock.elapsed(), 2000);

    // Removes every rule, the unlimited stall included; otherwise the borrow list below would
    // still hang.
    EXPECT_EQ(library.send("DELETE", QStringLiteral("/demo/api/faults")).status, 200);
    EXPECT_EQ(status("/api25/public/api/borrow-list"), 200);
    EXPECT_TRUE(library.get(QStringLiteral("/demo/api/faults")).json().empty());
}

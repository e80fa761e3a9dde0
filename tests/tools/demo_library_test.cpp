#include "auth/jwt_signer.h"
#include "auth/read_token_registry.h"

#include "test_support.h"

#include <QBuffer>
#include <QCoroNetworkReply>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPdfDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace kovalin;
using namespace kovalin::demo;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

const std::vector<std::string> itemKeys = {
    "content_code", "loan_date", "returning_date", "loan_date_formatted", "returning_date_formatted", "cover",
    "title", "synopsis", "year", "isbn", "eisbn", "type_code", "sub_type_code", "category_code",
    "sub_category_code", "author_code", "publisher_code", "author", "publisher", "type", "sub_type", "category",
    "sub_category"};

const Json unauthenticated = {{"code", 401}, {"message", "Unauthenticated"}};

struct Answer {
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray contentType;
    QByteArray body;

    Json json() const { return Json::parse(body.toStdString()); }
};

QByteArray bearer(const QByteArray &token)
{
    return "Bearer " + token;
}

std::vector<std::string> keysOf(const Json &object)
{
    std::vector<std::string> keys;
    for (const auto &[key, value] : object.items())
        keys.push_back(key);
    return keys;
}

std::vector<std::string> codesOf(const Json &list)
{
    std::vector<std::string> codes;
    for (const Json &item : list)
        codes.push_back(item.at("content_code").get<std::string>());
    return codes;
}

Json jwtPart(const QByteArray &token, int index)
{
    return Json::parse(QByteArray::fromBase64(token.split('.').value(index), QByteArray::Base64UrlEncoding).toStdString());
}

int pdfPageCount(const QByteArray &bytes)
{
    // QPdfDocument reads from the device as it goes: the buffer must outlive it.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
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

    explicit DemoProcess(QStringList arguments = {}, Data data = Data::TestFolder)
    {
        if (data == Data::TestFolder && !arguments.contains(QStringLiteral("--data")))
            arguments << QStringLiteral("--data") << m_folder.path();
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(KOVALIN_DEMO_LIBRARY_PATH), QStringList{QStringLiteral("--port"), QStringLiteral("0")} + arguments);
        if (!test::waitUntil([this] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; }, 30s)
            || !m_process.canReadLine())
            throw std::runtime_error("the demo library did not start");
        origin = QString::fromUtf8(m_process.readLine()).trimmed();
    }

    ~DemoProcess()
    {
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
        if (m_process.state() == QProcess::NotRunning)
            return true;
        m_process.terminate();
        return m_process.waitForFinished(5000);
    }

    QProcess &process() { return m_process; }

    Answer send(const QByteArray &verb, const QString &pathOrUrl, const QByteArray &authorization = {},
                const QByteArray &body = {}, const QList<QPair<QByteArray, QByteArray>> &headers = {})
    {
        const QUrl url(pathOrUrl.startsWith(QLatin1String("http")) ? pathOrUrl : origin + pathOrUrl);
        return test::waitFor(exchange(verb, url, authorization, body, headers));
    }
    Answer get(const QString &path, const QByteArray &token = {}) { return send("GET", path, token.isEmpty() ? token : bearer(token)); }
    Answer post(const QString &path, const Json &body, const QByteArray &token = {})
    {
        return send("POST", path, token.isEmpty() ? token : bearer(token), QByteArray::fromStdString(body.dump()));
    }

    QByteArray login(int user)
    {
        const Answer answer = post(QStringLiteral("/demo/api/login"), Json{{"user", std::to_string(user)}});
        if (answer.status != 200)
            throw std::runtime_error("login failed");
        return QByteArray::fromStdString(answer.json().at("token").get<std::string>());
    }
    std::vector<std::string> borrowed(const QByteArray &token)
    {
        return codesOf(get(QStringLiteral("/api25/public/api/borrow-list"), token).json().at("data").at("borrow_list"));
    }
    QByteArray readToken(const QByteArray &token, const QString &code)
    {
        const Answer answer = get(QStringLiteral("/api25/public/api/read-content/") + code, token);
        return answer.status == 200 ? QByteArray::fromStdString(answer.json().at("data").at("token").get<std::string>()) : QByteArray();
    }

    QString origin;

private:
    QCoro::Task<Answer> exchange(QByteArray verb, QUrl url, QByteArray authorization, QByteArray body,
                                 QList<QPair<QByteArray, QByteArray>> headers)
    {
        QNetworkRequest request(url);
        if (!authorization.isEmpty())
            request.setRawHeader("Authorization", authorization);
        if (!body.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        const std::unique_ptr<QNetworkReply> reply(m_network.sendCustomRequest(request, verb, body));
        co_await reply.get();
        Answer answer;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.error = reply->error();
        answer.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        answer.body = reply->readAll();
        co_return answer;
    }

    QTemporaryDir m_folder;
    QProcess m_process;
    QNetworkAccessManager m_network;
};

} // namespace

TEST(DemoLibraryCommandLine, refusesUnknownOptionsInOneLineAndHelps)
{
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
        {{QStringLiteral("--help")}, 0, "--book-size", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        QProcess process;
        process.start(QStringLiteral(KOVALIN_DEMO_LIBRARY_PATH), c.arguments);
        ASSERT_TRUE(process.waitForFinished(30'000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), c.exitCode);
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        const QStringList errorLines = QString::fromUtf8(process.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
        EXPECT_TRUE(out.contains(QString::fromUtf8(c.inStdout))) << out.toStdString();
        if (*c.inStderr) {
            ASSERT_EQ(errorLines.size(), 1) << errorLines.join(u'\n').toStdString();
            EXPECT_TRUE(errorLines.first().contains(QString::fromUtf8(c.inStderr))) << errorLines.first().toStdString();
        } else {
            EXPECT_TRUE(errorLines.isEmpty()) << errorLines.join(u'\n').toStdString();
        }
    }
}

TEST(DemoLibrary, printsItsAddressFirstAndStopsCleanlyOnTerminateAtOnce)
{
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        DemoProcess library({}, DemoProcess::Data::ProgramFolder);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^http://127\\.0\\.0\\.1:[1-9][0-9]*$")).match(library.origin).hasMatch())
            << library.origin.toStdString();
        // At once: a stop that lands before the server's loop has begun must still end it.
        ASSERT_TRUE(library.stop());
        EXPECT_EQ(library.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(library.process().exitCode(), 0);
        const QString dataLine = QString::fromUtf8(library.process().readLine()).trimmed();
        ASSERT_TRUE(dataLine.startsWith(QLatin1String("data "))) << dataLine.toStdString();
        const QString dataDir = dataLine.mid(5);
        EXPECT_TRUE(dataDir.contains(QLatin1String("kovalin-demo-library"))) << dataDir.toStdString();
        EXPECT_FALSE(QFileInfo::exists(dataDir)) << "its temporary data outlived it";
    }
}

TEST(DemoLibrary, aBusyPortIsRefusedNotShared)
{
    DemoProcess first;
    ASSERT_GT(QUrl(first.origin).port(), 0);
    const QString port = QString::number(QUrl(first.origin).port());
    QProcess second;
    second.start(QStringLiteral(KOVALIN_DEMO_LIBRARY_PATH), {QStringLiteral("--port"), port});
    ASSERT_TRUE(second.waitForFinished(30'000)) << "a second service runs on the same port";
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(second.readAllStandardError()).contains(port));
}

TEST(DemoLibrary, loginGivesASignedJwtForKnownUsersOnly)
{
    DemoProcess library;
    struct Case {
        const char *body;
        int status;
        int userCode; // in the token's payload when status is 200
    } cases[] = {
        {R"({"user":"1001"})", 200, 1001},
        {R"({"user":1002})", 200, 1002},
        {R"({"user":"1003"})", 404, 0},
        {R"({"user":"10x1"})", 400, 0},
        {R"({"name":"1001"})", 400, 0},
        {"not json", 400, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        const Answer answer = library.send("POST", QStringLiteral("/demo/api/login"), {}, QByteArray(c.body));
        ASSERT_EQ(answer.status, c.status) << answer.body.toStdString();
        EXPECT_EQ(answer.contentType, QByteArray("application/json"));
        const Json body = answer.json();
        if (c.status != 200) {
            EXPECT_EQ(body.at("code"), c.status);
            continue;
        }
        const QByteArray token = QByteArray::fromStdString(body.at("token").get<std::string>());
        ASSERT_EQ(token.count('.'), 2);
        EXPECT_FALSE(token.contains('='));
        EXPECT_EQ(jwtPart(token, 0), Json({{"alg", "HS256"}, {"typ", "JWT"}}));
        const Json payload = jwtPart(token, 1);
        EXPECT_EQ(keysOf(payload), (std::vector<std::string>{"iss", "iat", "exp", "data"}));
        EXPECT_EQ(payload.at("iss"), "kovalin-demo-library");
        EXPECT_EQ(payload.at("exp").get<std::int64_t>() - payload.at("iat").get<std::int64_t>(), 7 * 24 * 3600);
        EXPECT_NEAR(double(payload.at("iat").get<std::int64_t>()), double(QDateTime::currentSecsSinceEpoch()), 60.0);
        EXPECT_EQ(payload.at("data").at("user").at("code"), c.userCode);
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
    EXPECT_EQ(codesOf(list), (std::vector<std::string>{"BK-0001", "BK-0002", "BK-0003"}));

    const QRegularExpression dateTime(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$"));
    const QRegularExpression longDate(
        QStringLiteral("^\\d{1,2} (Januari|Februari|Maret|April|Mei|Juni|Juli|Agustus|September|Oktober|November|Desember) \\d{4}$"));
    bool sawNullEisbn = false;
    bool sawStringEisbn = false;
    for (const Json &item : list) {
        const std::string code = item.at("content_code").get<std::string>();
        SCOPED_TRACE(code);
        EXPECT_EQ(keysOf(item), itemKeys);
        for (const std::string &key : itemKeys) {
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
        const auto parse = [](const QString &text) { return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss")); };
        EXPECT_EQ(parse(loan).daysTo(parse(returning)), 7);
        EXPECT_EQ(parse(loan).secsTo(parse(returning)) % (24 * 3600), 0);
        for (const char *key : {"loan_date_formatted", "returning_date_formatted"}) {
            const QString formatted = QString::fromStdString(item.at(key).get<std::string>());
            EXPECT_TRUE(longDate.match(formatted).hasMatch()) << formatted.toStdString();
        }

        const QString cover = QString::fromStdString(item.at("cover").get<std::string>());
        EXPECT_EQ(cover, library.origin + QStringLiteral("/covers/%1.jpg").arg(QString::fromStdString(code)));
        const Answer image = library.send("GET", cover);
        ASSERT_EQ(image.status, 200);
        EXPECT_EQ(image.contentType, QByteArray("image/jpeg"));
        const QImage decoded = QImage::fromData(image.body, "JPEG");
        EXPECT_EQ(decoded.size(), QSize(300, 450));
    }
    EXPECT_TRUE(sawNullEisbn && sawStringEisbn) << "both forms of eisbn should appear among the first books";

    const Answer catalogue = library.get(QStringLiteral("/demo/api/catalogue"));
    ASSERT_EQ(catalogue.status, 200);
    const Json books = catalogue.json();
    ASSERT_EQ(books.size(), 6u);
    for (const Json &item : books)
        EXPECT_EQ(keysOf(item), itemKeys);
}

TEST(DemoLibrary, refusesAnyRequestWithoutAValidBearerToken)
{
    DemoProcess library;
    const QByteArray token = library.login(1001);
    const QList<QByteArray> parts = token.split('.');
    const auto encode = [](const Json &json) {
        return QByteArray::fromStdString(json.dump()).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    Json otherUser = jwtPart(token, 1);
    otherUser["data"]["user"]["code"] = 1002;
    QByteArray flippedSignature = token;
    flippedSignature.back() = flippedSignature.back() == 'A' ? 'B' : 'A';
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
        const Answer answer = library.send(verb, path, {}, R"({"content_code":"BK-0004"})");
        EXPECT_EQ(answer.status, 401);
        EXPECT_EQ(answer.json(), unauthenticated);
    }
}

TEST(DemoLibrary, readContentThenGetContentGivesTheBorrowedBooksPdf)
{
    DemoProcess library;
    const QByteArray first = library.login(1001);
    const QByteArray second = library.login(1002);
    const QByteArray readToken = library.readToken(first, QStringLiteral("BK-0002"));
    ASSERT_FALSE(readToken.isEmpty());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{32,}$")).match(QString::fromLatin1(readToken)).hasMatch());
    // A GET that arrives twice must not spoil the first answer.
    EXPECT_EQ(library.readToken(first, QStringLiteral("BK-0002")), readToken);

    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        const Answer pdf = library.get(QStringLiteral("/api25/public/api/get-content/") + QString::fromLatin1(readToken), first);
        ASSERT_EQ(pdf.status, 200);
        EXPECT_EQ(pdf.error, QNetworkReply::NoError);
        EXPECT_EQ(pdf.contentType, QByteArray("application/pdf"));
        EXPECT_TRUE(pdf.body.startsWith("%PDF"));
        const int pages = pdfPageCount(pdf.body);
        EXPECT_GE(pages, 3);
        EXPECT_LE(pages, 5);
    }

    struct Case {
        const char *name;
        QString path;
        QByteArray token;
        int status;
    } refusals[] = {
        {"not borrowed", QStringLiteral("/api25/public/api/read-content/BK-0005"), first, 403},
        {"unknown book", QStringLiteral("/api25/public/api/read-content/BK-9999"), first, 404},
        {"unknown read token", QStringLiteral("/api25/public/api/get-content/") + QString(64, u'0'), first, 401},
        {"another user's read token", QStringLiteral("/api25/public/api/get-content/") + QString::fromLatin1(readToken), second,
         401},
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
    const auto change = [&](const char *route, const char *code) {
        return library.post(QStringLiteral("/demo/api/") + QLatin1String(route), Json{{"content_code", code}}, first);
    };

    EXPECT_EQ(change("borrow", "BK-0004").json(), success);
    EXPECT_EQ(change("borrow", "BK-0004").json(), success);
    EXPECT_EQ(library.borrowed(first), (std::vector<std::string>{"BK-0001", "BK-0002", "BK-0003", "BK-0004"}));
    EXPECT_FALSE(library.readToken(first, QStringLiteral("BK-0004")).isEmpty());

    const QByteArray readToken = library.readToken(first, QStringLiteral("BK-0001"));
    EXPECT_EQ(change("return", "BK-0001").json(), success);
    EXPECT_EQ(library.borrowed(first), (std::vector<std::string>{"BK-0002", "BK-0003", "BK-0004"}));
    EXPECT_EQ(library.get(QStringLiteral("/api25/public/api/read-content/BK-0001"), first).status, 403);
    EXPECT_EQ(library.get(QStringLiteral("/api25/public/api/get-content/") + QString::fromLatin1(readToken), first).status, 403)
        << "a returned book must not be readable with a token from before";
    EXPECT_EQ(library.borrowed(second), (std::vector<std::string>{"BK-0001", "BK-0002", "BK-0003"}));

    EXPECT_EQ(change("borrow", "BK-9999").status, 404);
    EXPECT_EQ(change("return", "BK-9999").status, 404);
    EXPECT_EQ(library.post(QStringLiteral("/demo/api/borrow"), Json{{"code", "BK-0005"}}, first).status, 400);
    EXPECT_EQ(library.borrowed(first).size(), 3u);
}

TEST(DemoLibrary, journalShowsTheRequestsAndHeadersThatArrived)
{
    DemoProcess library;
    const QByteArray token = library.login(1001);
    EXPECT_EQ(library.send("DELETE", QStringLiteral("/demo/api/journal")).status, 200);

    library.send("GET", QStringLiteral("/api25/public/api/borrow-list?page=2&q=a%20b"), bearer(token), {},
                 {{"X-Kovalin-Probe", "seen"}});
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
    EXPECT_EQ(entry.at("query"), "page=2&q=a%20b");
    const Json &headers = entry.at("headers");
    EXPECT_EQ(headers.at("authorization"), bearer(token).toStdString());
    EXPECT_EQ(headers.at("x-kovalin-probe"), "seen");
    EXPECT_EQ(headers.at("host"), library.origin.mid(7).toStdString());
    for (const auto &[name, value] : headers.items())
        EXPECT_EQ(name, QString::fromStdString(name).toLower().toStdString());
    EXPECT_FALSE(headers.contains("remote_addr")) << "only what the client sent belongs in the journal";
}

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
    QTemporaryDir data;
    const QString file = QDir(data.path()).filePath(QStringLiteral("BK-LARGE.pdf"));
    const QStringList arguments = {QStringLiteral("--book-size"), QString::number(size), QStringLiteral("--data"), data.path()};
    QDateTime written;
    {
        DemoProcess library(arguments);
        const QByteArray token = library.login(1001);
        EXPECT_EQ(library.borrowed(token), (std::vector<std::string>{"BK-0001", "BK-0002", "BK-0003", "BK-LARGE"}));
        const Answer pdf =
            library.get(QStringLiteral("/api25/public/api/get-content/")
                            + QString::fromLatin1(library.readToken(token, QStringLiteral("BK-LARGE"))),
                        token);
        ASSERT_EQ(pdf.status, 200);
        EXPECT_EQ(pdf.error, QNetworkReply::NoError);
        EXPECT_EQ(pdf.body.size(), size);
        EXPECT_TRUE(pdf.body.startsWith("%PDF-"));
        EXPECT_TRUE(pdf.body.endsWith("%%EOF\n"));
        EXPECT_EQ(pdfPageCount(pdf.body), 1);
        written = QFileInfo(file).lastModified();
    }
    {
        // A second run over the same folder keeps what is complete.
        DemoProcess library(arguments);
        EXPECT_EQ(QFileInfo(file).lastModified(), written);
    }
    {
        // A cut-short file, as a run killed while writing would leave, is written again.
        QFile cut(file);
        ASSERT_TRUE(cut.resize(1000));
        DemoProcess library(arguments);
        EXPECT_EQ(QFileInfo(file).size(), size);
    }
}

TEST(DemoTokens, jwtVerificationChecksSignatureIssuerExpiryAndShape)
{
    const JwtSigner signer("the run's secret");
    const JwtSigner other("another secret");
    const auto now = JwtSigner::Clock::now();
    const std::string valid = signer.issue(1001, "Demo User 1", now);
    const auto craft = [&](const JwtSigner &by, const Json &header, const Json &payload) {
        const std::string input = base64UrlEncode(header.dump()) + '.' + base64UrlEncode(payload.dump());
        return input + '.' + by.sign(input);
    };
    const Json header = {{"alg", "HS256"}, {"typ", "JWT"}};
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    const auto payload = [&](Json iss, Json exp, Json code) {
        return Json{{"iss", iss}, {"iat", seconds}, {"exp", exp}, {"data", {{"user", {{"code", code}, {"name", "x"}}}}}};
    };
    struct Case {
        const char *name;
        std::string token;
        JwtSigner::Clock::time_point at;
        std::optional<int> user;
    } cases[] = {
        {"fresh", valid, now, 1001},
        {"a second before expiry", valid, now + JwtSigner::lifetime - 1s, 1001},
        {"at expiry", valid, now + JwtSigner::lifetime, std::nullopt},
        {"crafted and signed here", craft(signer, header, payload("kovalin-demo-library", seconds + 60, 1002)), now, 1002},
        {"signed with another secret", craft(other, header, payload("kovalin-demo-library", seconds + 60, 1001)), now, std::nullopt},
        {"another issuer", craft(signer, header, payload("someone else", seconds + 60, 1001)), now, std::nullopt},
        {"expiry as text", craft(signer, header, payload("kovalin-demo-library", std::to_string(seconds + 60), 1001)), now,
         std::nullopt},
        {"user code as text", craft(signer, header, payload("kovalin-demo-library", seconds + 60, "1001")), now, std::nullopt},
        {"other algorithm", craft(signer, {{"alg", "HS512"}}, payload("kovalin-demo-library", seconds + 60, 1001)), now,
         std::nullopt},
        {"payload not JSON", [&] {
             const std::string input = base64UrlEncode(header.dump()) + '.' + base64UrlEncode("{oops");
             return input + '.' + signer.sign(input);
         }(), now, std::nullopt},
        {"extra segment", valid + ".x", now, std::nullopt},
        {"two segments", valid.substr(0, valid.rfind('.')), now, std::nullopt},
        {"empty", "", now, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(signer.verify(c.token, c.at), c.user);
    }
}

TEST(DemoTokens, readTokensAreBoundToUserAndBookAndExpire)
{
    ReadTokenRegistry registry;
    const auto start = ReadTokenRegistry::Clock::now();
    const std::string token = registry.issue(1001, "BK-0001", start);
    EXPECT_EQ(registry.contentFor(token, 1001, start + 9min), "BK-0001");
    EXPECT_EQ(registry.contentFor(token, 1002, start), std::nullopt);
    EXPECT_EQ(registry.contentFor(token, 1001, start + ReadTokenRegistry::lifetime), std::nullopt);

    EXPECT_EQ(registry.issue(1001, "BK-0001", start + 1min), token);
    EXPECT_NE(registry.issue(1001, "BK-0002", start + 1min), token);
    EXPECT_NE(registry.issue(1002, "BK-0001", start + 1min), token);
    const std::string renewed = registry.issue(1001, "BK-0001", start + 6min);
    EXPECT_NE(renewed, token) << "a token near its end is not handed out again";
    EXPECT_EQ(registry.contentFor(token, 1001, start + 9min), "BK-0001");
    EXPECT_EQ(registry.contentFor(renewed, 1001, start + 15min), "BK-0001");
}

/*
 * Runs the service as a child process and talks to it over blocking HTTP. The constructor starts
 * it and reads its address from the first line of output into m_origin, which request() puts
 * before each path. The other calls go through request(), read the JSON or bytes it fills in, and
 * throw std::runtime_error on a status other than 200. A token from login() is what borrow() and
 * servedBook() send as the bearer.
 */
#include "demo_library.h"

#include "test_support.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <stdexcept>

namespace kovalin::test {

DemoLibrary::DemoLibrary(const QStringList &extraArguments)
{
    // Errors go to the test's own stderr, while stdout stays readable here for the address line.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Port 0 lets the system pick a free port, so the address is known only once the service
    // prints it.
    m_process.start(QStringLiteral(KOVALIN_DEMO_LIBRARY_PATH),
                    QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"), m_data.path()}
                        + extraArguments);
    if (!m_process.waitForStarted(10'000))
        throw std::runtime_error("the demo library service did not start");
    // Output may arrive in pieces, so this waits until a whole line is there; the 30 seconds apply
    // to each wait, not to the total.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(30'000))
            throw std::runtime_error("the demo library service did not print its address");
    }
    // Trimming drops the line's newline, which would otherwise end up inside each URL.
    m_origin = QString::fromUtf8(m_process.readLine()).trimmed();
    if (!m_origin.startsWith(QLatin1String("http://127.0.0.1:")))
        throw std::runtime_error("the demo library service printed an unexpected first line");
}

DemoLibrary::~DemoLibrary()
{
    // The process must be gone before the members are destroyed, since m_data then removes the
    // directory it works in. It gets five seconds to end by itself before it is killed.
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

int DemoLibrary::request(const QByteArray &method, const QString &path, const QByteArray &body, const QString &token,
                         QByteArray *answer)
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(m_origin + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    QNetworkReply *reply = network.sendCustomRequest(request, method, body);
    if (!waitUntil([reply] { return reply->isFinished(); }, std::chrono::seconds(30)))
        throw std::runtime_error("the demo library service did not answer");
    if (answer)
        *answer = reply->readAll();
    // A request that fails without an HTTP answer also finishes, but has no status attribute, so
    // this gives 0 and the callers' comparison with 200 catches it.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    return status;
}

QString DemoLibrary::login(const QString &userCode)
{
    QByteArray answer;
    const int status = request("POST", QStringLiteral("/demo/api/login"),
                               QJsonDocument(QJsonObject{{QStringLiteral("user"), userCode}}).toJson(), {}, &answer);
    const QString token = QJsonDocument::fromJson(answer).object().value(QStringLiteral("token")).toString();
    if (status != 200 || token.isEmpty())
        throw std::runtime_error("the demo library service refused the login");
    return token;
}

// Takes two requests: the first trades the content code for a read token, found under data.token,
// and the second downloads the book with it.
QByteArray DemoLibrary::servedBook(const QString &token, const QString &contentCode)
{
    QByteArray answer;
    if (request("GET", QStringLiteral("/api25/public/api/read-content/") + contentCode, {}, token, &answer) != 200)
        throw std::runtime_error("the demo library service gave no read token");
    const QString readToken = QJsonDocument::fromJson(answer)
                                  .object()
                                  .value(QStringLiteral("data"))
                                  .toObject()
                                  .value(QStringLiteral("token"))
                                  .toString();
    QByteArray book;
    if (readToken.isEmpty()
        || request("GET", QStringLiteral("/api25/public/api/get-content/") + readToken, {}, token, &book) != 200)
        throw std::runtime_error("the demo library service did not serve the book");
    return book;
}

QStringList DemoLibrary::readTokensSeen()
{
    QByteArray answer;
    if (request("GET", QStringLiteral("/demo/api/journal"), {}, {}, &answer) != 200)
        throw std::runtime_error("the demo library service gave no journal");
    const QString prefix = QStringLiteral("/api25/public/api/get-content/");
    QStringList tokens;
    for (const QJsonValue &entry : QJsonDocument::fromJson(answer).array()) {
        const QString path = entry.toObject().value(QStringLiteral("path")).toString();
        // A path of the prefix followed by "abc" gives "abc"; a token downloaded twice is listed
        // once, at its first place in the journal.
        if (path.startsWith(prefix) && !tokens.contains(path.mid(prefix.size())))
            tokens << path.mid(prefix.size());
    }
    return tokens;
}

void DemoLibrary::borrow(const QString &token, const QString &contentCode)
{
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("content_code"), contentCode}}).toJson();
    if (request("POST", QStringLiteral("/demo/api/borrow"), body, token) != 200)
        throw std::runtime_error("the demo library service refused the loan");
}

void DemoLibrary::setFaults(const QByteArray &rules)
{
    QByteArray answer;
    if (request("POST", QStringLiteral("/demo/api/faults"), rules, {}, &answer) != 200)
        throw std::runtime_error("the demo library service refused the faults: " + answer.toStdString());
}

} // namespace kovalin::test

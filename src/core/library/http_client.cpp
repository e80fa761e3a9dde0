#include "core/library/http_client.h"

#include "core/library/http_log.h"

#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace kovalin {

namespace {

constexpr qint64 kStreamPiece = 1 << 20;

struct LaterDeleter {
    void operator()(QObject *object) const { object->deleteLater(); }
};

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isStatusError(QNetworkReply::NetworkError error)
{
    // Qt's content (4xx) and server (5xx) errors: the answer itself is complete.
    return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
           || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

// Qt's own error strings quote the address; these never do.
QString transportMessage(QNetworkReply::NetworkError error, std::chrono::milliseconds inactivityLimit)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError: return QStringLiteral("The connection was refused");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("The server closed the connection before the answer was complete");
    case QNetworkReply::HostNotFoundError: return QStringLiteral("The server's name could not be resolved");
    case QNetworkReply::TimeoutError: return QStringLiteral("The connection timed out");
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("No data arrived for %1 s; the transfer was stopped")
            .arg(std::chrono::duration_cast<std::chrono::seconds>(inactivityLimit).count());
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("The secure connection could not be established");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError: return QStringLiteral("The network is not available");
    case QNetworkReply::TooManyRedirectsError: return QStringLiteral("Too many redirects");
    case QNetworkReply::InsecureRedirectError: return QStringLiteral("An insecure redirect was refused");
    case QNetworkReply::ProtocolFailure: return QStringLiteral("The server's answer could not be understood");
    default: return QStringLiteral("The request failed (network error %1)").arg(int(error));
    }
}

bool isJsonContentType(const QByteArray &contentType)
{
    const QByteArray mime = contentType.split(';').first().trimmed().toLower();
    return mime == "application/json" || mime == "text/json" || mime.endsWith("+json");
}

void decodeJsonBody(HttpResponse &response)
{
    response.isJson = isJsonContentType(response.header("content-type"));
    if (!response.isJson) {
        response.text = QString::fromUtf8(response.bytes);
        return;
    }
    if (response.bytes.isEmpty()) {
        response.json = nullptr;
        return;
    }
    const std::string_view body(response.bytes.constData(), std::size_t(response.bytes.size()));
    response.json = parseJsonText(body, QStringLiteral("The answer"));
}

// The next address of a redirect; throws for one that leads nowhere usable.
QUrl redirectTarget(const QUrl &current, const QNetworkReply &reply, const HttpResponse &response)
{
    QUrl target = current.resolved(QUrl::fromEncoded(reply.rawHeader("Location")));
    if (!target.isValid() || (target.scheme() != QLatin1String("https") && target.scheme() != QLatin1String("http")))
        throw HttpError(QStringLiteral("The server redirected to an unusable address"), response);
    return target;
}

QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / (1 << 20), 'f', bytes % (1 << 20) == 0 ? 0 : 1);
}

// Reads a reply's body as it arrives, through a bounded buffer, into the response or, for a
// successful answer with RequestOptions::onData, to that receiver; and ends the transfer as soon
// as it breaks a limit: the size (announced or received), the minimum rate, and, for a successful
// answer, the encoding. A compressed body is refused because Qt does not check its length, and a
// few kilobytes of it can unpack to gigabytes. An exception from the receiver also ends the
// transfer; it is kept until the request has ended, then rethrown.
class BodyReader {
public:
    BodyReader(QNetworkReply *reply, const RequestOptions &options, std::chrono::milliseconds rateWindow)
        : m_reply(reply), m_receiver(options.onData), m_maxBytes(options.maxBytes), m_rateWindow(rateWindow)
    {
        // Qt stops reading from the connection while this much waits: memory stays bounded
        // however fast the server sends.
        reply->setReadBufferSize(kStreamPiece * 4);
        m_connections = {
            QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [this] { checkHeaders(); }),
            QObject::connect(reply, &QNetworkReply::readyRead, reply, [this] { drain(); }),
            QObject::connect(&m_rateTimer, &QTimer::timeout, reply, [this] { checkRate(); }),
        };
        m_rateTimer.start(rateWindow);
        // Raised in another thread, it arrives queued at m_cancelContext, which lives in this one
        // and takes the signal's pending calls along when it goes.
        if (options.cancellation) {
            m_connections.append(QObject::connect(options.cancellation.get(), &Cancellation::cancelled,
                                                  &m_cancelContext, [this] { cancel(); }));
            if (options.cancellation->isCancelled())
                cancel();
        }
    }
    Q_DISABLE_COPY_MOVE(BodyReader)
    ~BodyReader()
    {
        for (const auto &connection : m_connections)
            QObject::disconnect(connection);
    }

    void drain()
    {
        while (!m_failure && !m_receiverError && !m_cancelled && m_reply->bytesAvailable() > 0) {
            const QByteArray piece = m_reply->read(kStreamPiece);
            m_received += piece.size();
            if (m_received > limit())
                return tooLarge();
            if (!m_receiver || !isSuccess()) {
                m_bytes += piece;
                continue;
            }
            try {
                m_streamed += piece.size();
                m_receiver(piece, announcedLength());
            } catch (...) {
                m_receiverError = std::current_exception();
                abortSoon();
            }
        }
    }

    // After the reply has finished: the failure that ended it, if one did.
    void rethrowFailure() const
    {
        if (m_cancelled)
            throw CancelledError();
        if (m_receiverError)
            std::rethrow_exception(m_receiverError);
        if (m_failure)
            throw HttpError(*m_failure);
    }
    QByteArray takeBytes() { return std::exchange(m_bytes, {}); }
    qint64 received() const { return m_received; }
    qint64 streamed() const { return m_streamed; }

private:
    bool isSuccess() const
    {
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return status >= 200 && status <= 299;
    }

    qint64 announcedLength() const
    {
        const QVariant announced = m_reply->header(QNetworkRequest::ContentLengthHeader);
        return announced.isValid() ? announced.toLongLong() : -1;
    }

    void checkHeaders()
    {
        if (announcedLength() > limit())
            return tooLarge();
        const QByteArray encoding = m_reply->rawHeader("Content-Encoding").trimmed().toLower();
        if (isSuccess() && !encoding.isEmpty() && encoding != "identity")
            fail(QStringLiteral("The answer came compressed, which was not asked for"));
    }

    void checkRate()
    {
        const qint64 seconds = std::max<qint64>(1, m_rateWindow.count() / 1000);
        if (m_received - m_receivedAtLastCheck < kMinimumBytesPerSecond * seconds)
            fail(QStringLiteral("The answer came at less than %1 KiB/s for %2 s; the transfer was stopped")
                     .arg(kMinimumBytesPerSecond / 1024)
                     .arg(seconds));
        m_receivedAtLastCheck = m_received;
    }

    // What is kept in memory (an error page, a redirect's body) is held to the answers' limit,
    // whatever a streamed body may reach.
    qint64 limit() const { return m_receiver && isSuccess() ? m_maxBytes : std::min(m_maxBytes, kMaxAnswerBytes); }

    // A transfer that already failed keeps its own reason.
    void cancel()
    {
        if (m_failure || m_receiverError || m_cancelled)
            return;
        m_cancelled = true;
        abortSoon();
    }

    void tooLarge() { fail(QStringLiteral("The answer is larger than the %1 MiB allowed").arg(megabytes(limit()))); }

    void fail(const QString &message)
    {
        if (m_failure)
            return;
        m_failure = message;
        abortSoon();
    }

    // Qt does not take an abort from inside one of the reply's own signals, or after an error of
    // its own, well: it reports the error twice, on stderr. Nothing more is read meanwhile.
    void abortSoon()
    {
        m_rateTimer.stop();
        QMetaObject::invokeMethod(
            m_reply,
            [reply = m_reply] {
                if (!reply->isFinished() && reply->error() == QNetworkReply::NoError)
                    reply->abort();
            },
            Qt::QueuedConnection);
    }

    QNetworkReply *m_reply;
    const std::function<void(QByteArrayView, qint64)> &m_receiver;
    qint64 m_maxBytes;
    std::chrono::milliseconds m_rateWindow;
    QTimer m_rateTimer;
    QObject m_cancelContext;
    bool m_cancelled = false;
    QByteArray m_bytes;
    qint64 m_received = 0;
    qint64 m_streamed = 0;
    qint64 m_receivedAtLastCheck = 0;
    std::optional<QString> m_failure;
    std::exception_ptr m_receiverError;
    QList<QMetaObject::Connection> m_connections;
};

// A body is whole only when its end is marked: the announced length reached, a chunked body's
// last chunk, or an HTTP/2 stream's end. Qt reports a body that the server cut short with an
// orderly close as complete, without an error, and one without a length ends with any close.
void checkProperEnd(const QNetworkReply &reply, const HttpResponse &response, qint64 received)
{
    const QVariant announced = reply.header(QNetworkRequest::ContentLengthHeader);
    if (announced.isValid()) {
        if (received != announced.toLongLong())
            throw HttpError(QStringLiteral("The answer ended after %1 of the %2 bytes announced")
                                .arg(received)
                                .arg(announced.toLongLong()),
                            response);
        return;
    }
    const bool chunked = reply.rawHeader("Transfer-Encoding").toLower().contains("chunked");
    if (!chunked && !reply.attribute(QNetworkRequest::Http2WasUsedAttribute).toBool())
        throw HttpError(QStringLiteral("The answer had neither a length nor a marked end"), response);
}

} // namespace

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    const auto port = [](const QUrl &url) { return url.port(url.scheme() == QLatin1String("https") ? 443 : 80); };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
           && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && port(a) == port(b);
}

HttpClient::HttpClient(std::unique_ptr<QNetworkAccessManager> network, DebugLog &log, QUrl credentialOrigin,
                       std::chrono::milliseconds inactivityLimit, QObject *parent)
    : QObject(parent), m_network(std::move(network)), m_log(log), m_credentialOrigin(std::move(credentialOrigin)),
      m_inactivityLimit(inactivityLimit)
{
}

void HttpClient::setHeader(const QByteArray &name, const QByteArray &value)
{
    // Qt writes a value to the wire as it is: a line break in it would add headers, or a whole
    // request, chosen by whoever made the value (a stored token, a server's answer).
    const bool controlled = std::any_of(value.cbegin(), value.cend(),
                                        [](char c) { return (c >= 0 && c < 0x20 && c != '\t') || c == 0x7F; });
    if (controlled)
        throw Error(QStringLiteral("A header value holds a control character"));
    for (auto &entry : m_headers) {
        if (entry.first == name) {
            entry.second = value;
            return;
        }
    }
    m_headers.append({name, value});
}

bool HttpClient::isCredentialOrigin(const QUrl &url) const
{
    return sameOrigin(url, m_credentialOrigin);
}

QStringList HttpClient::secretsFor(const RequestOptions &options) const
{
    QStringList secrets = options.secrets;
    for (const auto &[name, value] : m_headers) {
        if (name.compare("Authorization", Qt::CaseInsensitive) == 0 && value.startsWith("Bearer ") && value.size() > 7)
            secrets << QString::fromUtf8(value.mid(7));
    }
    return secrets;
}

QCoro::Task<HttpResponse> HttpClient::get(QUrl url, RequestOptions options)
{
    QPointer<HttpClient> self(this);
    HttpLog log(m_log, secretsFor(options), m_inactivityLimit);
    // The headers stand as they were when the request was composed.
    const HeaderList defaults = m_headers;
    log.request(url, options.kind, isCredentialOrigin(url) ? defaults : HeaderList{});

    HttpResponse response;
    response.url = url;
    try {
        co_await followRedirects(response, options, defaults);
        if (options.kind == ResponseKind::Json)
            decodeJsonBody(response);
    } catch (const HttpError &error) {
        if (self)
            log.failure(url, error.text(), error.response());
        throw;
    } catch (const Error &error) {
        if (self)
            log.failure(url, error.text(), response.statusCode ? std::optional(response) : std::nullopt);
        throw;
    }
    log.response(response, options.secretsInResponse ? options.secretsInResponse(response) : QStringList());
    co_return response;
}

QNetworkRequest HttpClient::makeRequest(const QUrl &url, const HeaderList &defaults) const
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(int(m_inactivityLimit.count()));
    // Set by hand, this also keeps Qt from unpacking a compressed answer of its own accord.
    request.setRawHeader("Accept-Encoding", "identity");
    // Credentials go to the library's own origin only, on every hop.
    if (isCredentialOrigin(url)) {
        for (const auto &[name, value] : defaults)
            request.setRawHeader(name, value);
    }
    return request;
}

QCoro::Task<> HttpClient::followRedirects(HttpResponse &response, const RequestOptions &options,
                                          const HeaderList &defaults)
{
    QPointer<HttpClient> self(this);
    QUrl current = response.url;
    for (int redirects = 0;; ++redirects) {
        if (options.cancellation)
            options.cancellation->throwIfCancelled();
        std::unique_ptr<QNetworkReply, LaterDeleter> reply(m_network->get(makeRequest(current, defaults)));
        BodyReader body(reply.get(), options, 2 * m_inactivityLimit);
        co_await reply.get();
        // Qt ends a reply from inside its own calls, abort() among them, and goes on with it
        // afterwards: what follows here (a failure, the next request) waits for the event loop.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (!self)
            throw Error(QStringLiteral("The library client was closed during the request"));
        body.drain();
        body.rethrowFailure();

        const QNetworkReply::NetworkError error = reply->error();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (error != QNetworkReply::NoError && !(status.isValid() && isStatusError(error)))
            throw HttpError(transportMessage(error, m_inactivityLimit));

        response.finalUrl = current;
        response.statusCode = status.toInt();
        response.headers = reply->rawHeaderPairs();
        response.bytes = body.takeBytes();
        response.streamedBytes = body.streamed();

        if (isRedirect(response.statusCode) && reply->hasRawHeader("Location")) {
            if (redirects == kMaxRedirects)
                throw HttpError(QStringLiteral("Too many redirects (more than %1)").arg(kMaxRedirects), response);
            current = redirectTarget(current, *reply, response);
            continue;
        }
        if (response.statusCode < 200 || response.statusCode > 299)
            throw HttpError(QStringLiteral("The library service answered with HTTP status %1").arg(response.statusCode),
                            response);
        checkProperEnd(*reply, response, body.received());
        co_return;
    }
}

} // namespace kovalin

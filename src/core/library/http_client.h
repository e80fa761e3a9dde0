#pragma once

#include "core/async/cancellation.h"
#include "core/base/debug_log.h"
#include "core/base/error.h"
#include "core/library/borrow_records.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace kovalin {

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

// Limits that no real library's answer comes near, so that a hostile or broken server can cost
// a bounded amount of memory, disk and time.
inline constexpr qint64 kMaxAnswerBytes = qint64(16) << 20; // a JSON answer (a borrow list, a read token)
// The slowest transfer kept going, averaged over each window of twice the inactivity limit: a
// server that sends a byte now and then keeps the inactivity limit from firing.
inline constexpr qint64 kMinimumBytesPerSecond = 1024;

enum class ResponseKind { Json, Bytes };

struct HttpResponse {
    QUrl url;      // as requested
    QUrl finalUrl; // after redirects
    int statusCode = 0;
    HeaderList headers;
    QByteArray bytes;
    qint64 streamedBytes = 0; // the body's size when it went to RequestOptions::onData
    // The JSON kind: the decoded body when the content type is JSON (null for an empty body),
    // otherwise the body as text.
    bool isJson = false;
    Json json;
    QString text;

    bool redirected() const { return finalUrl != url; }
    // The first value of a header, whatever the letter case of its name.
    QByteArray header(const QByteArray &name) const;
};

// A failed request: a status outside 200-299 (with the response) or a transport failure
// (without one). Its message never quotes the address, which may carry a read token.
class HttpError : public Error {
public:
    explicit HttpError(QString message, std::optional<HttpResponse> response = std::nullopt)
        : Error(std::move(message), QStringLiteral("HttpException")), m_response(std::move(response))
    {
    }
    const std::optional<HttpResponse> &response() const { return m_response; }
    int statusCode() const { return m_response ? m_response->statusCode : 0; }

private:
    std::optional<HttpResponse> m_response;
};

struct RequestOptions {
    ResponseKind kind = ResponseKind::Json;
    // Texts masked wherever the log would show them (a read token in the address).
    QStringList secrets;
    // Further texts to mask, found in the response itself (a read token in the body).
    std::function<QStringList(const HttpResponse &)> secretsInResponse;
    // When set, a successful answer's body goes here piece by piece as it arrives (with the
    // announced total, or -1) instead of into the response; an exception from it stops the
    // transfer and fails the request.
    std::function<void(QByteArrayView piece, qint64 total)> onData;
    // The largest body taken, announced or received; a larger one ends the request at once.
    qint64 maxBytes = kMaxAnswerBytes;
    // When set and raised, the request ends at once with CancelledError, even while no byte
    // arrives; it may be raised from another thread.
    std::shared_ptr<const Cancellation> cancellation;
};

// The library service's HTTP client: default headers on every request to the library's own
// origin (and on no other), redirects followed by hand so that credentials never follow one
// to another origin, an inactivity limit, a minimum rate, a size limit, and the HTTP log. Bodies
// are asked for and taken uncompressed, and one without a length counts only with a proper end,
// so that a body cut short is never taken for a whole one.
class HttpClient : public QObject {
public:
    HttpClient(std::unique_ptr<QNetworkAccessManager> network, DebugLog &log, QUrl credentialOrigin,
               std::chrono::milliseconds inactivityLimit, QObject *parent = nullptr);

    static constexpr int kMaxRedirects = 5;

    // Replaces the value of a default header, keeping its place; a new one goes last. Throws
    // Error for a value with a control character (a tab aside).
    void setHeader(const QByteArray &name, const QByteArray &value);
    const HeaderList &headers() const { return m_headers; }

    QCoro::Task<HttpResponse> get(QUrl url, RequestOptions options);

private:
    bool isCredentialOrigin(const QUrl &url) const;
    QNetworkRequest makeRequest(const QUrl &url, const HeaderList &defaults) const;
    QStringList secretsFor(const RequestOptions &options) const;
    // Fills in `response` (its url set) hop by hop; throws HttpError for a failed answer.
    QCoro::Task<> followRedirects(HttpResponse &response, const RequestOptions &options, const HeaderList &defaults);

    std::unique_ptr<QNetworkAccessManager> m_network;
    DebugLog &m_log;
    QUrl m_credentialOrigin;
    std::chrono::milliseconds m_inactivityLimit;
    HeaderList m_headers;
};

// The same origin: scheme, host and port (default ports filled in).
bool sameOrigin(const QUrl &a, const QUrl &b);

} // namespace kovalin

/*
 * Wraps the library's API calls around one shared HttpClient. The three fetching calls first run
 * applyStoredToken, which reads the token from the secret store and writes it and values derived
 * from it into the client's default headers. They then await a GET and check or unpack the answer.
 * The client can be destroyed while a coroutine is suspended, so code that touches members after
 * the token read depends on the check made there.
 */
#include "core/library/library_client.h"

#include "core/library/auth_token.h"

#include <QPointer>
#include <QUuid>

namespace kovalin {

namespace {

// Names a JSON value's type for error messages without quoting the value, which may be a token.
// Numbers, booleans and arrays all come out as "another value".
const char *kindOf(const Json &value)
{
    return value.is_null()     ? "null"
           : value.is_string() ? "a string"
           : value.is_object() ? "an object"
                               : "another value";
}

} // namespace

// m_apiBase is declared before m_http and so is ready when the HTTP client takes it as its
// credential origin. The HTTP client is a child of this object, which deletes it; hence the plain
// pointer.
LibraryClient::LibraryClient(const Settings &settings, std::shared_ptr<SecretStore> secrets, DebugLog &log,
                             const NetworkFactory &makeNetwork, QObject *parent)
    : QObject(parent), m_apiBase(settings.apiBase()), m_secrets(std::move(secrets)),
      m_http(new HttpClient(makeNetwork(), log, QUrl(m_apiBase), settings.inactivityLimit, this))
{
}

QCoro::Task<> LibraryClient::applyStoredToken()
{
    // Becomes null if the client is destroyed while the store is being read. The check must come
    // before m_http is used, and it throws rather than returns so that the awaiting caller stops
    // too instead of going on to its own use of members.
    QPointer<LibraryClient> self(this);
    const std::optional<QString> token = co_await m_secrets->read(QStringLiteral("auth_token"));
    if (!self)
        throw Error(QStringLiteral("The library client was closed"));
    if (!token)
        co_return;
    m_http->setHeader("Authorization", "Bearer " + token->toUtf8());
    // A new random value on each call, so it does not identify a session or a device across
    // requests.
    m_http->setHeader("uuid", QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1());
    m_http->setHeader("uid2", userCodeOf(*token).toUtf8());
    // The same claim read a second time, as the service expects both headers.
    m_http->setHeader("uid", userCodeOf(*token).toUtf8());
}

// Returns a copy of the list, so a later change to the client's headers does not show in it.
QCoro::Task<HeaderList> LibraryClient::credentialHeaders()
{
    co_await applyStoredToken();
    co_return m_http->headers();
}

QCoro::Task<BorrowResponse> LibraryClient::fetchBorrowList()
{
    QPointer<LibraryClient> self(this);
    co_await applyStoredToken();
    HttpResponse response;
    const QUrl address(m_apiBase + QStringLiteral("api/borrow-list"));
    const RequestOptions options;
    // C++ does not allow co_await inside a catch handler, so the handler just sets this flag and
    // the token is removed after it.
    bool unauthorized = false;
    // A transport failure has no response and reports status 0, so the 401 test ends the condition
    // before the response is dereferenced.
    try {
        response = co_await m_http->get(address, options);
    } catch (const HttpError &error) {
        // Only the library can reject the token: another origin that a redirect led to never
        // received it.
        if (error.statusCode() != 401 || !sameOrigin(error.response()->finalUrl, address))
            throw;
        unauthorized = true;
    }
    // If the removal itself throws, that error reaches the caller in place of "Unauthorized
    // access".
    if (unauthorized) {
        // The service no longer takes the token: forget it.
        if (self)
            co_await m_secrets->remove(QStringLiteral("auth_token"));
        throw Error(QStringLiteral("Unauthorized access"));
    }
    // An empty body with a JSON content type passes this check as a null value, so it is
    // BorrowResponse::fromJson that has to deal with it.
    if (!response.isJson)
        throw FormatError(QStringLiteral("The borrow list is not JSON (content type \"%1\")")
                              .arg(QString::fromLatin1(response.header("content-type"))));
    co_return BorrowResponse::fromJson(response.json);
}

// The code is taken by value so that it lives in the coroutine's frame across the suspensions. A
// code "a/b" is requested as api/read-content/a%2Fb.
QCoro::Task<QString> LibraryClient::fetchReadToken(QString contentCode)
{
    co_await applyStoredToken();
    RequestOptions options;
    // Meant for the log, so it accepts an answer of any shape: each level is checked before it is
    // entered, and a mismatch gives an empty list. The errors for a wrong shape are raised after
    // the request.
    options.secretsInResponse = [](const HttpResponse &response) -> QStringList {
        if (response.isJson && response.json.is_object()) {
            const auto data = response.json.find("data");
            if (data != response.json.end() && data->is_object()) {
                const auto token = data->find("token");
                if (token != data->end() && token->is_string())
                    return {QString::fromStdString(token->get<std::string>())};
            }
        }
        return {};
    };
    // One path segment whatever the code holds: "?", "#", "/" or "%" in it would otherwise
    // change which address is asked for. Only unreserved characters stay as they are, and QUrl
    // keeps every escape it is given, so the service receives exactly these bytes.
    const QUrl address(m_apiBase + QStringLiteral("api/read-content/")
                       + QString::fromLatin1(QUrl::toPercentEncoding(contentCode)));
    const HttpResponse response = co_await m_http->get(address, options);
    if (!response.isJson || !response.json.is_object())
        throw FormatError(QStringLiteral("The read-token answer is not a JSON object"));
    const auto data = response.json.find("data");
    // The end test comes first because the end iterator must not be dereferenced. A missing key
    // reads "found nothing", while {"data": null} reads "found null".
    if (data == response.json.end() || !data->is_object())
        throw FormatError(QStringLiteral("data: expected an object, found %1")
                              .arg(QString::fromLatin1(data == response.json.end() ? "nothing" : kindOf(*data))));
    const auto token = data->find("token");
    if (token == data->end() || !token->is_string())
        throw FormatError(QStringLiteral("data.token: expected a string, found %1")
                              .arg(QString::fromLatin1(token == data->end() ? "nothing" : kindOf(*token))));
    co_return QString::fromStdString(token->get<std::string>());
}

// Failures go to the caller as they are; a 401 here does not remove the stored token, unlike in
// fetchBorrowList.
QCoro::Task<QByteArray> LibraryClient::downloadFile(QString url)
{
    co_await applyStoredToken();
    const QUrl address(url);
    // Text such as "covers/1.jpg" is a valid QUrl but has no scheme, so validity alone would let
    // it through.
    if (!address.isValid() || address.isRelative())
        throw Error(QStringLiteral("Not an absolute address"));
    RequestOptions options;
    options.kind = ResponseKind::Bytes;
    // Replaces the default limit of 16 MiB (16 << 20 = 16777216 bytes).
    options.maxBytes = kMaxCoverBytes;
    const HttpResponse response = co_await m_http->get(address, options);
    co_return response.bytes;
}

} // namespace kovalin

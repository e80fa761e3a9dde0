#include "library/book_service.h"

#include "library/jwt_service.h"

#include <QPointer>
#include <QUuid>

namespace kovalin {

namespace {

const char *kindOf(const Json &value)
{
    return value.is_null() ? "null" : value.is_string() ? "a string" : value.is_object() ? "an object" : "another value";
}

} // namespace

BookService::BookService(Environment &env, QObject *parent)
    : QObject(parent), baseUrl(env.settings.apiBase()), m_env(env), _storage(env.secretStore),
      _httpClient(new HttpClient(env.makeNetwork(), *env.log, QUrl(baseUrl), env.settings.inactivityLimit, this))
{
}

QCoro::Task<> BookService::_setAuthToken()
{
    QPointer<BookService> self(this);
    const std::optional<QString> token = co_await _storage->read(QStringLiteral("auth_token"));
    if (!self)
        throw Error(QStringLiteral("The library client was closed"));
    if (!token)
        co_return;
    _httpClient->setHeader("Authorization", "Bearer " + token->toUtf8());
    _httpClient->setHeader("uuid", QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1());
    _httpClient->setHeader("uid2", JwtService::decode(*token).toUtf8());
    // The same claim read a second time, as the service expects both headers.
    _httpClient->setHeader("uid", JwtService::decode(*token).toUtf8());
}

QCoro::Task<BorrowResponse> BookService::getBorrowList()
{
    QPointer<BookService> self(this);
    co_await _setAuthToken();
    HttpResponse response;
    try {
        response = co_await _httpClient->get(QUrl(baseUrl + QStringLiteral("api/borrow-list")), RequestOptions{});
    } catch (const HttpError &error) {
        if (error.statusCode() != 401)
            throw;
    }
    if (response.statusCode == 0) {
        // Answered 401: the token is no longer good.
        if (self)
            co_await _storage->remove(QStringLiteral("auth_token"));
        throw Error(QStringLiteral("Unauthorized access"));
    }
    if (!response.isJson)
        throw FormatError(QStringLiteral("The borrow list is not JSON (content type \"%1\")")
                              .arg(QString::fromLatin1(response.header("content-type"))));
    co_return BorrowResponse::fromJson(response.json);
}

QCoro::Task<QString> BookService::getReadToken(QString contentCode)
{
    co_await _setAuthToken();
    RequestOptions options;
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
    const HttpResponse response =
        co_await _httpClient->get(QUrl(baseUrl + QStringLiteral("api/read-content/") + contentCode), options);
    if (!response.isJson || !response.json.is_object())
        throw FormatError(QStringLiteral("The read-token answer is not a JSON object"));
    const auto data = response.json.find("data");
    if (data == response.json.end() || !data->is_object())
        throw FormatError(QStringLiteral("data: expected an object, found %1")
                              .arg(QString::fromLatin1(data == response.json.end() ? "nothing" : kindOf(*data))));
    const auto token = data->find("token");
    if (token == data->end() || !token->is_string())
        throw FormatError(QStringLiteral("data.token: expected a string, found %1")
                              .arg(QString::fromLatin1(token == data->end() ? "nothing" : kindOf(*token))));
    co_return QString::fromStdString(token->get<std::string>());
}

QCoro::Task<QByteArray> BookService::downloadFile(QString url)
{
    co_await _setAuthToken();
    const QUrl address(url);
    if (!address.isValid() || address.isRelative())
        throw Error(QStringLiteral("Not an absolute address"));
    RequestOptions options;
    options.kind = ResponseKind::Bytes;
    const HttpResponse response = co_await _httpClient->get(address, options);
    co_return response.bytes;
}

} // namespace kovalin

#pragma once

#include "environment.h"
#include "library/borrow_records.h"
#include "library/http_client.h"

#include <QCoroTask>
#include <QObject>

namespace kovalin {

// The client of the library's HTTP API. Each holder makes its own: every instance has its
// own HTTP client, header values and log hook.
class BookService : public QObject {
public:
    explicit BookService(Environment &env, QObject *parent = nullptr);

    // Sets the four credential headers from the stored token; every call awaits it first.
    QCoro::Task<> _setAuthToken();

    // A 401 answer deletes the stored token and fails with "Unauthorized access".
    QCoro::Task<BorrowResponse> getBorrowList();
    QCoro::Task<QString> getReadToken(QString contentCode);
    QCoro::Task<QByteArray> downloadFile(QString url);

    const QString baseUrl;
    HttpClient &httpClient() { return *_httpClient; }

protected:
    Environment &m_env;
    std::shared_ptr<SecretStore> _storage;
    HttpClient *_httpClient;
};

} // namespace kovalin

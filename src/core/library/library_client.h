#pragma once

#include "core/base/debug_log.h"
#include "core/config/settings.h"
#include "core/library/borrow_records.h"
#include "core/library/http_client.h"
#include "core/platform/secret_store.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>

namespace kovalin {

// The client of the library's HTTP API, sending the credentials of the stored token. Each
// holder makes its own: every instance has its own HTTP client, header values and log hook.
class LibraryClient : public QObject {
    Q_OBJECT
public:
    using NetworkFactory = std::function<std::unique_ptr<QNetworkAccessManager>()>;

    // Takes the few services it needs rather than the environment, which sits above the library.
    LibraryClient(const Settings &settings, std::shared_ptr<SecretStore> secrets, DebugLog &log,
                  const NetworkFactory &makeNetwork, QObject *parent = nullptr);

    // A 401 answer from the library's own origin deletes the stored token and fails with
    // "Unauthorized access".
    QCoro::Task<BorrowResponse> fetchBorrowList();
    QCoro::Task<QString> fetchReadToken(QString contentCode);
    // A cover image, at most kMaxCoverBytes.
    QCoro::Task<QByteArray> downloadFile(QString url);

    // The default headers as the next request sends them: the credentials are set afresh from
    // the stored token, as every call does first.
    QCoro::Task<HeaderList> credentialHeaders();

    const QString &apiBase() const { return m_apiBase; }
    HttpClient &httpClient() { return *m_http; }

private:
    QCoro::Task<> applyStoredToken();

    const QString m_apiBase;
    std::shared_ptr<SecretStore> m_secrets;
    HttpClient *m_http;
};

} // namespace kovalin

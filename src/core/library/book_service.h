#pragma once

#include "core/environment.h"
#include "core/library/borrow_records.h"
#include "core/library/http_client.h"

#include <QCoroTask>
#include <QObject>

namespace kovalin {

// The client of the library's HTTP API. Each holder makes its own: every instance has its
// own HTTP client, header values and log hook.
class BookService : public QObject {
    Q_OBJECT
public:
    explicit BookService(Environment &env, QObject *parent = nullptr);

    // Sets the four credential headers from the stored token; every call awaits it first.
    QCoro::Task<> _setAuthToken();

    // A 401 answer deletes the stored token and fails with "Unauthorized access".
    QCoro::Task<BorrowResponse> getBorrowList();
    QCoro::Task<QString> getReadToken(QString contentCode);
    QCoro::Task<QByteArray> downloadFile(QString url);

    // The offline copy of a book: its file encrypted with its own key and IV, which live in
    // the secret store. A book is downloaded when both entries and the file exist.
    QCoro::Task<bool> isBookDownloaded(QString contentCode);
    // Does nothing for a downloaded book. Every failure, and a process killed at any point,
    // leaves either the earlier complete book or none.
    QCoro::Task<> downloadAndEncryptPdf(QString readToken, QString contentCode);
    // Writes <storage>/<code>.pdf and gives its path; nothing of it is written unless the
    // whole book decrypted correctly.
    QCoro::Task<QString> decryptPdf(QString contentCode);

    QString _getStorageDirectory() const;

    const QString baseUrl;
    HttpClient &httpClient() { return *_httpClient; }

Q_SIGNALS:
    // Bytes of the book being downloaded so far, and the announced total (-1 when unknown).
    void downloadProgress(const QString &contentCode, qint64 received, qint64 total);

protected:
    Environment &m_env;
    std::shared_ptr<SecretStore> _storage;
    HttpClient *_httpClient;
};

} // namespace kovalin

#pragma once

#include "core/base/debug_log.h"
#include "core/library/http_client.h"

#include <QStringList>
#include <QUrl>

#include <optional>

namespace kovalin {

// The HTTP log of one request: its blocks of lines in the debug log, with the request's
// secrets masked wherever a line would show them, plain or percent-encoded.
class HttpLog {
public:
    HttpLog(DebugLog &log, QStringList secrets) : m_log(log), m_secrets(std::move(secrets)) {}

    void request(const QUrl &url, ResponseKind kind, const HeaderList &sent);
    // `moreSecrets` are masked in this block only: they were found in the answer itself.
    void response(const HttpResponse &response, const QStringList &moreSecrets);
    void failure(const QUrl &url, const QString &errorText, const std::optional<HttpResponse> &response);

private:
    void responseBlock(const HttpResponse &response, const QStringList &secrets);
    void writeLine(const QString &line, const QStringList &secrets);

    DebugLog &m_log;
    QStringList m_secrets;
};

} // namespace kovalin

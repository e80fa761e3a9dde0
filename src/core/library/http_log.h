#pragma once

#include "core/base/debug_log.h"
#include "core/library/http_client.h"

#include <QStringList>
#include <QUrl>

#include <chrono>
#include <optional>

namespace kovalin {

// The HTTP log of one request: its blocks of lines in the debug log, with the request's
// secrets masked wherever a line would show them: plain, percent-encoded, or as an address shows it.
// The blocks' lines are fixed log lines (see core/base/fixed_log_lines.h): kept as they are.
class HttpLog {
public:
    HttpLog(DebugLog &log, QStringList secrets, std::chrono::milliseconds inactivityLimit)
        : m_log(log), m_secrets(std::move(secrets)), m_inactivityLimit(inactivityLimit)
    {
    }
    // Every form in which a line could show the secret, the longest first.
    static QStringList loggedForms(const QString &secret);

    void request(const QUrl &url, ResponseKind kind, const HeaderList &sent);
    // `moreSecrets` are masked in this block only: they were found in the answer itself.
    void response(const HttpResponse &response, const QStringList &moreSecrets);
    void failure(const QUrl &url, const QString &errorText, const std::optional<HttpResponse> &response);

private:
    void responseBlock(const HttpResponse &response, const QStringList &secrets);
    void writeLine(const QString &line, const QStringList &secrets);

    DebugLog &m_log;
    QStringList m_secrets;
    std::chrono::milliseconds m_inactivityLimit;
};

} // namespace kovalin

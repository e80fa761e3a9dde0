#include "core/library/http_log.h"

#include "core/base/log_categories.h"

#include <algorithm>

namespace kovalin {

namespace {

const QString kMask = QStringLiteral("***");
// The most of a body the log shows: a borrow list of several hundred books fits; the largest
// answer taken would make every sync's log tens of megabytes.
constexpr qsizetype kMaxLoggedBody = 256 * 1024;

// The part of a long body the log shows, with how much was left out.
QString shownPart(const QByteArray &bytes, qsizetype *leftOut)
{
    *leftOut = std::max<qsizetype>(0, bytes.size() - kMaxLoggedBody);
    return QString::fromUtf8(bytes.left(kMaxLoggedBody));
}

// As the log has always written a duration: hours:minutes:seconds.microseconds.
QString durationText(std::chrono::milliseconds duration)
{
    const qint64 ms = duration.count();
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3'600'000)
        .arg(ms / 60'000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000 * 1000, 6, 10, QLatin1Char('0'));
}

} // namespace

QStringList HttpLog::loggedForms(const QString &secret)
{
    // As it is, encoded whole, and as an address shows it when it was put into the address's
    // path, query or fragment as it is (an address keeps "/" and the like, and encodes the rest).
    const QString origin = QStringLiteral("http://h");
    QStringList forms{secret, QString::fromLatin1(QUrl::toPercentEncoding(secret))};
    for (const QString &prefix : {QStringLiteral("/"), QStringLiteral("/?"), QStringLiteral("/#")}) {
        const QString shown = QUrl(origin + prefix + secret).toString(QUrl::FullyEncoded);
        if (shown.startsWith(origin + prefix))
            forms << shown.mid(origin.size() + prefix.size());
    }
    forms.removeAll(QString());
    forms.removeDuplicates();
    // The longest first, so that a form holding another is masked whole.
    std::sort(forms.begin(), forms.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    return forms;
}

void HttpLog::writeLine(const QString &line, const QStringList &secrets)
{
    QString masked = line;
    for (const QString &secret : secrets) {
        if (secret.isEmpty())
            continue;
        for (const QString &form : loggedForms(secret))
            masked.replace(form, kMask);
    }
    m_log.write(lcLibrary(), masked);
}

void HttpLog::request(const QUrl &url, ResponseKind kind, const HeaderList &sent)
{
    const QStringList lines = {
        QStringLiteral("*** Request ***"),
        QStringLiteral("uri: ") + url.toString(QUrl::FullyEncoded),
        QStringLiteral("method: GET"),
        QStringLiteral("responseType: ")
            + (kind == ResponseKind::Json ? QStringLiteral("json") : QStringLiteral("bytes")),
        QStringLiteral("followRedirects: true"),
        QStringLiteral("persistentConnection: true"),
        QStringLiteral("connectTimeout: null"),
        QStringLiteral("sendTimeout: null"),
        // The limit that applies: a transfer that stays silent this long fails.
        QStringLiteral("receiveTimeout: ") + durationText(m_inactivityLimit),
        QStringLiteral("receiveDataWhenStatusError: true"),
        QStringLiteral("extra: {}"),
        QStringLiteral("headers:"),
    };
    for (const QString &line : lines)
        writeLine(line, m_secrets);
    for (const auto &[name, value] : sent) {
        const bool credential = name.compare("Authorization", Qt::CaseInsensitive) == 0;
        writeLine(
            QStringLiteral(" %1: %2").arg(QString::fromLatin1(name), credential ? kMask : QString::fromUtf8(value)),
            m_secrets);
    }
    writeLine(QStringLiteral("data:"), m_secrets);
    writeLine(QStringLiteral("null"), m_secrets);
    writeLine(QString(), m_secrets);
}

void HttpLog::response(const HttpResponse &response, const QStringList &moreSecrets)
{
    m_log.write(lcLibrary(), QStringLiteral("*** Response ***"));
    responseBlock(response, m_secrets + moreSecrets);
}

void HttpLog::responseBlock(const HttpResponse &response, const QStringList &secrets)
{
    writeLine(QStringLiteral("uri: ") + response.url.toString(QUrl::FullyEncoded), secrets);
    writeLine(QStringLiteral("statusCode: %1").arg(response.statusCode), secrets);
    if (response.redirected())
        writeLine(QStringLiteral("redirect: ") + response.finalUrl.toString(QUrl::FullyEncoded), secrets);
    writeLine(QStringLiteral("headers:"), secrets);
    for (const auto &[name, value] : response.headers) {
        QString values = QString::fromUtf8(value);
        values.replace(u'\n', QStringLiteral("\r\n\t"));
        writeLine(QStringLiteral(" %1: %2").arg(QString::fromLatin1(name), values), secrets);
    }
    writeLine(QStringLiteral("Response Text:"), secrets);
    QString body;
    qsizetype leftOut = 0;
    if (response.bytes.size() > kMaxLoggedBody && (response.isJson || !response.text.isNull()))
        body = shownPart(response.bytes, &leftOut);
    else if (response.isJson)
        body = QString::fromStdString(response.json.dump());
    else if (!response.text.isNull() || (response.bytes.isEmpty() && response.streamedBytes == 0))
        body = response.text;
    else
        // A book's or a cover's bytes would put the book itself, unencrypted, into the log.
        body = QStringLiteral("<%1 bytes>").arg(response.bytes.size() + response.streamedBytes);
    for (const QString &line : body.split(u'\n'))
        writeLine(line, secrets);
    if (leftOut > 0)
        writeLine(QStringLiteral("... (%1 more bytes not logged)").arg(leftOut), secrets);
    writeLine(QString(), secrets);
}

void HttpLog::failure(const QUrl &url, const QString &errorText, const std::optional<HttpResponse> &response)
{
    writeLine(QStringLiteral("*** Request failed ***"), m_secrets);
    writeLine(QStringLiteral("uri: ") + url.toString(QUrl::FullyEncoded), m_secrets);
    for (const QString &line : errorText.split(u'\n'))
        writeLine(line, m_secrets);
    if (response) {
        HttpResponse shown = *response;
        // Error bodies are shown as text whatever their kind; they are small.
        shown.isJson = false;
        shown.text = QString::fromUtf8(shown.bytes.left(kMaxLoggedBody));
        responseBlock(shown, m_secrets);
    }
    writeLine(QString(), m_secrets);
}

} // namespace kovalin

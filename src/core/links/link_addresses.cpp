#include "core/links/link_addresses.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QUuid>

namespace kovalin {

namespace {

QString decodeComponent(QString text)
{
    text.replace(u'+', u' ');
    // Not QString::fromUtf8, which drops a leading byte-order mark: "%EF%BB%BFcontent" would
    // read as "content", and a name of that mark alone as no name at all.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return utf8(QByteArray::fromPercentEncoding(text.toUtf8()));
}

} // namespace

QueryMap QueryMap::parse(const QString &rawQuery)
{
    QueryMap map;
    for (const QString &piece : rawQuery.split(u'&')) {
        if (piece.isEmpty())
            continue;
        const qsizetype equals = piece.indexOf(u'=');
        const QString name = decodeComponent(equals < 0 ? piece : piece.left(equals));
        if (equals == 0)
            continue; // nothing before the "="
        map.set(name, equals < 0 ? QString() : decodeComponent(piece.mid(equals + 1)));
    }
    return map;
}

std::optional<QString> QueryMap::value(const QString &name) const
{
    for (const auto &[key, value] : m_entries) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

void QueryMap::set(const QString &name, const QString &value)
{
    for (auto &entry : m_entries) {
        if (entry.first == name) {
            entry.second = value;
            return;
        }
    }
    m_entries.append({name, value});
}

QString QueryMap::toQuery() const
{
    QStringList pieces;
    for (const auto &[name, value] : m_entries)
        pieces << (value.isEmpty() ? encodeQueryComponent(name)
                                   : encodeQueryComponent(name) + u'=' + encodeQueryComponent(value));
    return pieces.join(u'&');
}

QString encodeComponent(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toPercentEncoding("-._~", QByteArray()));
}

QString encodeQueryComponent(const QString &text)
{
    // "+" itself is encoded first, so the spaces turned into "+" stay distinguishable.
    return QString::fromLatin1(text.toUtf8().toPercentEncoding(" -._~", QByteArray())).replace(u' ', u'+');
}

QString defaultStartAddress(const QString &webOrigin)
{
    return webOrigin + QStringLiteral("/webapp/public/?os=windows&platform=desktop");
}

QString signInAddress(const QString &webOrigin, const QString &key)
{
    return webOrigin + QStringLiteral("/webapp/public/login?key=") + encodeComponent(key);
}

QString switchAddress(const QString &webOrigin, const QString &readerOrigin, const QString &key,
                      const QString &linkToken, const QString &contentCode)
{
    // The target is an address of its own, carried as one parameter value: the content code is
    // a path segment of it (encoded once), and the whole target is encoded once more.
    const QString target =
        readerOrigin + QStringLiteral("/web/public/reader/") + encodeComponent(contentCode) + QStringLiteral("/0");
    return webOrigin + QStringLiteral("/webapp/public/autoSignin?key=") + encodeComponent(key)
           + QStringLiteral("&auth_token=") + encodeComponent(linkToken) + QStringLiteral("&targetUrl=")
           + encodeComponent(target);
}

QString readerAddress(const QString &webOrigin, const QString &contentCode, const QString &key)
{
    return webOrigin + QStringLiteral("/webapp/public/reader/") + encodeComponent(contentCode)
           + QStringLiteral("/0?key=") + encodeComponent(key);
}

QString rebuildStartAddress(const QString &initialUrl, const QString &webOrigin)
{
    const QUrl url(initialUrl, QUrl::TolerantMode);
    const QUrl origin(webOrigin);
    QueryMap query = QueryMap::parse(url.query(QUrl::FullyEncoded));
    if (!query.contains(QStringLiteral("platform")))
        query.set(QStringLiteral("platform"), QStringLiteral("desktop"));
    if (!query.contains(QStringLiteral("os")))
        query.set(QStringLiteral("os"), QStringLiteral("windows"));
    const QString host = url.host(QUrl::FullyEncoded);
    QString address = url.scheme() + QStringLiteral("://") + (host.contains(u':') ? u'[' + host + u']' : host);
    if (url.port() != -1 && url.scheme() == origin.scheme() && url.host() == origin.host()
        && url.port() == origin.port())
        address += u':' + QString::number(url.port());
    address += url.path(QUrl::FullyEncoded);
    const QString rebuilt = query.toQuery();
    if (!rebuilt.isEmpty())
        address += u'?' + rebuilt;
    return address;
}

QString newLinkKey()
{
    // QUuid draws version-4 UUIDs from the system's secure random source.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace kovalin

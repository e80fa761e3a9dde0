#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>

namespace kovalin {

// A query read as an ordered map: pieces split at "&" and at their first "=", empty pieces
// and pieces without a name dropped, names and values percent-decoded as UTF-8 with "+" read
// as a space; a repeated name keeps its first place and takes its last value.
class QueryMap {
public:
    static QueryMap parse(const QString &rawQuery);

    std::optional<QString> value(const QString &name) const;
    bool contains(const QString &name) const { return value(name).has_value(); }
    // Replaces the value in place, or adds the entry at the end.
    void set(const QString &name, const QString &value);
    // Entries joined by "&", names and values encoded with encodeQueryComponent, an entry with
    // the empty value written as its name alone.
    QString toQuery() const;
    const QList<std::pair<QString, QString>> &entries() const { return m_entries; }

private:
    QList<std::pair<QString, QString>> m_entries;
};

// Percent-encoding as UTF-8 keeping letters, digits and "-", ".", "_", "~".
QString encodeComponent(const QString &text);
// The same, but a space becomes "+" (the query of a rebuilt start address).
QString encodeQueryComponent(const QString &text);

// The addresses of the web application. `webOrigin` and `readerOrigin` stand where
// "https://<host>" would: "http://127.0.0.1:<port>" for the demo service.
QString defaultStartAddress(const QString &webOrigin);
QString signInAddress(const QString &webOrigin, const QString &key);
QString switchAddress(const QString &webOrigin, const QString &readerOrigin, const QString &key,
                      const QString &linkToken, const QString &contentCode);
QString readerAddress(const QString &webOrigin, const QString &contentCode, const QString &key);

// The start address made from a routed address: its scheme, host and path, its query with
// "platform=desktop" and then "os=windows" added when missing; user information, port and
// fragment dropped. The port stays only when the address is on the configured web origin,
// which has one only where the settings name it (the demo service on loopback).
QString rebuildStartAddress(const QString &initialUrl, const QString &webOrigin);

// A fresh version-4 UUID from a secure random source, in lower-case canonical form.
QString newLinkKey();

} // namespace kovalin

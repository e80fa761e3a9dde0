#pragma once

#include "core/base/debug_log.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace kovalin {

// Where links reach the program: the start link from the command line, and the links of later
// starts from the single-instance channel. Each is parsed and published through linkReceived,
// in a later step of the event loop and never before the window has opened the intake. It never
// looks inside a link and never logs one: a link may carry an auth token.
class LinkIntake : public QObject {
    Q_OBJECT
public:
    explicit LinkIntake(DebugLog &log, std::optional<QString> startLink = std::nullopt, QObject *parent = nullptr);

    // A link of a later start. Until the intake opens only the newest one is held: the user's
    // latest click is what they want to see once the window is ready.
    void receive(const QString &text);
    // Publishes the start link (once), then the held link; later links are published as they come.
    void open();

Q_SIGNALS:
    void linkReceived(const QUrl &link);

private:
    void publish(const QString &text);

    DebugLog &m_log;
    std::optional<QString> m_startLink;
    std::optional<QString> m_held;
    bool m_open = false;
};

// Parses a link text as a URI. Throws FormatError whose message never quotes the text.
QUrl parseLink(const QString &text);

} // namespace kovalin

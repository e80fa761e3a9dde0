#pragma once

#include "core/base/debug_log.h"
#include "core/config/paths.h"

#include <QLocalServer>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>

#include <optional>

namespace kovalin {

// What a second start of the program sends to the running one.
struct InstanceMessage {
    std::optional<QString> link; // absent: only bring the window to the front
    bool operator==(const InstanceMessage &) const = default;
};

inline constexpr qsizetype kMaxInstanceMessageBytes = qsizetype{64} * 1024;

// The wire form: a 4-byte big-endian length, then "link\n<link text>" or "raise".
QByteArray encodeInstanceMessage(const InstanceMessage &message);
// Decodes one message body (without its length); nullopt for anything malformed.
std::optional<InstanceMessage> decodeInstanceMessage(const QByteArray &body);

// Keeps one running program per user and data folder: a later start hands its link to
// the running one over a local socket that only the same user can reach, and exits.
class InstanceChannel : public QObject {
    Q_OBJECT
public:
    enum class Role {
        Primary,   // nobody else runs: this process listens for later starts
        Forwarded, // the message reached the running program: exit now
        Standalone // neither worked; the program runs on its own
    };

    // The socket's address for this user and data folder, in an owner-only folder
    // ($XDG_RUNTIME_DIR on Linux, the data folder when there is none).
    static QString serverName(const Paths &paths, const QProcessEnvironment &env);

    // lockFile: a path in an owner-only folder, taken while deciding who listens.
    InstanceChannel(QString serverName, QString lockFile, DebugLog &log, QObject *parent = nullptr);

    // Blocks briefly: forwards to a running program, or becomes the one that listens.
    Role claimOrForward(const InstanceMessage &message);

Q_SIGNALS:
    void messageReceived(const kovalin::InstanceMessage &message);

private:
    bool forward(const InstanceMessage &message);
    bool listen();
    void accept();

    QString m_serverName;
    QString m_lockFile;
    DebugLog &m_log;
    QLocalServer m_server;
};

namespace platform {
// True when the peer of the connected local socket runs as this process's user.
bool isSameUserPeer(qintptr socketDescriptor);
QString instanceServerName(const Paths &paths, const QProcessEnvironment &env, const QString &id);
} // namespace platform

} // namespace kovalin
